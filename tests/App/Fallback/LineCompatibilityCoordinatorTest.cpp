// The fallback path's coordinator over the keyboard monitor's tap thread on
// the simulated desktop: its poll, its timer, and how it settles what the tap
// reports back.
#include "App/Fallback/LineCompatibilityCoordinator.h"
#include "App/Fallback/UnifiedEventMutations.h"
#include "App/Fallback/UnifiedInputTap.h"
#include "App/Inline/KeyboardMonitorTestSupport.h"
#include "Data/AppPreferences.h"
#include "Foundation/KeyValueStore.h"

namespace pictokey::testing {
namespace {

using ViewState = UnifiedInputState::ViewState;
using Request = UnifiedInputState::Request;

class LineCompatibilityCoordinatorTest : public KeyboardMonitorTest {
protected:
    void SetUp() override
    {
        KeyboardMonitorTest::SetUp();
        ASSERT_TRUE(startRunning());
        coordinator = std::make_unique<LineCompatibilityCoordinator>(
            *monitor, LineCompatibilityCoordinator::Environment{&world.queue, &preferences});
    }
    void TearDown() override
    {
        coordinator.reset(); // before the monitor it polls
        KeyboardMonitorTest::TearDown();
    }

    // Starts the coordinator and counts every report of the tap that reaches it.
    void start()
    {
        coordinator->start();
        auto handler = monitor->onUnifiedState;
        monitor->onUnifiedState = [this, handler](const std::optional<ViewState>& view,
                                                  const std::optional<Request>& request) {
            ++reports;
            handler(view, request);
        };
    }
    // Runs the work on the tap thread and waits for it (bounded).
    bool onTap(const std::function<void(UnifiedInputTap&)>& work)
    {
        auto done = std::make_shared<Semaphore>(0);
        monitor->performOwnedLINE([work, done](UnifiedInputTap& tap) {
            work(tap);
            done->signal();
        });
        return done->waitFor(5.0);
    }
    // What the tap thread posted so far has reached the coordinator.
    void deliverReports()
    {
        EXPECT_TRUE(onTap([](UnifiedInputTap&) {}));
        world.queue.runUntilIdle();
    }
    ViewState view() const
    {
        UnifiedInputState::Context c;
        c.pid = editor.app->pid();
        c.window = QUuid::createUuid();
        c.focus = QUuid::createUuid();
        return ViewState{
            QUuid::createUuid(),
            4,
            c,
            QStringLiteral(":smi"),
            0,
            {LineOwnedComposition::Candidate{QStringLiteral("grin"), QStringLiteral("😀"), QStringLiteral("grin")}}};
    }
    KeyEvent typed(const QString& text) const
    {
        KeyEvent event;
        event.keyCode = KeyCode::A;
        event.text = text;
        event.targetPid = editor.app->pid();
        return event;
    }

