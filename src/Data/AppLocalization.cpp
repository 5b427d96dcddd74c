#include "Data/AppLocalization.h"

#include "Foundation/Bundle.h"
#include "Foundation/EnumText.h"
#include "Foundation/Log.h"

#include <QProcessEnvironment>
#include <QStringDecoder>

#include <memory>
#include <mutex>

using namespace Qt::StringLiterals;

namespace pictokey {

// MARK: - AppLanguage

QString toString(AppLanguage language)
{
    switch (language) {
    case AppLanguage::system: return u"system"_s;
    case AppLanguage::traditionalChinese: return u"zh-Hant"_s;
    case AppLanguage::english: return u"en"_s;
    }
    return u"system"_s;
}

std::optional<AppLanguage> appLanguageFromString(const QString& text)
{
    return enumFromString(allAppLanguages, text);
}

namespace {

struct LanguageTag {
    QString language;  // lower case
    QString script;    // title case; inferred for Chinese
    QString region;    // upper case
};

bool isAsciiLetters(QStringView text)
{
    for (QChar c : text) {
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')))
            return false;
    }
    return !text.isEmpty();
}

bool isAsciiDigits(QStringView text)
{
    for (QChar c : text) {
        if (!(c >= u'0' && c <= u'9'))
            return false;
    }
    return !text.isEmpty();
}

// Chinese without an explicit script: Taiwan, Hong Kong and Macau write Traditional, the rest Simplified.
QString inferredChineseScript(const QString& region)
{
    return (region == u"TW"_s || region == u"HK"_s || region == u"MO"_s) ? u"Hant"_s : u"Hans"_s;
}

// Language, script and region of a BCP-47 tag (or a POSIX name with "_"); variants and extensions are ignored.
std::optional<LanguageTag> parseTag(const QString& text)
{
    QString normalized = text;
    normalized.replace(u'_', u'-');
    const QStringList parts = normalized.split(u'-');
    if (parts.isEmpty() || parts.first().size() < 2 || parts.first().size() > 3 || !isAsciiLetters(parts.first()))
        return std::nullopt;
    LanguageTag tag;
    tag.language = parts.first().toLower();
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString& part = parts[i];
        if (part.size() == 1)
            break;  // an extension or private-use section: nothing after it describes the language
        if (tag.script.isEmpty() && tag.region.isEmpty() && part.size() == 4 && isAsciiLetters(part)) {
            tag.script = part.left(1).toUpper() + part.mid(1).toLower();
        } else if (tag.region.isEmpty() && ((part.size() == 2 && isAsciiLetters(part)) ||
                                            (part.size() == 3 && isAsciiDigits(part)))) {
            tag.region = part.toUpper();
        }
    }
    if (tag.language == u"zh"_s && tag.script.isEmpty())
        tag.script = inferredChineseScript(tag.region);
    return tag;
}

// A localization serves a preference when their languages agree and the localization asks for no
// other script or region than the preference has.
bool serves(const LanguageTag& localization, const LanguageTag& preference)
{
    return localization.language == preference.language &&
           (localization.script.isEmpty() || localization.script == preference.script) &&
           (localization.region.isEmpty() || localization.region == preference.region);
}

} // namespace

QString resolvedIdentifier(AppLanguage language, const QStringList& preferredLanguages)
{
    switch (language) {
    case AppLanguage::english: return u"en"_s;
    case AppLanguage::traditionalChinese: return u"zh-Hant"_s;
    case AppLanguage::system: break;
    }
    const QStringList localizations{u"en"_s, u"zh-Hant"_s};
    for (const QString& preferred : preferredLanguages) {
        const std::optional<LanguageTag> preference = parseTag(preferred);
        if (!preference)
            continue;
        for (const QString& localization : localizations) {
            if (serves(*parseTag(localization), *preference))
                return localization;
        }
    }
    return u"en"_s;
}

