// The fallback path's router on the tap thread, event by event: what it takes,
// what it owns, what it leaves to the monitor, what it declares, and the
// delivery operations the monitor relays to it.
#include "App/Fallback/UnifiedEventMutations.h"
#include "App/Fallback/UnifiedInputTap.h"
#include "App/OwnEventMarkers.h"

#include <gtest/gtest.h>

namespace pictokey::testing {
namespace {

using Context = UnifiedInputState::Context;
using ViewState = UnifiedInputState::ViewState;
using Transport = UnifiedInputState::Transport;
using Candidate = LineOwnedComposition::Candidate;
using Decision = UnifiedInputTap::Decision;

constexpr int32_t ownPid = 4000;
constexpr int32_t destinationPid = 77;
constexpr Decision takenAndOwned{true, true};
constexpr Decision passedAndOwned{false, true};
constexpr Decision leftToTheMonitor{false, false};

Context destination(Transport transport = Transport::LiteralReceipt, double expires = 100)
{
    Context c;
    c.pid = destinationPid;
    c.window = QUuid::createUuid();
    c.source = QStringLiteral("com.apple.keylayout.US");
    c.focus = QUuid::createUuid();
    c.expires = expires;
    c.focusKnown = true;
    c.transport = transport;
    return c;
}

KeyEvent event(EventType type, int64_t code, const QString& text = {}, EventFlags flags = 0,
               int32_t pid = destinationPid)
{
    KeyEvent e;
    e.type = type;
    e.keyCode = code;
    e.text = text;
    e.flags = flags;
    e.targetPid = pid;
    return e;
}

const QList<Candidate> twoCandidates{Candidate{QStringLiteral("grin"), QStringLiteral("😀"), QStringLiteral("grin")},
                                     Candidate{QStringLiteral("smile"), QStringLiteral("😃"), QStringLiteral("smile")}};

class UnifiedInputTapTest : public ::testing::Test {
public: // the cases' own steps call the helpers
    Decision down(int64_t code, const QString& text = {}, EventFlags flags = 0, double now = 1.0,
                  const SwallowableKeys* declared = nullptr)
    {
        return tap->receive(EventType::KeyDown, event(EventType::KeyDown, code, text, flags), now, declared);
    }
    Decision up(int64_t code, EventFlags flags = 0)
    {
        return tap->receive(EventType::KeyUp, event(EventType::KeyUp, code, {}, flags), 1.0);
    }
    Decision type(const QString& text, double now = 1.0)
    {
        Decision last;
        for (const QChar c : text) {
            const auto key = UsKeyboardLayout::keyFor(c);
            last = down(key->keyCode, QString(c), key->shift ? EventFlag::Shift : 0, now);
            up(key->keyCode);
        }
        return last;
    }
    Decision click(int32_t pid)
    {
        return tap->receive(EventType::LeftMouseDown, event(EventType::LeftMouseDown, 0, {}, 0, pid), 1.0);
    }
    // The destination with an open query the panel has shown with two candidates.
    void showQuery(const Context& c = destination(), double now = 1.0)
    {
        tap->updateContext(c);
        type(QStringLiteral(":smi"), now);
        ViewState shown = *tap->state.view;
        shown.candidates = twoCandidates;
        tap->state.acknowledge(shown, now);
    }
    int64_t epoch() const { return tap->physicalContextEpoch->load(); }

