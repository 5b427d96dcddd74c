// The delivery guard on the simulated desktop with a real poster: every event
// typed during a delivery is passed, swallowed, replayed after it or turned
// into a cancellation, and an interrupted literal receipt leaves an episode
// in which the next keys go through a clean-up at the recipient first.
#include "App/Fallback/UnifiedEventMutations.h"
#include "App/Fallback/UnifiedInputTap.h"
#include "App/OwnEventMarkers.h"
#include "Foundation/Semaphore.h"
#include "Platform/Sim/SimTestFixture.h"

#include <atomic>

namespace pictokey::testing {
namespace {

using Context = UnifiedInputState::Context;
using ViewState = UnifiedInputState::ViewState;
using Transport = UnifiedInputState::Transport;
using Candidate = LineOwnedComposition::Candidate;
using Decision = UnifiedInputTap::Decision;

constexpr Decision takenAndOwned{true, true};
constexpr Decision passedAndOwned{false, true};

class UnifiedInputTapGuardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        other = world.sim.launchApplication({0, QStringLiteral("org.example.Other"), QStringLiteral("Other"), {}, {}})
                    .pid();
        editor = world.sim.openTextEditor(QStringLiteral("hi :smi"), QStringLiteral("org.example.Notes"));
        pid = editor.app->pid();
        world.sim.keyboard().clearDeliveries();
    }

    Context destination(Transport transport) const
    {
        Context c;
        c.pid = pid;
        c.window = window;
        c.source = QStringLiteral("com.apple.keylayout.US");
        c.focus = focus;
        c.expires = 100;
        c.focusKnown = true;
        c.transport = transport;
        return c;
    }
    KeyEvent key(EventType type, int64_t code, const QString& text = {}, int32_t target = 0) const
    {
        KeyEvent e;
        e.type = type;
        e.keyCode = code;
        e.text = text;
        e.targetPid = target ? target : pid;
        return e;
    }
    Decision receive(const KeyEvent& e) { return tap.receive(e.type, e, 1.2); }

    // A delivery admitted for a request chosen from a shown query, with its poster.
    std::shared_ptr<UnifiedEventMutations> admit(Transport transport)
    {
        tap.updateContext(destination(transport));
        tap.state.view = ViewState{QUuid::createUuid(), 1, destination(transport), QStringLiteral(":smi"), 0, {}};
        ViewState shown = *tap.state.view;
        shown.candidates = {Candidate{QStringLiteral("grin"), QStringLiteral("😀"), QStringLiteral("grin")}};
        tap.state.acknowledge(shown, 1.0);
        EXPECT_TRUE(tap.state.chooseDisplayedCandidate(0, shown, 1.05));
        EXPECT_TRUE(tap.begin(*tap.state.request, 1.1));
        UnifiedEventMutations::Environment environment;
        environment.poster = world.platform->facilities().eventPoster;
        environment.mainQueue = &world.queue;
        auto poster = std::make_shared<UnifiedEventMutations>(
            pid, [this] { return destinationValid.load(); }, [this] { return destinationValid.load(); },
            [this] { return cleanupValid.load(); }, environment);
        poster->onUnreplayedEvent = [this](const KeyEvent&) { ++unreplayed; };
        tap.mutations = poster;
        return poster;
    }
    // The poster's queue has run, and what it posted has reached the desktop.
    void settle(UnifiedEventMutations& poster)
    {
        ASSERT_TRUE(poster.waitUntilQueuedWorkRan(5.0));
        world.queue.advance(0.01);
    }
    // Holds the poster's queue (its next item waits) until the returned semaphore is signalled.
    static std::shared_ptr<Semaphore> holdQueue(UnifiedEventMutations& poster)
    {
        auto release = std::make_shared<Semaphore>(0);
        auto entered = std::make_shared<Semaphore>(0);
        poster.replayNativeTail({KeyEvent{}},
                                [release, entered] {
                                    entered->signal();
                                    return !release->waitFor(10.0);
                                },
                                {});
        EXPECT_TRUE(entered->waitFor(5.0));
        return release;
    }
    // The posted key downs that reached the desktop, by key code.
    QList<int64_t> posted() const
    {
        QList<int64_t> codes;
        for (const SimDelivery& delivery : world.sim.keyboard().deliveries()) {
            if (delivery.origin != SimDelivery::Origin::User && delivery.event.type == EventType::KeyDown)
                codes.append(delivery.event.keyCode);
        }
        return codes;
    }