QString bcp47FromPosixLocale(const QString& posixLocale)
{
    QString name = posixLocale;
    for (QChar separator : {u'.', u'@'}) {
        const qsizetype cut = name.indexOf(separator);
        if (cut >= 0)
            name.truncate(cut);
    }
    if (name.isEmpty() || name == u"C"_s || name == u"POSIX"_s)
        return {};
    const std::optional<LanguageTag> tag = parseTag(name);
    if (!tag)
        return {};
    QStringList parts{tag->language};
    if (!tag->script.isEmpty())
        parts << tag->script;
    if (!tag->region.isEmpty())
        parts << tag->region;
    return parts.join(u'-');
}

QStringList preferredLanguages(const QProcessEnvironment& environment)
{
    QString effective;
    for (const QString& name : {u"LC_ALL"_s, u"LC_MESSAGES"_s, u"LANG"_s}) {
        effective = environment.value(name);
        if (!effective.isEmpty())
            break;
    }
    const QString effectiveTag = bcp47FromPosixLocale(effective);
    // As gettext does, LANGUAGE counts only when the locale itself is not "C".
    if (effectiveTag.isEmpty())
        return {};
    QStringList result;
    for (const QString& entry : environment.value(u"LANGUAGE"_s).split(u':', Qt::SkipEmptyParts)) {
        const QString tag = bcp47FromPosixLocale(entry);
        if (!tag.isEmpty() && !result.contains(tag))
            result << tag;
    }
    if (!result.contains(effectiveTag))
        result << effectiveTag;
    return result;
}

QStringList systemPreferredLanguages()
{
    return preferredLanguages(QProcessEnvironment::systemEnvironment());
}

// MARK: - AppLocalization

AppLocalization::AppLocalization(QObject* parent)
    : QObject(parent), locale_(localeForIdentifier(u"zh-Hant"_s))
{
}

AppLocalization& AppLocalization::shared()
{
    static AppLocalization* const instance = new AppLocalization();  // lives for the whole run
    return *instance;
}

void AppLocalization::setLocale(const QLocale& locale)
{
    locale_ = locale;
    emit localeChanged(locale_);
}

QLocale AppLocalization::localeForIdentifier(const QString& identifier)
{
    return QLocale(identifier);
}

// MARK: - Strings tables

namespace StringsFile {

namespace {

class Parser {
public:
    explicit Parser(const QString& text) : text_(text) {}

    std::optional<QHash<QString, QString>> run(QString* error)
    {
        QHash<QString, QString> rows;
        while (true) {
            if (!skipBlanksAndComments())
                return fail(error);
            if (atEnd())
                return rows;
            const int rowLine = line_;
            std::optional<QString> key = quoted();
            if (!key)
                return fail(error);
            if (!skipBlanksAndComments() || !expect(u'='))
                return fail(error);
            if (!skipBlanksAndComments())
                return fail(error);
            std::optional<QString> value = quoted();
            if (!value)
                return fail(error);
            if (!skipBlanksAndComments() || !expect(u';'))
                return fail(error);
            if (rows.contains(*key)) {
                message_ = u"duplicate key"_s;
                line_ = rowLine;
                return fail(error);
            }
            rows.insert(*key, *value);
        }
    }

private:
    bool atEnd() const { return pos_ >= text_.size(); }
    QChar peek(qsizetype ahead = 0) const
    {
        return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : QChar();
    }
    QChar take()
    {
        const QChar c = text_[pos_++];
        if (c == u'\n')
            ++line_;
        return c;
    }