    std::shared_ptr<LineOwnedLifecycleGate> latch = std::make_shared<LineOwnedLifecycleGate>();
    std::unique_ptr<UnifiedInputTap> tap = std::make_unique<UnifiedInputTap>(latch, ownPid);
};

TEST_F(UnifiedInputTapTest, StartsEmptyWithTheMonitorsLatch)
{
    EXPECT_EQ(tap->ownPID, ownPid);
    EXPECT_EQ(tap->returnLatch, latch);
    EXPECT_EQ(tap->state.triggers(), TriggerSet());
    EXPECT_FALSE(tap->state.context);
    EXPECT_EQ(epoch(), 0);
    EXPECT_FALSE(tap->nativeQuery.opening);
    EXPECT_EQ(tap->swallowableKeys(), SwallowableKeys());
    EXPECT_TRUE(tap->finish().isEmpty());
}

TEST_F(UnifiedInputTapTest, WithoutADestinationTypedKeysAreLeftToTheMonitor)
{
    EXPECT_EQ(type(QStringLiteral(":smi")), leftToTheMonitor);
    EXPECT_EQ(down(KeyCode::Return), leftToTheMonitor);
    EXPECT_FALSE(tap->state.view);
}

TEST_F(UnifiedInputTapTest, TheQueryIsOwnedWhileItIsOpenAndItsKeysStillReachTheDestination)
{
    tap->updateContext(destination());
    EXPECT_EQ(type(QStringLiteral("ab")), leftToTheMonitor); // no query: the inline road may want them
    EXPECT_EQ(type(QStringLiteral(":")), passedAndOwned);
    EXPECT_EQ(type(QStringLiteral("smi")), passedAndOwned);
    EXPECT_EQ(down(KeyCode::Space, QStringLiteral(" ")), passedAndOwned); // it closes the query it was typed into
    EXPECT_FALSE(tap->state.view);
    EXPECT_EQ(down(KeyCode::Space, QStringLiteral(" ")), leftToTheMonitor);
}

TEST_F(UnifiedInputTapTest, AReturnTheModelTookHasItsRepeatsAndKeyUpSwallowedOnce)
{
    showQuery();
    EXPECT_EQ(down(KeyCode::Return, {}, 0, 1.05), takenAndOwned);
    ASSERT_TRUE(tap->state.request);
    EXPECT_EQ(latch->load(), UnifiedInputTap::returnBit);
    const auto request = tap->state.request;
    for (int repeat = 0; repeat < 3; ++repeat)
        EXPECT_EQ(down(KeyCode::Return, {}, 0, 1.1), takenAndOwned);
    EXPECT_EQ(tap->state.request, request);
    EXPECT_EQ(up(KeyCode::Return), takenAndOwned);
    EXPECT_EQ(latch->load(), 0);
    EXPECT_TRUE(tap->state.held.isEmpty());
    EXPECT_EQ(up(KeyCode::Return), leftToTheMonitor); // a second key-up passes
    // The next Return reaches the model again (and waits for the pending request).
    EXPECT_EQ(down(KeyCode::Return, {}, 0, 1.2), takenAndOwned);
    EXPECT_EQ(tap->state.request, request);
}

TEST_F(UnifiedInputTapTest, ReleasingKeypadEnterClearsOnlyItsOwnLatchBit)
{
    showQuery();
    down(KeyCode::Return, {}, 0, 1.05);
    latch->setBit(UnifiedInputTap::keypadEnterBit); // taken as well (a delivery, a native capture)
    EXPECT_EQ(up(KeyCode::KeypadEnter), takenAndOwned);
    EXPECT_EQ(latch->load(), UnifiedInputTap::returnBit);
    EXPECT_EQ(down(KeyCode::Return), takenAndOwned);
}

TEST_F(UnifiedInputTapTest, TheLatchOutlivesTheTapSession)
{
    showQuery();
    down(KeyCode::Return, {}, 0, 1.05);
    tap->finish();
    UnifiedInputTap next(latch, ownPid);
    EXPECT_EQ(next.receive(EventType::KeyDown, event(EventType::KeyDown, KeyCode::Return), 2.0), takenAndOwned);
    EXPECT_EQ(next.receive(EventType::KeyUp, event(EventType::KeyUp, KeyCode::Return), 2.0), takenAndOwned);
    EXPECT_EQ(latch->load(), 0);
}

TEST_F(UnifiedInputTapTest, EscapeClosesAnOpenQueryAndIsTaken)
{
    showQuery();
    EXPECT_EQ(down(KeyCode::Escape), takenAndOwned);
    EXPECT_FALSE(tap->state.view);
    EXPECT_EQ(down(KeyCode::Escape), leftToTheMonitor);
}

TEST_F(UnifiedInputTapTest, NavigationAndChordsAdvanceThePhysicalEpoch)
{
    const struct {
        const char* name;
        int64_t code;
        EventFlags flags;
        bool advances;
    } cases[] = {
        {"Down among candidates", KeyCode::DownArrow, 0, false},
        {"Up among candidates", KeyCode::UpArrow, EventFlag::SecondaryFn, false},
        {"Down with Shift", KeyCode::DownArrow, EventFlag::Shift, true},
        {"Left", KeyCode::LeftArrow, 0, true},
        {"Home", KeyCode::Home, 0, true},
        {"Page Down", KeyCode::PageDown, 0, true},
        {"Forward Delete", KeyCode::ForwardDelete, 0, true},
        {"Tab", KeyCode::Tab, 0, true},
        {"a letter with Control", KeyCode::A, EventFlag::Control, true},
        {"a letter", KeyCode::A, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        showQuery();
        const QUuid queryEpoch = tap->state.view->epoch;
        const int64_t before = epoch();
        down(c.code, {}, c.flags);
        EXPECT_EQ(epoch(), before + (c.advances ? 1 : 0));
        if (!c.advances && c.code != KeyCode::A) {
            EXPECT_EQ(tap->state.view->epoch, queryEpoch);
        }
    }
    // Down without candidates is navigation.
    tap->updateContext(destination());
    type(QStringLiteral(":x"));
    const int64_t before = epoch();
    down(KeyCode::DownArrow);
    EXPECT_EQ(epoch(), before + 1);
    EXPECT_FALSE(tap->state.view);
}

TEST_F(UnifiedInputTapTest, ATrackedPasteQueryIsClearedByAnyMoveOfTheCaret)
{
    for (const int64_t code :
         {KeyCode::LeftArrow, KeyCode::Home, KeyCode::PageDown, KeyCode::ForwardDelete, KeyCode::Tab}) {
        SCOPED_TRACE(code);
        showQuery(destination(Transport::LineTrackedPaste));
        const int revision = tap->state.revision;
        EXPECT_FALSE(down(code).consume);
        EXPECT_FALSE(tap->state.view);
        EXPECT_GT(tap->state.revision, revision);
    }
}

TEST_F(UnifiedInputTapTest, AClickInTheOwnPanelChangesNothingAndOneElsewhereClearsTheQuery)
{
    showQuery();
    const auto view = tap->state.view;
    const int revision = tap->state.revision;
    EXPECT_EQ(click(ownPid), leftToTheMonitor);
    EXPECT_EQ(tap->state.view, view);
    EXPECT_EQ(tap->state.revision, revision);
    EXPECT_EQ(epoch(), 0);
    EXPECT_EQ(click(destinationPid), leftToTheMonitor);
    EXPECT_FALSE(tap->state.view);
    EXPECT_EQ(epoch(), 1);
}

TEST_F(UnifiedInputTapTest, AChordWithoutAQueryAdvancesTheEpochAndIsLeftToTheMonitor)
{
    tap->updateContext(destination());
    EXPECT_EQ(down(KeyCode::V, QStringLiteral("v"), EventFlag::Command), leftToTheMonitor);
    EXPECT_EQ(epoch(), 1);
    showQuery();
    EXPECT_EQ(tap->receive(EventType::FlagsChanged,
                           event(EventType::FlagsChanged, KeyCode::Command, {}, EventFlag::Command), 1.0),
              leftToTheMonitor);
    EXPECT_FALSE(tap->state.view);
}

TEST_F(UnifiedInputTapTest, TapDisabledNoticesReachTheGuardAndAreNeverSwallowed)
{
    for (const EventType type : {EventType::TapDisabledByTimeout, EventType::TapDisabledByUserInput}) {
        UnifiedInputTap fresh(latch, ownPid);
        fresh.updateContext(destination());
        fresh.state.view = ViewState{QUuid::createUuid(), 1, *fresh.state.context, QStringLiteral(":a"), 0, {}};
        EXPECT_EQ(fresh.receive(type, event(type, 0), 1.0), leftToTheMonitor);
        EXPECT_TRUE(fresh.interrupted);
        EXPECT_EQ(fresh.interruption->load(), 1);
        EXPECT_EQ(fresh.destinationRevoked->load(), 1);
        EXPECT_FALSE(fresh.state.view);
    }
}

TEST_F(UnifiedInputTapTest, OwnEventsPassUntouchedEvenWhileReturnIsLatched)
{
    showQuery();
    down(KeyCode::Return, {}, 0, 1.05);
    KeyEvent own = event(EventType::KeyDown, KeyCode::Return);
    own.sourceUserData = OwnEventMarker::synthesized;
    EXPECT_EQ(tap->receive(EventType::KeyDown, own, 1.1), leftToTheMonitor);
    own.type = EventType::KeyUp;
    EXPECT_EQ(tap->receive(EventType::KeyUp, own, 1.1), leftToTheMonitor);
    EXPECT_EQ(latch->load(), UnifiedInputTap::returnBit);
}

TEST_F(UnifiedInputTapTest, AKeyTheTapDoesNotHoldPassesAndResetsTheQueryInsteadOfBeingTaken)
{
    const struct {
        const char* name;
        int64_t code;
    } cases[] = {{"Return", KeyCode::Return},
                 {"keypad Enter", KeyCode::KeypadEnter},
                 {"Escape", KeyCode::Escape},
                 {"Down", KeyCode::DownArrow}};
    const SwallowableKeys nothing;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        showQuery();
        const int revision = tap->state.revision;
        EXPECT_EQ(down(c.code, {}, 0, 1.05, &nothing), passedAndOwned);
        EXPECT_FALSE(tap->state.view);
        EXPECT_FALSE(tap->state.request);
        EXPECT_TRUE(tap->state.held.isEmpty());
        EXPECT_EQ(latch->load(), 0);
        EXPECT_EQ(tap->state.revision, revision + 1);
    }
    // A key the model would not take is unaffected by the declaration.
    showQuery();
    EXPECT_EQ(down(KeyCode::L, QStringLiteral("l"), 0, 1.0, &nothing), passedAndOwned);
    EXPECT_EQ(tap->state.view->literal, QStringLiteral(":smil"));
}

TEST_F(UnifiedInputTapTest, DeclaresTheKeysTheQueryMayTakeNext)
{
    tap->updateContext(destination());
    EXPECT_EQ(tap->swallowableKeys(), SwallowableKeys());
    type(QStringLiteral(":sm"));
    EXPECT_EQ(tap->swallowableKeys(), SwallowableKeys::of({KeyCode::Return, KeyCode::KeypadEnter, KeyCode::Escape}));
    ViewState shown = *tap->state.view;
    shown.candidates = twoCandidates;
    tap->state.acknowledge(shown, 1.0);
    EXPECT_EQ(tap->swallowableKeys(),
              SwallowableKeys::of(
                  {KeyCode::Return, KeyCode::KeypadEnter, KeyCode::Escape, KeyCode::DownArrow, KeyCode::UpArrow}));
    // A Return that chose is held back with whatever modifiers come with its repeats.
    down(KeyCode::Return, {}, 0, 1.05);
    const SwallowableKeys held = tap->swallowableKeys();
    EXPECT_TRUE(held.contains(KeyCode::Return, EventFlag::Shift | EventFlag::Command));
    EXPECT_FALSE(held.contains(KeyCode::KeypadEnter, EventFlag::Shift));
    EXPECT_FALSE(held.allKeys);
    up(KeyCode::Return);
    tap->state.reset();
    EXPECT_EQ(tap->swallowableKeys(), SwallowableKeys());
}

// Delivery transactions

class UnifiedInputTapTransactionTest : public UnifiedInputTapTest {
public:
    // A request chosen from the shown query, admitted.
    UnifiedInputState::Request admit(const Context& c = destination())
    {
        showQuery(c);
        EXPECT_EQ(down(KeyCode::Return, {}, 0, 1.05), takenAndOwned);
        const auto request = *tap->state.request;
        EXPECT_TRUE(tap->begin(request, 1.1));
        up(KeyCode::Return);
        tap->mutations = poster;
        return request;
    }

