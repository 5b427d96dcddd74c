#include "App/Inline/BrowserContextResolver.h"

#include "Data/AppPreferences.h"
#include "Foundation/Clock.h"

#include <deque>

namespace pictokey {

namespace {

constexpr int maximumSearched = 60;
constexpr int maximumDescendDepth = 5; // children of deeper elements are not read
constexpr int maximumChildren = 30;

} // namespace

BrowserContextResolver::BrowserContextResolver(Accessibility& accessibility, const Clock& clock)
    : accessibility_(accessibility), clock_(clock)
{ }

const QStringList& BrowserContextResolver::browsers()
{
    static const QStringList list{
        QStringLiteral("com.google.Chrome"),          QStringLiteral("com.apple.Safari"),
        QStringLiteral("com.microsoft.edgemac"),      QStringLiteral("com.brave.Browser"),
        QStringLiteral("company.thebrowser.Browser"), QStringLiteral("org.chromium.Chromium"),
        QStringLiteral("org.mozilla.firefox"),        QStringLiteral("com.operasoftware.Opera"),
        QStringLiteral("com.vivaldi.Vivaldi"),
    };
    return list;
}

bool BrowserContextResolver::isBrowser(const QString& bundleIdentifier)
{
    for (const QString& browser : browsers()) {
        if (bundleIdentifier == browser || bundleIdentifier.startsWith(browser + QLatin1Char('.')))
            return true;
    }
    return false;
}

bool BrowserContextResolver::permitsSuggestion(int32_t pid, const AXElement& focused, const QString& bundleIdentifier,
                                               const std::function<bool(const QString& host)>& isHostExcluded)
{
    if (!isBrowser(bundleIdentifier))
        return true;
    if (!focused.isNull()) {
        const auto window = safariSearchWindow(
            bundleIdentifier, focused, [this](const AXElement& e) { return string(e, AX::Role); },
            [this](const AXElement& e) { return string(e, AX::Identifier); },
            [this](const AXElement& e) { return child(e, AX::Parent); });
        if (window) {
            unanswered_ = false;
            // An empty tab has no document: nothing to exclude.
            const auto host = urlHost(*window, AX::Document);
            return !host || !isHostExcluded(*host);
        }
    }
    const auto h = host(pid, focused);
    return h && !isHostExcluded(*h);
}

void BrowserContextResolver::reset()
{
    cachedPID_ = 0;
    cachedHost_.reset();
    readAt_ = 0;
    unanswered_ = false;
}

std::optional<QString> BrowserContextResolver::host(int32_t pid, const AXElement& focused)
{
    const double now = clock_.wallSeconds();
    if (pid == cachedPID_ && now - readAt_ < reuseInterval)
        return cachedHost_;
    const double deadline = now + lookupBudget;
    const AXElement app = accessibility_.application(pid);
    incomplete_ = false;

    std::optional<AXElement> page;
    std::optional<AXElement> current;
    if (!focused.isNull())
        current = focused;
    for (int examined = 0; examined < maximumAncestors && current && clock_.wallSeconds() < deadline; ++examined) {
        if (string(*current, AX::Role) == AX::WebAreaRole) {
            page = current;
            break;
        }
        current = child(*current, AX::Parent);
    }

    std::optional<QString> h;
    if (page)
        h = urlHost(*page, AX::URL);
    if (!h) {
        if (const auto window = child(app, AX::FocusedWindow)) {
            h = urlHost(*window, AX::Document);
            if (!h)
                h = toolbarHost(*window, deadline);
        }
    }
    readAt_ = clock_.wallSeconds();
    const bool sameFocus = found_ && found_->pid == pid && !focused.isNull() && found_->focused == focused;
    if (incomplete_ || readAt_ >= deadline) {
        if (!h && sameFocus)
            h = found_->host;
    } else if (h && !focused.isNull()) {
        found_ = FoundHost{pid, focused, *h};
    } else if (!h && sameFocus) {
        found_.reset(); // the browser answered in full: this page has no host now
    }
    unanswered_ = !h && incomplete_;
    cachedPID_ = pid;
    cachedHost_ = h;
    return h;
}

std::optional<AXValue> BrowserContextResolver::read(const AXElement& element, const QString& name)
{
    element.setMessagingTimeout(readTimeout);
    auto result = element.copyAttribute(name);
    element.setMessagingTimeout(0);
    if (result.error == AXError::CannotComplete)
        incomplete_ = true;
    return result.hasValue() ? result.value : std::nullopt;
}

std::optional<QString> BrowserContextResolver::string(const AXElement& element, const QString& name)
{
    const auto value = read(element, name);
    return value ? value->toString() : std::nullopt;
}

std::optional<AXElement> BrowserContextResolver::child(const AXElement& element, const QString& name)
{
    const auto value = read(element, name);
    auto e = value ? value->toElement() : std::nullopt;
    return e && !e->isNull() ? e : std::nullopt;
}

std::optional<QString> BrowserContextResolver::urlHost(const AXElement& element, const QString& attribute)
{
    const auto value = read(element, attribute);
    if (!value)
        return std::nullopt;
    if (const auto url = value->toUrl()) {
        const QString scheme = url->scheme().toLower();
        const QString host = url->host();
        if ((scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !host.isEmpty())
            return AppPreferences::canonicalHost(host);
        return std::nullopt;
    }
    if (const auto text = value->toString()) {
        if (text->startsWith(QLatin1String("https://")) || text->startsWith(QLatin1String("http://")))
            return AppPreferences::canonicalHost(*text);
    }
    return std::nullopt;
}

bool BrowserContextResolver::isAddressField(const AXElement& element)
{
    if (string(element, AX::Subrole) == AX::URLFieldSubrole)
        return true;
    const QString identifier = string(element, AX::Identifier).value_or(QString()).toLower();
    if (identifier.contains(QLatin1String("address")) || identifier.contains(QLatin1String("location")))
        return true;
    const QString description = string(element, AX::Description).value_or(QString());
    if (description.toLower().contains(QLatin1String("address")))
        return true;
    for (const QString& word : {QStringLiteral("位址"), QStringLiteral("網址"), QStringLiteral("地址")}) {
        if (description.contains(word))
            return true;
    }
    return false;
}

std::optional<QString> BrowserContextResolver::addressHost(const AXElement& field)
{
    const auto text = string(field, AX::Value);
    return text ? AppPreferences::canonicalHost(*text) : std::nullopt;
}

std::optional<std::optional<QString>> BrowserContextResolver::rememberedAddressHost(const AXElement& window)
{
    for (qsizetype i = 0; i < addressFields_.size(); ++i) {
        if (addressFields_.at(i).first != window)
            continue;
        const AXElement field = addressFields_.at(i).second;
        const QString role = string(field, AX::Role).value_or(QString());
        if ((role == AX::TextFieldRole || role == AX::ComboBoxRole) && isAddressField(field))
            return addressHost(field);
        addressFields_.removeAt(i); // gone, or no longer the address field
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<QString> BrowserContextResolver::toolbarHost(const AXElement& window, double deadline)
{
    if (const auto remembered = rememberedAddressHost(window))
        return *remembered;
    std::optional<AXElement> firstField;
    const auto remember = [&](const AXElement& field) {
        addressFields_.append({window, field});
        if (addressFields_.size() > rememberedWindows)
            addressFields_.removeFirst();
    };
    std::deque<std::pair<AXElement, int>> queue{{window, 0}};
    for (int examined = 0; examined < maximumSearched && !queue.empty() && clock_.wallSeconds() < deadline;
         ++examined) {
        const auto [element, depth] = queue.front();
        queue.pop_front();
        const QString role = string(element, AX::Role).value_or(QString());
        if (role == AX::WebAreaRole)
            continue;
        if ((role == AX::TextFieldRole || role == AX::ComboBoxRole) && isAddressField(element)) {
            if (auto host = addressHost(element)) {
                remember(element);
                return host;
            }
            if (!firstField)
                firstField = element;
        }
        if (depth > maximumDescendDepth)
            continue;
        const auto children = read(element, AX::Children);
        const auto list = children ? children->toElementList() : std::nullopt;
        if (!list)
            continue;
        for (qsizetype i = 0; i < list->size() && i < maximumChildren; ++i)
            queue.emplace_back(list->at(i), depth + 1);
    }
    // An address field without a host (a file, an empty tab): the window's answer until it changes.
    if (firstField)
        remember(*firstField);
    return std::nullopt;
}

} // namespace pictokey
