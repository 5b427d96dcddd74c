// The inline session's passes on the simulated desktop and virtual time:
// identity and reuse, the time budget, exclusions, trigger-only sessions,
// composition, password fields, the lease, the panel and what ends a session.
#include "AppDelegateTestSupport.h"

#include "App/Fallback/LineCompatibilityCoordinator.h"
#include "App/Inline/InlinePanelPlacement.h"
#include "App/Shell/ShortcutStatus.h"
#include "Data/L10n.h"
#include "Foundation/Bundle.h"
#include "Foundation/Log.h"
#include "Platform/Sim/SimAccessibility.h"
#include "Platform/Sim/SimServices.h"
#include "Platform/Sim/SimSystem.h"

#include <QSignalSpy>

using namespace Qt::StringLiterals;

namespace pictokey::testing {
namespace {

using CompositionState = AppDelegate::CompositionState;

class AppDelegateInlineSession : public AppDelegateFixture {
protected:
    AppDelegateInlineSession() { openEditor(u"ci :smi"_s); }

    const AppDelegate::InlineSession& session() const { return *delegate->inlineSession(); }
};

TEST_F(AppDelegateInlineSession, APassShowsTheMatchesAtTheCaretAndLeasesTheKeys)
{
    ASSERT_TRUE(pass());
    ASSERT_TRUE(delegate->inlineSession());
    EXPECT_EQ(session().query, u"smi"_s);
    EXPECT_EQ(session().trigger, u":"_s);
    EXPECT_EQ(session().replacementRange, (TextRange{3, 4}));
    EXPECT_EQ(session().matches.items.size(), 5);
    EXPECT_GT(session().matches.totalCount, 5);
    EXPECT_EQ(session().compositionState, CompositionState::Clear);

    ASSERT_EQ(panel->contents.size(), 1);
    EXPECT_EQ(panel->contents.last().query, u"smi"_s);
    EXPECT_TRUE(panel->contents.last().usesGlobalKeyboard);
    EXPECT_TRUE(panel->visible);
    EXPECT_EQ(panel->size.width, 248);

    // Top-left 14 left of the trigger and 4 below its line, as the field lays it out.
    const Rect trigger = editor.field->boundsForRange({3, 1});
    const Point triggerBottomLeft = world.sim.toScreen(Point{trigger.minX(), trigger.maxY()});
    ASSERT_FALSE(panel->moves.isEmpty());
    EXPECT_DOUBLE_EQ(panel->moves.last().x, triggerBottomLeft.x - 14);
    EXPECT_DOUBLE_EQ(panel->moves.last().y + panel->size.height, triggerBottomLeft.y - 4);

    const auto leased = lease();
    ASSERT_TRUE(leased);
    EXPECT_EQ(leased->pid, editor.app->pid());
    EXPECT_DOUBLE_EQ(leased->expiresAt, session().validatedAt + 0.4);
    EXPECT_TRUE(leased->canNavigate);
    EXPECT_TRUE(leased->canEnter);
    EXPECT_TRUE(delegate->hasInlineRefreshTimer());
}

// A pass may use most of its budget (a busy application): its lease runs from the pass's end, so that
// the panel it shows keeps Return, Escape and the arrows for the whole lease.
TEST_F(AppDelegateInlineSession, TheLeaseRunsFromTheEndOfTheSlowPassThatPublishedIt)
{
    editor.app->latency = 0.02; // every read of the destination
    const double start = world.clock.uptime();
    ASSERT_TRUE(pass());
    const double end = world.clock.uptime();
    ASSERT_GT(end - start, 0.1) << "a slow pass";
    ASSERT_LT(end - start, AppDelegate::passBudget);
    EXPECT_DOUBLE_EQ(session().validatedAt, start);
    ASSERT_TRUE(lease());
    EXPECT_DOUBLE_EQ(lease()->expiresAt, end + AppDelegate::leaseDuration);
    // Past where a lease from the pass's start would have ended, the panel's keys are still the tap's.
    world.clock.advance(start + AppDelegate::leaseDuration + 0.01 - world.clock.uptime());
    std::lock_guard lock(monitor->lock());
    const SwallowableKeys keys = monitor->swallowableKeysWhileLocked();
    EXPECT_TRUE(keys.contains(KeyCode::Return, 0));
    EXPECT_TRUE(keys.contains(KeyCode::DownArrow, 0));
}

// The fallback road's poll asks nothing of the application whose field the inline road serves.
TEST_F(AppDelegateInlineSession, TheFallbackRoadLeavesTheSessionsApplicationAlone)
{
    LineCompatibilityCoordinator* coordinator = delegate->fallbackCoordinator();
    ASSERT_TRUE(coordinator);
    const int32_t pid = editor.app->pid();
    EXPECT_FALSE(coordinator->inlineRoadServes(pid));
    ASSERT_TRUE(pass());
    EXPECT_TRUE(coordinator->inlineRoadServes(pid));
    EXPECT_FALSE(coordinator->inlineRoadServes(SimDesktop::ownPid));
    delegate->dismissInline(true);
    EXPECT_FALSE(coordinator->inlineRoadServes(pid));
}

TEST_F(AppDelegateInlineSession, OneMoreLetterSearchesAgainUnderANewIdentity)
{
    ASSERT_TRUE(pass());
    const QUuid first = session().id;
    delegate->moveInlineSelection(2);
    const qsizetype shown = panel->contents.size();

    editor.field->setText(u"ci :smir"_s);
    ASSERT_TRUE(pass());
    EXPECT_NE(session().id, first);
    EXPECT_EQ(session().selectedIndex, 0);
    ASSERT_EQ(session().matches.items.size(), 1);
    EXPECT_EQ(session().matches.items.first().id, u"smirk"_s);
    EXPECT_EQ(panel->contents.size(), shown + 1);
    EXPECT_TRUE(panel->visible);
}

TEST_F(AppDelegateInlineSession, TheSameTokenKeepsTheIdentityTheHighlightAndThePanel)
{
    ASSERT_TRUE(pass());
    const QUuid first = session().id;
    delegate->moveInlineSelection(1);
    const qsizetype shown = panel->contents.size();
    const int fronts = panel->fronts;

    world.clock.advance(0.1);
    ASSERT_TRUE(pass());
    EXPECT_EQ(session().id, first);
    EXPECT_EQ(session().selectedIndex, 1);
    EXPECT_EQ(panel->contents.size(), shown);
    EXPECT_EQ(panel->fronts, fronts);
    // The lease is renewed from this pass.
    EXPECT_DOUBLE_EQ(lease()->expiresAt, world.clock.uptime() + 0.4);
}

TEST_F(AppDelegateInlineSession, AFieldReplacedInItsPlaceKeepsTheSessionButAnotherFieldEndsIt)
{
    ASSERT_TRUE(pass());
    const QUuid first = session().id;
    delegate->moveInlineSelection(1);
    const qsizetype shown = panel->contents.size();

    // An office suite replaces a paragraph's object as its text changes: the new one stands in its place.
    const Rect frame = *editor.field->frame;
    editor.field->remove();
    const auto replaced = editor.window->addTextField(frame, u"ci :smi"_s);
    editor.app->focus(replaced);
    world.clock.advance(0.1);
    ASSERT_TRUE(pass());
    EXPECT_EQ(session().id, first);
    EXPECT_EQ(session().selectedIndex, 1);
    EXPECT_EQ(session().element, world.sim.handleFor(replaced));
    EXPECT_EQ(panel->contents.size(), shown);

    // A field beside it with the same text is another field: a new session.
    const auto beside =
        editor.window->addTextField(Rect(frame.minX(), frame.maxY() + 10, frame.width(), frame.height()), u"ci :smi"_s);
    editor.app->focus(beside);
    world.clock.advance(0.1);
    ASSERT_TRUE(pass());
    EXPECT_NE(session().id, first);
    EXPECT_EQ(session().element, world.sim.handleFor(beside));
    EXPECT_EQ(panel->contents.size(), shown + 1);
}

// A field whose composition read takes as long as the test says: a destination
// that answers, but slowly.
class SlowField final : public SimElement {
public:
    SlowField(Rect frame, QString text) : SimElement(AX::TextFieldRole, frame), text(std::move(text)) { }
    AXElement::CopyResult read(const QString& name) override
    {
        if (name == AX::SelectedTextRange)
            return value(AXValue::range({text.size(), 0}));
        if (name == AX::Value)
            return value(AXValue::string(text));
        if (name == AX::MarkedRange) {
            desktop()->clock().advance(delay);
            return noValue();
        }
        return SimElement::read(name);
    }
    AXElement::CopyResult readParameterized(const QString& name, const AXValue& parameter) override
    {
        const auto range = parameter.toRange();
        if (name == AX::StringForRange && range)
            return value(AXValue::string(text.mid(range->location, range->length)));
        return SimElement::readParameterized(name, parameter);
    }
    bool acceptsKeyboardFocus() const override { return true; }

