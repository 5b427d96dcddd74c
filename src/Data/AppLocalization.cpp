#include "Data/AppLocalization.h"

#include "Foundation/EnumText.h"

#include <QProcessEnvironment>

using namespace Qt::StringLiterals;

namespace pictokey {

// MARK: - AppLanguage

QString toString(AppLanguage language)
{
    switch (language) {
    case AppLanguage::System: return u"system"_s;
    case AppLanguage::TraditionalChinese: return u"zh-Hant"_s;
    case AppLanguage::English: return u"en"_s;
    }
    return u"system"_s;
}

std::optional<AppLanguage> appLanguageFromString(const QString& text)
{
    return enumFromString(allAppLanguages, text);
}

namespace {

struct LanguageTag {
    QString language; // lower case
    QString script;   // title case; inferred for Chinese
    QString region;   // upper case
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
            break; // an extension or private-use section: nothing after it describes the language
        if (tag.script.isEmpty() && tag.region.isEmpty() && part.size() == 4 && isAsciiLetters(part)) {
            tag.script = part.left(1).toUpper() + part.mid(1).toLower();
        } else if (tag.region.isEmpty()
                   && ((part.size() == 2 && isAsciiLetters(part)) || (part.size() == 3 && isAsciiDigits(part)))) {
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
    return localization.language == preference.language
        && (localization.script.isEmpty() || localization.script == preference.script)
        && (localization.region.isEmpty() || localization.region == preference.region);
}

} // namespace

QString resolvedIdentifier(AppLanguage language, const QStringList& preferredLanguages)
{
    switch (language) {
    case AppLanguage::English: return u"en"_s;
    case AppLanguage::TraditionalChinese: return u"zh-Hant"_s;
    case AppLanguage::System: break;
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

AppLocalization::AppLocalization(QObject* parent) : QObject(parent), locale_(localeForIdentifier(u"zh-Hant"_s)) { }

AppLocalization& AppLocalization::shared()
{
    static AppLocalization* const instance = new AppLocalization(); // lives for the whole run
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

} // namespace pictokey