    SimWorld world;
    SimDesktop::Editor editor;
    int32_t pid = 0;
    int32_t other = 0;
    QUuid window = QUuid::createUuid();
    QUuid focus = QUuid::createUuid();
    std::atomic<bool> destinationValid{true};
    std::atomic<bool> cleanupValid{true};
    std::atomic<int> unreplayed{0};
    UnifiedInputTap tap{std::make_shared<LineOwnedLifecycleGate>(), SimDesktop::ownPid};
};

TEST_F(UnifiedInputTapGuardTest, ATrackedPasteIsCancelledByALetterThatIsReplayedAfterIt)
{
    auto poster = admit(Transport::LineTrackedPaste);
    EXPECT_EQ(receive(key(EventType::KeyDown, KeyCode::A, QStringLiteral("a"))), takenAndOwned);
    EXPECT_TRUE(poster->isCancelled());
    EXPECT_TRUE(tap.interrupted);
    EXPECT_EQ(tap.interruption->load(), 1);
    EXPECT_FALSE(tap.state.view);
    EXPECT_EQ(receive(key(EventType::KeyUp, KeyCode::A)), takenAndOwned);
    settle(*poster);
    EXPECT_EQ(posted(), QList<int64_t>{KeyCode::A});
    EXPECT_EQ(editor.field->text(), QStringLiteral("hi :smia"));
    // Once that clean-up ran with nothing queued, keys go straight to the destination.
    EXPECT_EQ(receive(key(EventType::KeyDown, KeyCode::B, QStringLiteral("b"))), passedAndOwned);
}

TEST_F(UnifiedInputTapGuardTest, ReturnIsHeldBackDuringALiteralReceiptAndReplayedAfterATrackedPaste)
{
    auto literal = admit(Transport::LiteralReceipt);
    EXPECT_EQ(receive(key(EventType::KeyDown, KeyCode::Return)), takenAndOwned);
    EXPECT_EQ(tap.returnLatch->load(), UnifiedInputTap::returnBit);
    EXPECT_FALSE(literal->isCancelled());
    EXPECT_EQ(receive(key(EventType::KeyUp, KeyCode::Return)), takenAndOwned);
    EXPECT_EQ(tap.returnLatch->load(), 0);
    EXPECT_TRUE(tap.finishLegacy(*tap.activeTransaction));

    auto tracked = admit(Transport::LineTrackedPaste);
    EXPECT_EQ(receive(key(EventType::KeyDown, KeyCode::Return)), takenAndOwned);
    EXPECT_TRUE(tracked->isCancelled());
    settle(*tracked);
    EXPECT_EQ(posted(), QList<int64_t>{KeyCode::Return});
}

TEST_F(UnifiedInputTapGuardTest, ALetterDuringALiteralReceiptCancelsItAndIsReplayedAfterTheCleanUp)
{
    auto poster = admit(Transport::LiteralReceipt);
    ASSERT_TRUE(poster->key(KeyCode::LeftArrow, EventFlag::Shift)); // the delivery selects the token
    settle(*poster);
    world.sim.keyboard().clearDeliveries();
    EXPECT_EQ(receive(key(EventType::KeyDown, KeyCode::X, QStringLiteral("x"))), takenAndOwned);
    EXPECT_TRUE(poster->isCancelled());
    settle(*poster);
    // One Right Arrow collapses the selection the delivery left, then the letter lands after it.
    EXPECT_EQ(posted(), (QList<int64_t>{KeyCode::RightArrow, KeyCode::X}));
    EXPECT_EQ(editor.field->text(), QStringLiteral("hi :smix"));
}

TEST_F(UnifiedInputTapGuardTest, AClickInAnotherApplicationRevokesTheDestinationAndCancels)
{
    auto poster = admit(Transport::LiteralReceipt);
    const KeyEvent click = key(EventType::LeftMouseDown, 0, {}, other);
    EXPECT_EQ(receive(click), passedAndOwned);
    EXPECT_EQ(tap.destinationRevoked->load(), 1);
    EXPECT_TRUE(poster->isCancelled());
    EXPECT_FALSE(tap.state.view);
    // A key into the destination is no longer replayed into what may be another field.
    EXPECT_EQ(receive(key(EventType::KeyDown, KeyCode::A, QStringLiteral("a"))), passedAndOwned);
    settle(*poster);
    EXPECT_TRUE(posted().isEmpty());
}

