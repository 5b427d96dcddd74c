// The key handler on the virtual clock, fed the reports the keyboard monitor
// would make: the probing cycle, the full-width commit window, swallowed and
// observed keys, stale reports and the Return hold.
#include "AppDelegateTestSupport.h"

#include "App/Fallback/FallbackRecoveryNotice.h"
#include "Foundation/Log.h"
#include "Platform/Sim/SimServices.h"

using namespace Qt::StringLiterals;

namespace pictokey::testing {
namespace {

using Action = KeyboardMonitor::Action;

class AppDelegateInlineKeys : public AppDelegateFixture {
protected:
    AppDelegateInlineKeys() { openEditor(u"ci :"_s); }

    KeyboardMonitor::KeyInput key(int64_t keyCode, Action action = Action::Observe, bool isTrigger = false)
    {
        KeyboardMonitor::KeyInput input;
        input.pid = editor.app->pid();
        input.keyCode = keyCode;
        input.isTrigger = isTrigger;
        input.action = action;
        input.sessionWasFresh = true;
        input.revision = revision();
        input.receivedAt = world.clock.uptime();
        input.keysPassedBefore = monitor->keysPassed();
        return input;
    }
    void setReturnHold()
    {
        std::lock_guard lock(monitor->lock());
        monitor->setReturnHoldWhileLocked(KeyboardMonitor::ReturnHold{editor.app->pid(), world.clock.uptime() + 5});
    }
    std::optional<KeyboardMonitor::ReturnHold> returnHold() const
    {
        std::lock_guard lock(monitor->lock());
        return monitor->returnHoldWhileLocked();
    }
    // Lets the keys posted back and the replacement run, 10 ms at a time, at least `minSteps` steps and
    // until the field shows `text` with the Return hold over (3 s at most).
    void runUntilFieldShows(const QString& text, int minSteps = 0)
    {
        for (int step = 0; step < 300 && (step < minSteps || editor.field->text() != text || returnHold()); ++step) {
            world.queue.advance(0.01);
            world.settle([] { return false; }, 0.002);
        }
    }
    // The trigger key, then the keyword the user goes on typing.
    void openSession(const QString& text = u"ci :smi"_s)
    {
        delegate->handleKeyDown(key(KeyCode::Semicolon, Action::Observe, true));
        editor.field->setText(text);
        world.queue.advance(0.05);
        ASSERT_TRUE(delegate->inlineSession());
    }
};

TEST_F(AppDelegateInlineKeys, ATriggerKeyLeasesTheKeysAndTheFirstAttemptThatFindsTheTokenOpensTheSession)
{
    delegate->handleKeyDown(key(KeyCode::Semicolon, Action::Observe, true));
    ASSERT_TRUE(delegate->initialInlineTrigger().currentID);
    const auto leased = lease();
    ASSERT_TRUE(leased);
    EXPECT_FALSE(leased->canNavigate);
    EXPECT_FALSE(leased->canEnter);

    // The keyword arrives; each key renews the trigger lease.
    world.queue.advance(0.03);
    editor.field->setText(u"ci :s"_s);
    delegate->handleKeyDown(key(KeyCode::S));
    EXPECT_DOUBLE_EQ(lease()->expiresAt, world.clock.uptime() + 0.4);
    world.queue.advance(0.02);
    ASSERT_TRUE(delegate->inlineSession());
    EXPECT_EQ(delegate->inlineSession()->query, u"s"_s);
    EXPECT_FALSE(delegate->initialInlineTrigger().currentID) << "disarmed once the session lives on its own";
    EXPECT_FALSE(delegate->initialInlineElement());
}

TEST_F(AppDelegateInlineKeys, SixFailedAttemptsDisarmTheTriggerWithoutAFullWidthDeadline)
{
    editor.field->setText(u"ci"_s);
    delegate->handleKeyDown(key(KeyCode::Semicolon, Action::Observe, true));
    world.queue.advance(0.79);
    EXPECT_TRUE(delegate->initialInlineTrigger().currentID);
    world.queue.advance(0.02);
    EXPECT_FALSE(delegate->initialInlineTrigger().currentID);
    EXPECT_FALSE(delegate->inlineSession());
}

TEST_F(AppDelegateInlineKeys, AnInvisibleFullWidthTriggerStaysArmedAndAReturnOpensOnlyACommittedToken)
{
    changePreferences([](AppPreferences::State& state) { state.fullWidthTrigger = true; });
    editor.field->setText(u"ci "_s); // the input method still holds "：", unseen
    delegate->handleKeyDown(key(KeyCode::Semicolon, Action::Observe, true));
    world.queue.advance(1.0);
    EXPECT_FALSE(delegate->inlineSession());
    ASSERT_TRUE(delegate->initialInlineTrigger().commitDeadline) << "armed until 8 s after the trigger";

    // Return commits the composition: trigger and query arrive together.
    editor.field->setText(u"ci ：cat"_s);
    delegate->handleKeyDown(key(KeyCode::Return));
    world.queue.advance(0.05);
    ASSERT_TRUE(delegate->inlineSession());
    EXPECT_EQ(delegate->inlineSession()->trigger, u"："_s);
    EXPECT_EQ(delegate->inlineSession()->query, u"cat"_s);
}

TEST_F(AppDelegateInlineKeys, AfterTheCommitWindowAReturnOnlyReleasesItsHold)
{
    changePreferences([](AppPreferences::State& state) { state.fullWidthTrigger = true; });
    editor.field->setText(u"ci "_s);
    delegate->handleKeyDown(key(KeyCode::Semicolon, Action::Observe, true));
    world.queue.advance(8.01);
    EXPECT_FALSE(delegate->initialInlineTrigger().currentID);
    editor.field->setText(u"ci ：cat"_s);
    setReturnHold();
    delegate->handleKeyDown(key(KeyCode::Return, Action::Enter));
    world.queue.advance(1.0);
    EXPECT_FALSE(returnHold());
    EXPECT_FALSE(delegate->inlineSession());
}

TEST_F(AppDelegateInlineKeys, EscapeWhileProbingEndsTheCycle)
{
    delegate->handleKeyDown(key(KeyCode::Semicolon, Action::Observe, true));
    delegate->handleKeyDown(key(KeyCode::Escape));
    EXPECT_FALSE(delegate->initialInlineTrigger().currentID);
    editor.field->setText(u"ci :smi"_s);
    world.queue.advance(1.0);
    EXPECT_FALSE(delegate->inlineSession());
}

TEST_F(AppDelegateInlineKeys, SwallowedArrowsMoveTheHighlightAndEscapeEndsTheSession)
{
    openSession();
    delegate->handleKeyDown(key(KeyCode::DownArrow, Action::Down));
    delegate->handleKeyDown(key(KeyCode::DownArrow, Action::Down));
    delegate->handleKeyDown(key(KeyCode::UpArrow, Action::Up));
    EXPECT_EQ(delegate->inlineSession()->selectedIndex, 1);
    delegate->handleKeyDown(key(KeyCode::Escape, Action::Escape));
    EXPECT_FALSE(delegate->inlineSession());
    EXPECT_EQ(editor.field->text(), u"ci :smi"_s);
}

TEST_F(AppDelegateInlineKeys, ADownAfterTheTokenMovedEndsTheSessionInsteadOfMoving)
{
    openSession();
    editor.field->setText(u"x ci :smi"_s);
    delegate->handleKeyDown(key(KeyCode::DownArrow, Action::Down));
    EXPECT_FALSE(delegate->inlineSession());
}

// While the program holds the keyboard, toolkits report no focus and a read may fail for a moment, and
// LibreOffice puts a new object in its paragraph's place: the key never reached the field, so its
// re-validation keeps the session through each.
TEST_F(AppDelegateInlineKeys, ASwallowedKeyKeepsItsSessionThroughWhatTheGrabDoesToTheField)
{
    struct Grab {
        const char* name;
        std::function<void()> apply;
    };
    const auto noFocus = [this] {
        editor.app->element()->faults.readErrors.insert(AX::FocusedUIElement, AXError::NoValue);
    };
    const Grab grabs[] = {
        {"no focus reported", noFocus},
        {"the caret read fails once",
         [this] { editor.field->faults.nextReadErrors.insert(AX::SelectedTextRange, {AXError::Failure}); }},
        {"the field replaced in its place, no focus reported",
         [this, noFocus] {
             const auto old = editor.field;
             const auto fresh = editor.window->addTextField(*old->frame, old->text());
             old->remove();
             editor.field = fresh;
             editor.app->focus(fresh);
             noFocus();
         }},
    };
    for (const Grab& grab : grabs) {
        SCOPED_TRACE(grab.name);
        editor.field->setText(u"ci :"_s);
        openSession();
        grab.apply();
        delegate->handleKeyDown(key(KeyCode::DownArrow, Action::Down));
        ASSERT_TRUE(delegate->inlineSession()) << "Down closed the panel";
        EXPECT_EQ(delegate->inlineSession()->selectedIndex, 1);
        // The grab ends with the key; the next one's re-validation misses the caret once.
        editor.app->element()->faults = SimAXFaults();
        editor.field->faults.nextReadErrors.insert(AX::SelectedTextRange, {AXError::Failure});
        const EmojiItem chosen = delegate->inlineSession()->matches.items.at(1);
        setReturnHold();
        delegate->handleKeyDown(key(KeyCode::Return, Action::Enter));
        // The replacement waits until the tap thread holds the keys typed meanwhile; its end releases the
        // Return hold.
        const QString expected = u"ci "_s + chosen.value;
        runUntilFieldShows(expected);
        EXPECT_EQ(editor.field->text(), expected);
        EXPECT_FALSE(returnHold());
        EXPECT_FALSE(delegate->inlineSession());
    }
}

// A toolkit that reports no focus at all while the program holds the keyboard: the replacement
// starts in the field the Return was checked in instead of refusing.
TEST_F(AppDelegateInlineKeys, AReturnIsCommittedInAFieldThatReportsNoFocusWhileTheKeyIsHeld)
{
    openSession();
    editor.app->element()->faults.readErrors.insert(AX::FocusedUIElement, AXError::NoValue);
    const EmojiItem chosen = delegate->inlineSession()->matches.items.at(0);
    setReturnHold();
    delegate->handleKeyDown(key(KeyCode::Return, Action::Enter));
    EXPECT_TRUE(delegate->inlineTextReplacer().targetPID())
        << delegate->inlineTextReplacer().lastFailure().toStdString();
    // The grab ends with the key.
    world.queue.advance(0.01);
    editor.app->element()->faults = SimAXFaults();
    const QString expected = u"ci "_s + chosen.value;
    runUntilFieldShows(expected);
    EXPECT_EQ(editor.field->text(), expected);
    EXPECT_EQ(world.sim.sound().beepCount(), 0);
    EXPECT_FALSE(returnHold());
}

// A Return the session cannot take any more goes to the field, as if there had been no panel.
TEST_F(AppDelegateInlineKeys, AReturnWhoseSessionCannotBeRevalidatedGoesToTheApplication)
{
    editor.field->options.multiline = true; // a Return the field gets shows as a line break
    openSession();
    editor.field->setText(u"x ci :smi"_s); // the token moved
    setReturnHold();
    delegate->handleKeyDown(key(KeyCode::Return, Action::Enter));
    world.queue.advance(0.01); // a key posted back arrives a moment later
    EXPECT_EQ(editor.field->text(), u"x ci :smi\n"_s);
    EXPECT_FALSE(delegate->inlineSession());
    EXPECT_FALSE(returnHold());
}

// The last pass read the field before it showed the last letter (a slow application, key rollover): a key
// taken then is checked against the token as the letters grew it, and acts on that query. A token that
// changed otherwise gets the key back as if there had been no panel.
TEST_F(AppDelegateInlineKeys, AKeyPressedBeforeThePassSawTheLastLetterActsOnTheGrownToken)
{
    editor.field->options.multiline = true; // a Return the field gets shows as a line break
    const QString first = catalog->search(u"smil"_s, 5).items.value(0).value;
    ASSERT_FALSE(first.isEmpty());
    struct Case {
        const char* name;
        QString shown; // what the field shows when the key is checked
        int64_t keyCode;
        Action action;
        QString text;                 // the field afterwards
        std::optional<int> highlight; // the session's highlighted row afterwards; none: no session
        bool handedBack = false;
    };
    const Case cases[] = {
        {"Return commits the first row of the grown query", u"ci :smil"_s, KeyCode::Return, Action::Enter,
         u"ci "_s + first, std::nullopt},
        {"Down moves in the grown query's list", u"ci :smil"_s, KeyCode::DownArrow, Action::Down, u"ci :smil"_s, 1},
        {"Return on a token that shrank goes back", u"ci :sm"_s, KeyCode::Return, Action::Enter, u"ci :sm\n"_s,
         std::nullopt, true},
        {"Down on a token that moved goes back", u"x ci :smi"_s, KeyCode::DownArrow, Action::Down, u"x ci :smi"_s,
         std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        editor.field->setText(u"ci :"_s);
        openSession();
        ASSERT_EQ(delegate->inlineSession()->query, u"smi"_s);
        editor.field->setText(c.shown);
        editor.field->clearReceivedKeys();
        if (c.action == Action::Enter)
            setReturnHold();
        delegate->handleKeyDown(key(c.keyCode, c.action));
        // A key posted back arrives a moment later.
        runUntilFieldShows(c.text, 5);
        EXPECT_EQ(editor.field->text(), c.text);
        EXPECT_FALSE(returnHold());
        EXPECT_EQ(delegate->inlineSession().has_value(), c.highlight.has_value());
        if (c.highlight && delegate->inlineSession()) {
            EXPECT_EQ(delegate->inlineSession()->query, u"smil"_s);
            EXPECT_EQ(delegate->inlineSession()->selectedIndex, *c.highlight);
        }
        const bool received =
            !editor.field->receivedKeys().isEmpty() && editor.field->receivedKeys().last().keyCode == c.keyCode;
        EXPECT_EQ(received, c.handedBack);
        delegate->dismissInline(true);
    }
    EXPECT_EQ(world.sim.sound().beepCount(), 0);
}

// A key taken across a letter the field shows late (Chromium's accessible tree lags its page): it waits for
// the letter, still held, and acts on the query as typed; a letter that never shows leaves it acting on the
// token as it is.
TEST_F(AppDelegateInlineKeys, AKeyTakenAcrossALetterTheFieldShowsLateActsOnceItShows)
{
    const QString grown = catalog->search(u"smil"_s, 5).items.value(0).value;
    const QString shown = catalog->search(u"smi"_s, 5).items.value(0).value;
    struct Case {
        const char* name;
        int64_t keyCode;
        Action action;
        std::optional<QString> shownLate; // what the field shows 30 ms after the key
        QString text;                     // the field afterwards
        std::optional<int> highlight;     // the session's highlighted row afterwards; none: no session
    };
    const Case cases[] = {
        {"Down", KeyCode::DownArrow, Action::Down, u"ci :smil"_s, u"ci :smil"_s, 1},
        {"Return", KeyCode::Return, Action::Enter, u"ci :smil"_s, u"ci "_s + grown, std::nullopt},
        {"Return, the letter never showing", KeyCode::Return, Action::Enter, std::nullopt, u"ci "_s + shown,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        editor.field->setText(u"ci :"_s);
        openSession();
        if (c.action == Action::Enter)
            setReturnHold();
        auto kept = key(c.keyCode, c.action);
        kept.keptAcrossKeys = true;
        kept.sessionWasFresh = false;
        delegate->handleKeyDown(kept);
        EXPECT_EQ(delegate->inlineSession()->selectedIndex, 0) << "it waits";
        EXPECT_FALSE(delegate->inlineTextReplacer().targetPID()) << "it waits";
        world.queue.advance(0.03);
        if (c.shownLate)
            editor.field->setText(*c.shownLate);
        runUntilFieldShows(c.text, 30);
        EXPECT_EQ(editor.field->text(), c.text);
        EXPECT_FALSE(returnHold());
        ASSERT_EQ(delegate->inlineSession().has_value(), c.highlight.has_value());
        if (c.highlight) {
            EXPECT_EQ(delegate->inlineSession()->query, u"smil"_s);
            EXPECT_EQ(delegate->inlineSession()->selectedIndex, *c.highlight);
        }
        delegate->dismissInline(true);
    }
    EXPECT_EQ(world.sim.sound().beepCount(), 0);
}

// Firefox answers "attribute unsupported" for a moment while its page takes the focus back from the
// program's grab: the taken key's check asks again, as for a read that timed out.
TEST_F(AppDelegateInlineKeys, AnUnsupportedReadWhileATakenKeyIsCheckedIsAskedAgain)
{
    editor.field->options.multiline = true;
    openSession();
    const EmojiItem chosen = delegate->inlineSession()->matches.items.at(0);
    // More failed reads than one check asks again within its pass.
    editor.field->faults.nextReadErrors.insert(AX::SelectedTextRange, QList<AXError>(8, AXError::AttributeUnsupported));
    setReturnHold();
    delegate->handleKeyDown(key(KeyCode::Return, Action::Enter));
    const QString expected = u"ci "_s + chosen.value;
    runUntilFieldShows(expected);
    EXPECT_EQ(editor.field->text(), expected);
    EXPECT_FALSE(returnHold());
    EXPECT_EQ(world.sim.sound().beepCount(), 0);
}

TEST_F(AppDelegateInlineKeys, AStaleReturnReleasesItsHoldAndKeepsTheSession)
{
    openSession();
    setReturnHold();
    auto stale = key(KeyCode::Return, Action::Enter);
    stale.revision -= 1;
    delegate->handleKeyDown(stale);
    EXPECT_FALSE(returnHold());
    EXPECT_TRUE(delegate->inlineSession());
    EXPECT_EQ(editor.field->text(), u"ci :smi"_s);
}

TEST_F(AppDelegateInlineKeys, AReturnTakenAcrossALetterGoesBackWhenItsSessionHasMovedOn)
{
    editor.field->options.multiline = true; // a Return the field gets shows as a line break
    for (const bool sessionGone : {false, true}) {
        SCOPED_TRACE(sessionGone ? "the session ended before it" : "a stale report");
        editor.field->setText(u"ci :"_s);
        openSession();
        if (sessionGone)
            delegate->dismissInline(true);
        setReturnHold();
        auto kept = key(KeyCode::Return, Action::Enter);
        kept.keptAcrossKeys = true;
        kept.sessionWasFresh = false;
        if (!sessionGone)
            kept.revision -= 1;
        delegate->handleKeyDown(kept);
        world.queue.advance(0.01); // a key posted back arrives a moment later
        EXPECT_EQ(editor.field->text(), u"ci :smi\n"_s);
        EXPECT_FALSE(returnHold());
        delegate->dismissInline(true);
    }
}

TEST_F(AppDelegateInlineKeys, AReturnWithNothingToCommitReleasesItsHoldAndKeepsTheSession)
{
    openSession(u"ci :zzzz"_s);
    ASSERT_TRUE(delegate->inlineSession()->matches.items.isEmpty());
    setReturnHold();
    delegate->handleKeyDown(key(KeyCode::Return, Action::Enter));
    EXPECT_FALSE(returnHold());
    EXPECT_TRUE(delegate->inlineSession());
}

TEST_F(AppDelegateInlineKeys, AnObservedLetterRefreshesTheSessionAfterAMoment)
{
    openSession();
    editor.field->setText(u"ci :smir"_s);
    delegate->handleKeyDown(key(KeyCode::R));
    EXPECT_EQ(delegate->inlineSession()->query, u"smi"_s);
    world.queue.advance(0.04);
    EXPECT_EQ(delegate->inlineSession()->query, u"smir"_s);
}

TEST_F(AppDelegateInlineKeys, KeysForAnotherProcessOrAnExcludedOneEndTheSession)
{
    openSession();
    auto elsewhere = key(KeyCode::A);
    elsewhere.pid = SimDesktop::ownPid;
    delegate->handleKeyDown(elsewhere);
    EXPECT_FALSE(delegate->inlineSession());

    openSession();
    changePreferences([](AppPreferences::State& state) {
        state.apps = {ExcludedApp{u"org.example.Notes"_s, u"Notes"_s, true}};
    });
    delegate->handleKeyDown(key(KeyCode::Semicolon, Action::Observe, true));
    EXPECT_FALSE(delegate->inlineSession());
    EXPECT_FALSE(delegate->initialInlineTrigger().currentID);
}

TEST_F(AppDelegateInlineKeys, KeptKeysThatReachedNoApplicationWaitInTheNoticeUntilQuit)
{
    CapturingLogSink sink;
    ASSERT_TRUE(monitor->onUndeliveredKeys);
    monitor->onUndeliveredKeys(editor.app->pid(), u"sm"_s);
    monitor->onUndeliveredKeys(editor.app->pid(), u"ile"_s);
    FallbackRecoveryNotice& notice = delegate->recoveryNotice();
    EXPECT_TRUE(notice.isShown());
    EXPECT_EQ(notice.texts(), (QList<FallbackRecoveryNotice::Text>{{FallbackRecoveryNotice::Kind::Typed, u"smile"_s}}));
    delegate->applicationWillTerminate();
    EXPECT_FALSE(notice.isShown());
    EXPECT_TRUE(notice.texts().isEmpty()) << "forgotten at quit";
    for (const QString& line : sink.lines())
        EXPECT_FALSE(line.contains(u"smile"_s)) << line.toStdString();
}

} // namespace
} // namespace pictokey::testing