    std::shared_ptr<UnifiedEventMutations> poster = std::make_shared<UnifiedEventMutations>(
        destinationPid, [] { return true; }, [] { return true; });
};

TEST_F(UnifiedInputTapTransactionTest, ATransactionBeginsOnlyForThePendingRequestBeforeItsDeadline)
{
    showQuery();
    down(KeyCode::Return, {}, 0, 1.05);
    const auto request = *tap->state.request;
    EXPECT_EQ(request.deadline, 1.05 + 0.35);
    UnifiedInputState::Request other = request;
    other.id = QUuid::createUuid();
    EXPECT_FALSE(tap->begin(other, 1.1));
    EXPECT_FALSE(tap->begin(request, request.deadline + 0.001)); // 1 ms late: nothing changes
    EXPECT_FALSE(tap->activeTransaction);
    tap->interruption->store(1);
    tap->destinationRevoked->store(1);
    tap->unknownMarker.arm();
    EXPECT_TRUE(tap->begin(request, 1.1));
    EXPECT_EQ(tap->activeTransaction, request.id);
    EXPECT_EQ(tap->transactionPID, destinationPid);
    EXPECT_EQ(tap->origin, request.view.context);
    EXPECT_EQ(tap->interruption->load(), 0);
    EXPECT_EQ(tap->destinationRevoked->load(), 0);
    EXPECT_FALSE(tap->unknownMarker.isPending());
    EXPECT_EQ(tap->state.request, request); // the model keeps it until the end
    EXPECT_FALSE(tap->begin(request, 1.1)); // one at a time
    EXPECT_TRUE(tap->swallowableKeys().allKeys);

    EXPECT_FALSE(tap->finishLegacy(QUuid::createUuid()));
    EXPECT_TRUE(tap->finishLegacy(request.id));
    EXPECT_FALSE(tap->activeTransaction);
    EXPECT_FALSE(tap->transactionPID);
    EXPECT_FALSE(tap->origin);
    EXPECT_FALSE(tap->state.view);
    EXPECT_FALSE(tap->state.request);
}

TEST_F(UnifiedInputTapTransactionTest, ARejectedProposalUndoesItsTransactionAndLeavesTheTextAlone)
{
    const auto request = admit();
    tap->unknownMarker.arm();
    tap->rejectBeforeTransport(request.id);
    EXPECT_TRUE(poster->isCancelled());
    EXPECT_FALSE(tap->activeTransaction);
    EXPECT_FALSE(tap->mutations);
    EXPECT_FALSE(tap->origin);
    EXPECT_FALSE(tap->unknownMarker.isPending());
    EXPECT_FALSE(tap->state.request);
}

TEST_F(UnifiedInputTapTransactionTest, DismissingByTheUserInterruptsAndStillLetsThePosterCleanUp)
{
    admit();
    tap->dismissByUser();
    EXPECT_TRUE(tap->interrupted);
    EXPECT_EQ(tap->interruption->load(), 1);
    EXPECT_EQ(tap->destinationRevoked->load(), 0);
    EXPECT_TRUE(poster->isCancelled());
    EXPECT_FALSE(tap->state.view);
    EXPECT_TRUE(tap->activeTransaction); // the coordinator ends it
}

TEST_F(UnifiedInputTapTransactionTest, ADestinationChangeDecidesWhetherTheSelectionIsLeftUnknown)
{
    const struct {
        const char* name;
        Transport transport;
        std::function<std::optional<Context>(const Context&)> next;
        bool sourceCleanupOnly;
        bool episode;
    } cases[] = {
        {"the same destination later", Transport::LiteralReceipt,
         [](const Context& c) {
             Context later = c;
             later.expires += 1;
             return later;
         },
         false, false},
        {"only the input source", Transport::LiteralReceipt,
         [](const Context& c) {
             Context other = c;
             other.source = QStringLiteral("com.apple.keylayout.ABC");
             return other;
         },
         true, false},
        {"no destination", Transport::LiteralReceipt, [](const Context&) { return std::optional<Context>(); }, false,
         true},
        {"an unknown focus in the same window", Transport::LiteralReceipt,
         [](const Context& c) {
             Context other = c;
             other.focus = QUuid::createUuid();
             other.focusKnown = false;
             return other;
         },
         false, true},
        {"a known focus elsewhere", Transport::LiteralReceipt,
         [](const Context& c) {
             Context other = c;
             other.focus = QUuid::createUuid();
             return other;
         },
         false, false},
        {"no destination for a tracked paste", Transport::LineTrackedPaste,
         [](const Context&) { return std::optional<Context>(); }, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tap = std::make_unique<UnifiedInputTap>(latch, ownPid);
        poster = std::make_shared<UnifiedEventMutations>(
            destinationPid, [] { return true; }, [] { return true; });
        const Context origin = destination(c.transport);
        admit(origin);
        const bool changes = !c.next(origin) || !c.next(origin)->matches(origin);
        tap->updateContext(c.next(origin));
        EXPECT_EQ(tap->interrupted, changes);
        EXPECT_EQ(tap->destinationRevoked->load(), changes ? 1 : 0);
        EXPECT_EQ(poster->isCancelled(), changes);
        EXPECT_EQ(tap->sourceCleanupOnly, c.sourceCleanupOnly);
        EXPECT_EQ(tap->unknownMarker.isPending(), c.episode);
    }
}

TEST_F(UnifiedInputTapTransactionTest, AnEpisodeOutlivesItsTransactionUntilAKnownFocusElsewhere)
{
    const auto request = admit();
    tap->updateContext(std::nullopt);
    ASSERT_TRUE(tap->unknownMarker.isPending());
    EXPECT_TRUE(tap->finishLegacy(request.id));
    EXPECT_EQ(tap->mutations, poster); // kept for the clean-up at the recipient
    EXPECT_TRUE(tap->origin);
    EXPECT_TRUE(tap->swallowableKeys().allKeys);
    Context elsewhere = destination();
    elsewhere.focusKnown = false;
    tap->updateContext(elsewhere);
    EXPECT_TRUE(tap->unknownMarker.isPending()); // an unknown focus proves nothing
    tap->updateContext(destination());
    EXPECT_FALSE(tap->unknownMarker.isPending());
    EXPECT_FALSE(tap->mutations);
    EXPECT_FALSE(tap->origin);
}

TEST_F(UnifiedInputTapTransactionTest, LosingTheTapDuringALiteralReceiptLeavesTheSelectionUnknown)
{
    admit();
    tap->tapDisabled();
    EXPECT_TRUE(tap->unknownMarker.isPending());
    EXPECT_TRUE(poster->isCancelled());
    EXPECT_EQ(tap->destinationRevoked->load(), 1);
    EXPECT_TRUE(tap->activeTransaction); // until the coordinator ends it

    tap = std::make_unique<UnifiedInputTap>(latch, ownPid);
    poster = std::make_shared<UnifiedEventMutations>(
        destinationPid, [] { return true; }, [] { return true; });
    admit(destination(Transport::LineTrackedPaste));
    tap->tapDisabled();
    EXPECT_FALSE(tap->unknownMarker.isPending());
}

TEST_F(UnifiedInputTapTransactionTest, TheEndOfTheTapSessionEndsTheTransactionAndGivesNothingBack)
{
    admit();
    EXPECT_TRUE(tap->finish().isEmpty());
    EXPECT_FALSE(tap->activeTransaction);
    EXPECT_FALSE(tap->mutations);
    EXPECT_FALSE(tap->state.view);
}

} // namespace
} // namespace pictokey::testing
