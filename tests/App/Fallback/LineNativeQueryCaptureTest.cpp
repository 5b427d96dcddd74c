// The native query capture: a trigger typed into LINE under an input method
// opens it, every key after it is swallowed and kept in order, batches go to
// the panel and are acknowledged, the decision leaves a tail, and everything
// that would send a key to LINE behind the user's back invalidates it.
#include "App/Fallback/LineNativeQueryCapture.h"
#include "App/Fallback/UnifiedEventMutations.h"
#include "App/Fallback/UnifiedInputTap.h"

#include <gtest/gtest.h>

namespace pictokey::testing {
namespace {

using Context = UnifiedInputState::Context;
using Transport = UnifiedInputState::Transport;
using Decision = UnifiedInputTap::Decision;
using Phase = LineNativeQueryCapture::Phase;
using AbortReason = LineNativeQueryCapture::AbortReason;
using Action = LineNativeTailPolicy::Action;

constexpr int32_t ownPid = 4000;
constexpr int32_t linePid = 90;
constexpr Decision takenAndOwned{true, true};
constexpr Decision passedAndOwned{false, true};

Context nativeDestination(double expires = 100)
{
    Context c;
    c.pid = linePid;
    c.window = QUuid::createUuid();
    c.source = QStringLiteral("com.apple.inputmethod.TCIM.Zhuyin");
    c.focus = QUuid::createUuid();
    c.expires = expires;
    c.focusKnown = true;
    c.transport = Transport::LineNativeQuery;
    return c;
}

KeyEvent event(EventType type, int64_t code, const QString& text = {}, EventFlags flags = 0, int32_t pid = linePid)
{
    KeyEvent e;
    e.type = type;
    e.keyCode = code;
    e.text = text;
    e.flags = flags;
    e.targetPid = pid;
    return e;
}

KeyEvent colon(EventType type = EventType::KeyDown, int32_t pid = linePid)
{
    return event(type, KeyCode::Semicolon, QStringLiteral(":"), EventFlag::Shift, pid);
}

class LineNativeQueryCaptureTest : public ::testing::Test {
public: // the cases' own steps call the helpers
    LineNativeQueryCaptureTest()
    {
        tap.onNativeQueryStart = [this](const LineNativeQueryCapture::Opening& o) { openings.append(o); };
        tap.onNativeQueryAvailable = [this](const QUuid&) { ++available; };
        tap.onNativeQueryInvalidated = [this](const QUuid& id, AbortReason reason) {
            invalidations.append({id, reason});
        };
        tap.onNativeQueryBackgrounded = [this](const QUuid& id, const QList<KeyEvent>& events) {
            backgrounded.append({id, events});
        };
        tap.updateContext(context);
    }

    Decision receive(const KeyEvent& e, double now = 1.0) { return tap.receive(e.type, e, now); }
    // A key down and up typed into pid.
    void press(int64_t code, const QString& text = {}, int32_t pid = linePid)
    {
        EXPECT_EQ(receive(event(EventType::KeyDown, code, text, 0, pid)), takenAndOwned);
        EXPECT_EQ(receive(event(EventType::KeyUp, code, {}, 0, pid)), takenAndOwned);
    }
    QUuid open()
    {
        EXPECT_EQ(receive(colon()), takenAndOwned);
        EXPECT_EQ(receive(colon(EventType::KeyUp)), takenAndOwned);
        return tap.nativeQuery.opening->id;
    }
    // The panel took the first `processed` keys of one batch of everything captured so far.
    void deliver(const QUuid& id, int processed = -1)
    {
        const auto drain = tap.nativeQuery.take(id, true);
        ASSERT_TRUE(drain && drain->batch);
        const int count = processed < 0 ? int(drain->batch->events.size()) : processed;
        ASSERT_TRUE(tap.nativeQuery.acknowledge(drain->batch->id, count));
    }
    static QList<int64_t> codes(const QList<KeyEvent>& events)
    {
        QList<int64_t> result;
        for (const KeyEvent& e : events)
            result.append(e.type == EventType::KeyUp ? -e.keyCode : e.keyCode);
        return result;
    }

