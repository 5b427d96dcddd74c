#include "Data/SearchText.h"

#include "Foundation/Text.h"

#include <algorithm>

namespace pictokey {

namespace {

bool isDroppedAscii(char16_t c)
{
    // White_Space within ASCII, and the three separators people type inside keywords.
    return c == u' ' || (c >= u'\t' && c <= u'\r') || c == u'_' || c == u'-' || c == u':';
}

bool isHan(char16_t c)
{
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF);
}

// ASCII and unified Han ideographs are left alone by every fold, have no combining marks
// and (but for CR LF, which is dropped anyway) form one cluster per unit. Nearly every
// keyword of the catalog is one or the other, so it skips ICU entirely.
bool isSimple(const QString& text)
{
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x80 && !isHan(u))
            return false;
    }
    return true;
}

QString normalizeSimple(const QString& text)
{
    // Most keywords are normalised already; sharing them saves an allocation each.
    const bool unchanged = std::none_of(text.begin(), text.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return u < 0x80 && (isDroppedAscii(u) || (u >= u'A' && u <= u'Z'));
    });
    if (unchanged)
        return text;
    QString result;
    result.reserve(text.size());
    for (QChar c : text) {
        char16_t u = c.unicode();
        if (u < 0x80) {
            if (isDroppedAscii(u))
                continue;
            if (u >= u'A' && u <= u'Z')
                u = static_cast<char16_t>(u + (u'a' - u'A'));
        }
        result.append(QChar(u));
    }
    return result;
}

QString normalizeGeneral(const QString& text)
{
    const QString folded = Text::fold(text).toLower();
    const QList<int> bounds = Text::graphemeBoundaries(folded);
    QString result;
    result.reserve(folded.size());
    for (qsizetype i = 0; i + 1 < bounds.size(); ++i) {
        const int start = bounds[i];
        const int length = bounds[i + 1] - start;
        if (length <= 0)
            continue;
        const QStringView cluster = QStringView(folded).mid(start, length);
        if (length == 1 && (cluster[0] == u'_' || cluster[0] == u'-' || cluster[0] == u':'))
            continue;
        // A cluster counts as whitespace by its first scalar.
        const char32_t first = cluster.size() >= 2 && cluster[0].isHighSurrogate() && cluster[1].isLowSurrogate()
            ? QChar::surrogateToUcs4(cluster[0], cluster[1])
            : cluster[0].unicode();
        if (Text::isWhitespace(first))
            continue;
        result.append(cluster);
    }
    return result;
}

} // namespace

QString normalizeSearchText(const QString& text)
{
    return isSimple(text) ? normalizeSimple(text) : normalizeGeneral(text);
}

} // namespace pictokey
