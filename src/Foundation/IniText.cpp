#include "Foundation/IniText.h"

#include <QStringList>

namespace pictokey::IniText {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

QByteArrayView trimmed(QByteArrayView text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isBlank(text[start]))
        ++start;
    while (end > start && isBlank(text[end - 1]))
        --end;
    return text.sliced(start, end - start);
}

int hexValue(char16_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

int octValue(char c)
{
    return c >= '0' && c <= '7' ? c - '0' : -1;
}

// One logical line: a quoted part may span physical lines, a backslash joins the next one, and
// a ';' outside quotes starts a comment that runs to the end of the physical line.
struct Line {
    QByteArrayView text;
    qsizetype equals = -1; // the first '=' outside quotes
};

std::optional<Line> nextLine(QByteArrayView data, qsizetype& position)
{
    const qsizetype size = data.size();
    while (position < size) {
        qsizetype start = position;
        while (start < size && isBlank(data[start]))
            ++start;
        if (start >= size) {
            position = size;
            return std::nullopt;
        }
        if (data[start] == ';') {
            qsizetype end = start;
            while (end < size && data[end] != '\n' && data[end] != '\r')
                ++end;
            position = end;
            continue;
        }
        Line line;
        bool inQuotes = false;
        qsizetype i = start;
        while (i < size) {
            const char c = data[i++];
            if (c == '=') {
                if (!inQuotes && line.equals < 0)
                    line.equals = i - 1 - start;
            } else if (c == '\n' || c == '\r') {
                if (!inQuotes) {
                    --i;
                    break;
                }
            } else if (c == '\\') {
                if (i < size) {
                    const char escaped = data[i++];
                    if (i < size) {
                        const char after = data[i];
                        if ((escaped == '\n' && after == '\r') || (escaped == '\r' && after == '\n'))
                            ++i;
                    }
                }
            } else if (c == '"') {
                inQuotes = !inQuotes;
            } else if (c == ';' && !inQuotes) {
                --i;
                break;
            }
        }
        position = i;
        line.text = data.sliced(start, i - start);
        return line;
    }
    return std::nullopt;
}

// The text of a value and whether it is a list, as the settings classes unescape it.
QString unescaped(QByteArrayView str, bool& isList)
{
    static constexpr char named[][2] = {{'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'},  {'r', '\r'}, {'t', '\t'},
                                        {'v', '\v'}, {'"', '"'},  {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
    QString result;
    QStringList list;
    isList = false;
    bool inQuotes = false;
    bool quoted = false;
    bool endedEarly = false; // an escape ran into the end: the trailing blanks stay, as in the settings classes
    const qsizetype size = str.size();
    qsizetype i = 0;
    auto skipBlanks = [&] {
        while (i < size && (str[i] == ' ' || str[i] == '\t'))
            ++i;
    };
    qsizetype chopLimit = 0;
    auto chopTrailingBlanks = [&] {
        while (result.size() > chopLimit && (result.back() == u' ' || result.back() == u'\t'))
            result.chop(1);
    };
    skipBlanks();
    while (i < size && !endedEarly) {
        const char c = str[i];
        if (c == '\\') {
            ++i;
            if (i >= size) {
                endedEarly = true;
                break;
            }
            const char e = str[i++];
            bool done = false;
            for (const auto& code : named) {
                if (e == code[0]) {
                    result += QLatin1Char(code[1]);
                    done = true;
                    break;
                }
            }
            if (!done && (e == 'x' || octValue(e) >= 0)) {
                const bool hex = e == 'x';
                if (hex && (i >= size || hexValue(char16_t(uchar(str[i]))) < 0)) {
                    if (i >= size)
                        endedEarly = true;
                } else {
                    char16_t value = hex ? 0 : char16_t(octValue(e));
                    while (i < size) {
                        const int digit = hex ? hexValue(char16_t(uchar(str[i]))) : octValue(str[i]);
                        if (digit < 0)
                            break;
                        value = char16_t((value << (hex ? 4 : 3)) + digit);
                        ++i;
                    }
                    result += QChar(value);
                    if (i >= size)
                        endedEarly = true;
                }
            } else if (!done && (e == '\n' || e == '\r') && i < size) {
                const char after = str[i];
                if ((after == '\n' || after == '\r') && after != e)
                    ++i;
            }
            chopLimit = result.size();
            continue;
        }
        if (c == '"') {
            ++i;
            quoted = true;
            inQuotes = !inQuotes;
            if (!inQuotes) {
                skipBlanks();
                chopLimit = result.size();
            }
            continue;
        }
        if (c == ',' && !inQuotes) {
            if (!quoted)
                chopTrailingBlanks();
            isList = true;
            list.append(result);
            result.clear();
            quoted = false;
            ++i;
            skipBlanks();
            chopLimit = 0;
            continue;
        }
        qsizetype j = i + 1;
        while (j < size && str[j] != '\\' && str[j] != '"' && str[j] != ',')
            ++j;
        result += QString::fromUtf8(str.sliced(i, j - i));
        i = j;
    }
    if (!endedEarly && !quoted)
        chopTrailingBlanks();
    return result;
}

const char hexDigits[] = "0123456789ABCDEF";

} // namespace

Parsed parse(QByteArrayView text)
{
    Parsed parsed;
    QString section; // "" for [General], else "<name>/"
    qsizetype position = 0;
    while (const auto line = nextLine(text, position)) {
        const QByteArrayView body = line->text;
        if (body.startsWith('[')) {
            const qsizetype close = body.indexOf(']');
            if (close < 0)
                ++parsed.unreadableLines;
            const QByteArrayView name = trimmed(close < 0 ? body.sliced(1) : body.sliced(1, close - 1));
            if (name.compare("general", Qt::CaseInsensitive) == 0)
                section.clear();
            else if (name.compare("%general", Qt::CaseInsensitive) == 0)
                section = QString::fromUtf8(name.sliced(1)) + u'/';
            else
                section = unescapedKey(name) + u'/';
            continue;
        }
        const QByteArrayView key = line->equals < 0 ? QByteArrayView() : trimmed(body.first(line->equals));
        if (key.isEmpty()) {
            ++parsed.unreadableLines;
            continue;
        }
        parsed.entries.append({section + unescapedKey(key), trimmed(body.sliced(line->equals + 1)).toByteArray()});
    }
    return parsed;
}

QByteArray write(const std::map<QString, QByteArray>& values)
{
    // Section name (empty for the root) -> its lines.
    std::map<QString, QByteArray> sections;
    for (const auto& [key, raw] : values) {
        const qsizetype slash = key.indexOf(u'/');
        const QString section = slash < 0 ? QString() : key.left(slash);
        const QString name = slash < 0 ? key : key.mid(slash + 1);
        sections[section] += escapedKey(name) + '=' + raw + '\n';
    }
    QByteArray out;
    for (const auto& [section, lines] : sections) {
        if (!out.isEmpty())
            out += '\n';
        if (section.isEmpty())
            out += "[General]\n";
        else if (section.compare(u"general", Qt::CaseInsensitive) == 0)
            out += "[%" + section.toUtf8() + "]\n";
        else
            out += '[' + escapedKey(section) + "]\n";
        out += lines;
    }
    return out;
}

QByteArray value(const QString& text)
{
    // A text that begins with '@' is told from a typed value by a second '@'.
    const QString s = text.startsWith(u'@') ? u'@' + text : text;
    QByteArray out;
    QString plain; // written as UTF-8 in one piece, so a surrogate pair stays whole
    auto flush = [&] {
        out += plain.toUtf8();
        plain.clear();
    };
    bool needsQuotes = false;
    bool escapeNextIfHexDigit = false;
    for (const QChar ch : s) {
        const char16_t u = ch.unicode();
        if (u == ';' || u == ',' || u == '=')
            needsQuotes = true;
        if (escapeNextIfHexDigit && u < 128 && hexValue(u) >= 0) {
            flush();
            out += "\\x" + QByteArray::number(u, 16);
            continue;
        }
        escapeNextIfHexDigit = false;
        const char* named = nullptr;
        switch (u) {
        case '\0':
            named = "\\0";
            escapeNextIfHexDigit = true;
            break;
        case '\a': named = "\\a"; break;
        case '\b': named = "\\b"; break;
        case '\f': named = "\\f"; break;
        case '\n': named = "\\n"; break;
        case '\r': named = "\\r"; break;
        case '\t': named = "\\t"; break;
        case '\v': named = "\\v"; break;
        case '"': named = "\\\""; break;
        case '\\': named = "\\\\"; break;
        default: break;
        }
        if (named) {
            flush();
            out += named;
        } else if (u <= 0x1F) {
            flush();
            out += "\\x" + QByteArray::number(u, 16);
            escapeNextIfHexDigit = true;
        } else {
            plain += ch;
        }
    }
    flush();
    if (needsQuotes || (!out.isEmpty() && (out.front() == ' ' || out.back() == ' ')))
        out = '"' + out + '"';
    return out;
}

std::optional<QString> text(QByteArrayView rawValue)
{
    bool isList = false;
    const QString s = unescaped(rawValue, isList);
    if (isList)
        return std::nullopt;
    if (!s.startsWith(u'@'))
        return s;
    if (s.startsWith(u"@@"))
        return s.mid(1);
    if (s.endsWith(u')')) {
        if (s.startsWith(u"@ByteArray("))
            return QString::fromUtf8(s.sliced(11, s.size() - 12).toLatin1());
        if (s.startsWith(u"@String("))
            return s.sliced(8, s.size() - 9);
        // Any other typed value (a serialized variant, a date, a rectangle): not a text.
        const qsizetype open = s.indexOf(u'(');
        bool word = open > 1;
        for (qsizetype k = 1; k < open && word; ++k)
            word = s[k].isLetter();
        if (word)
            return std::nullopt;
    }
    return s;
}

QByteArray escapedKey(const QString& key)
{
    QByteArray out;
    out.reserve(key.size() * 3 / 2);
    for (const QChar ch : key) {
        const char16_t u = ch.unicode();
        if (u == '/') {
            out += '\\';
        } else if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '-'
                   || u == '.') {
            out += char(u);
        } else if (u <= 0xFF) {
            out += '%';
            out += hexDigits[u / 16];
            out += hexDigits[u % 16];
        } else {
            out += "%U";
            for (int shift = 12; shift >= 0; shift -= 4)
                out += hexDigits[(u >> shift) & 0xF];
        }
    }
    return out;
}

QString unescapedKey(QByteArrayView key)
{
    const QString decoded = QString::fromUtf8(key);
    QString result;
    result.reserve(decoded.size());
    qsizetype i = 0;
    while (i < decoded.size()) {
        const QChar ch = decoded[i];
        if (ch == u'\\') {
            result += u'/';
            ++i;
            continue;
        }
        if (ch != u'%' || i == decoded.size() - 1) {
            result += ch;
            ++i;
            continue;
        }
        const bool wide = decoded[i + 1] == u'U';
        const qsizetype first = i + (wide ? 2 : 1);
        const int digits = wide ? 4 : 2;
        bool ok = false;
        const ushort code = first + digits <= decoded.size() ? decoded.sliced(first, digits).toUShort(&ok, 16) : 0;
        if (!ok) {
            result += u'%';
            ++i;
            continue;
        }
        result += QChar(code);
        i = first + digits;
    }
    return result;
}

} // namespace pictokey::IniText