    std::nullopt_t fail(QString* error) const
    {
        if (error)
            *error = u"line %1: %2"_s.arg(line_).arg(message_);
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
            default:
                message_ = u"unknown escape \\%1"_s.arg(escaped);
                return std::nullopt;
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

std::optional<QHash<QString, QString>> parse(const QByteArray& data, QString* error)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(data);
    if (decoder.hasError()) {
        if (error)
            *error = u"not UTF-8"_s;
        return std::nullopt;
    }
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return Parser(text).run(error);
}

} // namespace StringsFile

// MARK: - L10n

namespace L10n {

namespace {

// The opened localization folder: its "Localizable" table.
struct LanguageBundle {
    QHash<QString, QString> localizable;
};

struct State {
    std::mutex lock;
    QString identifier = u"zh-Hant"_s;
    std::shared_ptr<const LanguageBundle> languageBundle;
};

State& state()
{
    static State* const instance = new State();  // never destroyed: lookups may run during shutdown
    return *instance;
}

const Log& log()
{
    static const Log instance(u"localization"_s);
    return instance;
}

// The "<identifier>.lproj" folder of the bundle, with its "Localizable" table; none when the bundle
// has no such table.
std::shared_ptr<const LanguageBundle> openLanguageBundle(const QString& identifier, const Bundle& bundle)
{
    if (identifier.isEmpty() || identifier.contains(u'/') || identifier.startsWith(u'.'))
        return nullptr;
    const QString folder = identifier + u".lproj"_s;
    const std::optional<QByteArray> data = bundle.resourceData(u"Localizable"_s, u"strings"_s, folder);
    if (!data)
        return nullptr;
    auto languageBundle = std::make_shared<LanguageBundle>();
    QString error;
    if (std::optional<QHash<QString, QString>> rows = StringsFile::parse(*data, &error)) {
        languageBundle->localizable = std::move(*rows);
    } else {
        // A broken table shows the Chinese keys rather than half a translation.
        log().write(u"strings-table-unreadable"_s, {{u"identifier"_s, identifier}, {u"reason"_s, error}});
    }
    return languageBundle;
}

std::pair<QString, std::shared_ptr<const LanguageBundle>> current()
{
    State& s = state();
    std::lock_guard guard(s.lock);
    return {s.identifier, s.languageBundle};
}

QString lookUp(const QString& key)
{
    const std::shared_ptr<const LanguageBundle> languageBundle = current().second;
    if (!languageBundle)
        return key;
    return languageBundle->localizable.value(key, key);
}

} // namespace

void configure(const QString& identifier, const Bundle& bundle)
{
    std::shared_ptr<const LanguageBundle> languageBundle = openLanguageBundle(identifier, bundle);
    State& s = state();
    std::lock_guard guard(s.lock);
    s.identifier = identifier;
    s.languageBundle = std::move(languageBundle);
}

QString tr(const QString& key)
{
    // No formatting without arguments: a "%" in such a text is shown as it is.
    return lookUp(key);
}

QString trWithArguments(const QString& key, const QStringList& arguments)
{
    // Arguments are texts already, so the configured locale has nothing to format here.
    return format(lookUp(key), arguments);
}

bool isEnglish()
{
    return current().first == u"en"_s;
}

QString identifier()
{
    return current().first;
}

QString format(const QString& text, const QStringList& arguments)
{
    QString result;
    result.reserve(text.size());
    qsizetype next = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text[i];
        if (c != u'%' || i + 1 >= text.size()) {
            result += c;
            ++i;
            continue;
        }
        const QChar after = text[i + 1];
        if (after == u'%') {
            result += u'%';
            i += 2;
        } else if (after == u'@') {
            // A missing argument shows nothing rather than reading past the list.
            if (next < arguments.size())
                result += arguments[next];
            ++next;
            i += 2;
        } else {
            qsizetype j = i + 1;
            while (j < text.size() && text[j].isDigit() && text[j].unicode() < 0x80)
                ++j;
            if (j > i + 1 && j + 1 < text.size() && text[j] == u'$' && text[j + 1] == u'@') {
                const qsizetype index = text.mid(i + 1, j - i - 1).toLongLong() - 1;
                if (index >= 0 && index < arguments.size())
                    result += arguments[index];
                i = j + 2;
            } else {
                result += c;
                ++i;
            }
        }
    }
    return result;
}

} // namespace L10n

} // namespace pictokey
