// What the keyboard monitor's tap does with each event on the simulated
// desktop: which keys it swallows and reports under the inline session's
// lease, which end the session, and what it declares to the tap.
#include "App/OwnEventMarkers.h"
#include "Foundation/Log.h"
#include "KeyboardMonitorTestSupport.h"

using namespace Qt::StringLiterals;

namespace pictokey::testing {
namespace {

class KeyboardMonitorClassification : public RunningKeyboardMonitorTest {
protected:
    void press(int64_t keyCode, EventFlags modifiers = 0) { world.sim.press(keyCode, modifiers); }
    void deliverReports() { world.queue.runUntilIdle(); }
    bool reachedField(int64_t keyCode) const
    {
        const auto delivery = lastKeyDown(keyCode);
        return delivery && delivery->reachedField;
    }
    int64_t generation() const { return monitor->status().generation; }
    // An event straight into the classification, as the tap thread would hand it over.
    bool classify(const KeyEvent& event, const SwallowableKeys* declared = nullptr)
    {
        return monitor->receive(event.type, event, world.clock.uptime(), generation(), nullptr, nullptr, declared);
    }
    KeyEvent keyDown(int64_t keyCode, EventFlags flags = 0)
    {
        KeyEvent event;
        event.type = EventType::KeyDown;
        event.keyCode = keyCode;
        event.flags = flags;
        event.targetPid = pid;
        return event;
    }
};

TEST_F(KeyboardMonitorClassification, UpUnderANavigationLeaseIsSwallowedAndReportedAsUp)
{
    setLease(true, false);
    press(KeyCode::UpArrow);
    EXPECT_TRUE(swallowed(KeyCode::UpArrow));
    EXPECT_FALSE(reachedField(KeyCode::UpArrow));
    deliverReports();
    ASSERT_EQ(keys.size(), 1);
    const auto& input = keys[0];
    EXPECT_EQ(input.action, Action::Up);
    EXPECT_TRUE(input.sessionWasFresh);
    EXPECT_FALSE(input.isTrigger);
    EXPECT_EQ(input.pid, pid);
    EXPECT_EQ(input.keyCode, KeyCode::UpArrow);
    EXPECT_EQ(input.revision, monitor->status().revision);
    EXPECT_EQ(input.receivedAt, world.clock.uptime());
    EXPECT_TRUE(input.flags & EventFlag::SecondaryFn);
    // The lease was consumed: the next Up reaches the field and is not reported.
    press(KeyCode::UpArrow);
    EXPECT_TRUE(reachedField(KeyCode::UpArrow));
    deliverReports();
    EXPECT_EQ(keys.size(), 1);
}

TEST_F(KeyboardMonitorClassification, DownAndEscapeUnderANavigationLeaseAreTheirActions)
{
    setLease(true, false);
    press(KeyCode::DownArrow);
    deliverReports();
    setLease(true, false);
    press(KeyCode::Escape);
    deliverReports();
    ASSERT_EQ(keys.size(), 2);
    EXPECT_EQ(keys[0].action, Action::Down);
    EXPECT_EQ(keys[1].action, Action::Escape);
    EXPECT_TRUE(swallowed(KeyCode::DownArrow));
    EXPECT_TRUE(swallowed(KeyCode::Escape));
}

TEST_F(KeyboardMonitorClassification, UpAfterTheLeaseExpiredPassesAndIsReportedAsObserve)
{
    setLease(true, false, 0.4);
    world.queue.advance(0.5);
    press(KeyCode::UpArrow);
    EXPECT_FALSE(swallowed(KeyCode::UpArrow));
    EXPECT_TRUE(reachedField(KeyCode::UpArrow));
    deliverReports();
    ASSERT_EQ(keys.size(), 1); // a lease was present, if expired
    EXPECT_EQ(keys[0].action, Action::Observe);
    EXPECT_FALSE(keys[0].sessionWasFresh);
}

TEST_F(KeyboardMonitorClassification, ReturnUnderALeaseWithoutReturnPassesAndSetsNoHold)
{
    setLease(true, false);
    press(KeyCode::Return);
    EXPECT_TRUE(reachedField(KeyCode::Return));
    deliverReports();
    ASSERT_EQ(keys.size(), 1);
    EXPECT_EQ(keys[0].action, Action::Observe);
    EXPECT_TRUE(keys[0].sessionWasFresh);
    EXPECT_FALSE(monitor->status().returnHold.has_value());
}

TEST_F(KeyboardMonitorClassification, ASecondReturnWithinTheHoldIsSwallowedUnreported)
{
    setLease(false, true);
    press(KeyCode::Return);
    EXPECT_TRUE(swallowed(KeyCode::Return));
    deliverReports();
    ASSERT_EQ(keys.size(), 1);
    EXPECT_EQ(keys[0].action, Action::Enter);
    EXPECT_EQ(monitor->status().returnHold, (KeyboardMonitor::ReturnHold{pid, world.clock.uptime() + 0.65}));

    world.queue.advance(0.6);
    press(KeyCode::Return);
    EXPECT_TRUE(swallowed(KeyCode::Return));
    press(KeyCode::KeypadEnter, EventFlag::Shift); // Shift does not matter to the hold
    EXPECT_TRUE(swallowed(KeyCode::KeypadEnter));
    deliverReports();
    EXPECT_EQ(keys.size(), 1);
    EXPECT_EQ(editor.field->text(), QString());
}

TEST_F(KeyboardMonitorClassification, ALetterTypedInBetweenClearsTheHold)
{
    setLease(false, true);
    press(KeyCode::Return);
    deliverReports();
    world.sim.type(QStringLiteral("a"));
    EXPECT_FALSE(monitor->status().returnHold.has_value());
    press(KeyCode::Return);
    EXPECT_TRUE(reachedField(KeyCode::Return));
    deliverReports();
    ASSERT_EQ(keys.size(), 2);
    EXPECT_EQ(keys[1].action, Action::Observe); // Return is always reported
}

TEST_F(KeyboardMonitorClassification, APanelsKeysOutliveTheLettersTypedBeforeTheNextPass)
{
    const auto showPanel = [&](double seconds) {
        setLease(true, true, seconds);
        std::lock_guard lock(monitor->lock());
        monitor->setPanelKeysWhileLocked(monitor->snapshotWhileLocked());
    };
    const SwallowableKeys panelKeys = SwallowableKeys::of({KeyCode::UpArrow, KeyCode::DownArrow, KeyCode::Escape})
                                          .add(SwallowableKeys::of({KeyCode::Return, KeyCode::KeypadEnter}));
    showPanel(0.4);
    world.sim.type(QStringLiteral("le"));
    EXPECT_FALSE(monitor->status().snapshot) << "the first letter consumed the lease";
    EXPECT_EQ(monitor->swallowableKeysWhileLocked(), panelKeys) << "the panel's keys stay declared";
    press(KeyCode::Return);
    EXPECT_TRUE(swallowed(KeyCode::Return));
    EXPECT_EQ(editor.field->text(), QStringLiteral("le"));
    deliverReports();
    ASSERT_FALSE(keys.isEmpty());
    EXPECT_EQ(keys.last().action, Action::Enter);
    EXPECT_TRUE(keys.last().keptAcrossKeys);
    EXPECT_FALSE(keys.last().sessionWasFresh);
    EXPECT_FALSE(monitor->status().panelKeys) << "a key the tap took ends them";
    EXPECT_TRUE(monitor->keyHold()) << "the keys typed behind it wait for the session's say";
    monitor->releaseKeyHold(); // the session has had it

    // Under a fresh lease nothing is taken across keys.
    showPanel(0.4);
    press(KeyCode::DownArrow);
    deliverReports();
    EXPECT_EQ(keys.last().action, Action::Down);
    EXPECT_FALSE(keys.last().keptAcrossKeys);

    // They end with their lease's time, and with a key aimed at another process.
    showPanel(0.4);
    world.sim.type(QStringLiteral("a"));
    world.queue.advance(0.41);
    EXPECT_EQ(monitor->swallowableKeysWhileLocked(), SwallowableKeys());
    press(KeyCode::Escape);
    EXPECT_FALSE(swallowed(KeyCode::Escape));
    showPanel(0.4);
    KeyEvent elsewhere = keyDown(KeyCode::A);
    elsewhere.targetPid = pid + 1000;
    EXPECT_FALSE(classify(elsewhere));
    EXPECT_FALSE(monitor->status().panelKeys);
}

TEST_F(KeyboardMonitorClassification, AKeyTakenAcrossALetterGoesBackWhenItsReportComesTooLateAheadOfTheKeysBehindIt)
{
    editor.field->options.multiline = true; // a Return the field gets shows as a line break
    struct Case {
        const char* name;
        std::function<void()> meanwhile; // between the Return and its report
        QString text;                    // the field afterwards
        QString logged;
    };
    const auto endSession = [&] {
        std::lock_guard lock(monitor->lock());
        monitor->advanceRevisionWhileLocked();
    };
    const QList<Case> cases{
        {"the session ended before it was handled", endSession, u"l\n"_s, u"event=key-handed-back keyCode=36"_s},
        {"the report waited longer than its limit", [&] { world.clock.advance(0.41); }, u"l\n"_s,
         u"event=key-handed-back keyCode=36"_s},
        {"a later letter waited behind it, then the session ended",
         [&] {
             world.sim.type(u"x"_s);
             endSession();
         },
         u"l\nx"_s, u"event=key-handed-back keyCode=36"_s},
        {"a later letter came while the lock was busy, then the session ended",
         [&] {
             {
                 std::lock_guard lock(monitor->lock());
                 world.sim.type(u"x"_s);
             }
             endSession();
         },
         u"l\nx"_s, u"event=key-handed-back keyCode=36"_s},
        {"a later letter reached the field before the tap held it",
         [&] {
             KeyEvent x = keyDown(KeyCode::X);
             x.alreadyDelivered = true;
             EXPECT_FALSE(classify(x));
         },
         u"l"_s, u"event=key-not-handed-back keyCode=36 reason=later-key"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        editor.field->setText(QString());
        keys.clear();
        setLease(true, true);
        {
            std::lock_guard lock(monitor->lock());
            monitor->setPanelKeysWhileLocked(monitor->snapshotWhileLocked());
        }
        world.sim.type(u"l"_s);
        press(KeyCode::Return);
        ASSERT_TRUE(swallowed(KeyCode::Return));
        CapturingLogSink sink;
        c.meanwhile();
        deliverReports();
        // Keys posted back arrive a moment later, and the hold drains after them.
        world.queue.advance(0.05 + 2 * KeyboardMonitor::keyHoldDrain);
        EXPECT_TRUE(std::none_of(keys.cbegin(), keys.cend(), [](const auto& k) { return k.action == Action::Enter; }));
        EXPECT_EQ(editor.field->text(), c.text);
        EXPECT_TRUE(sink.lines().filter(c.logged).size() == 1) << sink.lines().join(u'\n').toStdString();
        EXPECT_FALSE(monitor->status().returnHold) << "the next Return reaches the field";
        EXPECT_FALSE(monitor->keyHold());
        press(KeyCode::Return);
        EXPECT_TRUE(reachedField(KeyCode::Return));
        deliverReports();
    }
}

TEST_F(KeyboardMonitorClassification, KeysTypedBehindAKeyTakenAcrossALetterAreKeptUntilItIsUsedThenFollowAsTypedKeys)
{
    editor.field->options.multiline = true;
    setLease(true, true);
    {
        std::lock_guard lock(monitor->lock());
        monitor->setPanelKeysWhileLocked(monitor->snapshotWhileLocked());
    }
    world.sim.type(u"l"_s);
    press(KeyCode::DownArrow);
    ASSERT_TRUE(swallowed(KeyCode::DownArrow));
    world.sim.type(u"ab"_s);
    EXPECT_EQ(editor.field->text(), u"l"_s) << "kept while the session has not had its say";
    ASSERT_TRUE(monitor->keyHold());
    EXPECT_TRUE(monitor->keyHold()->behindKey);
    deliverReports();
    ASSERT_FALSE(keys.isEmpty());
    const auto down = keys.last();
    EXPECT_EQ(down.action, Action::Down);
    EXPECT_TRUE(down.keptAcrossKeys);
    EXPECT_EQ(down.revision, monitor->status().revision) << "the keys kept behind it left it current";

    // The session moves its highlight and lets them go; the lease is theirs to consume.
    setLease(true, true);
    keys.clear();
    monitor->releaseKeyHold();
    world.queue.advance(0.05 + 2 * KeyboardMonitor::keyHoldDrain);
    EXPECT_EQ(editor.field->text(), u"lab"_s);
    EXPECT_FALSE(monitor->status().snapshot) << "consumed as a typed key consumes it";
    ASSERT_EQ(keys.size(), 1) << "the last one is reported, so the session follows them";
    EXPECT_EQ(keys[0].keyCode, KeyCode::B);
    EXPECT_EQ(keys[0].action, Action::Observe);
    EXPECT_FALSE(monitor->keyHold());
    EXPECT_FALSE(lastKeyDown(KeyCode::DownArrow)->reachedField);
}

TEST_F(KeyboardMonitorClassification, TheHoldEndsAtItsDeadline)
{
    setLease(false, true);
    press(KeyCode::Return);
    world.queue.advance(0.66);
    EXPECT_TRUE(monitor->swallowableKeysWhileLocked().keys.isEmpty());
    press(KeyCode::Return);
    EXPECT_TRUE(reachedField(KeyCode::Return));
}

TEST_F(KeyboardMonitorClassification, SessionEndingKeysPassAndEndTheSessionOnce)
{
    struct Case {
        int64_t keyCode;
        EventFlags modifiers;
        const char* name;
    };
    const Case cases[] = {
        {KeyCode::Tab, 0, "Tab"},
        {KeyCode::A, EventFlag::Control, "Control+A"},
        {KeyCode::LeftArrow, EventFlag::Option, "Option+Left"},
        {KeyCode::UpArrow, EventFlag::Command, "Command+Up"},
        {KeyCode::Return, EventFlag::Shift, "Shift+Return"},
        {KeyCode::Escape, EventFlag::Shift, "Shift+Escape"},
        {KeyCode::UpArrow, EventFlag::Shift, "Shift+Up"},
        {KeyCode::DownArrow, EventFlag::Shift, "Shift+Down"},
    };
    for (const Case& c : cases) {
        setLease(true, true);
        const int before = invalidations;
        const int64_t revision = monitor->status().revision;
        press(c.keyCode, c.modifiers);
        EXPECT_FALSE(swallowed(c.keyCode)) << c.name;
        deliverReports();
        EXPECT_EQ(invalidations, before + 1) << c.name;
        const auto s = monitor->status();
        EXPECT_FALSE(s.snapshot.has_value()) << c.name;
        EXPECT_GT(s.revision, revision) << c.name;
    }
    EXPECT_TRUE(keys.isEmpty());
}

TEST_F(KeyboardMonitorClassification, LeftWithItsOwnFnFlagDoesNotEndTheSession)
{
    setLease(true, true);
    press(KeyCode::LeftArrow);
    EXPECT_TRUE(reachedField(KeyCode::LeftArrow));
    deliverReports();
    EXPECT_EQ(invalidations, 0);
    ASSERT_EQ(keys.size(), 1); // reported (a lease was present), not taken
    EXPECT_EQ(keys[0].action, Action::Observe);
    EXPECT_TRUE(keys[0].flags & EventFlag::SecondaryFn);
}

TEST_F(KeyboardMonitorClassification, ShiftAloneOnlyClearsTheLease)
{
    setLease(true, true);
    const int64_t revision = monitor->status().revision;
    KeyEvent shift;
    shift.type = EventType::FlagsChanged;
    shift.keyCode = KeyCode::Shift;
    shift.flags = EventFlag::Shift;
    shift.targetPid = pid;
    EXPECT_FALSE(classify(shift));
    deliverReports();
    const auto s = monitor->status();
    EXPECT_FALSE(s.snapshot.has_value());
    EXPECT_EQ(s.revision, revision);
    EXPECT_EQ(invalidations, 0);
}

TEST_F(KeyboardMonitorClassification, AModifierChangeWithAChordModifierEndsTheSession)
{
    setLease(true, true);
    KeyEvent control;
    control.type = EventType::FlagsChanged;
    control.keyCode = KeyCode::Control;
    control.flags = EventFlag::Control;
    EXPECT_FALSE(classify(control));
    deliverReports();
    EXPECT_EQ(invalidations, 1);
}

TEST_F(KeyboardMonitorClassification, AClickInTheProgramOnlyClearsTheLeaseAndElsewhereEndsTheSession)
{
    setLease(true, true);
    int64_t revision = monitor->status().revision;
    world.sim.keyboard().mouseEvent(EventType::LeftMouseDown, Point{10, 10}, SimDesktop::ownPid);
    deliverReports();
    auto s = monitor->status();
    EXPECT_FALSE(s.snapshot.has_value());
    EXPECT_EQ(s.revision, revision + 1);
    EXPECT_EQ(invalidations, 0);

    setLease(true, true);
    {
        std::lock_guard lock(monitor->lock());
        monitor->setReturnHoldWhileLocked(KeyboardMonitor::ReturnHold{pid, world.clock.uptime() + 1});
    }
    revision = monitor->status().revision;
    world.sim.keyboard().mouseEvent(EventType::RightMouseDown, Point{10, 10}, pid);
    deliverReports();
    s = monitor->status();
    EXPECT_FALSE(s.snapshot.has_value());
    EXPECT_FALSE(s.returnHold.has_value());
    EXPECT_EQ(s.revision, revision + 1);
    EXPECT_EQ(invalidations, 1);
}

TEST_F(KeyboardMonitorClassification, WithTheLockHeldElsewhereEveryKeyPassesUnobserved)
{
    setLease(true, true);
    {
        std::lock_guard lock(monitor->lock());
        press(KeyCode::DownArrow);
        press(KeyCode::Return);
        press(KeyCode::Tab);
    }
    EXPECT_TRUE(reachedField(KeyCode::DownArrow));
    EXPECT_TRUE(reachedField(KeyCode::Return));
    deliverReports();
    EXPECT_TRUE(keys.isEmpty());
    EXPECT_EQ(invalidations, 0);
    EXPECT_TRUE(monitor->status().snapshot.has_value()); // nothing consumed it
}

TEST_F(KeyboardMonitorClassification, NoThirtyThirdReportWhileThirtyTwoArePending)
{
    for (int i = 0; i < 32; ++i)
        press(KeyCode::Escape);
    EXPECT_EQ(monitor->status().pendingDelivery, 32);
    setLease(true, true);
    press(KeyCode::DownArrow);
    EXPECT_FALSE(swallowed(KeyCode::DownArrow)); // neither reported nor swallowed, even under the lease
    EXPECT_TRUE(reachedField(KeyCode::DownArrow));
    deliverReports();
    EXPECT_EQ(keys.size(), 32);
    EXPECT_EQ(monitor->status().pendingDelivery, 0);
}

TEST_F(KeyboardMonitorClassification, AReportOlderThanFourTenthsOfASecondIsDropped)
{
    press(KeyCode::Escape);
    world.clock.advance(0.4);
    deliverReports();
    EXPECT_EQ(keys.size(), 1);
    press(KeyCode::Escape);
    world.clock.advance(0.41);
    deliverReports();
    EXPECT_EQ(keys.size(), 1);
}

TEST_F(KeyboardMonitorClassification, ASwallowedKeyIsDroppedWhenTheLeaseChangedBeforeItsReport)
{
    setLease(true, true);
    press(KeyCode::DownArrow);
    EXPECT_TRUE(swallowed(KeyCode::DownArrow));
    {
        std::lock_guard lock(monitor->lock());
        monitor->advanceRevisionWhileLocked(); // the session ended meanwhile
    }
    deliverReports();
    EXPECT_TRUE(keys.isEmpty());
}

TEST_F(KeyboardMonitorClassification, ASwallowedKeyIsDroppedWhenALaterKeyArrivedBeforeItsReport)
{
    setLease(true, false);
    press(KeyCode::DownArrow);
    world.sim.type(QStringLiteral("x"));
    deliverReports();
    EXPECT_TRUE(keys.isEmpty()); // swallowed and lost: the session was already past it
    EXPECT_EQ(editor.field->text(), QStringLiteral("x"));
}

TEST_F(KeyboardMonitorClassification, ReportsOfAnEarlierTapSessionAreDropped)
{
    press(KeyCode::Escape);
    {
        std::lock_guard lock(monitor->lock());
        monitor->retireWhileLocked("session");
    }
    deliverReports();
    EXPECT_TRUE(keys.isEmpty());
}

TEST_F(KeyboardMonitorClassification, TheProgramsOwnMarkedEventsPassUntouchedEvenUnderALease)
{
    for (const int64_t marker : {OwnEventMarker::synthesized, OwnEventMarker::ownedComposition}) {
        setLease(true, true);
        EventPoster& poster = world.platform->eventPoster();
        for (bool down : {true, false}) {
            auto event =
                poster.createKeyboardEvent(poster.createSource(EventSourceStateID::Private), KeyCode::DownArrow, down);
            ASSERT_TRUE(event);
            event->sourceUserData = marker;
            ASSERT_TRUE(poster.postToPid(pid, *event));
        }
        ASSERT_TRUE(world.runUntil(
            [&] {
                const auto d = lastKeyDown(KeyCode::DownArrow);
                return d && d->event.sourceUserData == marker;
            },
            1.0));
        EXPECT_TRUE(reachedField(KeyCode::DownArrow));
        deliverReports();
        EXPECT_TRUE(keys.isEmpty());
        EXPECT_TRUE(monitor->status().snapshot.has_value()); // not consumed
    }
}

TEST_F(KeyboardMonitorClassification, TheTriggerIsReportedAndOtherKeysWithoutALeaseAreNot)
{
    world.sim.type(QStringLiteral("x:"));
    deliverReports();
    ASSERT_EQ(keys.size(), 1);
    EXPECT_TRUE(keys[0].isTrigger);
    EXPECT_EQ(keys[0].keyCode, KeyCode::Semicolon);
    EXPECT_EQ(keys[0].action, Action::Observe);
    EXPECT_FALSE(keys[0].sessionWasFresh);
    EXPECT_EQ(editor.field->text(), QStringLiteral("x:"));
}

TEST_F(KeyboardMonitorClassification, ATriggerLeaseReportsEveryKeyWithoutTakingAny)
{
    setLease(false, false);
    EXPECT_TRUE(monitor->swallowableKeysWhileLocked().keys.isEmpty());
    world.sim.type(QStringLiteral("s"));
    deliverReports();
    ASSERT_EQ(keys.size(), 1);
    EXPECT_TRUE(keys[0].sessionWasFresh);
    EXPECT_EQ(keys[0].action, Action::Observe);
}

TEST_F(KeyboardMonitorClassification, TheTriggerTypedIntoTheProgramRaisesOnlyOnOwnTrigger)
{
    world.sim.activate(SimDesktop::ownPid);
    world.queue.runUntilIdle();
    world.sim.type(QStringLiteral(":"));
    deliverReports();
    EXPECT_EQ(ownTriggers, 1);
    EXPECT_TRUE(keys.isEmpty());
    world.sim.type(QStringLiteral("a"));
    deliverReports();
    EXPECT_EQ(ownTriggers, 1);
}

TEST_F(KeyboardMonitorClassification, AKeyTheLeaseAllowsButTheTapDoesNotHoldYetPasses)
{
    setLease(true, true);
    const SwallowableKeys nothingHeld;
    EXPECT_FALSE(classify(keyDown(KeyCode::DownArrow), &nothingHeld));
    deliverReports();
    ASSERT_EQ(keys.size(), 1);
    EXPECT_EQ(keys[0].action, Action::Observe);
    EXPECT_TRUE(keys[0].sessionWasFresh);
}

TEST_F(KeyboardMonitorClassification, TheDeclaredKeysFollowTheLeaseAndTheHold)
{
    const SwallowableKeys navigation = SwallowableKeys::of({KeyCode::UpArrow, KeyCode::DownArrow, KeyCode::Escape});
    const SwallowableKeys enter = SwallowableKeys::of({KeyCode::Return, KeyCode::KeypadEnter});
    const SwallowableKeys hold = SwallowableKeys::of({KeyCode::Return, KeyCode::KeypadEnter}, {0, EventFlag::Shift});
    EXPECT_EQ(monitor->swallowableKeysWhileLocked(), SwallowableKeys());
    setLease(true, false);
    EXPECT_EQ(monitor->swallowableKeysWhileLocked(), navigation);
    setLease(true, true);
    EXPECT_EQ(monitor->swallowableKeysWhileLocked(), SwallowableKeys(navigation).add(enter));
    {
        std::lock_guard lock(monitor->lock());
        monitor->setSnapshotWhileLocked(std::nullopt);
        monitor->setReturnHoldWhileLocked(KeyboardMonitor::ReturnHold{pid, world.clock.uptime() + 2.5});
    }
    EXPECT_EQ(monitor->swallowableKeysWhileLocked(), hold);
    // The tap holds what was declared once its thread applied it.
    ASSERT_TRUE(settle([&] {
        const auto ids = world.sim.keyboard().liveTapIDs();
        return !ids.isEmpty();
    }));
    press(KeyCode::Return, EventFlag::Shift);
    EXPECT_TRUE(swallowed(KeyCode::Return));
    world.queue.advance(2.6);
    EXPECT_EQ(monitor->swallowableKeysWhileLocked(), SwallowableKeys());
    press(KeyCode::Return, EventFlag::Shift);
    EXPECT_FALSE(swallowed(KeyCode::Return));
}

TEST_F(KeyboardMonitorClassification, ListenOnlySwallowsNothingAndReportsObserve)
{
    shutDown();
    makeMonitor();
    failThreeTimesWithTimeouts();
    ASSERT_TRUE(monitor->maintain(false, true, true));
    ASSERT_TRUE(monitor->status().listenOnly);
    setLease(true, true);
    EXPECT_EQ(monitor->swallowableKeysWhileLocked(), SwallowableKeys());
    press(KeyCode::DownArrow);
    EXPECT_TRUE(reachedField(KeyCode::DownArrow));
    setLease(true, true);
    press(KeyCode::Return);
    EXPECT_TRUE(reachedField(KeyCode::Return));
    deliverReports();
    ASSERT_EQ(keys.size(), 2);
    for (const auto& input : keys) {
        EXPECT_EQ(input.action, Action::Observe);
        EXPECT_TRUE(input.sessionWasFresh);
    }
    EXPECT_FALSE(monitor->status().returnHold.has_value());
    EXPECT_FALSE(monitor->mayCommitObservedComposition(monitor->status().revision));
}

TEST_F(KeyboardMonitorClassification, AnObservedCompositionMayBeCommittedOnlyAtTheSameRevision)
{
    const int64_t revision = monitor->status().revision;
    EXPECT_TRUE(monitor->mayCommitObservedComposition(revision));
    EXPECT_FALSE(monitor->mayCommitObservedComposition(revision - 1));
    world.sim.type(QStringLiteral("a"));
    EXPECT_FALSE(monitor->mayCommitObservedComposition(revision));
}

TEST(KeyboardMonitorComposition, AMissingCompositionIsClearByTheTwoReadErrors)
{
    using E = AXError;
    EXPECT_TRUE(KeyboardMonitor::missingCompositionIsClear(E::NoValue, E::AttributeUnsupported, false));
    EXPECT_TRUE(KeyboardMonitor::missingCompositionIsClear(E::Success, E::NoValue, false));
    EXPECT_TRUE(KeyboardMonitor::missingCompositionIsClear(E::AttributeUnsupported, E::AttributeUnsupported, true));
    EXPECT_FALSE(KeyboardMonitor::missingCompositionIsClear(E::AttributeUnsupported, E::AttributeUnsupported, false));
    EXPECT_FALSE(KeyboardMonitor::missingCompositionIsClear(E::Success, E::Success, true));
    EXPECT_FALSE(KeyboardMonitor::missingCompositionIsClear(E::NoValue, E::CannotComplete, true));
}

} // namespace
} // namespace pictokey::testing
