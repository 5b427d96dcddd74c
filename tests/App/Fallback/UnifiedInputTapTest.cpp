// The tap side of the fallback path as the keyboard monitor relies on it
// before the coordinator publishes destinations: the handler owns no event,
// the state's view, request and trigger rules, the transaction and native
// query operations, and the owned composition's retirement.
#include "App/Fallback/LineNativeQueryCapture.h"
#include "App/Fallback/LineOwnedCompositionTap.h"
#include "App/Fallback/UnifiedEventMutations.h"
#include "App/Fallback/UnifiedInputTap.h"
#include "App/OwnEventMarkers.h"

#include <gtest/gtest.h>

namespace pictokey::testing {
namespace {

using Context = UnifiedInputState::Context;
using ViewState = UnifiedInputState::ViewState;
using Candidate = LineOwnedComposition::Candidate;

Context context(int32_t pid = 77, double expires = 100)
{
    Context c;
    c.pid = pid;
    c.window = QUuid::createUuid();
    c.source = QStringLiteral("com.apple.keylayout.US");
    c.focus = QUuid::createUuid();
    c.expires = expires;
    c.focusKnown = true;
    c.transport = UnifiedInputState::Transport::LiteralReceipt;
    return c;
}

KeyEvent key(EventType type, int64_t code, const QString& text = {}, int32_t pid = 77)
{
    KeyEvent event;
    event.type = type;
    event.keyCode = code;
    event.text = text;
    event.targetPid = pid;
    return event;
}

// A state with an open, acknowledged view of two candidates.
UnifiedInputState shownState(const Context& c, double ackTime)
{
    UnifiedInputState state;
    state.update(c);
    state.revision = 3;
    state.view = ViewState{QUuid::createUuid(), 3, c, QStringLiteral(":smi"), 0, {}};
    ViewState shown = *state.view;
    shown.candidates = {Candidate{QStringLiteral("a"), QStringLiteral("😀"), QStringLiteral("grin")},
                        Candidate{QStringLiteral("b"), QStringLiteral("😃"), QStringLiteral("smile")}};
    state.acknowledge(shown, ackTime);
    return state;
}

TEST(UnifiedInputTap, WithoutADestinationItOwnsNoEventAndFinishesEmpty)
{
    auto latch = std::make_shared<LineOwnedLifecycleGate>();
    UnifiedInputTap tap(latch, 4000);
    EXPECT_EQ(tap.ownPID, 4000);
    EXPECT_EQ(tap.returnLatch, latch);
    EXPECT_EQ(tap.state.triggers(), TriggerSet());
    for (EventType type : {EventType::KeyDown, EventType::KeyUp, EventType::FlagsChanged, EventType::LeftMouseDown}) {
        EXPECT_EQ(tap.receive(type, key(type, KeyCode::Semicolon, QStringLiteral(":")), 1.0),
                  (UnifiedInputTap::Decision{false, false}));
    }
    KeyEvent marked = key(EventType::KeyDown, KeyCode::Return);
    marked.sourceUserData = OwnEventMarker::synthesized;
    EXPECT_EQ(tap.receive(EventType::KeyDown, marked, 1.0), (UnifiedInputTap::Decision{false, false}));
    EXPECT_TRUE(tap.finish().isEmpty());
}

TEST(UnifiedInputTap, TheTapDisabledNoticeInterruptsAndClearsTheQuery)
{
    UnifiedInputTap tap(std::make_shared<LineOwnedLifecycleGate>(), 4000);
    tap.state = shownState(context(), 1.0);
    const int revision = tap.state.revision;
    KeyEvent notice;
    notice.type = EventType::TapDisabledByTimeout;
    EXPECT_EQ(tap.receive(notice.type, notice, 1.0), (UnifiedInputTap::Decision{false, false}));
    EXPECT_TRUE(tap.interrupted);
    EXPECT_EQ(tap.interruption->load(), 1);
    EXPECT_EQ(tap.destinationRevoked->load(), 1);
    EXPECT_FALSE(tap.state.view.has_value());
    EXPECT_EQ(tap.state.revision, revision + 1);
}

TEST(UnifiedInputTap, ATransactionBeginsOnlyForThePendingRequestBeforeItsDeadline)
{
    UnifiedInputTap tap(std::make_shared<LineOwnedLifecycleGate>(), 4000);
    const Context c = context();
    tap.state = shownState(c, 1.0);
    ASSERT_TRUE(tap.state.chooseDisplayedCandidate(1, *tap.state.ack, 1.1));
    const auto request = *tap.state.request;
    EXPECT_EQ(request.value, QStringLiteral("😃"));
    EXPECT_EQ(request.deadline, 1.1 + 0.35);
    EXPECT_FALSE(tap.begin(request, 1.5)); // too late
    tap.interruption->store(1);
    EXPECT_TRUE(tap.begin(request, 1.2));
    EXPECT_EQ(tap.activeTransaction, request.id);
    EXPECT_EQ(tap.transactionPID, c.pid);
    EXPECT_EQ(tap.origin, c);
    EXPECT_EQ(tap.interruption->load(), 0);
    EXPECT_FALSE(tap.begin(request, 1.2)); // one at a time

    EXPECT_FALSE(tap.finishLegacy(QUuid::createUuid()));
    EXPECT_TRUE(tap.finishLegacy(request.id));
    EXPECT_FALSE(tap.activeTransaction.has_value());
    EXPECT_FALSE(tap.state.view.has_value());
    EXPECT_FALSE(tap.state.request.has_value());
}

TEST(UnifiedInputTap, ARejectedProposalUndoesItsTransaction)
{
    UnifiedInputTap tap(std::make_shared<LineOwnedLifecycleGate>(), 4000);
    tap.state = shownState(context(), 1.0);
    ASSERT_TRUE(tap.state.chooseDisplayedCandidate(0, *tap.state.ack, 1.1));
    const auto request = *tap.state.request;
    ASSERT_TRUE(tap.begin(request, 1.2));
    auto poster = std::make_shared<UnifiedEventMutations>(
        77, [] { return true; }, [] { return true; });
    tap.mutations = poster;
    tap.rejectBeforeTransport(request.id);
    EXPECT_TRUE(poster->isCancelled());
    EXPECT_FALSE(tap.activeTransaction.has_value());
    EXPECT_FALSE(tap.mutations);
    EXPECT_FALSE(tap.origin.has_value());
    EXPECT_FALSE(tap.state.request.has_value());
}

TEST(UnifiedInputTap, DismissingByTheUserInterruptsTheRunningDelivery)
{
    UnifiedInputTap tap(std::make_shared<LineOwnedLifecycleGate>(), 4000);
    tap.state = shownState(context(), 1.0);
    ASSERT_TRUE(tap.state.chooseDisplayedCandidate(0, *tap.state.ack, 1.1));
    ASSERT_TRUE(tap.begin(*tap.state.request, 1.2));
    auto poster = std::make_shared<UnifiedEventMutations>(
        77, [] { return true; }, [] { return true; });
    tap.mutations = poster;
    tap.dismissByUser();
    EXPECT_TRUE(tap.interrupted);
    EXPECT_EQ(tap.interruption->load(), 1);
    EXPECT_TRUE(poster->isCancelled());
    EXPECT_FALSE(tap.state.view.has_value());
}

TEST(UnifiedInputTap, ADestinationChangeRevokesTheRunningDelivery)
{
    UnifiedInputTap tap(std::make_shared<LineOwnedLifecycleGate>(), 4000);
    const Context c = context();
    tap.state = shownState(c, 1.0);
    ASSERT_TRUE(tap.state.chooseDisplayedCandidate(0, *tap.state.ack, 1.1));
    ASSERT_TRUE(tap.begin(*tap.state.request, 1.2));
    Context later = c;
    later.expires = 200; // only the expiry moved: the same destination
    tap.updateContext(later);
    EXPECT_EQ(tap.destinationRevoked->load(), 0);
    tap.updateContext(std::nullopt);
    EXPECT_EQ(tap.destinationRevoked->load(), 1);
    EXPECT_TRUE(tap.interrupted);
}

TEST(UnifiedInputTap, NativeQueryOperationsForAQueryThatIsNotOpenAnswerNothing)
{
    UnifiedInputTap tap(std::make_shared<LineOwnedLifecycleGate>(), 4000);
    const QUuid id = QUuid::createUuid();
    EXPECT_FALSE(tap.closeNativeQuery(id, nullptr).has_value());
    EXPECT_FALSE(tap.rearmNativeQuery(id, {}, 1.0));
    EXPECT_FALSE(tap.abandonNativeQuery(id));
    EXPECT_FALSE(tap.finishOrTakeNativeQueryTail(id).has_value());
    EXPECT_FALSE(tap.nativeQuery.take(id, true).has_value());
    EXPECT_FALSE(tap.nativeQuery.acknowledge(id, 0));
}

TEST(UnifiedInputTap, ANativeTriggerIsAPlainKeyDownTypingTheTrigger)
{
    const TriggerSet colon;
    EXPECT_TRUE(UnifiedInputTap::isNativeTrigger(key(EventType::KeyDown, KeyCode::Semicolon, ":"), colon));
    EXPECT_FALSE(UnifiedInputTap::isNativeTrigger(key(EventType::KeyUp, KeyCode::Semicolon, ":"), colon));
    KeyEvent command = key(EventType::KeyDown, KeyCode::Semicolon, ":");
    command.flags = EventFlag::Command;
    EXPECT_FALSE(UnifiedInputTap::isNativeTrigger(command, colon));
    EXPECT_FALSE(UnifiedInputTap::isNativeTrigger(key(EventType::KeyDown, KeyCode::A, "："), colon));
    EXPECT_TRUE(UnifiedInputTap::isNativeTrigger(key(EventType::KeyDown, KeyCode::A, "："), TriggerSet{":", true}));
}

// The state model

TEST(UnifiedInputState, ARequestNeedsAFreshAcknowledgementOfTheDisplayedView)
{
    const Context c = context();
    UnifiedInputState state = shownState(c, 1.0);
    const ViewState shown = *state.ack;
    EXPECT_FALSE(state.chooseDisplayedCandidate(0, shown, 1.25)); // acknowledged 0.25 s ago
    EXPECT_FALSE(state.chooseDisplayedCandidate(2, shown, 1.1));  // no such candidate
    EXPECT_FALSE(state.chooseDisplayedCandidate(0, shown, 0.9));  // before the acknowledgement
    EXPECT_TRUE(state.chooseDisplayedCandidate(0, shown, 1.19));
    EXPECT_EQ(state.request->view.selected, 0);
    EXPECT_FALSE(state.request->allowedTriggerVariant.has_value());
    EXPECT_FALSE(state.chooseDisplayedCandidate(0, shown, 1.19)); // one request at a time
    EXPECT_TRUE(state.request->matches(QStringLiteral(":smi"), shown.candidates));
    EXPECT_FALSE(state.request->matches(QStringLiteral(":smil"), shown.candidates));
}

TEST(UnifiedInputState, WithFullWidthAllowedTheRequestCarriesTheOtherTriggerForm)
{
    const Context c = context();
    UnifiedInputState state;
    state.setTriggers(TriggerSet{QStringLiteral(":"), true});
    state.update(c);
    state.view = ViewState{QUuid::createUuid(), 0, c, QStringLiteral("：abc"), 0, {}};
    ViewState shown = *state.view;
    shown.candidates = {Candidate{"x", "v", "t"}};
    state.acknowledge(shown, 1.0);
    ASSERT_TRUE(state.chooseDisplayedCandidate(0, shown, 1.0));
    EXPECT_EQ(state.request->allowedTriggerVariant, QStringLiteral(":abc"));
}

TEST(UnifiedInputState, SelectingMakesANewRevisionThatMustBeAcknowledgedAgain)
{
    UnifiedInputState state = shownState(context(), 1.0);
    const int revision = state.revision;
    state.select(5);
    EXPECT_EQ(state.revision, revision);
    state.select(1);
    EXPECT_EQ(state.revision, revision + 1);
    EXPECT_EQ(state.view->selected, 1);
    EXPECT_EQ(state.view->revision, revision + 1);
    EXPECT_FALSE(state.ack.has_value());
    EXPECT_FALSE(state.chooseDisplayedCandidate(1, *state.view, 1.05));
}

TEST(UnifiedInputState, AContextThatOnlyMovesItsExpiryKeepsTheQuery)
{
    const Context c = context();
    UnifiedInputState state = shownState(c, 1.0);
    Context later = c;
    later.expires += 5;
    later.focusKnown = false;
    state.update(later);
    EXPECT_TRUE(state.view.has_value());
    Context other = later;
    other.focus = QUuid::createUuid();
    state.update(other);
    EXPECT_FALSE(state.view.has_value());
    EXPECT_TRUE(c.matches(later));
    EXPECT_FALSE(c == later);
}

TEST(UnifiedInputState, ATriggerChangeDropsAQueryThatNoLongerStartsWithATrigger)
{
    UnifiedInputState state = shownState(context(), 1.0);
    state.setTriggers(TriggerSet{QStringLiteral(":"), true});
    EXPECT_TRUE(state.view.has_value());
    state.setTriggers(TriggerSet{QStringLiteral(";"), false});
    EXPECT_FALSE(state.view.has_value());
}

TEST(UnifiedInputState, RejectingTheProposalResetsTheQuery)
{
    UnifiedInputState state = shownState(context(), 1.0);
    ASSERT_TRUE(state.chooseDisplayedCandidate(0, *state.ack, 1.1));
    EXPECT_FALSE(state.rejectProposal(QUuid::createUuid()));
    EXPECT_TRUE(state.rejectProposal(state.request->id));
    EXPECT_FALSE(state.view.has_value());
}

// Native query capture

TEST(LineNativeQueryCapture, BatchesAreHandedOverOnceThePanelIsReadyAndPartlyAcknowledged)
{
    LineNativeQueryCapture capture;
    capture.opening = LineNativeQueryCapture::Opening{QUuid::createUuid(), context(), 1.0};
    const QUuid id = capture.opening->id;
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(capture.append(EventType::KeyDown, key(EventType::KeyDown, KeyCode::A + i), 4000));
    auto drain = capture.take(id, false);
    ASSERT_TRUE(drain);
    EXPECT_FALSE(drain->batch.has_value());
    drain = capture.take(id, true);
    ASSERT_TRUE(drain && drain->batch);
    EXPECT_EQ(drain->batch->events.size(), 5);
    EXPECT_EQ(capture.phase, LineNativeQueryCapture::Phase::Draining);
    EXPECT_FALSE(capture.take(id, true)->batch.has_value());
    capture.append(EventType::KeyDown, key(EventType::KeyDown, KeyCode::Z), 4000);
    EXPECT_FALSE(capture.acknowledge(drain->batch->id, 6));
    EXPECT_TRUE(capture.acknowledge(drain->batch->id, 3));
    ASSERT_EQ(capture.events.size(), 3);
    EXPECT_EQ(capture.events.last().keyCode, KeyCode::Z);
    EXPECT_EQ(capture.deliveredCount, 3);
}

TEST(LineNativeQueryCapture, HoldsAtMost256Events)
{
    LineNativeQueryCapture capture;
    capture.opening = LineNativeQueryCapture::Opening{QUuid::createUuid(), context(), 1.0};
    for (int i = 0; i < 256; ++i)
        ASSERT_TRUE(capture.append(EventType::KeyUp, key(EventType::KeyUp, KeyCode::A), 4000));
    EXPECT_FALSE(capture.append(EventType::KeyUp, key(EventType::KeyUp, KeyCode::A), 4000));
}

// Owned composition

TEST(LineOwnedComposition, WithoutAContextEveryEventPassesAndNoSnapshotExists)
{
    LineOwnedCompositionTap tap(4000);
    for (const QString& text : {QStringLiteral(":"), QStringLiteral("s")}) {
        EXPECT_FALSE(tap.receive(EventType::KeyDown, key(EventType::KeyDown, KeyCode::Semicolon, text), 1.0));
        EXPECT_FALSE(tap.receive(EventType::KeyUp, key(EventType::KeyUp, KeyCode::Semicolon, text), 1.0));
    }
    EXPECT_FALSE(tap.receive(EventType::LeftMouseDown, key(EventType::LeftMouseDown, 0), 1.0));
    EXPECT_FALSE(tap.state.snapshot().has_value());
    KeyEvent notice;
    notice.type = EventType::TapDisabledByUserInput;
    EXPECT_FALSE(tap.receive(notice.type, notice, 1.0));
    EXPECT_FALSE(tap.state.hasSession());
    EXPECT_FALSE(tap.state.context.has_value());
}

TEST(LineOwnedComposition, KeyUpsOfKeysItTookAreSwallowedOnce)
{
    LineOwnedCompositionTap tap(4000);
    tap.state.swallowedKeyUps.insert(KeyCode::A);
    EXPECT_TRUE(tap.receive(EventType::KeyUp, key(EventType::KeyUp, KeyCode::A), 1.0));
    EXPECT_FALSE(tap.receive(EventType::KeyUp, key(EventType::KeyUp, KeyCode::A), 1.0));
    KeyEvent marked = key(EventType::KeyUp, KeyCode::B);
    marked.sourceUserData = OwnEventMarker::ownedComposition;
    tap.state.swallowedKeyUps.insert(KeyCode::B);
    EXPECT_FALSE(tap.receive(EventType::KeyUp, marked, 1.0));
}

TEST(LineOwnedComposition, RetiringClearsTheContext)
{
    LineOwnedComposition state;
    state.context = LineOwnedComposition::Context{5, QUuid::createUuid(), QStringLiteral("com.apple.keylayout.US"), 9};
    state.retire();
    EXPECT_FALSE(state.context.has_value());
    EXPECT_FALSE(state.snapshot().has_value());
}

TEST(LineOwnedComposition, ACandidateIsSafeWithoutControlOrSeparatorCharacters)
{
    EXPECT_TRUE(Candidate::safe(QString()));
    EXPECT_TRUE(Candidate::safe(QStringLiteral("👩\u200D💻\uFE0F")));
    EXPECT_FALSE(Candidate::safe(QStringLiteral("a\tb")));
    EXPECT_FALSE(Candidate::safe(QStringLiteral("a\nb")));
    EXPECT_FALSE(Candidate::safe(QStringLiteral("a\u0085b")));
    EXPECT_FALSE(Candidate::safe(QStringLiteral("a\u2028b")));
    EXPECT_NE((Candidate{"a", "v", "t"}), (Candidate{"a", "v", "u"}));
}

TEST(UnifiedEventMutations, CancellationIsOneWay)
{
    UnifiedEventMutations poster(
        77, [] { return true; }, [] { return false; });
    EXPECT_EQ(poster.pid(), 77);
    EXPECT_TRUE(poster.destinationValid());
    EXPECT_TRUE(poster.cleanupValid()); // defaults to the destination's validity
    EXPECT_FALSE(poster.fresh());
    EXPECT_FALSE(poster.isCancelled());
    poster.cancelForContextChange(true);
    EXPECT_TRUE(poster.isCancelled());
    EXPECT_FALSE(poster.cleanupFinished());
}

} // namespace
} // namespace pictokey::testing