    QString text;
    double delay = 0;
};

TEST_F(AppDelegateInlineSession, APassTakingTooLongEndsTheSessionAndHidesThePanel)
{
    auto field = std::make_shared<SlowField>(Rect(220, 260, 600, 24), u":smi"_s);
    editor.window->addChild(field);
    editor.app->focus(field);
    ASSERT_TRUE(pass());
    ASSERT_TRUE(panel->visible);

    field->delay = 0.4;
    const int64_t before = revision();
    EXPECT_FALSE(pass());
    EXPECT_FALSE(delegate->inlineSession());
    EXPECT_FALSE(panel->visible);
    EXPECT_FALSE(lease());
    EXPECT_EQ(revision(), before + 1);

    field->delay = 0.39; // just within the budget
    EXPECT_TRUE(pass());
}

TEST_F(AppDelegateInlineSession, ExclusionsDecideWhereSuggestionsAppear)
{
    struct Case {
        const char* name;
        QString bundleIdentifier;
        bool websiteRules;
        bool excludeApp;
        bool expected;
    };
    const QList<Case> cases{
        {"browser with rules, page host unreadable", u"com.google.Chrome"_s, true, false, false},
        {"browser without rules", u"com.google.Chrome"_s, false, false, true},
        {"plain application despite rules", u"org.example.Notes"_s, true, false, true},
        {"excluded application", u"org.example.Notes"_s, false, true, false},
        {"no bundle identifier", QString(), false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        changePreferences([&](AppPreferences::State& state) {
            state.websites =
                c.websiteRules ? QList<ExcludedWebsite>{{u"example.com"_s, true}} : QList<ExcludedWebsite>{};
            state.apps =
                c.excludeApp ? QList<ExcludedApp>{{c.bundleIdentifier, u"Notes"_s, true}} : QList<ExcludedApp>{};
        });
        openEditor(u":smi"_s, c.bundleIdentifier);
        panel->contents.clear();
        const AXElement field = world.sim.handleFor(editor.field);
        EXPECT_EQ(delegate->canSuggest(editor.app->pid(), field), c.expected);
        ASSERT_TRUE(delegate->fallbackCoordinator());
        EXPECT_EQ(delegate->fallbackCoordinator()->permits(editor.app->pid(), field), c.expected);
        EXPECT_EQ(pass(), c.expected);
        EXPECT_EQ(delegate->inlineSession().has_value(), c.expected);
        EXPECT_EQ(panel->contents.size(), c.expected ? 1 : 0);
        delegate->dismissInline(true);
    }
}

// A browser building its accessible tree on first use leaves reads unanswered for a while: the session
// stays through them with its keys leased, follows the field once it answers again, and ends when the
// destination stays silent too long.
TEST_F(AppDelegateInlineSession, ASessionOutlivesADestinationThatDoesNotAnswerForAMoment)
{
    struct Case {
        const char* name;
        QString bundleIdentifier;
        std::function<void(bool)> silence; // true: the read goes unanswered; false: it is answered again
    };
    const auto setError = [](SimAXFaults& faults, const QString& name, bool on) {
        if (on)
            faults.readErrors.insert(name, AXError::CannotComplete);
        else
            faults.readErrors.remove(name);
    };
    const Case cases[] = {
        {"the focus", u"org.example.Notes"_s,
         [&](bool on) { setError(editor.app->element()->faults, AX::FocusedUIElement, on); }},
        {"the caret", u"org.example.Notes"_s,
         [&](bool on) { setError(editor.field->faults, AX::SelectedTextRange, on); }},
        // The browser puts new objects in place of the old ones, so no answer of before stands in.
        {"the page's address", u"org.mozilla.firefox"_s,
         [&](bool on) {
             if (on) {
                 const auto old = editor.field;
                 editor.field = editor.window->addTextField(*old->frame, old->text());
                 old->remove();
                 editor.app->focus(editor.field);
             }
             setError(editor.window->faults, AX::Document, on);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        changePreferences([](AppPreferences::State& state) { state.websites = {{u"example.com"_s, true}}; });
        openEditor(u"ci :smi"_s, c.bundleIdentifier);
        editor.window->attributes[AX::Document] = AXValue::string(u"https://notes.example.org/"_s);
        ASSERT_TRUE(pass());
        const QUuid id = session().id;
        world.queue.advance(0.13); // past the reuse of the page's last host, before the first refresh

        c.silence(true);
        editor.field->setText(u"ci :smil"_s);
        EXPECT_FALSE(pass());
        ASSERT_TRUE(delegate->inlineSession()) << "one unanswered read ended the session";
        EXPECT_EQ(session().id, id);
        // The panel's keys stay leased: a key taken now is checked again before it is used.
        ASSERT_TRUE(lease());
        EXPECT_TRUE(lease()->canEnter);
        world.queue.advance(0.5);
        ASSERT_TRUE(delegate->inlineSession());
        EXPECT_TRUE(panel->visible);
        ASSERT_TRUE(lease());
        EXPECT_LE(lease()->expiresAt, session().validatedAt + 1.0 + 0.4) << "the lease outlives the session";

        c.silence(false);
        world.queue.advance(0.2);
        ASSERT_TRUE(delegate->inlineSession());
        EXPECT_EQ(session().query, u"smil"_s);
        EXPECT_TRUE(lease());

        c.silence(true);
        world.queue.advance(1.2);
        EXPECT_FALSE(delegate->inlineSession());
        EXPECT_FALSE(panel->visible);
        EXPECT_FALSE(lease());
        c.silence(false);
        delegate->dismissInline(true);
    }
}

TEST_F(AppDelegateInlineSession, AChromiumProgramShowingOnlyItsFrameIsNamedInTheLogOncePerApplication)
{
    const CapturingLogSink log;
    const auto frameOnlyLines = [&] { return log.lines().filter(u"event=page-not-accessible"_s); };
    // A program with a focused window and nothing else on the bus.
    const auto launch = [&](const QString& bundleIdentifier, const QString& toolkit) -> SimApplication& {
        SimApplication& app = world.sim.launchApplication({0, bundleIdentifier, u"Program"_s, QString(), QString()});
        app.element()->attributes[AX::ToolkitName] = AXValue::string(toolkit);
        app.addWindow(u"page"_s, Rect(0, 30, 800, 600));
        world.sim.activate(app.pid());
        world.queue.runUntilIdle();
        return app;
    };
    const auto passIn = [&](const SimApplication& app) {
        return delegate->refreshInlineSession(app.pid(), true, std::nullopt, false, std::nullopt);
    };

    // Website rules exist: the page's address cannot be read, so no road serves it.
    changePreferences([](AppPreferences::State& state) { state.websites = {{u"example.com"_s, true}}; });
    SimApplication& browser = launch(u"org.chromium.Chromium"_s, u"Chromium"_s);
    EXPECT_FALSE(passIn(browser));
    EXPECT_FALSE(passIn(browser));
    ASSERT_EQ(frameOnlyLines().size(), 1);
    EXPECT_TRUE(frameOnlyLines().first().contains(u" toolkit=Chromium fallback=0"_s))
        << frameOnlyLines().first().toStdString();

    // Another such program: an Electron application, served by the fallback road.
    SimApplication& electron = launch(u"com.example.Chat"_s, u"Chromium"_s);
    EXPECT_FALSE(passIn(electron));
    ASSERT_EQ(frameOnlyLines().size(), 2);
    EXPECT_TRUE(frameOnlyLines().last().endsWith(u" fallback=1"_s)) << frameOnlyLines().last().toStdString();

    // A Chromium page on the bus whose focus is not found yet, and another toolkit's empty window: not such programs.
    SimApplication& accessible = launch(u"org.chromium.Chromium"_s, u"Chromium"_s);
    accessible.windows().first()->addElement(AX::WebAreaRole);
    EXPECT_FALSE(passIn(accessible));
    SimApplication& other = launch(u"org.example.Viewer"_s, u"GTK"_s);
    EXPECT_FALSE(passIn(other));
    EXPECT_EQ(frameOnlyLines().size(), 2);
    EXPECT_FALSE(delegate->inlineSession());
}

TEST_F(AppDelegateInlineSession, TheFirstBrowserShowingOnlyItsFrameIsNoticedOnceWithItsFix)
{
    QSignalSpy noticed(&delegate->shortcutStatus(), &ShortcutStatus::browserHintChanged);
    const auto frameOnly = [&](const QString& bundleIdentifier, const QString& name) {
        SimApplication& app =
            world.sim.launchApplication({0, bundleIdentifier, name, QString(), u"/usr/lib/"_s + name.toLower()});
        app.element()->attributes[AX::ToolkitName] = AXValue::string(u"Chromium"_s);
        app.addWindow(u"page"_s, Rect(0, 30, 800, 600));
        world.sim.activate(app.pid());
        world.queue.runUntilIdle();
        EXPECT_FALSE(delegate->refreshInlineSession(app.pid(), true, std::nullopt, false, std::nullopt));
    };
    changePreferences([](AppPreferences::State& state) { state.websites = {{u"example.com"_s, true}}; });

    // An Electron application is served by the fallback road: no notice.
    frameOnly(u"com.example.Chat"_s, u"Chat"_s);
    EXPECT_EQ(noticed.count(), 0);
    EXPECT_FALSE(delegate->shortcutStatus().browserHint());

    frameOnly(u"org.chromium.Chromium"_s, u"Chromium"_s);
    ASSERT_EQ(noticed.count(), 1);
    ASSERT_TRUE(delegate->shortcutStatus().browserHint());
    EXPECT_EQ(delegate->shortcutStatus().browserHint()->name, u"Chromium"_s);
    EXPECT_TRUE(delegate->shortcutStatus().browserHint()->fix.endsWith(u"/etc/chromium.d/accessibility"_s));
    for (const auto& [language, opening] : {std::pair{u"en"_s, u"Chromium was started without accessibility"_s},
                                            std::pair{u"zh-Hant"_s, u"Chromium 啟動時沒有開啟網頁的輔助使用"_s}}) {
        L10n::configure(language, Bundle::main());
        EXPECT_TRUE(delegate->shortcutStatus().browserHint()->guideText().startsWith(opening))
            << language.toStdString();
    }

    // Once a run: a second browser, or the first seen again, says nothing more.
    frameOnly(u"com.google.Chrome"_s, u"Chrome"_s);
    frameOnly(u"org.chromium.Chromium"_s, u"Chromium"_s);
    EXPECT_EQ(noticed.count(), 1);
    EXPECT_EQ(delegate->shortcutStatus().browserHint()->name, u"Chromium"_s);
}

TEST_F(AppDelegateInlineSession, ATerminalGetsNoSession)
{
    openEditor(u":smi"_s, u"org.gnome.Terminal"_s);
    EXPECT_FALSE(pass());
    EXPECT_TRUE(panel->contents.isEmpty());
}

TEST_F(AppDelegateInlineSession, AFullWidthTriggerAloneIsLeasedWithoutKeysAndKeptThreeSecondsWithoutItsToken)
{
    changePreferences([](AppPreferences::State& state) { state.fullWidthTrigger = true; });
    editor.field->setText(u"ci ："_s);
    ASSERT_TRUE(pass());
    EXPECT_TRUE(session().isTriggerOnly());
    EXPECT_EQ(session().trigger, u"："_s);
    EXPECT_TRUE(panel->contents.isEmpty());
    EXPECT_EQ(panel->fronts, 0);
    const auto leased = lease();
    ASSERT_TRUE(leased);
    EXPECT_FALSE(leased->canNavigate);
    EXPECT_FALSE(leased->canEnter);

    // An input method hides the token: the session survives passes for 3 s after it was confirmed.
    const QUuid id = session().id;
    const double confirmed = session().validatedAt;
    editor.field->setText(u"ci "_s);
    world.queue.advance(2.9);
    ASSERT_TRUE(delegate->inlineSession());
    EXPECT_EQ(session().id, id);
    EXPECT_DOUBLE_EQ(session().validatedAt, confirmed);
    ASSERT_TRUE(lease()); // the trigger lease keeps the keys coming
    EXPECT_FALSE(lease()->canNavigate);
    world.queue.advance(0.15);
    EXPECT_FALSE(delegate->inlineSession());
    EXPECT_FALSE(lease());
}

TEST_F(AppDelegateInlineSession, AFullWidthTriggerWithAQueryIsAnOrdinarySession)
{
    changePreferences([](AppPreferences::State& state) { state.fullWidthTrigger = true; });
    editor.field->setText(u"ci ：smi"_s);
    ASSERT_TRUE(pass());
    EXPECT_FALSE(session().isTriggerOnly());
    EXPECT_EQ(panel->contents.size(), 1);
    EXPECT_TRUE(lease()->canEnter);
}

TEST_F(AppDelegateInlineSession, MarkedTextLeasesNeitherNavigationNorReturn)
{
    editor.field->setMarkedRange(TextRange{4, 3});
    ASSERT_TRUE(pass());
    EXPECT_EQ(session().compositionState, CompositionState::Marked);
    const auto leased = lease();
    ASSERT_TRUE(leased);
    EXPECT_FALSE(leased->canNavigate);
    EXPECT_FALSE(leased->canEnter);
    // The panel asks for a click while the keys stay with the input method, and says so no longer once
    // the composition ended, under the same session.
    ASSERT_FALSE(panel->contents.isEmpty());
    EXPECT_FALSE(panel->contents.last().keyboardNavigates);
    const QUuid id = session().id;
    editor.field->setMarkedRange(TextRange{0, 0});
    ASSERT_TRUE(pass());
    EXPECT_EQ(session().id, id);
    EXPECT_TRUE(panel->contents.last().keyboardNavigates);
}

TEST_F(AppDelegateInlineSession, TheCompositionStateFollowsWhatTheFieldReports)
{
    using Reporting = SimTextField::MarkedRangeReporting;
    struct Case {
        const char* name;
        Reporting reporting;
        std::optional<TextRange> marked;
        CompositionState expected;
    };
    const QList<Case> cases{
        {"no value while idle", Reporting::NoValueWhenNone, std::nullopt, CompositionState::Clear},
        {"an empty range value", Reporting::AlwaysRange, std::nullopt, CompositionState::Clear},
        {"a range value", Reporting::AlwaysRange, TextRange{4, 3}, CompositionState::Marked},
        {"a not-found range object", Reporting::RangeObject, std::nullopt, CompositionState::Clear},
        {"a range object", Reporting::RangeObject, TextRange{4, 3}, CompositionState::Marked},
        {"unsupported under a plain layout", Reporting::Unsupported, std::nullopt, CompositionState::Clear},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        editor.field->options.markedRange = c.reporting;
        editor.field->setMarkedRange(c.marked);
        EXPECT_EQ(delegate->compositionState(world.sim.handleFor(editor.field)), c.expected);
    }
}

TEST_F(AppDelegateInlineSession, WithoutMarkedAttributesAnInputMethodLeavesTheStateUnknownUnlessItIsInactive)
{
    editor.field->options.markedRange = SimTextField::MarkedRangeReporting::Unsupported;
    editor.field->faults.readErrors.insert(AX::MarkedTextMarkerRange, AXError::AttributeUnsupported);
    SimSystem& system = world.sim.system();
    SimInputSourceConfig chewing;
    chewing.source =
        InputSource{u"org.fcitx.inputmethod.chewing"_s, InputSourceType::KeyboardInputMode, u"Chewing"_s, false};
    system.addInputSource(chewing);
    ASSERT_TRUE(system.selectInputSource(chewing.source.identifier));
    const AXElement field = world.sim.handleFor(editor.field);

    EXPECT_EQ(delegate->compositionState(field), CompositionState::Unknown);
    system.setInputMethodActive(true);
    EXPECT_EQ(delegate->compositionState(field), CompositionState::Unknown);
    system.setInputMethodActive(false); // the input method passes keys straight through
    EXPECT_EQ(delegate->compositionState(field), CompositionState::Clear);
}

TEST_F(AppDelegateInlineSession, APasswordFieldGetsNoSessionAndItsTextIsNeverRead)
{
    for (const bool marksSecureInput : {true, false}) {
        SCOPED_TRACE(marksSecureInput ? "secure input on" : "secure subrole only");
        auto field = editor.window->addTextField(Rect(220, 300, 600, 24), u":smi"_s);
        if (marksSecureInput)
            field->options.secure = true;
        else
            field->subrole = AX::SecureTextFieldSubrole;
        editor.app->focus(field);
        world.sim.accessibility().clearCallLog();

        EXPECT_FALSE(pass());
        EXPECT_FALSE(delegate->inlineSession());
        EXPECT_TRUE(panel->contents.isEmpty());
        const QStringList calls = world.sim.accessibility().callLog();
        for (const QString& read : {AX::Value, AX::StringForRange, AX::SelectedText, AX::SelectedTextRange})
            EXPECT_FALSE(calls.contains(read)) << read.toStdString();
    }
}

TEST_F(AppDelegateInlineSession, TheHighlightStopsAtBothEnds)
{
    ASSERT_TRUE(pass());
    delegate->moveInlineSelection(-1);
    EXPECT_EQ(session().selectedIndex, 0);
    for (int i = 0; i < 7; ++i)
        delegate->moveInlineSelection(1);
    EXPECT_EQ(session().selectedIndex, 4);
    EXPECT_EQ(panel->contents.last().selectedIndex, 4);
    EXPECT_TRUE(lease()->canEnter);

    editor.field->setText(u":zzzz"_s);
    ASSERT_TRUE(pass());
    ASSERT_TRUE(session().matches.items.isEmpty());
    delegate->moveInlineSelection(1);
    EXPECT_EQ(session().selectedIndex, 0);
    EXPECT_FALSE(lease()->canEnter); // nothing to commit
}

TEST_F(AppDelegateInlineSession, DismissingAdvancesTheRevisionEvenWithoutASession)
{
    const int64_t idle = revision();
    delegate->dismissInline(true);
    EXPECT_EQ(revision(), idle + 1);

    ASSERT_TRUE(pass());
    const int64_t open = revision();
    delegate->dismissInline(false);
    EXPECT_EQ(revision(), open + 1);
    EXPECT_FALSE(delegate->inlineSession());
    EXPECT_FALSE(lease());
    EXPECT_FALSE(panel->visible);
    EXPECT_FALSE(delegate->hasInlineRefreshTimer());
}

TEST_F(AppDelegateInlineSession, TheRefreshTimerKeepsConfirmingTheSessionAndEndsItWhenTheTokenGoes)
{
    ASSERT_TRUE(pass());
    const QUuid id = session().id;
    world.queue.advance(0.5);
    ASSERT_TRUE(delegate->inlineSession());
    EXPECT_EQ(session().id, id);
    EXPECT_GT(lease()->expiresAt, world.clock.uptime()); // still leased after the first lease ran out

    editor.field->setText(u"ci smi"_s);
    world.queue.advance(0.15);
    EXPECT_FALSE(delegate->inlineSession());
    EXPECT_FALSE(panel->visible);
}

TEST_F(AppDelegateInlineSession, ADropForWantOfATokenSaysWhetherTheCaretCouldBeRead)
{
    const CapturingLogSink log;
    const auto dropped = [&] {
        const QStringList lines = log.lines().filter(u"session-dropped"_s);
        return lines.isEmpty() ? QString() : lines.last();
    };
    ASSERT_TRUE(pass());
    editor.field->setText(u"ci smi"_s);
    EXPECT_FALSE(pass());
    EXPECT_TRUE(dropped().contains(u"reason=no-token caretRead=0"_s)) << dropped().toStdString();

    // The focus moved to an element without text, such as an editor's own completion list.
    editor.field->setText(u"ci :smi"_s);
    ASSERT_TRUE(pass());
    const auto item = editor.window->addChild(std::make_shared<SimElement>(u"AXCell"_s, Rect(10, 40, 80, 18)));
    editor.app->focus(item);
    EXPECT_FALSE(pass());
    EXPECT_TRUE(dropped().contains(u"reason=no-token caretRead=-25205"_s)) << dropped().toStdString();
    EXPECT_FALSE(dropped().contains(u"smi"_s));
}

TEST_F(AppDelegateInlineSession, ATriggerSetChangeAndAKeywordChangeEachEndTheSession)
{
    ASSERT_TRUE(pass());
    changePreferences([](AppPreferences::State& state) { state.skinTone = SkinTone::Dark; });
    EXPECT_TRUE(delegate->inlineSession()) << "a change that leaves the triggers alone keeps the session";

    ASSERT_FALSE(preferences.setTriggerSymbol(u";"_s));
    world.queue.runUntilIdle();
    EXPECT_FALSE(delegate->inlineSession());
    EXPECT_EQ(delegate->syncedTriggers().half, u";"_s);
    {
        std::lock_guard lock(KeyboardMonitor::triggerKeys().lock);
        EXPECT_EQ(KeyboardMonitor::triggerKeys().value.half, u";"_s);
    }

    editor.field->setText(u"ci ;smi"_s);
    ASSERT_TRUE(pass());
    ASSERT_FALSE(library->addAlias(u"grin"_s, u"smile-0"_s, {}));
    EXPECT_FALSE(delegate->inlineSession());
}

TEST_F(AppDelegateInlineSession, AnotherApplicationInFrontEndsTheSessionButTheSameOneAnnouncedAgainDoesNot)
{
    ASSERT_TRUE(pass());
    world.sim.activate(editor.app->pid());
    world.queue.runUntilIdle();
    EXPECT_TRUE(delegate->inlineSession());

    const SimDesktop::Editor destination = editor;
    const SimDesktop::Editor other = openEditor(QString(), u"org.example.Other"_s);
    EXPECT_FALSE(delegate->inlineSession());
    EXPECT_EQ(delegate->lastExternalPID(), other.app->pid());
    EXPECT_NE(delegate->lastExternalPID(), destination.app->pid());
}

TEST_F(AppDelegateInlineSession, AChosenRowOfAnOlderSessionIsIgnored)
{
    ASSERT_TRUE(pass());
    const InlinePanel::Content stale = panel->contents.last();
    editor.field->setText(u"ci :smir"_s);
    ASSERT_TRUE(pass());
    stale.onChoose(stale.matches.items.first());
    world.queue.advance(1.0);
    EXPECT_EQ(editor.field->text(), u"ci :smir"_s);
}

TEST_F(AppDelegateInlineSession, TheCloseButtonEndsTheSession)
{
    ASSERT_TRUE(pass());
    panel->contents.last().onClose();
    EXPECT_FALSE(delegate->inlineSession());
    EXPECT_FALSE(panel->visible);
}

} // namespace
} // namespace pictokey::testing
