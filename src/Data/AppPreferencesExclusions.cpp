#include "Data/AppPreferences.h"
#include "Data/L10n.h"

#include "Foundation/Bundle.h"
#include "Foundation/Log.h"
#include "Platform/OpenPanel.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace pictokey {

namespace {

// The generic syntax of an absolute address: scheme ":" [ "//" authority ] path [ "?" query ] [ "#" fragment ].
// Written by hand on purpose: a URL library would turn a non-ASCII host into its punycode form and
// let through hosts the rule refuses.
struct AddressParts {
    QString scheme;
    bool hasAuthority = false;
    bool hasUserInfo = false;
    QString host; // as written, brackets of an IP literal kept
};

bool isAsciiAlpha(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool isHexDigit(QChar c)
{
    return isAsciiDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Whether the text after the authority is a path, query and fragment of RFC 3986: every character
// unreserved, a sub-delimiter, ":", "@", "/" or "?" (which starts the query), one "#" before the
// fragment, or a "%" escape of two hexadecimal digits. Nothing else a URL parser would take.
bool isValidPathQueryAndFragment(QStringView text)
{
    bool inFragment = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'%') {
            if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2]))
                return false;
            i += 2;
            continue;
        }
        if (c == u'#') {
            if (inFragment)
                return false;
            inFragment = true;
            continue;
        }
        const bool unreserved = isAsciiAlpha(c) || isAsciiDigit(c) || QStringView(u"-._~").contains(c);
        const bool subDelimiter = QStringView(u"!$&'()*+,;=").contains(c);
        if (!unreserved && !subDelimiter && !QStringView(u":@/?").contains(c))
            return false;
    }
    return true;
}

std::optional<AddressParts> parseAddress(QStringView text)
{
    AddressParts parts;

    qsizetype colon = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u':') {
            colon = i;
            break;
        }
        if (c == u'/' || c == u'?' || c == u'#')
            break;
    }
    if (colon <= 0)
        return std::nullopt; // no scheme: not an absolute address
    const QStringView scheme = text.first(colon);
    if (!isAsciiAlpha(scheme[0]))
        return std::nullopt;
    for (QChar c : scheme) {
        if (!isAsciiAlpha(c) && !isAsciiDigit(c) && c != u'+' && c != u'-' && c != u'.')
            return std::nullopt;
    }
    parts.scheme = scheme.toString();

    for (QChar c : text) {
        // Control characters have no place anywhere in an address.
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return std::nullopt;
    }

    const QStringView rest = text.sliced(colon + 1);
    if (!rest.startsWith(u"//"))
        return parts; // no authority, so no host
    parts.hasAuthority = true;

    const QStringView afterSlashes = rest.sliced(2);
    qsizetype end = afterSlashes.size();
    for (qsizetype i = 0; i < afterSlashes.size(); ++i) {
        const QChar c = afterSlashes[i];
        if (c == u'/' || c == u'?' || c == u'#') {
            end = i;
            break;
        }
    }
    if (!isValidPathQueryAndFragment(afterSlashes.sliced(end)))
        return std::nullopt;
    QStringView authority = afterSlashes.first(end);
    if (authority.contains(u'@')) {
        parts.hasUserInfo = true;
        return parts;
    }

    QStringView host = authority;
    QStringView port;
    if (authority.startsWith(u'[')) {
        const qsizetype close = authority.indexOf(u']');
        if (close < 0)
            return std::nullopt;
        host = authority.first(close + 1);
        const QStringView after = authority.sliced(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(u':'))
                return std::nullopt;
            port = after.sliced(1);
        }
    } else if (const qsizetype portColon = authority.lastIndexOf(u':'); portColon >= 0) {
        host = authority.first(portColon);
        port = authority.sliced(portColon + 1);
    }
    int portNumber = 0;
    for (QChar c : port) {
        if (!isAsciiDigit(c))
            return std::nullopt;
        portNumber = portNumber * 10 + (c.unicode() - u'0');
        if (portNumber > 65535)
            return std::nullopt;
    }
    for (QChar c : host) {
        // Non-ASCII is not converted, and an escaped host is refused rather than decoded.
        if (c.unicode() > 0x7E || c == u'%')
            return std::nullopt;
    }
    parts.host = host.toString();
    return parts;
}

bool isValidLabel(QStringView label)
{
    if (label.isEmpty() || label.size() > AppPreferences::maxLabelLength)
        return false;
    if (label.front() == u'-' || label.back() == u'-')
        return false;
    for (QChar c : label) {
        if (!((c >= u'a' && c <= u'z') || isAsciiDigit(c) || c == u'-'))
            return false;
    }
    return true;
}

QString lastPathComponent(const QString& path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(u'/'))
        trimmed.chop(1);
    const qsizetype slash = trimmed.lastIndexOf(u'/');
    if (slash < 0 || trimmed.size() == 1)
        return trimmed;
    return trimmed.sliced(slash + 1);
}

QString withoutExtension(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(u'.');
    return dot > 0 ? fileName.first(dot) : fileName;
}

} // namespace

