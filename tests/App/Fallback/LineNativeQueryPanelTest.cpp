// The native query panel's session: opening it, becoming ready, replaying
// captured keys, deciding, hiding, discarding, and the input that still comes
// after the decision.
#include "LineNativeQueryTestSupport.h"

namespace pictokey::testing {
namespace {

using namespace Qt::StringLiterals;

TEST_F(NativeQueryPanelTest, BeginRefusesWithoutChangingAnything)
{
    struct Case {
        const char* name;
        std::function<void(ScriptedDesktop&)> arrange;
        QString origin;
    };
    const Case cases[] = {
        {"an empty source", [](ScriptedDesktop&) {}, QString()},
        {"the system's source moved on", [](ScriptedDesktop& d) { d.systemSource = u"us"_s; }, u"im.bopomofo"_s},
        {"no system source", [](ScriptedDesktop& d) { d.systemSource.reset(); }, u"im.bopomofo"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        desktop = ScriptedDesktop();
        makePanel();
        c.arrange(desktop);
        EXPECT_FALSE(panel->begin(QUuid::createUuid(), Point{10, 10}, TriggerSet(), c.origin));
        EXPECT_EQ(desktop.windowsMade, 0);
        EXPECT_FALSE(panel->sessionID().has_value());
        EXPECT_EQ(reports.decisions(), 0);
    }
}

TEST_F(NativeQueryPanelTest, BeginWhileASessionIsUndecidedIsRefusedAndTheOldOneGoesOnUntilItIsDecided)
{
    beginReady();
    const QUuid first = session;
    const auto firstWindow = desktop.window;
    EXPECT_FALSE(panel->begin(QUuid::createUuid(), Point{}, TriggerSet(), u"im.bopomofo"_s));
    EXPECT_EQ(panel->sessionID(), first);
    EXPECT_TRUE(panel->isReady());
    EXPECT_EQ(desktop.windowsMade, 1);

    content().close(); // decided by the close button
    ASSERT_EQ(reports.cancels.size(), 1);
    EXPECT_EQ(reports.cancels[0].second, CancelReason::CloseButton);
    ASSERT_TRUE(begin());
    EXPECT_EQ(desktop.windowsMade, 2);
    EXPECT_FALSE(firstWindow->visible); // the old window is hidden again
    EXPECT_NE(desktop.window, firstWindow);
}

TEST_F(NativeQueryPanelTest, ASessionThatCannotPrepareItsSourceIsDecidedSilentlySoTheNextBeginIsAccepted)
{
    desktop.prepares = false;
    EXPECT_FALSE(begin());
    EXPECT_TRUE(panel->isTerminal());
    EXPECT_FALSE(window().visible);
    EXPECT_EQ(reports.decisions(), 0);
    EXPECT_EQ(desktop.presents, 0);
    desktop.prepares = true;
    EXPECT_TRUE(begin());
}

TEST_F(NativeQueryPanelTest, APresentedPanelBecomesReadyWhenItIsKeyWithTheRightSource)
{
    struct Case {
        const char* name;
        bool keyAtOnce;
        std::optional<QString> sourceOnceKey;
        bool becomesKeyLater;
        bool ready;
        std::optional<CancelReason> cancel;
    };
    const Case cases[] = {
        {"key at once", true, std::nullopt, false, true, std::nullopt},
        {"key before the next turn", false, std::nullopt, true, true, std::nullopt},
        {"not key one turn later", false, std::nullopt, false, false, CancelReason::LostFocus},
        {"key with another source", true, u"us"_s, false, false, CancelReason::SourceChanged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        desktop = ScriptedDesktop();
        desktop.presentedBecomesKey = c.keyAtOnce;
        desktop.sourceOnceKey = c.sourceOnceKey;
        makePanel();
        reports = PanelReports();
        reports.attach(*panel);
        const bool begun = begin();
        EXPECT_EQ(begun, !c.cancel || *c.cancel == CancelReason::LostFocus);
        if (c.becomesKeyLater)
            window().becomeKey();
        queue.runUntilIdle();
        EXPECT_EQ(panel->isReady(), c.ready);
        EXPECT_EQ(reports.ready.size(), c.ready ? 1 : 0);
        ASSERT_EQ(reports.cancels.size(), c.cancel ? 1 : 0);
        if (c.cancel) {
            EXPECT_EQ(reports.cancels[0].second, *c.cancel);
        }
    }
}

TEST_F(NativeQueryPanelTest, AWindowSystemThatMovesTheKeyboardLaterGetsItsSettleTime)
{
    desktop.presentedBecomesKey = false;
    makePanel();
    Panel::Environment environment;
    environment.mainQueue = &queue;
    environment.focusSettleTime = 0.5;
    panel = std::make_shared<Panel>([](const QString&) { return EmojiSearchResult(); }, desktop.runtime(), environment);
    reports.attach(*panel);
    ASSERT_TRUE(begin());
    queue.advance(0.3);
    EXPECT_TRUE(reports.cancels.isEmpty());
    window().becomeKey();
    EXPECT_TRUE(panel->isReady());
    queue.advance(1.0);
    EXPECT_TRUE(reports.cancels.isEmpty());
}

TEST_F(NativeQueryPanelTest, DeliverHandsOverNothingUnlessTheSessionIsReadyAndCurrent)
{
    desktop.presentedBecomesKey = false;
    makePanel();
    ASSERT_TRUE(begin());
    EXPECT_EQ(deliver(typing(u":"_s)), 0); // before onReady
    window().becomeKey();
    ASSERT_TRUE(panel->isReady());

    const QUuid current = session;
    session = QUuid::createUuid();
    EXPECT_EQ(deliver(typing(u":"_s)), 0); // a stale identifier
    session = current;
    EXPECT_EQ(deliver({}), 0);

    // Re-entered from inside a delivery: nothing.
    int inner = -1;
    reports.attach(*panel);
    panel->onUpdate = [&](const QUuid&, const Snapshot&) {
        if (inner < 0)
            panel->deliver(session, typing(u"x"_s), [&inner](int n) { inner = n; });
    };
    EXPECT_EQ(deliver(typing(u":"_s)), 2);
    EXPECT_EQ(inner, 0);
    EXPECT_EQ(view().string(), u":"_s);
    EXPECT_EQ(view().handed.size(), 2);
}

TEST_F(NativeQueryPanelTest, DeliverReplaysKeysAndModifierChangesAndStopsAfterAnEventOfAnotherKind)
{
    beginReady();
    const KeyEvent shiftDown = key(EventType::FlagsChanged, KeyCode::Shift, {}, EventFlag::Shift);
    EXPECT_EQ(deliver({shiftDown, down(KeyCode::Semicolon, u":"_s, EventFlag::Shift)}), 2);
    EXPECT_EQ(view().handed.size(), 2);
    EXPECT_EQ(panel->diagnosticDeliverySequence(), 2u);

    KeyEvent click = key(EventType::LeftMouseDown, 0);
    EXPECT_EQ(deliver({click, down(KeyCode::A, u"a"_s)}), 1);
    ASSERT_EQ(reports.cancels.size(), 1);
    EXPECT_EQ(reports.cancels[0].second, CancelReason::DeliveryFailed);
    EXPECT_EQ(view().handed.size(), 2); // the letter after it was not handed over
}

TEST_F(NativeQueryPanelTest, DeliverStopsWhereTheKeyboardOrTheSourceIsLost)
{
    beginReady();
    panel->onUpdate = [this](const QUuid&, const Snapshot& s) {
        if (s.literal == u":a"_s)
            window().key = false; // the window system took the keyboard away meanwhile
    };
    EXPECT_EQ(deliver(typing(u":ab"_s)), 3);
    EXPECT_EQ(reports.resigns.size(), 1);
    EXPECT_FALSE(panel->isReady());

    makePanel();
    beginReady();
    panel->onUpdate = [this](const QUuid&, const Snapshot&) { desktop.systemSource = u"us"_s; };
    EXPECT_EQ(deliver(typing(u":a"_s)), 1);
    ASSERT_EQ(reports.cancels.size(), 1);
    EXPECT_EQ(reports.cancels[0].second, CancelReason::SourceChanged);
}

TEST_F(NativeQueryPanelTest, KeysBehindAnUnansweredReturnOrEscapeStayWithTheCaptureUntilItIsAnswered)
{
    // An input method that answers later: what follows a deciding key would reach the text view
    // only after the decision. Its release still goes (it types nothing), the next press does not.
    struct Case {
        const char* name;
        ScriptedTextView::InputMethod inputMethod;
        QString query;
        bool queryAnsweredFirst;
        int64_t decidingKey;
        bool keyAnswered; // false: the input method keeps the key without a word
        qsizetype choices;
        qsizetype cancels;
        QString text; // the view's text once "ok" was delivered too (undecided sessions only)
    };
    const Case cases[] = {
        {"Return on a marked query",
         ScriptedTextView::InputMethod::MarkedLatin,
         u":smi"_s,
         true,
         KeyCode::Return,
         true,
         1,
         0,
         {}},
        {"Escape behind keys on their way",
         ScriptedTextView::InputMethod::None,
         u":sm"_s,
         false,
         KeyCode::Escape,
         true,
         0,
         1,
         {}},
        {"an Escape the input method keeps", ScriptedTextView::InputMethod::MarkedLatin, u":sm"_s, true,
         KeyCode::Escape, false, 0, 0, u":ok"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        desktop = ScriptedDesktop();
        desktop.inputMethod = c.inputMethod;
        desktop.answersAfterwards = true;
        makePanel();
        int deliverable = 0;
        panel->onDeliverable = [&](const QUuid& id) {
            EXPECT_EQ(id, session);
            ++deliverable;
        };
        beginReady();
        EXPECT_EQ(deliver(typing(c.query)), c.query.size() * 2);
        if (c.queryAnsweredFirst)
            view().answerPending();
        EXPECT_FALSE(panel->holdsBack());

        // A kept key is answered by the next key that reaches the view, its release too: here it is still held.
        QList<KeyEvent> batch = {down(c.decidingKey)};
        if (c.keyAnswered)
            batch.append(up(c.decidingKey));
        const int handed = int(batch.size());
        batch.append(typing(u"ok"_s));
        EXPECT_EQ(deliver(batch), handed) << "the deciding key and its release";
        EXPECT_TRUE(panel->holdsBack());
        EXPECT_EQ(deliver(typing(u"ok"_s)), 0) << "still unanswered";
        queue.runUntilIdle();
        EXPECT_EQ(deliverable, 0);

        view().answerPending();
        if (!c.keyAnswered) {
            queue.advance(Panel::answerWait - 0.01);
            EXPECT_TRUE(panel->holdsBack());
            queue.advance(0.02);
        }
        queue.runUntilIdle();
        EXPECT_FALSE(panel->holdsBack());
        EXPECT_EQ(reports.choices.size(), c.choices);
        EXPECT_EQ(reports.cancels.size(), c.cancels);
        EXPECT_TRUE(reports.lateSnapshots.isEmpty());
        for (const auto& [late, sequence] : reports.lateEvents)
            EXPECT_EQ(late.type, EventType::KeyUp) << "only the deciding key's release comes after it";
        // A decided session takes nothing more; an undecided one takes the rest.
        EXPECT_EQ(deliverable, panel->isTerminal() ? 0 : 1);
        if (!panel->isTerminal()) {
            EXPECT_EQ(deliver(typing(u"ok"_s)), 4);
            view().answerPending();
            EXPECT_EQ(view().string(), c.text);
        }
    }
}

TEST_F(NativeQueryPanelTest, ASessionIsReportedDecidedOnceOnly)
{
    beginReady();
    deliver(typing(u":s"_s));
    deliver({down(KeyCode::Return)});
    ASSERT_EQ(reports.choices.size(), 1);
    EXPECT_EQ(reports.choices[0].second, (Choice{u"smile"_s, u"😄"_s, uint16_t(KeyCode::Return)}));

    content().close();
    window().resignKey();
    deliver({down(KeyCode::Escape)});
    EXPECT_EQ(reports.decisions(), 1);

    makePanel();
    beginReady();
    bool hidden = false;
    panel->hideAndResign(session, [&hidden](bool h) { hidden = h; });
    EXPECT_TRUE(hidden);
    window().resignKey();
    EXPECT_EQ(reports.decisions(), 0);
}

TEST_F(NativeQueryPanelTest, HideAndResignAnswersOnceTheWindowIsHidden)
{
    beginReady();
    std::optional<bool> hidden;
    panel->hideAndResign(QUuid::createUuid(), [&hidden](bool h) { hidden = h; });
    EXPECT_EQ(hidden, false); // another session

    desktop.hiddenAtOnce = false;
    hidden.reset();
    panel->hideAndResign(session, [&hidden](bool h) { hidden = h; });
    EXPECT_FALSE(hidden.has_value());
    EXPECT_TRUE(panel->isTerminal());
    desktop.hiddenAtOnce = true;
    queue.runUntilIdle();
    EXPECT_EQ(hidden, true);
}

TEST_F(NativeQueryPanelTest, HideAndResignWaitsForTheKeyboardToGoBackWithinTheSettleTime)
{
    Panel::Environment environment;
    environment.mainQueue = &queue;
    environment.focusSettleTime = 0.5;
    panel = std::make_shared<Panel>([](const QString&) { return EmojiSearchResult(); }, desktop.runtime(), environment);
    beginReady();
    desktop.hiddenAtOnce = false;
    std::optional<bool> hidden;
    panel->hideAndResign(session, [&hidden](bool h) { hidden = h; });
    queue.advance(0.2);
    EXPECT_FALSE(hidden.has_value());
    desktop.hiddenAtOnce = true;
    queue.advance(0.02);
    EXPECT_EQ(hidden, true);

    beginReady();
    desktop.hiddenAtOnce = false;
    hidden.reset();
    panel->hideAndResign(session, [&hidden](bool h) { hidden = h; });
    queue.advance(0.6);
    EXPECT_EQ(hidden, false);
}

TEST_F(NativeQueryPanelTest, DiscardReleasesTheViewsAndTheWindowRefusesTheKeyboard)
{
    beginReady();
    deliver(typing(u":s"_s));
    const auto window = desktop.window;
    const std::weak_ptr<ScriptedTextView> text = desktop.view;
    panel->discard(QUuid::createUuid());
    EXPECT_TRUE(panel->sessionID().has_value());

    panel->discard(session);
    EXPECT_FALSE(panel->sessionID().has_value());
    EXPECT_EQ(panel->editor(), nullptr);
    EXPECT_EQ(panel->container(), nullptr);
    EXPECT_EQ(panel->panel(), window.get()); // kept, hidden and empty
    EXPECT_FALSE(window->accepts);
    EXPECT_FALSE(window->visible);
    EXPECT_EQ(window->content, nullptr);
    EXPECT_EQ(desktop.view->string(), QString());
    EXPECT_FALSE(desktop.view->editable);
    window->becomeKey();
    EXPECT_FALSE(window->key); // clicked: it still does not take the keyboard
    EXPECT_EQ(reports.decisions(), 0);
    desktop.view.reset();
    EXPECT_TRUE(text.expired());
}

TEST_F(NativeQueryPanelTest, AKeyAfterTheChoiceIsOfferedAndWhenRefusedWaitsUntilDiscard)
{
    beginReady();
    deliver(typing(u":s"_s));
    deliver({down(KeyCode::Return)});
    ASSERT_EQ(reports.choices.size(), 1);
    const Snapshot chosen = reports.choices[0].first;

    view().userTypes(down(KeyCode::DownArrow)); // it still has the keyboard
    ASSERT_EQ(reports.lateEvents.size(), 1);
    EXPECT_EQ(reports.lateEvents[0].second, 1u);
    EXPECT_EQ(reports.lateEvents[0].first.keyCode, KeyCode::DownArrow);
    ASSERT_EQ(panel->lateEscrow().size(), 1);
    EXPECT_EQ(panel->lateEscrow()[0].sequence, 1u);
    EXPECT_FALSE(window().visible);
    ASSERT_EQ(reports.lateSnapshots.size(), 1);
    EXPECT_EQ(reports.lateSnapshots[0], chosen);
    EXPECT_EQ(view().string(), u":s"_s); // not processed

    EXPECT_FALSE(begin()); // the escrowed event of the last session
    panel->discard(panel->sessionID().value_or(QUuid()));
    EXPECT_TRUE(panel->lateEscrow().isEmpty());
    EXPECT_TRUE(begin());
}

TEST_F(NativeQueryPanelTest, ALateEventTheReceiverTakesIsNotKept)
{
    reports.takesLateEvents = true;
    desktop.inputMethod = ScriptedTextView::InputMethod::None;
    beginReady();
    deliver(typing(u":s"_s));
    deliver({down(KeyCode::Escape)});
    ASSERT_EQ(reports.cancels.size(), 1);
    view().userTypes(up(KeyCode::Escape));
    EXPECT_EQ(reports.lateEvents.size(), 1);
    EXPECT_TRUE(panel->lateEscrow().isEmpty());
    EXPECT_TRUE(begin());
}

TEST_F(NativeQueryPanelTest, TextCommittedAfterTheChoiceExtendsWhatTheSessionHoldsOnlyWhenItContinuesIt)
{
    struct Case {
        const char* name;
        QString late;
        QString retained;
        bool newRevision;
    };
    const Case cases[] = {
        {"one more letter", u":abcd"_s, u":abcd"_s, true},
        {"other text", u":xy"_s, u":abc"_s, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        desktop = ScriptedDesktop();
        desktop.inputMethod = ScriptedTextView::InputMethod::None;
        items = {item(u"abc"_s, u"🔤"_s)};
        makePanel();
        beginReady();
        deliver(typing(u":abc"_s));
        deliver({down(KeyCode::Return)});
        ASSERT_EQ(reports.choices.size(), 1);
        const int revision = reports.choices[0].first.revision;

        view().setString(QString());
        view().commit(c.late); // the input method acts after the decision
        ASSERT_EQ(reports.lateSnapshots.size(), 1);
        const Snapshot s = reports.lateSnapshots[0];
        EXPECT_EQ(s.literal, c.retained);
        EXPECT_EQ(s.retainedOwnText, c.retained);
        EXPECT_EQ(s.revision, c.newRevision ? revision + 1 : revision);
        EXPECT_EQ(panel->retainedSnapshot(), s);
        EXPECT_EQ(reports.updates.size(), 4); // none after the decision
    }
}

} // namespace
} // namespace pictokey::testing