    std::shared_ptr<LineOwnedLifecycleGate> latch = std::make_shared<LineOwnedLifecycleGate>();
    UnifiedInputTap tap{latch, ownPid};
    Context context = nativeDestination();
    QList<LineNativeQueryCapture::Opening> openings;
    int available = 0;
    QList<std::pair<QUuid, AbortReason>> invalidations;
    QList<std::pair<QUuid, QList<KeyEvent>>> backgrounded;
};

TEST_F(LineNativeQueryCaptureTest, ATriggerIntoLineUnderAnInputMethodOpensTheCaptureAndIsKept)
{
    EXPECT_EQ(receive(colon(), 2.0), takenAndOwned);
    ASSERT_EQ(openings.size(), 1);
    EXPECT_EQ(openings[0].context, context);
    EXPECT_EQ(openings[0].started, 2.0);
    EXPECT_EQ(receive(colon(EventType::KeyUp)), takenAndOwned);
    EXPECT_EQ(openings.size(), 1);
    EXPECT_EQ(codes(tap.nativeQuery.events), (QList<int64_t>{KeyCode::Semicolon, -KeyCode::Semicolon}));
    EXPECT_EQ(tap.nativeQuery.phase, Phase::Opening);
    EXPECT_TRUE(tap.nativeQuery.held.isEmpty());
    EXPECT_TRUE(tap.swallowableKeys().allKeys);
}

TEST_F(LineNativeQueryCaptureTest, NothingOpensForAChordARepeatIntoARetainedCaptureOrAnExpiredDestination)
{
    EXPECT_EQ(receive(event(EventType::KeyDown, KeyCode::Semicolon, QStringLiteral(":"),
                            EventFlag::Shift | EventFlag::Command)),
              (Decision{false, false}));
    EXPECT_EQ(receive(colon(), 100.5), (Decision{false, false})); // expired
    EXPECT_TRUE(openings.isEmpty());

    const QUuid id = open();
    tap.nativeQuery.finish(id, true); // kept after its session
    KeyEvent repeat = colon();
    repeat.autorepeat = true;
    EXPECT_EQ(receive(repeat), passedAndOwned);
    EXPECT_EQ(openings.size(), 1);
    EXPECT_TRUE(backgrounded.isEmpty());
}

TEST_F(LineNativeQueryCaptureTest, TheTriggerIsDeclaredWhileANativeDestinationWaitsForIt)
{
    EXPECT_TRUE(tap.swallowableKeys().contains(KeyCode::Semicolon, EventFlag::Shift));
    EXPECT_FALSE(tap.swallowableKeys().allKeys);
    // A trigger the tap did not hold reached LINE: no capture could give it back.
    const SwallowableKeys nothing;
    EXPECT_EQ(tap.receive(EventType::KeyDown, colon(), 1.0, &nothing), (Decision{false, false}));
    EXPECT_TRUE(openings.isEmpty());
    tap.updateContext(std::nullopt);
    EXPECT_EQ(tap.swallowableKeys(), SwallowableKeys());
}

TEST_F(LineNativeQueryCaptureTest, TheTwoHundredFiftySeventhEventOverflowsButAHeldKeysKeyUpIsStillSwallowed)
{
    const QUuid id = open();
    EXPECT_EQ(receive(event(EventType::KeyDown, KeyCode::A, QStringLiteral("a"))), takenAndOwned); // 3 events
    for (int i = 3; i < 256; ++i)
        ASSERT_EQ(receive(event(EventType::KeyDown, KeyCode::B, QStringLiteral("b"))), takenAndOwned) << i;
    EXPECT_EQ(tap.nativeQuery.events.size(), 256);
    EXPECT_TRUE(invalidations.isEmpty());
    EXPECT_EQ(receive(event(EventType::KeyUp, KeyCode::A)), takenAndOwned); // the 257th, but A's key-down was kept
    ASSERT_EQ(invalidations.size(), 1);
    EXPECT_EQ(invalidations[0], std::make_pair(id, AbortReason::Overflow));
    EXPECT_EQ(tap.nativeQuery.phase, Phase::Retained);
    // B is still down: its key-up is held back once.
    EXPECT_EQ(receive(event(EventType::KeyUp, KeyCode::B)), takenAndOwned);
    EXPECT_EQ(receive(event(EventType::KeyUp, KeyCode::B)), (Decision{false, true}));
}

TEST_F(LineNativeQueryCaptureTest, BatchesGoToThePanelOnceReadyAndOneAtATime)
{
    const QUuid id = open();
    press(KeyCode::A, QStringLiteral("a"));
    auto drain = tap.nativeQuery.take(id, false);
    ASSERT_TRUE(drain);
    EXPECT_EQ(*drain, (LineNativeQueryCapture::Drain{std::nullopt, false, false}));
    drain = tap.nativeQuery.take(id, true);
    ASSERT_TRUE(drain && drain->batch);
    EXPECT_EQ(drain->batch->sessionID, id);
    EXPECT_EQ(drain->batch->events.size(), 4);
    EXPECT_TRUE(tap.nativeQuery.events.isEmpty());
    EXPECT_EQ(tap.nativeQuery.phase, Phase::Draining);
    EXPECT_FALSE(tap.nativeQuery.take(id, true)->batch); // not before the acknowledgement
    EXPECT_FALSE(tap.nativeQuery.take(QUuid::createUuid(), true));
    EXPECT_FALSE(tap.nativeQuery.acknowledge(QUuid::createUuid(), 4));
    EXPECT_FALSE(tap.nativeQuery.acknowledge(drain->batch->id, 5));
    EXPECT_TRUE(tap.nativeQuery.acknowledge(drain->batch->id, 4));
    EXPECT_EQ(tap.nativeQuery.deliveredCount, 4);
    // Keys now reach the program's own panel: the capture goes live once it has nothing left.
    press(KeyCode::B, QStringLiteral("b"), ownPid);
    deliver(id);
    EXPECT_EQ(tap.nativeQuery.take(id, true)->live, true);
    EXPECT_EQ(tap.nativeQuery.phase, Phase::Live);
}

TEST_F(LineNativeQueryCaptureTest, AcknowledgingThreeOfFivePutsTheOtherTwoBackInFront)
{
    const QUuid id = open();
    receive(event(EventType::KeyDown, KeyCode::A, QStringLiteral("a")));
    receive(event(EventType::KeyDown, KeyCode::B, QStringLiteral("b")));
    receive(event(EventType::KeyDown, KeyCode::C, QStringLiteral("c")));
    const auto drain = tap.nativeQuery.take(id, true);
    ASSERT_EQ(drain->batch->events.size(), 5);
    receive(event(EventType::KeyDown, KeyCode::D, QStringLiteral("d")));
    EXPECT_TRUE(tap.nativeQuery.acknowledge(drain->batch->id, 3));
    EXPECT_EQ(codes(tap.nativeQuery.events), (QList<int64_t>{KeyCode::B, KeyCode::C, KeyCode::D}));
    EXPECT_EQ(tap.nativeQuery.ownedHeld, QSet<int64_t>{KeyCode::A}); // ":" went down and up, "a" only down
}

TEST_F(LineNativeQueryCaptureTest, AKeyThePanelGotIsLeftOutOfTheTailAndItsLaterKeyUpIsSwallowed)
{
    const QUuid id = open();
    receive(event(EventType::KeyDown, KeyCode::A, QStringLiteral("a")));
    deliver(id); // the panel got ":", its key-up and "a" down
    receive(event(EventType::KeyDown, KeyCode::X, QStringLiteral("x")));
    receive(event(EventType::KeyUp, KeyCode::A)); // buffered, not delivered
    receive(event(EventType::KeyUp, KeyCode::X));
    const auto closing = tap.closeNativeQuery(id, nullptr);
    ASSERT_TRUE(closing);
    EXPECT_EQ(codes(closing->events), (QList<int64_t>{KeyCode::X, -KeyCode::X}));
    EXPECT_EQ(closing->deliveredCount, 3);
    EXPECT_EQ(tap.nativeQuery.phase, Phase::Closing);

    // D is pressed while the decision is made and released after it.
    UnifiedInputTap other(latch, ownPid);
    other.updateContext(context);
    EXPECT_EQ(other.receive(EventType::KeyDown, colon(), 1.0), takenAndOwned);
    const QUuid second = other.nativeQuery.opening->id;
    other.receive(EventType::KeyDown, event(EventType::KeyDown, KeyCode::D, QStringLiteral("d")), 1.0);
    const auto drain = other.nativeQuery.take(second, true);
    ASSERT_TRUE(other.nativeQuery.acknowledge(drain->batch->id, 2));
    const auto held = other.closeNativeQuery(second, nullptr);
    EXPECT_EQ(held->held, (QSet<int64_t>{KeyCode::Semicolon, KeyCode::D}));
    EXPECT_EQ(other.receive(EventType::KeyUp, event(EventType::KeyUp, KeyCode::D), 1.0), takenAndOwned);
    EXPECT_FALSE(other.nativeReleaseCodes.contains(KeyCode::D));
    EXPECT_TRUE(other.nativeQuery.events.isEmpty()); // not in the tail either
}

TEST_F(LineNativeQueryCaptureTest, AReturnAfterTheDecisionReachesNeitherLineNorTheTail)
{
    const QUuid id = open();
    deliver(id);
    ASSERT_TRUE(tap.closeNativeQuery(id, nullptr));
    EXPECT_EQ(receive(event(EventType::KeyDown, KeyCode::Return)), takenAndOwned);
    EXPECT_EQ(latch->load(), UnifiedInputTap::returnBit);
    EXPECT_EQ(receive(event(EventType::KeyDown, KeyCode::Return)), takenAndOwned); // a repeat
    EXPECT_EQ(receive(event(EventType::KeyUp, KeyCode::Return)), takenAndOwned);
    EXPECT_EQ(latch->load(), 0);
    EXPECT_EQ(tap.finishOrTakeNativeQueryTail(id), QList<KeyEvent>()); // nothing was kept: the capture ends
    EXPECT_FALSE(tap.nativeQuery.opening);
}

TEST_F(LineNativeQueryCaptureTest, KeysTypedAfterTheDecisionFormTheTail)
{
    const QUuid id = open();
    deliver(id);
    ASSERT_TRUE(tap.closeNativeQuery(id, nullptr));
    press(KeyCode::A, QStringLiteral("a"));
    const auto tail = tap.finishOrTakeNativeQueryTail(id);
    ASSERT_TRUE(tail);
    EXPECT_EQ(codes(*tail), (QList<int64_t>{KeyCode::A, -KeyCode::A}));
    EXPECT_EQ(tap.nativeQuery.phase, Phase::Closing);
    EXPECT_FALSE(tap.finishOrTakeNativeQueryTail(QUuid::createUuid()));
}

TEST_F(LineNativeQueryCaptureTest, InputThatWouldReachLineBehindTheUsersBackInvalidatesTheCapture)
{
    const struct {
        const char* name;
        KeyEvent event;
        Decision decision;
        bool advancesEpoch;
    } cases[] = {
        {"a click into LINE", event(EventType::LeftMouseDown, 0), passedAndOwned, true},
        {"a key into a third process", event(EventType::KeyDown, KeyCode::A, QStringLiteral("a"), 0, 55),
         passedAndOwned, false},
        {"a chord typed into LINE", event(EventType::KeyDown, KeyCode::V, QStringLiteral("v"), EventFlag::Command),
         passedAndOwned, true},
        {"Shift with Return into LINE", event(EventType::KeyDown, KeyCode::Return, {}, EventFlag::Shift),
         passedAndOwned, true},
        {"a modifier chord in LINE", event(EventType::FlagsChanged, KeyCode::Command, {}, EventFlag::Command),
         passedAndOwned, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        invalidations.clear();
        tap.nativeQuery = LineNativeQueryCapture();
        const QUuid id = open();
        const int64_t epoch = tap.physicalContextEpoch->load();
        EXPECT_EQ(receive(c.event), c.decision);
        ASSERT_EQ(invalidations.size(), 1);
        EXPECT_EQ(invalidations[0], std::make_pair(id, AbortReason::ForeignInput));
        EXPECT_EQ(tap.physicalContextEpoch->load(), epoch + (c.advancesEpoch ? 1 : 0));
        EXPECT_EQ(tap.nativeQuery.phase, Phase::Retained);
        EXPECT_TRUE(tap.nativeQuery.retainedOwnCapture);
    }
}

TEST_F(LineNativeQueryCaptureTest, AClickOrAChordInTheProgramsOwnPanelIsPartOfTheQuery)
{
    open();
    EXPECT_EQ(receive(event(EventType::LeftMouseDown, 0, {}, 0, ownPid)), passedAndOwned);
    EXPECT_EQ(receive(event(EventType::KeyDown, KeyCode::A, QStringLiteral("a"), EventFlag::Command, ownPid)),
              takenAndOwned);
    // A lone Shift toggles many input methods: it is kept too.
    EXPECT_EQ(receive(event(EventType::FlagsChanged, KeyCode::Shift, {}, EventFlag::Shift)), takenAndOwned);
    EXPECT_TRUE(invalidations.isEmpty());
}

TEST_F(LineNativeQueryCaptureTest, ADestinationChangeInvalidatesAndArmsTheKeysStillDown)
{
    const QUuid id = open();
    receive(event(EventType::KeyDown, KeyCode::Return));
    auto poster = std::make_shared<UnifiedEventMutations>(
        linePid, [] { return true; }, [] { return true; });
    tap.nativeMutations = poster;
    Context other = context;
    other.focus = QUuid::createUuid();
    tap.updateContext(other);
    ASSERT_EQ(invalidations.size(), 1);
    EXPECT_EQ(invalidations[0], std::make_pair(id, AbortReason::ContextChanged));
    EXPECT_TRUE(poster->isCancelled());
    EXPECT_EQ(tap.nativeReleaseCodes.value(KeyCode::Return), id);
    EXPECT_EQ(latch->load(), UnifiedInputTap::returnBit);
    // Keys into the program's own process are still kept for the coordinator.
    EXPECT_EQ(receive(event(EventType::KeyDown, KeyCode::B, QStringLiteral("b"), 0, ownPid)), takenAndOwned);
    EXPECT_EQ(receive(event(EventType::KeyUp, KeyCode::Return)), takenAndOwned);
    EXPECT_EQ(latch->load(), 0);
    tap.tapDisabled(); // already retained: no second report
    EXPECT_EQ(invalidations.size(), 1);
}

TEST_F(LineNativeQueryCaptureTest, ANewTriggerIntoLinePutsARetainedCaptureInTheBackground)
{
    const QUuid id = open();
    receive(event(EventType::KeyDown, KeyCode::A, QStringLiteral("a")));
    tap.receive(EventType::LeftMouseDown, event(EventType::LeftMouseDown, 0), 1.0); // retained
    tap.updateContext(context);
    EXPECT_EQ(receive(event(EventType::KeyDown, KeyCode::B, QStringLiteral("b"))), passedAndOwned); // typing into LINE
    EXPECT_EQ(receive(colon()), takenAndOwned);
    ASSERT_EQ(backgrounded.size(), 1);
    EXPECT_EQ(backgrounded[0].first, id);
    EXPECT_EQ(codes(backgrounded[0].second), (QList<int64_t>{KeyCode::Semicolon, -KeyCode::Semicolon, KeyCode::A}));
    ASSERT_EQ(openings.size(), 2);
    EXPECT_NE(openings[1].id, id);
    EXPECT_EQ(tap.nativeQuery.opening->id, openings[1].id);
    // A is still down from the first capture: its key-up stays away from LINE.
    EXPECT_EQ(tap.nativeReleaseCodes.value(KeyCode::A), id);
}

TEST_F(LineNativeQueryCaptureTest, RearmingStartsANewCaptureSeededWithTheTailsTrigger)
{
    const QUuid id = open();
    deliver(id);
    ASSERT_TRUE(tap.closeNativeQuery(id, nullptr));
    EXPECT_FALSE(tap.rearmNativeQuery(id, {event(EventType::KeyDown, KeyCode::A, QStringLiteral("a"))}, 1.0));
    EXPECT_FALSE(tap.rearmNativeQuery(id, {colon()}, 100.5)); // the destination expired
    EXPECT_TRUE(tap.rearmNativeQuery(id, {colon(), event(EventType::KeyDown, KeyCode::A, QStringLiteral("a"))}, 2.0));
    ASSERT_EQ(openings.size(), 2);
    EXPECT_EQ(tap.nativeQuery.opening->id, openings[1].id);
    EXPECT_EQ(tap.nativeQuery.phase, Phase::Opening);
    EXPECT_EQ(tap.nativeQuery.held, (QSet<int64_t>{KeyCode::Semicolon, KeyCode::A}));
    EXPECT_EQ(tap.nativeQuery.events.size(), 2);
}

TEST_F(LineNativeQueryCaptureTest, AbandoningEndsTheCaptureAndKeepsOnlyTheKeysStillDownArmed)
{
    const QUuid id = open();
    receive(event(EventType::KeyDown, KeyCode::A, QStringLiteral("a")));
    EXPECT_FALSE(tap.abandonNativeQuery(QUuid::createUuid()));
    EXPECT_TRUE(tap.abandonNativeQuery(id));
    EXPECT_FALSE(tap.nativeQuery.opening);
    EXPECT_EQ(tap.nativeReleaseCodes.keys(), QList<int64_t>{KeyCode::A});
    EXPECT_EQ(receive(event(EventType::KeyUp, KeyCode::A)), takenAndOwned);
    EXPECT_EQ(tap.swallowableKeys(), SwallowableKeys::of({KeyCode::Semicolon}, {EventFlag::Shift}));
    EXPECT_EQ(receive(event(EventType::KeyDown, KeyCode::B, QStringLiteral("b"))), (Decision{false, false}));
}

TEST(LineNativeTailPolicy, PlansARearmAReplayOrNothing)
{
    const TriggerSet triggers;
    const KeyEvent trigger = colon();
    const KeyEvent a = event(EventType::KeyDown, KeyCode::A, QStringLiteral("a"));
    const KeyEvent b = event(EventType::KeyDown, KeyCode::B, QStringLiteral("b"));
    EXPECT_EQ(LineNativeTailPolicy::plan({trigger, a}, triggers, true), Action::rearm());
    EXPECT_EQ(LineNativeTailPolicy::plan({a, b, trigger}, triggers, true), Action::replay(2));
    EXPECT_EQ(LineNativeTailPolicy::plan({a, trigger}, triggers, false), Action::replay(2));
    EXPECT_EQ(LineNativeTailPolicy::plan({}, triggers, true), Action::empty());
}

TEST(LineNativeTailPolicy, AcknowledgingDropsWhatWentOutAndSaysWhetherAllDid)
{
    const KeyEvent a = event(EventType::KeyDown, KeyCode::A, QStringLiteral("a"));
    QList<KeyEvent> tail{a, a, a};
    EXPECT_TRUE(LineNativeTailPolicy::acknowledge(tail, 2, 2));
    EXPECT_EQ(tail.size(), 1);
    tail = {a, a, a};
    EXPECT_FALSE(LineNativeTailPolicy::acknowledge(tail, 2, 1));
    EXPECT_EQ(tail.size(), 2);
    EXPECT_FALSE(LineNativeTailPolicy::acknowledge(tail, 3, 1)); // more than the tail holds
    EXPECT_FALSE(LineNativeTailPolicy::acknowledge(tail, -1, 0));
    EXPECT_FALSE(LineNativeTailPolicy::acknowledge(tail, 1, 2));
    EXPECT_EQ(tail.size(), 2);
}

TEST(LineNativeQueryCaptureRecords, AbortReasonsAreStoredByTheirCaseNames)
{
    EXPECT_EQ(toString(AbortReason::ContextChanged), QStringLiteral("contextChanged"));
    EXPECT_EQ(toString(AbortReason::ForeignInput), QStringLiteral("foreignInput"));
    EXPECT_EQ(toString(AbortReason::Overflow), QStringLiteral("overflow"));
    EXPECT_EQ(toString(AbortReason::TapDisabled), QStringLiteral("tapDisabled"));
    EXPECT_EQ(toString(AbortReason::Timeout), QStringLiteral("timeout"));
    EXPECT_EQ(toString(AbortReason::DeliveryFailed), QStringLiteral("deliveryFailed"));
}

} // namespace
} // namespace pictokey::testing