    MemoryKeyValueStore defaults;
    AppPreferences preferences{defaults};
    std::unique_ptr<LineCompatibilityCoordinator> coordinator;
    int reports = 0;
};

TEST_F(LineCompatibilityCoordinatorTest, EveryPollHandsTheTapNoDestinationAndTheTriggersAndDeliversItsView)
{
    ASSERT_EQ(preferences.setTriggerSymbol(QStringLiteral(";")), std::nullopt);
    start(); // polls once
    deliverReports();
    EXPECT_EQ(coordinator->view(), std::nullopt);
    EXPECT_EQ(coordinator->lastContext(), std::nullopt);

    const ViewState shown = view();
    std::optional<UnifiedInputState::Context> handed;
    TriggerSet installed;
    ASSERT_TRUE(onTap([&](UnifiedInputTap& tap) {
        tap.state.view = shown;
        handed = tap.state.context;
        installed = tap.state.triggers();
    }));
    EXPECT_EQ(handed, std::nullopt) << "no destination is verified";
    EXPECT_EQ(installed, preferences.triggers());
    EXPECT_EQ(installed.half, QStringLiteral(";"));

    const int before = reports;
    for (int i = 0; i < 3; ++i) {
        coordinator->poll();
        deliverReports();
        EXPECT_EQ(reports, before + i + 1) << "unchanged polls deliver too";
        EXPECT_EQ(coordinator->view(), shown);
        EXPECT_EQ(coordinator->request(), std::nullopt);
    }
    EXPECT_FALSE(coordinator->permits(editor.app->pid(), AXElement())) << "until the owner sets the test";
}

TEST_F(LineCompatibilityCoordinatorTest, TheTimerPollsEvery30MillisecondsUntilStopped)
{
    start();
    deliverReports();
    ASSERT_TRUE(coordinator->isRunning());
    const int before = reports;
    world.queue.advance(0.1); // three ticks
    EXPECT_TRUE(settle([&] { return reports == before + 3; }));

    const ViewState shown = view();
    ASSERT_TRUE(onTap([&](UnifiedInputTap& tap) { tap.state.view = shown; }));
    coordinator->stop();
    EXPECT_FALSE(coordinator->isRunning());
    EXPECT_EQ(coordinator->view(), std::nullopt);
    world.queue.advance(0.3);
    deliverReports();
    EXPECT_EQ(reports, before + 4) << "only the stop's own poll, which withdraws the destination";
    EXPECT_EQ(coordinator->view(), shown) << "the tap still reports its view to that poll";
}

TEST_F(LineCompatibilityCoordinatorTest, ARequestItCannotDeliverIsRejectedOnTheTap)
{
    start();
    deliverReports();
    const ViewState shown = view();
    const Request request{QUuid::createUuid(), shown, QStringLiteral("😀"), world.clock.uptime() + 0.35, std::nullopt};
    ASSERT_TRUE(onTap([&](UnifiedInputTap& tap) {
        tap.state.view = shown;
        tap.state.request = request;
    }));
    coordinator->poll();
    deliverReports();
    EXPECT_EQ(coordinator->request(), request);
    std::optional<Request> pending = request;
    ASSERT_TRUE(onTap([&](UnifiedInputTap& tap) { pending = tap.state.request; }));
    EXPECT_EQ(pending, std::nullopt);
    coordinator->poll();
    deliverReports();
    EXPECT_EQ(coordinator->request(), std::nullopt);
}

TEST_F(LineCompatibilityCoordinatorTest, UnreplayedEventsBecomeRecoveryTextThatItsDiscardClears)
{
    start();
    deliverReports();
    ASSERT_TRUE(onTap([&](UnifiedInputTap& tap) { tap.state.view = view(); }));
    coordinator->poll();
    deliverReports();
    ASSERT_TRUE(coordinator->view().has_value());

    UnifiedEventMutations poster(
        editor.app->pid(), [] { return true; }, [] { return true; });
    coordinator->keepUnreplayedEvents(poster);
    poster.onUnreplayedEvent(typed(QStringLiteral("x")));
    EXPECT_EQ(monitor->unifiedRecovery(), QStringLiteral("x"));
    EXPECT_EQ(monitor->unifiedRecoveryBarrier->load(), 1);
    world.queue.runUntilIdle();
    EXPECT_EQ(monitor->unifiedRecovery(), QString()) << "the interrupted query was discarded";
    EXPECT_EQ(monitor->unifiedRecoveryBarrier->load(), 0);
    EXPECT_EQ(coordinator->view(), std::nullopt);

    // A coordinator that is gone settles nothing.
    coordinator.reset();
    monitor->retainUnifiedEvents({typed(QStringLiteral("y"))});
    world.queue.runUntilIdle();
    EXPECT_EQ(monitor->unifiedRecovery(), QStringLiteral("y"));
}

TEST_F(LineCompatibilityCoordinatorTest, ANativeQueryTheTapOpensIsAbandoned)
{
    start();
    const QUuid id = QUuid::createUuid();
    const LineNativeQueryCapture::Opening opening{id, view().context, world.clock.uptime()};
    ASSERT_TRUE(onTap([&](UnifiedInputTap& tap) {
        tap.nativeQuery.opening = opening;
        tap.nativeQuery.events = {typed(QStringLiteral(":"))};
    }));
    monitor->onNativeQueryStart(opening); // as the tap reports it
    bool open = true;
    ASSERT_TRUE(settle([&] {
        EXPECT_TRUE(onTap([&](UnifiedInputTap& tap) { open = tap.nativeQuery.isOpen(id); }));
        return !open;
    }));
}

} // namespace
} // namespace pictokey::testing