TEST_F(UnifiedInputTapGuardTest, AfterAnInputSourceChangeKeysAreReplayedUnderTheCleanUpValidity)
{
    auto poster = admit(Transport::LiteralReceipt);
    const auto release = holdQueue(*poster); // the clean-up after the change has not run yet
    Context switched = destination(Transport::LiteralReceipt);
    switched.source = QStringLiteral("com.apple.keylayout.ABC");
    tap.updateContext(switched);
    EXPECT_TRUE(tap.sourceCleanupOnly);
    EXPECT_FALSE(tap.unknownMarker.isPending());
    destinationValid = false; // the identity moved; the field is the same
    EXPECT_EQ(receive(key(EventType::KeyDown, KeyCode::B, QStringLiteral("b"))), takenAndOwned);
    release->signal();
    settle(*poster);
    EXPECT_EQ(posted(), QList<int64_t>{KeyCode::B});
    EXPECT_EQ(unreplayed, 0);
    // The clean-up is over and nothing is queued: the next key goes straight to the field.
    EXPECT_EQ(receive(key(EventType::KeyDown, KeyCode::C, QStringLiteral("c"))), passedAndOwned);
}

TEST_F(UnifiedInputTapGuardTest, ATapLostDuringALiteralReceiptMakesTheNextReturnACleanUpAtTheRecipient)
{
    auto poster = admit(Transport::LiteralReceipt);
    ASSERT_TRUE(poster->key(KeyCode::LeftArrow, EventFlag::Shift));
    settle(*poster);
    world.sim.keyboard().clearDeliveries();
    tap.tapDisabled();
    ASSERT_TRUE(tap.unknownMarker.isPending());
    EXPECT_TRUE(tap.finishLegacy(*tap.activeTransaction));
    EXPECT_TRUE(tap.swallowableKeys().allKeys);

    EXPECT_EQ(receive(key(EventType::KeyDown, KeyCode::Return)), takenAndOwned);
    EXPECT_EQ(receive(key(EventType::KeyUp, KeyCode::Return)), takenAndOwned);
    settle(*poster);
    EXPECT_EQ(posted(), QList<int64_t>{KeyCode::RightArrow}); // the Return itself never reaches the field
    EXPECT_FALSE(tap.unknownMarker.isPending());
    EXPECT_EQ(editor.field->selection(), (TextRange{7, 0}));
}

TEST_F(UnifiedInputTapGuardTest, InAnEpisodeTheNextLetterIsReplayedAfterTheCleanUp)
{
    auto poster = admit(Transport::LiteralReceipt);
    ASSERT_TRUE(poster->key(KeyCode::LeftArrow, EventFlag::Shift));
    settle(*poster);
    world.sim.keyboard().clearDeliveries();
    tap.updateContext(std::nullopt);
    EXPECT_TRUE(tap.finishLegacy(*tap.activeTransaction));
    tap.updateContext(destination(Transport::LiteralReceipt));
    EXPECT_EQ(receive(key(EventType::KeyDown, KeyCode::Z, QStringLiteral("z"))), takenAndOwned);
    settle(*poster);
    EXPECT_EQ(posted(), (QList<int64_t>{KeyCode::RightArrow, KeyCode::Z}));
    EXPECT_EQ(editor.field->text(), QStringLiteral("hi :smiz"));
    EXPECT_FALSE(tap.unknownMarker.isPending());
    // A key into another process is none of the episode's business.
    EXPECT_EQ(tap.receive(EventType::KeyDown, key(EventType::KeyDown, KeyCode::Q, QStringLiteral("q"), other), 1.2),
              (Decision{false, false}));
}

TEST_F(UnifiedInputTapGuardTest, AKeyTheTapDidNotHoldStopsTheDeliveryAndIsNotReplayed)
{
    auto poster = admit(Transport::LiteralReceipt);
    const SwallowableKeys nothing;
    const KeyEvent a = key(EventType::KeyDown, KeyCode::A, QStringLiteral("a"));
    EXPECT_EQ(tap.receive(a.type, a, 1.2, &nothing), passedAndOwned);
    EXPECT_TRUE(poster->isCancelled());
    EXPECT_EQ(tap.interruption->load(), 1);
    settle(*poster);
    EXPECT_TRUE(posted().isEmpty());
}

} // namespace
} // namespace pictokey::testing