std::optional<QString> AppPreferences::canonicalHost(const QString& text)
{
    // QChar::isSpace covers the space separators, tab, line breaks, U+0085, U+2028 and U+2029.
    QString address = text.trimmed();
    if (address.isEmpty())
        return std::nullopt;
    if (std::any_of(address.cbegin(), address.cend(), [](QChar c) { return c.isSpace(); }))
        return std::nullopt;
    if (!address.contains(u"://"_s))
        address.prepend(u"https://"_s);

    const auto parts = parseAddress(address);
    if (!parts)
        return std::nullopt;
    const QString scheme = parts->scheme.toLower();
    if (scheme != u"http"_s && scheme != u"https"_s)
        return std::nullopt;
    if (parts->hasUserInfo)
        return std::nullopt;
    if (!parts->hasAuthority || parts->host.isEmpty())
        return std::nullopt;

    QString host = parts->host.toLower(); // ASCII only by now
    if (host.endsWith(u'.'))
        host.chop(1);
    if (host.isEmpty() || host.size() > maxHostLength)
        return std::nullopt;
    for (QStringView label : QStringView(host).split(u'.', Qt::KeepEmptyParts)) {
        if (!isValidLabel(label))
            return std::nullopt;
    }
    return host;
}

bool AppPreferences::isAppExcluded(const QString& bundleIdentifier) const
{
    return std::any_of(state_.apps.cbegin(), state_.apps.cend(),
                       [&](const ExcludedApp& app) { return app.isEnabled && app.id == bundleIdentifier; });
}

bool AppPreferences::hasWebsiteRules() const
{
    return std::any_of(state_.websites.cbegin(), state_.websites.cend(),
                       [](const ExcludedWebsite& website) { return website.isEnabled; });
}

bool AppPreferences::isHostExcluded(const QString& hostOrAddress) const
{
    const auto host = canonicalHost(hostOrAddress);
    if (!host)
        return false;
    for (const ExcludedWebsite& website : state_.websites) {
        if (!website.isEnabled)
            continue;
        // A rule covers its subdomains, never a host that merely ends with the same letters.
        if (*host == website.id || host->endsWith(u'.' + website.id))
            return true;
    }
    return false;
}

std::optional<QString> AppPreferences::addWebsite(const QString& text)
{
    const auto host = canonicalHost(text);
    if (!host)
        return L10n::tr(u"請輸入有效網域，例如 example.com 或 https://example.com。"_s);
    const bool listed = std::any_of(state_.websites.cbegin(), state_.websites.cend(),
                                    [&](const ExcludedWebsite& website) { return website.id == *host; });
    if (listed)
        return L10n::tr(u"這個網域已在清單內。"_s);
    state_.websites.append({*host, true});
    emit stateChanged();
    save();
    return std::nullopt;
}

namespace {

// Turns the entry `id` of an exclusion list on or off; an unknown id changes and stores nothing.
template <typename Entry>
void setEntryEnabled(AppPreferences& preferences, QList<Entry>& entries, const QString& id, bool enabled)
{
    const auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& entry) { return entry.id == id; });
    if (it == entries.end())
        return;
    const bool changed = it->isEnabled != enabled;
    it->isEnabled = enabled;
    if (changed)
        emit preferences.stateChanged();
    preferences.save();
}

template <typename Entry> void removeEntry(AppPreferences& preferences, QList<Entry>& entries, const QString& id)
{
    const auto removed = entries.removeIf([&](const Entry& entry) { return entry.id == id; });
    if (removed > 0)
        emit preferences.stateChanged();
    preferences.save();
}

} // namespace

void AppPreferences::setAppEnabled(bool enabled, const QString& id)
{
    setEntryEnabled(*this, state_.apps, id, enabled);
}

void AppPreferences::removeApp(const QString& id)
{
    removeEntry(*this, state_.apps, id);
}

void AppPreferences::setWebsiteEnabled(bool enabled, const QString& id)
{
    setEntryEnabled(*this, state_.websites, id, enabled);
}

void AppPreferences::removeWebsite(const QString& id)
{
    removeEntry(*this, state_.websites, id);
}

int AppPreferences::chooseApps()
{
    OpenPanel* panel = openPanel();
    if (!panel) {
        log_->write(u"openPanelUnavailable"_s);
        return 0;
    }
    OpenPanelRequest request;
    request.title = L10n::tr(u"選擇要停用 Pictokey 的 App"_s);
    request.prompt = L10n::tr(u"加入清單"_s);
    request.allowedKinds = {OpenPanelRequest::Kind::Application};
    request.allowsMultipleSelection = true;
    request.canChooseDirectories = false;
    request.directory = applicationsFolder;
    const auto paths = panel->runModal(request);
    if (!paths)
        return 0;

    const QString release = Bundle::releaseBundleIdentifier();
    int added = 0;
    for (const QString& path : *paths) {
        const auto info = panel->applicationInfo(path);
        if (!info || info->bundleIdentifier.isEmpty()) {
            log_->write(u"chooseAppsUnreadable"_s, {{u"added"_s, QString::number(added)}});
            throw AppPreferencesError(AppPreferencesError::preferencesDomain, 1,
                                      L10n::tr(u"無法辨識 %@ 的 App 身分。"_s, lastPathComponent(path)));
        }
        const QString& id = info->bundleIdentifier;
        // The program itself, release or library-review build, is never listed.
        if (id == release || id == release + u".library-review"_s)
            continue;
        const bool listed =
            std::any_of(state_.apps.cbegin(), state_.apps.cend(), [&](const ExcludedApp& app) { return app.id == id; });
        if (listed)
            continue;
        const QString name = !info->name.isEmpty() ? info->name : withoutExtension(lastPathComponent(path));
        state_.apps.append({id, name, true});
        emit stateChanged();
        save();
        ++added;
    }
    return added;
}

} // namespace pictokey
