#include "App/Inline/BrowserContextResolver.h"

#include "Platform/Sim/SimTestFixture.h"

#include <gtest/gtest.h>

using namespace pictokey;
using namespace pictokey::testing;
using namespace Qt::StringLiterals;

namespace {

// A browser window: a toolbar with an address field, and a page with a text field in it.
class BrowserContextResolverTest : public ::testing::Test {
protected:
    void open(const QString& bundleIdentifier)
    {
        app = &world.sim.launchApplication({0, bundleIdentifier, u"Browser"_s, QString(), QString()});
        window = app->addWindow(u"Tab"_s, Rect(0, 30, 1200, 800));
        toolbar = window->addElement(AX::ToolbarRole);
        address = toolbar->addTextField(Rect(100, 40, 800, 24));
        page = window->addElement(AX::WebAreaRole);
        pageField = page->addTextField(Rect(100, 300, 400, 24));
        app->focus(pageField);
        world.sim.activate(app->pid());
    }
    AXElement handle(const std::shared_ptr<SimElement>& e) { return world.sim.handleFor(e); }
    std::optional<QString> host() { return resolver.host(app->pid(), handle(app->focusedElement())); }
    QStringList calls() const { return world.sim.accessibility().callLog(); }

    SimWorld world;
    BrowserContextResolver resolver{*world.platform->facilities().accessibility, world.clock};
    SimApplication* app = nullptr;
    std::shared_ptr<SimElement> window, toolbar, page, pageField;
    std::shared_ptr<SimTextField> address;
};

} // namespace

TEST(BrowserContextResolverList, ListedIdentifiersAndTheirDottedExtensionsAreBrowsers)
{
    EXPECT_TRUE(BrowserContextResolver::isBrowser(u"com.google.Chrome"_s));
    EXPECT_TRUE(BrowserContextResolver::isBrowser(u"com.google.Chrome.beta"_s));
    EXPECT_TRUE(BrowserContextResolver::isBrowser(u"org.mozilla.firefox"_s));
    EXPECT_FALSE(BrowserContextResolver::isBrowser(u"com.google.Chromex"_s));
    EXPECT_FALSE(BrowserContextResolver::isBrowser(u"com.google"_s));
    EXPECT_FALSE(BrowserContextResolver::isBrowser(u"com.apple.TextEdit"_s));
    EXPECT_FALSE(BrowserContextResolver::isBrowser(QString()));
}

TEST_F(BrowserContextResolverTest, ThePagesOwnHttpAddressGivesItsCanonicalHost)
{
    open(u"com.google.Chrome"_s);
    page->attributes[AX::URL] = AXValue::url(QUrl(u"https://Docs.Example.COM/a/b?c=d"_s));
    window->attributes[AX::Document] = AXValue::string(u"https://other.example.org/"_s);
    EXPECT_EQ(host(), u"docs.example.com"_s);
}

TEST_F(BrowserContextResolverTest, OtherSourcesWhenThePageHasNoUsableAddress)
{
    open(u"com.google.Chrome"_s);
    struct Case {
        const char* name;
        std::optional<AXValue> pageURL;
        std::optional<AXValue> document;
        QString addressIdentifier;
        QString addressValue;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"file page: the window's document", AXValue::url(QUrl(u"file:///tmp/a.html"_s)),
         AXValue::url(QUrl(u"http://news.example.net/x"_s)), QString(), QString(), u"news.example.net"_s},
        {"page address as text", AXValue::string(u"http://text.example.com/p"_s), std::nullopt, QString(), QString(),
         u"text.example.com"_s},
        {"document as text without a scheme gives nothing; the address field decides",
         AXValue::url(QUrl(u"about:blank"_s)), AXValue::string(u"example.com"_s), u"addressBar"_s,
         u"bare.example.com"_s, u"bare.example.com"_s},
        {"address field found by location identifier", std::nullopt, std::nullopt, u"urlLocationInput"_s,
         u"https://loc.example.com/z"_s, u"loc.example.com"_s},
        {"no address field", std::nullopt, std::nullopt, u"searchBox"_s, u"shown.example.com"_s, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        page->attributes.remove(AX::URL);
        window->attributes.remove(AX::Document);
        if (c.pageURL)
            page->attributes[AX::URL] = *c.pageURL;
        if (c.document)
            window->attributes[AX::Document] = *c.document;
        address->identifier = c.addressIdentifier;
        address->setText(c.addressValue);
        world.clock.advance(1); // past the reuse of the last answer
        EXPECT_EQ(host(), c.expected);
    }
}

