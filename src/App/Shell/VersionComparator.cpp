#include "App/Shell/VersionComparator.h"

#include <QList>

namespace pictokey::VersionComparator {

namespace {

enum class PartKind { Number, Text, Separator };

struct Part {
    PartKind kind;
    QString text;
};

PartKind kindOf(QChar c)
{
    if (c >= u'0' && c <= u'9')
        return PartKind::Number;
    if (c == u'.' || c.isPunct() || c.isSpace())
        return PartKind::Separator;
    return PartKind::Text;
}

// Runs of one kind; every separator is a part of its own.
QList<Part> split(const QString& version)
{
    QList<Part> parts;
    for (const QChar c : version) {
        const PartKind kind = kindOf(c);
        if (!parts.isEmpty() && parts.last().kind == kind && kind != PartKind::Separator)
            parts.last().text.append(c);
        else
            parts.append({kind, QString(c)});
    }
    return parts;
}

// Digit runs of any length, compared without converting (no overflow).
int compareNumbers(QString a, QString b)
{
    while (a.size() > 1 && a.startsWith(u'0'))
        a.remove(0, 1);
    while (b.size() > 1 && b.startsWith(u'0'))
        b.remove(0, 1);
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

int sign(int value)
{
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

} // namespace

int compare(const QString& a, const QString& b)
{
    const QList<Part> left = split(a);
    const QList<Part> right = split(b);
    const qsizetype common = std::min(left.size(), right.size());
    for (qsizetype i = 0; i < common; ++i) {
        const Part& l = left[i];
        const Part& r = right[i];
        if (l.kind == r.kind) {
            if (l.kind == PartKind::Number) {
                if (const int order = compareNumbers(l.text, r.text))
                    return order;
            } else if (l.kind == PartKind::Text) {
                if (const int order = sign(l.text.compare(r.text)))
                    return order;
            }
            continue;
        }
        // Different kinds: text is earlier than anything else (1.0b < 1.0.1), and a
        // number is later than a separator.
        if (l.kind == PartKind::Text)
            return -1;
        if (r.kind == PartKind::Text)
            return 1;
        return l.kind == PartKind::Number ? 1 : -1;
    }
    if (left.size() == right.size())
        return 0;
    // Equal up to the shorter's end: letters after it mark a pre-release of the shorter one.
    const bool leftLonger = left.size() > right.size();
    const Part& extra = leftLonger ? left[common] : right[common];
    const int longerIsLater = extra.kind == PartKind::Text ? -1 : 1;
    return leftLonger ? longerIsLater : -longerIsLater;
}

} // namespace pictokey::VersionComparator
