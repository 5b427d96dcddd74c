// The keys a replacement holds back on the simulated desktop: every key down
// aimed at the destination waits, in order, and goes back to it (marked as the
// program's own) however the hold ends; modifiers and the program's own
// events pass at once.
#include "App/OwnEventMarkers.h"
#include "KeyboardMonitorTestSupport.h"

#include "Platform/Sim/SimKeyboard.h"

using namespace Qt::StringLiterals;

namespace pictokey::testing {
namespace {

class KeyboardMonitorKeyHold : public RunningKeyboardMonitorTest {
protected:
    void hold(double seconds = 2.5)
    {
        std::lock_guard lock(monitor->lock());
        monitor->holdKeysWhileLocked(pid, world.clock.uptime() + seconds);
    }
    // The hold is declared to the tap (the tap thread applies it).
    bool holdIsDeclared()
    {
        return settle([this] { return world.sim.keyboard().misuses().isEmpty() && monitor->keyHold(); }, 1.0)
            && settle([this] { return declaredAllKeys(); }, 1.0);
    }
    bool declaredAllKeys() const
    {
        std::lock_guard lock(monitor->lock());
        return monitor->swallowableKeysWhileLocked().allKeys;
    }
    // Types "ab", "C" (with Shift) and a Backspace: all kept, none reported.
    void typeDuringHold()
    {
        world.sim.type(u"ab"_s);
        world.sim.press(KeyCode::C, EventFlag::Shift);
        world.sim.type(u"d"_s);
        world.sim.press(KeyCode::Delete);
        world.sim.type(u"e"_s);
    }
    // The posted keys' short trip through the desktop, and the hold's drain after them.
    void deliverPosted() { world.queue.advance(0.05 + 2 * KeyboardMonitor::keyHoldDrain); }
};

TEST_F(KeyboardMonitorKeyHold, KeysAreKeptInOrderAndFollowWhenReleased)
{
    hold();
    ASSERT_TRUE(holdIsDeclared());
    const int64_t revision = monitor->status().revision;
    typeDuringHold();
    EXPECT_EQ(editor.field->text(), QString()) << "nothing reached the field while held";
    EXPECT_EQ(monitor->heldKeyCount(), 6);
    EXPECT_EQ(monitor->status().revision, revision) << "a kept key does not interrupt the replacement";
    world.queue.runUntilIdle();
    EXPECT_TRUE(keys.isEmpty()) << "kept keys are not reported";

    monitor->releaseKeyHold();
    deliverPosted();
    EXPECT_EQ(editor.field->text(), u"abCe"_s);
    EXPECT_FALSE(monitor->keyHold());
    EXPECT_FALSE(declaredAllKeys());
    for (const SimDelivery& delivery : world.sim.keyboard().deliveries()) {
        if (delivery.origin != SimDelivery::Origin::User) {
            EXPECT_TRUE(OwnEventMarker::isOwn(delivery.event)) << "posted back as the program's own";
        }
    }
    world.queue.runUntilIdle();
    EXPECT_TRUE(keys.isEmpty()) << "the tap does not report them again";
    EXPECT_EQ(monitor->status().revision, revision);

    // Afterwards keys go straight through.
    world.sim.type(u"f"_s);
    EXPECT_EQ(editor.field->text(), u"abCef"_s);
}

TEST_F(KeyboardMonitorKeyHold, AKeyPressedAsTheKeptOnesGoBackFollowsThem)
{
    hold();
    ASSERT_TRUE(holdIsDeclared());
    world.sim.type(u"ab"_s);
    monitor->releaseKeyHold();
    // Pressed before the posted keys reached the field: it must not overtake them.
    world.sim.type(u"c"_s);
    EXPECT_TRUE(monitor->keyHold()) << "the hold drains a moment after posting";
    EXPECT_TRUE(declaredAllKeys());
    deliverPosted();
    EXPECT_EQ(editor.field->text(), u"abc"_s);
    EXPECT_FALSE(monitor->keyHold());
    EXPECT_FALSE(declaredAllKeys());
    world.sim.type(u"d"_s);
    EXPECT_EQ(editor.field->text(), u"abcd"_s) << "after the drain keys go straight through";
}

TEST_F(KeyboardMonitorKeyHold, AReleaseWithNothingKeptEndsTheHoldAtOnce)
{
    hold();
    ASSERT_TRUE(holdIsDeclared());
    monitor->releaseKeyHold();
    EXPECT_FALSE(monitor->keyHold());
    world.sim.type(u"a"_s);
    EXPECT_EQ(editor.field->text(), u"a"_s);
}

TEST_F(KeyboardMonitorKeyHold, EveryEndPostsTheKeptKeysBack)
{
    struct Case {
        const char* name;
        std::function<void()> end;
    };
    const std::vector<Case> cases{
        {"the deadline passes", [&] { world.queue.advance(2.6); }},
        {"a click lands in another application",
         [&] {
             world.sim.keyboard().mouseEvent(EventType::LeftMouseDown, Point(5, 5), SimDesktop::ownPid + 999);
             world.queue.runUntilIdle();
         }},
        {"the program stops",
         [&] {
             std::lock_guard lock(monitor->lock());
             monitor->setDesiredWhileLocked(false);
             monitor->retireWhileLocked(u"stopped"_s);
         }},
        {"the tap fails",
         [&] { monitor->disableAfterFailure(monitor->status().generation, KeyboardMonitor::FailureReason::Timeout); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!monitor->isActive()) {
            ASSERT_TRUE(waitForTeardown());
            {
                std::lock_guard lock(monitor->lock());
                monitor->setDesiredWhileLocked(true);
            }
            ASSERT_TRUE(startRunning());
        }
        editor.field->setText(QString());
        hold();
        ASSERT_TRUE(holdIsDeclared());
        typeDuringHold();
        ASSERT_EQ(editor.field->text(), QString());
        c.end();
        deliverPosted();
        EXPECT_EQ(editor.field->text(), u"abCe"_s);
        EXPECT_FALSE(monitor->keyHold());
        EXPECT_EQ(monitor->heldKeyCount(), 0);
    }
}

TEST_F(KeyboardMonitorKeyHold, KeptKeysNeverReachAnotherApplicationAndTheirTextIsHandedOn)
{
    QList<std::pair<int32_t, QString>> undelivered;
    monitor->onUndeliveredKeys = [&](int32_t to, const QString& text) { undelivered.append({to, text}); };
    hold();
    ASSERT_TRUE(holdIsDeclared());
    typeDuringHold();
    ASSERT_EQ(monitor->heldKeyCount(), 6);
    // A click moved the keyboard to another application before the kept keys could go back.
    const SimDesktop::Editor other = world.sim.openTextEditor(QString(), u"org.example.Other"_s, u"Other"_s);
    ASSERT_NE(world.sim.frontmostPid(), pid);
    monitor->releaseKeyHold();
    deliverPosted();
    world.queue.runUntilIdle();
    EXPECT_EQ(other.field->text(), QString()) << "typed into another application";
    EXPECT_EQ(editor.field->text(), QString());
    EXPECT_FALSE(monitor->keyHold());
    EXPECT_EQ(monitor->heldKeyCount(), 0);
    EXPECT_EQ(undelivered, (QList<std::pair<int32_t, QString>>{{pid, u"abCde"_s}}));

    // Afterwards the user's keys go where the keyboard is.
    world.sim.type(u"f"_s);
    EXPECT_EQ(other.field->text(), u"f"_s);
}

TEST_F(KeyboardMonitorKeyHold, PastItsDeadlineKeysStillQueueBehindKeptOnes)
{
    hold(0.3);
    ASSERT_TRUE(holdIsDeclared());
    world.sim.type(u"a"_s);
    // Time passes but the release has not run yet: order comes first.
    world.clock.advance(0.5);
    world.sim.type(u"b"_s);
    EXPECT_EQ(editor.field->text(), QString());
    EXPECT_EQ(monitor->heldKeyCount(), 2);
    world.queue.runUntilIdle();
    deliverPosted();
    EXPECT_EQ(editor.field->text(), u"ab"_s);

    // With nothing kept, a hold past its deadline keeps nothing new.
    hold(0.3);
    world.clock.advance(0.5);
    EXPECT_FALSE(monitor->receive(
        EventType::KeyDown,
        [&] {
            KeyEvent event;
            event.keyCode = KeyCode::X;
            event.targetPid = pid;
            return event;
        }(),
        world.clock.uptime(), monitor->status().generation, nullptr, nullptr));
    EXPECT_EQ(monitor->heldKeyCount(), 0);
}

TEST_F(KeyboardMonitorKeyHold, ModifiersAndOwnEventsPassAndEndNothing)
{
    hold();
    ASSERT_TRUE(holdIsDeclared());
    const auto before = monitor->status();

    // Control goes down and up: the modifier itself is never kept, and does not end the replacement.
    world.sim.press(KeyCode::A, EventFlag::Control);
    EXPECT_EQ(monitor->heldKeyCount(), 1) << "the chord's key is kept, with its flags";
    world.queue.runUntilIdle();
    EXPECT_EQ(monitor->status().revision, before.revision);
    EXPECT_EQ(invalidations, 0);

    // The paste the replacement posts passes at once.
    EventPoster& poster = world.platform->eventPoster();
    for (bool down : {true, false}) {
        auto event = poster.createKeyboardEvent(poster.createSource(EventSourceStateID::Private), KeyCode::X, down);
        ASSERT_TRUE(event);
        event->text = u"x"_s;
        event->setIntegerValueField(EventField::EventSourceUserData, OwnEventMarker::synthesized);
        ASSERT_TRUE(poster.post(EventTapLocation::HID, *event));
    }
    deliverPosted();
    EXPECT_EQ(editor.field->text(), u"x"_s);
    EXPECT_EQ(monitor->heldKeyCount(), 1);

    monitor->releaseKeyHold();
    deliverPosted();
    std::optional<KeyEvent> control;
    for (const SimDelivery& delivery : world.sim.keyboard().deliveries()) {
        if (delivery.origin != SimDelivery::Origin::User && delivery.event.keyCode == KeyCode::A)
            control = delivery.event;
    }
    ASSERT_TRUE(control);
    EXPECT_TRUE(control->flags & EventFlag::Control) << "the kept chord goes back as a chord";
}

TEST_F(KeyboardMonitorKeyHold, AReturnBehindAKeptKeyIsKeptNotRefused)
{
    // The commit's hold together with its Return hold: a second Return straight behind
    // is refused, one behind a kept key follows it.
    {
        std::lock_guard lock(monitor->lock());
        monitor->setReturnHoldWhileLocked(KeyboardMonitor::ReturnHold{pid, world.clock.uptime() + 2.5});
    }
    hold();
    ASSERT_TRUE(holdIsDeclared());
    world.sim.press(KeyCode::Return);
    EXPECT_EQ(monitor->heldKeyCount(), 0) << "a second press straight behind is refused, not kept";
    world.sim.type(u"a"_s);
    world.sim.press(KeyCode::Return);
    EXPECT_EQ(monitor->heldKeyCount(), 2);
    editor.field->clearReceivedKeys();
    monitor->releaseKeyHold();
    deliverPosted();
    QList<int64_t> arrived;
    for (const KeyEvent& key : editor.field->receivedKeys()) {
        if (key.type == EventType::KeyDown)
            arrived.append(key.keyCode);
    }
    EXPECT_EQ(arrived, (QList<int64_t>{KeyCode::A, KeyCode::Return}));
    world.queue.runUntilIdle();
    EXPECT_TRUE(keys.isEmpty()) << "neither is reported";
}

TEST_F(KeyboardMonitorKeyHold, ATriggerAmongTheKeptKeysIsReportedOnceTheyAreBack)
{
    hold();
    ASSERT_TRUE(holdIsDeclared());
    world.sim.type(u"a :b"_s);
    world.queue.runUntilIdle();
    EXPECT_TRUE(keys.isEmpty());
    const int64_t revision = monitor->status().revision;
    monitor->releaseKeyHold();
    deliverPosted();
    EXPECT_EQ(editor.field->text(), u"a :b"_s);
    ASSERT_EQ(keys.size(), 1) << "only the trigger, once";
    EXPECT_TRUE(keys[0].isTrigger);
    EXPECT_EQ(keys[0].pid, pid);
    EXPECT_EQ(keys[0].action, Action::Observe);
    EXPECT_GT(keys[0].revision, revision);

    // Without a trigger among them nothing is reported.
    keys.clear();
    hold();
    world.sim.type(u"cd"_s);
    monitor->releaseKeyHold();
    deliverPosted();
    EXPECT_TRUE(keys.isEmpty());
}

TEST_F(KeyboardMonitorKeyHold, TheHoldIsInPlaceOnlyOnceTheTapTakesEveryKey)
{
    EXPECT_TRUE(monitor->keysHeldFor(pid)) << "nothing to hold";
    // Holds while the tap's thread is late to take the keyboard, then lets it go on.
    const auto holdLate = [&] {
        auto gate = std::make_shared<Semaphore>(0);
        {
            std::lock_guard lock(taps.shared->mutex);
            taps.shared->keysGate = gate;
        }
        hold();
        drain();
        EXPECT_FALSE(monitor->keysHeldFor(pid)) << "a key typed now would still reach the application";
        EXPECT_TRUE(monitor->keysHeldFor(pid + 1)) << "another process's keys are not held";
        {
            std::lock_guard lock(taps.shared->mutex);
            taps.shared->keysGate.reset();
        }
        gate->signal();
        EXPECT_TRUE(settle([&] { return monitor->keysHeldFor(pid); }, 2.0));
        ASSERT_TRUE(monitor->keyHold());
        EXPECT_TRUE(monitor->keyHold()->inPlace);
    };
    holdLate();

    // Once the tap lets the keys go, a hold begun again waits for it anew.
    monitor->releaseKeyHold();
    ASSERT_TRUE(settle([&] { return !declaredAllKeys() && !monitor->status().tapKeys.allKeys; }, 2.0));
    holdLate();
}

TEST_F(KeyboardMonitorKeyHold, AKeyThatReachedTheApplicationBeforeTheHoldIsSeenNotKept)
{
    hold();
    ASSERT_TRUE(holdIsDeclared());
    world.queue.runUntilIdle();
    const int64_t revision = monitor->status().revision;
    KeyEvent delivered;
    delivered.keyCode = KeyCode::X;
    delivered.text = u"x"_s;
    delivered.targetPid = pid;
    delivered.alreadyDelivered = true;
    SwallowableKeys everyKey;
    everyKey.allKeys = true;
    EXPECT_FALSE(monitor->receive(EventType::KeyDown, delivered, world.clock.uptime(), monitor->status().generation,
                                  nullptr, nullptr, &everyKey));
    EXPECT_EQ(monitor->heldKeyCount(), 0) << "it is in the field already: posted again it would be typed twice";
    EXPECT_GT(monitor->status().revision, revision) << "it changed the field: the replacement must not go on";
    EXPECT_TRUE(monitor->keyHold()) << "the keys after it are still held";
}

TEST_F(KeyboardMonitorKeyHold, KeysForAnotherProcessPassAndWithoutAPosterNothingIsKept)
{
    hold();
    ASSERT_TRUE(holdIsDeclared());
    KeyEvent elsewhere;
    elsewhere.keyCode = KeyCode::X;
    elsewhere.targetPid = pid + 1;
    EXPECT_FALSE(monitor->receive(EventType::KeyDown, elsewhere, world.clock.uptime(), monitor->status().generation,
                                  nullptr, nullptr));
    EXPECT_EQ(monitor->heldKeyCount(), 0);
    world.queue.runUntilIdle();
    EXPECT_FALSE(monitor->keyHold()) << "the frontmost application changed: the hold ends";

    // A monitor that could not post kept keys back keeps none.
    auto env = environment();
    env.eventPoster = nullptr;
    auto bare = KeyboardMonitor::create(env, 1.0);
    if (!Platform::hasShared()) {
        std::lock_guard lock(bare->lock());
        bare->holdKeysWhileLocked(pid, world.clock.uptime() + 2.5);
        EXPECT_FALSE(bare->keyHold());
    }
}

} // namespace
} // namespace pictokey::testing