TEST_F(BrowserContextResolverTest, AddressFieldsAreKnownBySubroleIdentifierOrDescription)
{
    open(u"org.mozilla.firefox"_s);
    address->setText(u"https://found.example.com/"_s);
    struct Case {
        const char* name;
        QString role, subrole, identifier, description;
        bool found;
    };
    const Case cases[] = {
        {"URL subrole", AX::TextFieldRole, AX::URLFieldSubrole, QString(), QString(), true},
        {"identifier with Address", AX::ComboBoxRole, QString(), u"mainAddressBar"_s, QString(), true},
        {"description with address", AX::TextFieldRole, QString(), QString(), u"Search or enter ADDRESS"_s, true},
        {"Chinese description", AX::TextFieldRole, QString(), QString(), u"搜尋或輸入網址"_s, true},
        {"other text field", AX::TextFieldRole, QString(), u"search"_s, u"Find in page"_s, false},
        {"address identifier on a button", AX::ButtonRole, QString(), u"address"_s, QString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        address->role = c.role;
        address->subrole = c.subrole;
        address->identifier = c.identifier;
        address->description = c.description;
        world.clock.advance(1);
        EXPECT_EQ(host().has_value(), c.found);
    }
}

TEST_F(BrowserContextResolverTest, TheAnswerIsReusedForAProcessForAShortWhileEvenWhenEmpty)
{
    open(u"com.google.Chrome"_s);
    EXPECT_EQ(host(), std::nullopt);
    page->attributes[AX::URL] = AXValue::url(QUrl(u"https://later.example.com/"_s));
    world.sim.accessibility().clearCallLog();
    world.clock.advance(0.1);
    EXPECT_EQ(host(), std::nullopt);
    EXPECT_TRUE(calls().isEmpty());

    world.clock.advance(0.03); // past 0.12 s after the first lookup finished
    EXPECT_EQ(host(), u"later.example.com"_s);
    EXPECT_FALSE(calls().isEmpty());

    // Another process is looked up at once.
    auto& other = world.sim.launchApplication({0, u"com.brave.Browser"_s, u"Brave"_s, QString(), QString()});
    auto otherWindow = other.addWindow(u"Tab"_s, Rect(0, 0, 800, 600));
    otherWindow->attributes[AX::Document] = AXValue::string(u"https://brave.example.com/"_s);
    EXPECT_EQ(resolver.host(other.pid(), AXElement()), u"brave.example.com"_s);
}

TEST_F(BrowserContextResolverTest, FocusTwelveLevelsBelowThePageIsDecidedByTheWindow)
{
    open(u"com.google.Chrome"_s);
    page->attributes[AX::URL] = AXValue::url(QUrl(u"https://page.example.com/"_s));
    window->attributes[AX::Document] = AXValue::url(QUrl(u"https://window.example.com/"_s));
    std::shared_ptr<SimElement> parent = page;
    for (int level = 1; level < 12; ++level)
        parent = parent->addElement(AX::GroupRole);
    auto deep = parent->addTextField(Rect(100, 300, 400, 24)); // 12 levels below the page
    app->focus(deep);
    EXPECT_EQ(host(), u"window.example.com"_s);

    // Nine levels below, the page is within the ten elements examined.
    app->focus(pageField->addElement(AX::GroupRole)->addElement(AX::GroupRole));
    world.clock.advance(1);
    EXPECT_EQ(host(), u"page.example.com"_s);
}

TEST_F(BrowserContextResolverTest, TheWalksStopAtTheDeadlineAndEveryReadIsShort)
{
    open(u"com.google.Chrome"_s);
    address->identifier = u"address"_s;
    address->setText(u"https://address.example.com/"_s);
    page->attributes[AX::URL] = AXValue::url(QUrl(u"https://page.example.com/"_s));
    std::shared_ptr<SimElement> deep = pageField;
    for (int level = 0; level < 4; ++level)
        deep = deep->addElement(AX::GroupRole);
    app->focus(deep); // five levels below the page

    // Every call takes 0.009 s: the walk up spends the 0.08 s before it reaches the page,
    // the window's document is still read, and the address search stops at once.
    app->latency = 0.009;
    EXPECT_EQ(host(), std::nullopt);
    EXPECT_FALSE(calls().contains(AX::URL));
    EXPECT_TRUE(calls().contains(AX::Document));
    EXPECT_FALSE(calls().contains(AX::Children));

    // Without the delay the page is found.
    app->latency = 0;
    world.clock.advance(1);
    EXPECT_EQ(host(), u"page.example.com"_s);

    // A read slower than 0.01 s counts as no value: the address field decides.
    page->faults.latency[AX::URL] = 0.02;
    world.clock.advance(1);
    const double start = world.clock.uptime();
    EXPECT_EQ(host(), u"address.example.com"_s);
    EXPECT_NEAR(world.clock.uptime() - start, BrowserContextResolver::readTimeout, 1e-9);
}

TEST_F(BrowserContextResolverTest, ALookupTheBrowserDidNotAnswerInTimeKeepsTheHostOfTheSameFocus)
{
    open(u"org.chromium.Chromium"_s);
    page->attributes[AX::URL] = AXValue::url(QUrl(u"https://page.example.com/"_s));
    EXPECT_EQ(host(), u"page.example.com"_s);

    // A browser busy building its page's tree: the walk up from the field times out.
    pageField->faults.readErrors[AX::Role] = AXError::CannotComplete;
    world.clock.advance(1);
    EXPECT_EQ(host(), u"page.example.com"_s);

    // The page's address is read slower than a read may take.
    pageField->faults.readErrors.clear();
    page->faults.latency[AX::URL] = 0.02;
    world.clock.advance(1);
    EXPECT_EQ(host(), u"page.example.com"_s);

    // Another focused element has no host found for it yet: the rule holds.
    auto other = page->addTextField(Rect(100, 400, 400, 24));
    app->focus(other);
    world.clock.advance(1);
    EXPECT_EQ(host(), std::nullopt);

    // A complete answer without a host replaces what was found for the field.
    app->focus(pageField);
    page->faults.latency.clear();
    page->attributes.remove(AX::URL);
    world.clock.advance(1);
    EXPECT_EQ(host(), std::nullopt);
    page->attributes[AX::URL] = AXValue::url(QUrl(u"https://page.example.com/"_s));
    page->faults.readErrors[AX::URL] = AXError::CannotComplete;
    world.clock.advance(1);
    EXPECT_EQ(host(), std::nullopt);
}

TEST_F(BrowserContextResolverTest, AFilePageStaysWithoutAHostAndItsWindowIsSearchedOnce)
{
    open(u"org.mozilla.firefox"_s);
    // Toolbar buttons before the address field, as a real browser has them.
    for (int i = 0; i < 20; ++i)
        toolbar->addElement(AX::ButtonRole);
    address->identifier = u"urlbar-input"_s;
    address->description = u"Search or enter address"_s;
    address->setText(u"file:///home/ada/notes.html"_s);
    page->attributes[AX::URL] = AXValue::url(QUrl(u"file:///home/ada/notes.html"_s));
    EXPECT_EQ(host(), std::nullopt);
    EXPECT_TRUE(calls().contains(AX::Children));

    // Every later key reads the remembered field instead of the window's tree, and the rule holds.
    world.sim.accessibility().clearCallLog();
    world.clock.advance(1);
    EXPECT_EQ(host(), std::nullopt);
    EXPECT_FALSE(calls().contains(AX::Children));
    EXPECT_LT(calls().size(), 20);

    // The page moved to a site: the same field tells.
    address->setText(u"https://site.example.org/"_s);
    world.clock.advance(1);
    EXPECT_EQ(host(), u"site.example.org"_s);

    // A field that is no longer the address field is forgotten and the window searched again.
    address->identifier = u"search"_s;
    address->description = QString();
    world.sim.accessibility().clearCallLog();
    world.clock.advance(1);
    EXPECT_EQ(host(), std::nullopt);
    EXPECT_TRUE(calls().contains(AX::Children));
}

TEST_F(BrowserContextResolverTest, PermissionFollowsTheHostAndIsRefusedWhenNoHostIsFound)
{
    open(u"com.google.Chrome"_s);
    auto excluded = [](const QString& host) { return host == u"blocked.example.com"_s; };
    const AXElement focused = handle(pageField);
    EXPECT_FALSE(resolver.permitsSuggestion(app->pid(), focused, u"com.google.Chrome"_s, excluded));

    page->attributes[AX::URL] = AXValue::url(QUrl(u"https://blocked.example.com/"_s));
    world.clock.advance(1);
    EXPECT_FALSE(resolver.permitsSuggestion(app->pid(), focused, u"com.google.Chrome"_s, excluded));
    page->attributes[AX::URL] = AXValue::url(QUrl(u"https://fine.example.com/"_s));
    world.clock.advance(1);
    EXPECT_TRUE(resolver.permitsSuggestion(app->pid(), focused, u"com.google.Chrome"_s, excluded));

    world.sim.accessibility().clearCallLog();
    EXPECT_TRUE(resolver.permitsSuggestion(app->pid(), focused, u"com.apple.TextEdit"_s, excluded));
    EXPECT_TRUE(calls().isEmpty());
}

TEST_F(BrowserContextResolverTest, SafarisAddressFieldIsDecidedByTheWindowsDocument)
{
    open(BrowserContextResolver::safariBundleIdentifier);
    address->identifier = BrowserContextResolver::safariAddressFieldIdentifier;
    app->focus(address);
    page->attributes[AX::URL] = AXValue::url(QUrl(u"https://page.example.com/"_s));
    const AXElement focused = handle(address);
    const QString safari = BrowserContextResolver::safariBundleIdentifier;
    auto excluded = [](const QString& host) { return host == u"blocked.example.com"_s; };

    EXPECT_TRUE(resolver.permitsSuggestion(app->pid(), focused, safari, excluded)); // an empty tab
    window->attributes[AX::Document] = AXValue::url(QUrl(u"https://blocked.example.com/x"_s));
    EXPECT_FALSE(resolver.permitsSuggestion(app->pid(), focused, safari, excluded));
    window->attributes[AX::Document] = AXValue::url(QUrl(u"https://fine.example.com/x"_s));
    EXPECT_TRUE(resolver.permitsSuggestion(app->pid(), focused, safari, excluded));
}

TEST(BrowserContextResolverSafari, TheWalkUpFromTheAddressFieldNeedsAToolbarBeforeTheWindow)
{
    // Elements are their roles; the parent of element i is element i + 1; "?" is an unreadable role.
    auto walk = [](const QString& bundle, const QStringList& chain, const QString& identifier) {
        auto role = [&](int i) -> std::optional<QString> {
            if (chain[i] == u"?"_s)
                return std::nullopt;
            return chain[i];
        };
        auto ident = [&](int i) -> std::optional<QString> {
            return i == 0 ? std::optional<QString>(identifier) : std::nullopt;
        };
        auto parent = [&](int i) -> std::optional<int> {
            return i + 1 < chain.size() ? std::optional<int>(i + 1) : std::nullopt;
        };
        return BrowserContextResolver::safariSearchWindow(bundle, 0, role, ident, parent);
    };
    const QString safari = BrowserContextResolver::safariBundleIdentifier;
    const QString field = BrowserContextResolver::safariAddressFieldIdentifier;
    const QString text = AX::TextFieldRole, group = AX::GroupRole, bar = AX::ToolbarRole, win = AX::WindowRole;
    EXPECT_EQ(walk(safari, {text, group, bar, group, win}, field), 4);
    EXPECT_EQ(walk(u"com.google.Chrome"_s, {text, bar, win}, field), std::nullopt);
    EXPECT_EQ(walk(safari, {text, bar, win}, u"search"_s), std::nullopt);
    EXPECT_EQ(walk(safari, {AX::ComboBoxRole, bar, win}, field), std::nullopt);
    EXPECT_EQ(walk(safari, {text, group, win}, field), std::nullopt);                // no toolbar
    EXPECT_EQ(walk(safari, {text, AX::WebAreaRole, bar, win}, field), std::nullopt); // inside a page
    EXPECT_EQ(walk(safari, {text, bar, u"?"_s, win}, field), std::nullopt);
    EXPECT_EQ(walk(safari, {text, bar, group}, field), std::nullopt); // no window at all
    QStringList ten{text, bar};
    for (int i = 0; i < 8; ++i)
        ten.append(group);
    EXPECT_EQ(walk(safari, ten + QStringList{win}, field), 10); // the window is the tenth ancestor
    EXPECT_EQ(walk(safari, ten + QStringList{group, win}, field), std::nullopt);
}
