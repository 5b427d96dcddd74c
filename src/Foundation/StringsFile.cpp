#include "Foundation/StringsFile.h"

#include <QStringDecoder>

using namespace Qt::StringLiterals;

namespace pictokey {

namespace StringsFile {

namespace {

class Parser {
public:
    explicit Parser(const QString& text) : text_(text) { }

    std::optional<QHash<QString, QString>> run(QString* whyNot)
    {
        QHash<QString, QString> rows;
        while (true) {
            if (!skipBlanksAndComments())
                return fail(whyNot);
            if (atEnd())
                return rows;
            const int rowLine = line_;
            std::optional<QString> key = quoted();
            if (!key)
                return fail(whyNot);
            if (!skipBlanksAndComments() || !expect(u'='))
                return fail(whyNot);
            if (!skipBlanksAndComments())
                return fail(whyNot);
            std::optional<QString> value = quoted();
            if (!value)
                return fail(whyNot);
            if (!skipBlanksAndComments() || !expect(u';'))
                return fail(whyNot);
            if (rows.contains(*key)) {
                message_ = u"duplicate key"_s;
                line_ = rowLine;
                return fail(whyNot);
            }
            rows.insert(*key, *value);
        }
    }

private:
    bool atEnd() const { return pos_ >= text_.size(); }
    QChar peek(qsizetype ahead = 0) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : QChar(); }
    QChar take()
    {
        const QChar c = text_[pos_++];
        if (c == u'\n')
            ++line_;
        return c;
    }

    std::nullopt_t fail(QString* whyNot) const
    {
        if (whyNot)
            *whyNot = u"line %1: %2"_s.arg(line_).arg(message_);
        return std::nullopt;
    }

    bool skipBlanksAndComments()
    {
        while (!atEnd()) {
            const QChar c = peek();
            if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r') {
                take();
            } else if (c == u'/' && peek(1) == u'*') {
                take();
                take();
                bool closed = false;
                while (!atEnd()) {
                    if (peek() == u'*' && peek(1) == u'/') {
                        take();
                        take();
                        closed = true;
                        break;
                    }
                    take();
                }
                if (!closed) {
                    message_ = u"unterminated comment"_s;
                    return false;
                }
            } else if (c == u'/' && peek(1) == u'/') {
                while (!atEnd() && peek() != u'\n')
                    take();
            } else {
                return true;
            }
        }
        return true;
    }

    bool expect(QChar wanted)
    {
        if (atEnd() || peek() != wanted) {
            message_ = u"expected \"%1\""_s.arg(wanted);
            return false;
        }
        take();
        return true;
    }

    std::optional<QString> quoted()
    {
        if (atEnd() || peek() != u'"') {
            message_ = u"expected a quoted string"_s;
            return std::nullopt;
        }
        take();
        QString result;
        while (!atEnd()) {
            const QChar c = take();
            if (c == u'"')
                return result;
            if (c != u'\\') {
                result += c;
                continue;
            }
            if (atEnd())
                break;
            const QChar escaped = take();
            switch (escaped.unicode()) {
            case u'"': result += u'"'; break;
            case u'\\': result += u'\\'; break;
            case u'\'': result += u'\''; break;
            case u'n': result += u'\n'; break;
            case u't': result += u'\t'; break;
            case u'r': result += u'\r'; break;
            case u'U':
            case u'u': {
                if (pos_ + 4 > text_.size()) {
                    message_ = u"short \\U escape"_s;
                    return std::nullopt;
                }
                bool ok = false;
                const ushort unit = text_.mid(pos_, 4).toUShort(&ok, 16);
                if (!ok) {
                    message_ = u"bad \\U escape"_s;
                    return std::nullopt;
                }
                pos_ += 4;
                result += QChar(unit);
                break;
            }
            default: message_ = u"unknown escape \\%1"_s.arg(escaped); return std::nullopt;
            }
        }
        message_ = u"unterminated string"_s;
        return std::nullopt;
    }

    const QString& text_;
    qsizetype pos_ = 0;
    int line_ = 1;
    QString message_;
};

} // namespace

std::optional<QHash<QString, QString>> parse(const QByteArray& data, QString* whyNot)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(data);
    if (decoder.hasError()) {
        if (whyNot)
            *whyNot = u"not UTF-8"_s;
        return std::nullopt;
    }
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return Parser(text).run(whyNot);
}

} // namespace StringsFile

} // namespace pictokey
