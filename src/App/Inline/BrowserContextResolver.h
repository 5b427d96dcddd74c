#pragma once
#include "Platform/Accessibility.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>

namespace pictokey {

class Clock;

// Whether suggestions are permitted on the page the user types into in a web
// browser: finds the page's host through the browser's Accessibility tree
// with short reads and a deadline, and reuses the last answer for a process
// briefly. Main thread; one for the whole run.
class BrowserContextResolver {
public:
    // Both read the wall clock, as the lookup's reuse and budget are measured in it.
    static constexpr double reuseInterval = 0.12;
    static constexpr double lookupBudget = 0.08;
    static constexpr double readTimeout = 0.01;
    static inline const QString safariBundleIdentifier = QStringLiteral("com.apple.Safari");
    static inline const QString safariAddressFieldIdentifier = QStringLiteral("WEB_BROWSER_ADDRESS_AND_SEARCH_FIELD");

    BrowserContextResolver(Accessibility& accessibility, const Clock& clock);

    static const QStringList& browsers();
    // A listed identifier, or one followed by "." and more.
    static bool isBrowser(const QString& bundleIdentifier);

    // `focused` may be null. Outside browsers always true; on a page whose host
    // cannot be read false.
    bool permitsSuggestion(int32_t pid, const AXElement& focused, const QString& bundleIdentifier,
                           const std::function<bool(const QString& host)>& isHostExcluded);
    // The canonical host of the page in that process. A lookup the browser did not answer in time
    // (a read that timed out, or the budget spent) answers the host last found for the same focused
    // element: a freshly started browser builds its page's tree while it is first asked, and one
    // slow answer must not read as a page without a host.
    std::optional<QString> host(int32_t pid, const AXElement& focused);
    // Forgets the last answer (another application came to the front): the next lookup reads afresh.
    void reset();
    // The process whose answer is kept; 0 for none.
    int32_t cachedPID() const { return cachedPID_; }
    // The last lookup found no host because a read of it timed out, not because the page has none (a
    // reused answer keeps its lookup's reason): a refusal then says nothing of the page. A lookup that only
    // ran out of budget walking a large window is an answer: walking again would cost as much.
    bool lastLookupUnanswered() const { return unanswered_; }

    // The front window when `focused` is Safari's address-and-search field
    // (below a toolbar, not inside a page). Accessors answer an element's
    // role, identifier and parent, or nothing.
    template <typename Element, typename Role, typename Identifier, typename Parent>
    static std::optional<Element> safariSearchWindow(const QString& bundleIdentifier, const Element& focused,
                                                     Role&& role, Identifier&& identifier, Parent&& parent)
    {
        if (bundleIdentifier != safariBundleIdentifier)
            return std::nullopt;
        if (role(focused) != std::optional<QString>(AX::TextFieldRole)
            || identifier(focused) != std::optional<QString>(safariAddressFieldIdentifier))
            return std::nullopt;
        bool toolbarSeen = false;
        std::optional<Element> current = parent(focused);
        for (int examined = 0; examined < maximumAncestors && current; ++examined) {
            const std::optional<QString> r = role(*current);
            if (!r || *r == AX::WebAreaRole)
                return std::nullopt;
            if (*r == AX::ToolbarRole)
                toolbarSeen = true;
            else if (*r == AX::WindowRole)
                return toolbarSeen ? current : std::nullopt;
            current = parent(*current);
        }
        return std::nullopt;
    }

private:
    static constexpr int maximumAncestors = 10;

    std::optional<AXValue> read(const AXElement& element, const QString& name);
    std::optional<QString> string(const AXElement& element, const QString& name);
    std::optional<AXElement> child(const AXElement& element, const QString& name);
    std::optional<QString> urlHost(const AXElement& element, const QString& attribute);
    std::optional<QString> toolbarHost(const AXElement& window, double deadline);
    bool isAddressField(const AXElement& element);
    // The host the window's remembered address field holds; nothing (and nothing kept)
    // when none is remembered or it is no longer an address field.
    std::optional<std::optional<QString>> rememberedAddressHost(const AXElement& window);
    std::optional<QString> addressHost(const AXElement& field);

    Accessibility& accessibility_;
    const Clock& clock_;
    int32_t cachedPID_ = 0;
    std::optional<QString> cachedHost_;
    double readAt_ = 0;
    // Whether a read of the current lookup timed out.
    bool incomplete_ = false;
    bool unanswered_ = false;
    // The last host a complete lookup found, and for which focused element of which process.
    struct FoundHost {
        int32_t pid = 0;
        AXElement focused;
        QString host;
    };
    std::optional<FoundHost> found_;
    // The address field found in each of the last few windows (window, field), newest last:
    // a page without a host (a file) would otherwise cost a search of the window's tree per key.
    static constexpr int rememberedWindows = 8;
    QList<std::pair<AXElement, AXElement>> addressFields_;
};

} // namespace pictokey
