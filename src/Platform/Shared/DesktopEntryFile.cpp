#include "Platform/Shared/DesktopEntryFile.h"

#include "Foundation/Files.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace pictokey::DesktopEntryFile {

QList<Field> mainGroup(const QByteArray& data)
{
    QList<Field> fields;
    bool inMainGroup = false;
    for (const QByteArray& rawLine : data.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            inMainGroup = line == u"[Desktop Entry]"_s;
            continue;
        }
        if (!inMainGroup)
            continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals <= 0)
            continue;
        fields.append({line.first(equals).trimmed(), unescape(line.sliced(equals + 1).trimmed())});
    }
    return fields;
}

std::optional<QList<Field>> readMainGroup(const QString& path)
{
    const QFileInfo info(path);
    const QString target = info.isSymLink() ? info.canonicalFilePath() : path;
    if (target.isEmpty())
        return std::nullopt;
    const Files::BoundedRead read = Files::readBounded(target, maxSize);
    if (!read.data)
        return std::nullopt;
    return mainGroup(*read.data);
}

QString escape(const QString& text)
{
    QString out;
    for (QChar c : text) {
        if (c == u'\\')
            out += u"\\\\"_s;
        else
            out += c;
    }
    return out;
}

QString unescape(const QString& text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != u'\\' || i + 1 == text.size()) {
            out += c;
            continue;
        }
        const QChar e = text[++i];
        if (e == u's')
            out += u' ';
        else if (e == u'n')
            out += u'\n';
        else if (e == u't')
            out += u'\t';
        else if (e == u'r')
            out += u'\r';
        else if (e == u'\\')
            out += u'\\';
        else {
            out += c;
            out += e;
        }
    }
    return out;
}

} // namespace pictokey::DesktopEntryFile
