// The keyboard monitor's tap thread on the simulated desktop: starting,
// refusing, failing, recovering and retiring.
#include "KeyboardMonitorTestSupport.h"

namespace pictokey::testing {
namespace {

using Reason = KeyboardMonitor::FailureReason;

TEST_F(KeyboardMonitorTest, StartsAnInteractiveTapOnItsOwnThreadAndRecordsIt)
{
    makeMonitor();
    ASSERT_TRUE(monitor->start(false));
    world.queue.runUntilIdle();
    const auto s = monitor->status();
    EXPECT_TRUE(s.enabled);
    EXPECT_TRUE(s.active);
    EXPECT_FALSE(s.listenOnly);
    EXPECT_EQ(s.generation, 1);
    EXPECT_EQ(s.activeSince, world.clock.uptime());
    EXPECT_EQ(monitor->ownedLifecycle->load(), 1);
    EXPECT_TRUE(monitor->isActive());
    EXPECT_FALSE(monitor->requiresInputMonitoring());
    EXPECT_TRUE(settle([&] { return stateChanges == 1; })); // posted by the tap thread once it runs
    EXPECT_EQ(world.sim.keyboard().liveTapIDs().size(), 1);
    EXPECT_EQ(recordedEvents(), (QStringList{"start-attempt", "tap-started"}));
    const auto entries = diagnostics->entries();
    EXPECT_EQ(entries.last().mode, "interactive");
    EXPECT_TRUE(entries.last().active);
    EXPECT_EQ(entries.last().pid, SimDesktop::ownPid);
}

TEST_F(KeyboardMonitorTest, ASecondStartWhileRunningAnswersTrueWithoutANewWorker)
{
    ASSERT_TRUE(startRunning());
    EXPECT_TRUE(monitor->start(false));
    EXPECT_EQ(monitor->status().generation, 1);
    EXPECT_EQ(taps.shared->created.load(), 1);
    EXPECT_EQ(recordedEvents().count("start-attempt"), 1);
}

TEST_F(KeyboardMonitorTest, AStartWhileTheEarlierWorkerTearsDownIsRefused)
{
    ASSERT_TRUE(startRunning());
    taps.shared->invalidateGate = std::make_shared<Semaphore>(0);
    {
        std::lock_guard lock(monitor->lock());
        monitor->retireWhileLocked("sleep");
    }
    EXPECT_FALSE(monitor->start(false));
    EXPECT_TRUE(monitor->status().hasWorker);
    taps.shared->invalidateGate->signal();
    ASSERT_TRUE(waitForTeardown());
    EXPECT_TRUE(monitor->start(false));
    EXPECT_EQ(monitor->status().generation, 3);
}

TEST_F(KeyboardMonitorTest, NoTapMeansCreateFailedOneFailureAndTwoStateChanges)
{
    world.sim.keyboard().setTapCreationFails(true);
    makeMonitor();
    EXPECT_FALSE(monitor->start(false));
    ASSERT_TRUE(waitForTeardown());
    drain();
    const auto s = monitor->status();
    EXPECT_TRUE(s.failed);
    EXPECT_EQ(s.failureReason, Reason::CreateFailed);
    EXPECT_EQ(s.recovery.consecutiveFailures, 1);
    EXPECT_EQ(s.recovery.nextAttemptAt, world.clock.uptime() + 5);
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(stateChanges, 2); // after the failure, and after the worker's teardown
    EXPECT_EQ(recordedEvents(), (QStringList{"start-attempt", "failure-createFailed", "worker-retired"}));
    ASSERT_EQ(deliveries.size(), 1);
    EXPECT_EQ(deliveries[0], LineOwnedComposition::Delivery::live(std::nullopt, 1));
    // The back-off holds the next attempt.
    EXPECT_FALSE(monitor->mayStartAutomatically());
    EXPECT_FALSE(monitor->start(false));
}

TEST_F(KeyboardMonitorTest, AWorkerThatNeverSignalsTimesOutTheStart)
{
    taps.shared->createGate = std::make_shared<Semaphore>(0);
    makeMonitor(0.2);
    EXPECT_FALSE(monitor->start(false));
    EXPECT_EQ(monitor->status().failureReason, Reason::StartupTimedOut);
    taps.shared->createGate->signal();
    ASSERT_TRUE(waitForTeardown());
    drain();
    EXPECT_EQ(failures, 1);
    EXPECT_FALSE(monitor->isActive());
    EXPECT_EQ(recordedEvents(), (QStringList{"start-attempt", "failure-startupTimedOut", "worker-retired"}));
    EXPECT_TRUE(world.sim.keyboard().liveTapIDs().isEmpty());
}

TEST_F(KeyboardMonitorTest, AFilteredTapNeedsInputMonitoringAndStartsNoBackOff)
{
    world.sim.keyboard().setListenEventAccess(false);
    world.sim.accessibility().setTrusted(false);
    makeMonitor();
    EXPECT_FALSE(monitor->start(false));
    ASSERT_TRUE(waitForTeardown());
    drain();
    const auto s = monitor->status();
    EXPECT_TRUE(s.needsListenForKeyboardEvents);
    EXPECT_FALSE(s.failed);
    EXPECT_EQ(s.recovery, KeyboardMonitor::RecoveryBudget());
    EXPECT_EQ(failures, 0);
    EXPECT_TRUE(monitor->requiresInputMonitoring());
    EXPECT_EQ(recordedEvents(), (QStringList{"start-attempt", "keyboard-events-filtered", "worker-retired"}));
    // Every later start needs the Input Monitoring reading.
    EXPECT_FALSE(monitor->start(false));
    EXPECT_EQ(monitor->status().generation, 1);
    world.sim.keyboard().setListenEventAccess(true);
    EXPECT_TRUE(monitor->maintain(false, true, false));
    EXPECT_EQ(monitor->status().generation, 2);
}

TEST_F(KeyboardMonitorTest, AnUnknownKeyDeliveryAnswerIsACreateFailure)
{
    world.sim.keyboard().setTapListReadable(false);
    makeMonitor();
    EXPECT_FALSE(monitor->start(false));
    ASSERT_TRUE(waitForTeardown());
    EXPECT_EQ(monitor->status().failureReason, Reason::CreateFailed);
    EXPECT_TRUE(world.sim.keyboard().liveTapIDs().isEmpty());
}

TEST_F(KeyboardMonitorTest, RetiringRecordsTheReasonAndNoWorkerExitedFailure)
{
    ASSERT_TRUE(startRunning());
    const int changesBefore = stateChanges;
    {
        std::lock_guard lock(monitor->lock());
        monitor->setDesiredWhileLocked(false);
        monitor->retireWhileLocked("stopped");
    }
    EXPECT_FALSE(monitor->isActive());
    EXPECT_EQ(monitor->ownedLifecycle->load(), 0);
    ASSERT_TRUE(waitForTeardown());
    drain();
    const auto s = monitor->status();
    EXPECT_FALSE(s.failed);
    EXPECT_FALSE(s.failureReason.has_value());
    EXPECT_EQ(s.generation, 2);
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(stateChanges, changesBefore + 1);
    EXPECT_EQ(recordedEvents(), (QStringList{"start-attempt", "tap-started", "stopped", "worker-retired"}));
    EXPECT_TRUE(world.sim.keyboard().liveTapIDs().isEmpty());
    // Not desired: the health check starts nothing.
    EXPECT_FALSE(monitor->maintain(false, true, true));
}

TEST_F(KeyboardMonitorTest, ASuspendedMonitorStaysDownUntilTheReasonIsRemoved)
{
    ASSERT_TRUE(startRunning());
    {
        std::lock_guard lock(monitor->lock());
        EXPECT_TRUE(monitor->insertSuspensionReasonWhileLocked("sleep"));
        monitor->retireWhileLocked("sleep");
    }
    ASSERT_TRUE(waitForTeardown());
    EXPECT_FALSE(monitor->start(false));
    EXPECT_FALSE(monitor->maintain(false, true, true));
    {
        std::lock_guard lock(monitor->lock());
        EXPECT_TRUE(monitor->removeSuspensionReasonWhileLocked("sleep"));
        monitor->recordWhileLocked("sleep-resumed");
    }
    EXPECT_TRUE(monitor->maintain(false, true, true));
    const auto names = recordedEvents();
    EXPECT_TRUE(names.contains("sleep"));
    EXPECT_TRUE(names.contains("sleep-resumed"));
}

TEST_F(KeyboardMonitorTest, ADisabledTapFailsAtTheHealthCheckAndRestartsAfterTheBackOff)
{
    ASSERT_TRUE(startRunning());
    EXPECT_TRUE(monitor->maintain(false, true, true));
    taps.setTapEnabled(false);
    EXPECT_FALSE(monitor->maintain(false, true, true));
    EXPECT_EQ(monitor->status().failureReason, Reason::Disabled);
    ASSERT_TRUE(waitForTeardown());
    drain();
    EXPECT_EQ(failures, 1);

    world.clock.advance(4.9);
    EXPECT_FALSE(monitor->maintain(false, true, true));
    EXPECT_EQ(monitor->status().generation, 1);
    world.clock.advance(0.1);
    EXPECT_TRUE(monitor->maintain(false, true, true));
    const auto s = monitor->status();
    EXPECT_EQ(s.generation, 2);
    EXPECT_FALSE(s.failed);
    EXPECT_EQ(s.recovery.consecutiveFailures, 1); // kept until a healthy run of 120 s
}

TEST_F(KeyboardMonitorTest, AnInvalidatedPortIsItsOwnFailure)
{
    ASSERT_TRUE(startRunning());
    taps.stopTap();
    EXPECT_FALSE(monitor->maintain(false, true, true));
    EXPECT_EQ(monitor->status().failureReason, Reason::Invalidated);
}

TEST_F(KeyboardMonitorTest, ATimeoutAfterADisabledFailureReclassifiesItOnce)
{
    ASSERT_TRUE(startRunning());
    taps.setTapEnabled(false);
    monitor->maintain(false, true, true);
    ASSERT_EQ(monitor->status().failureReason, Reason::Disabled);
    world.clock.advance(1);
    KeyEvent notice;
    notice.type = EventType::TapDisabledByTimeout;
    EXPECT_FALSE(monitor->receive(notice.type, notice, world.clock.uptime(), 1, nullptr, nullptr));
    ASSERT_TRUE(settle([&] { return monitor->status().failureReason == Reason::Timeout; }));
    auto s = monitor->status();
    EXPECT_EQ(s.recovery.unsafeFailures, (QList<double>{world.clock.uptime() - 1}));
    EXPECT_EQ(s.recovery.consecutiveFailures, 1);
    // A second keyboard-risking reason changes nothing more.
    monitor->disableAfterFailure(1, Reason::UserInput);
    s = monitor->status();
    EXPECT_EQ(s.failureReason, Reason::Timeout);
    EXPECT_EQ(s.recovery.unsafeFailures.size(), 1);
    ASSERT_TRUE(waitForTeardown());
    drain();
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(recordedEvents().count("failure-reclassified-timeout"), 1);
    EXPECT_EQ(recordedEvents().count("failure-disabled"), 1);
}

TEST_F(KeyboardMonitorTest, AFailureOfAnotherGenerationIsIgnored)
{
    ASSERT_TRUE(startRunning());
    monitor->disableAfterFailure(7, Reason::Timeout);
    EXPECT_FALSE(monitor->status().failed);
    EXPECT_TRUE(monitor->isActive());
}

TEST_F(KeyboardMonitorTest, TheSystemDisablingTheTapIsAFailureOfThatGeneration)
{
    ASSERT_TRUE(startRunning());
    const auto ids = world.sim.keyboard().liveTapIDs();
    ASSERT_EQ(ids.size(), 1);
    ASSERT_TRUE(world.sim.keyboard().disableTap(ids[0], EventType::TapDisabledByUserInput));
    ASSERT_TRUE(settle([&] { return monitor->status().failed; }));
    EXPECT_EQ(monitor->status().failureReason, Reason::UserInput);
    EXPECT_EQ(monitor->status().recovery.unsafeFailures.size(), 1);
    ASSERT_TRUE(waitForTeardown());
    drain();
    EXPECT_EQ(failures, 1);
}

TEST_F(KeyboardMonitorTest, SecureInputPausesStartsAndRecordsItsOwnHealthEntry)
{
    makeMonitor();
    EXPECT_FALSE(monitor->maintain(true, true, true));
    EXPECT_EQ(monitor->status().generation, 0);
    EXPECT_FALSE(monitor->start(false));
    EXPECT_EQ(recordedEvents(), (QStringList{"secure-input-paused-recovery"}));
    EXPECT_TRUE(monitor->maintain(false, true, true));
    EXPECT_EQ(recordedEvents().last(), "tap-started");
}

TEST_F(KeyboardMonitorTest, HealthEntriesComeOnChangesAndEveryMinute)
{
    ASSERT_TRUE(startRunning());
    monitor->maintain(false, true, true); // the first readings: a change
    monitor->maintain(false, true, true);
    world.clock.advance(59);
    monitor->maintain(false, true, true);
    EXPECT_EQ(recordedEvents().count("health-check"), 1);
    world.clock.advance(1);
    monitor->maintain(false, true, true);
    monitor->maintain(false, true, false); // control access changed
    EXPECT_EQ(recordedEvents().count("health-check"), 3);
    const auto last = diagnostics->entries().last();
    EXPECT_EQ(last.listenPreflight, true);
    EXPECT_EQ(last.controlPreflight, false);
}

TEST_F(KeyboardMonitorTest, ATapHealthyFor120SecondsClearsTheBackOff)
{
    ASSERT_TRUE(startRunning());
    {
        std::lock_guard lock(monitor->lock());
        monitor->retireWhileLocked("session");
    }
    ASSERT_TRUE(waitForTeardown());
    // A failure history, then a fresh healthy tap.
    monitor->disableAfterFailure(std::nullopt, Reason::CreateFailed);
    monitor->disableAfterFailure(std::nullopt, Reason::CreateFailed);
    ASSERT_EQ(monitor->status().recovery.consecutiveFailures, 1);
    EXPECT_TRUE(monitor->start(true)); // the user's retry clears the budget
    EXPECT_EQ(monitor->status().recovery, KeyboardMonitor::RecoveryBudget());
    monitor->disableAfterFailure(std::nullopt, Reason::CreateFailed);
    ASSERT_TRUE(waitForTeardown());
    world.clock.advance(5);
    ASSERT_TRUE(monitor->maintain(false, true, true));
    EXPECT_EQ(monitor->status().recovery.consecutiveFailures, 1);
    world.clock.advance(119);
    monitor->maintain(false, true, true);
    EXPECT_EQ(monitor->status().recovery.consecutiveFailures, 1);
    world.clock.advance(1);
    monitor->maintain(false, true, true);
    const auto s = monitor->status();
    EXPECT_EQ(s.recovery.consecutiveFailures, 0);
    EXPECT_EQ(s.recovery.nextAttemptAt, 0);
    EXPECT_EQ(s.recovery.failures.size(), 1); // never cleared by health
}

TEST_F(KeyboardMonitorTest, RepeatedTimeoutsForceListenOnlyUntilAStablePeriodEnds)
{
    makeMonitor();
    failThreeTimesWithTimeouts();
    EXPECT_TRUE(monitor->maintain(false, true, true));
    auto s = monitor->status();
    ASSERT_TRUE(s.active);
    EXPECT_TRUE(s.listenOnly);
    EXPECT_TRUE(s.recovery.requiresStableListenOnly);
    EXPECT_TRUE(monitor->requiresInputMonitoring());
    EXPECT_EQ(diagnostics->entries().last().mode, "listen-only");

    // Healthy for 120 s clears the back-off, but the period lasts until listenOnlyUntil.
    world.clock.advance(120);
    monitor->maintain(false, true, true);
    EXPECT_TRUE(monitor->isActive());
    EXPECT_EQ(monitor->status().recovery.consecutiveFailures, 0);
    world.clock.advanceTo(s.recovery.listenOnlyUntil);
    monitor->maintain(false, true, true);
    EXPECT_TRUE(recordedEvents().contains("listen-only-period-complete"));
    ASSERT_TRUE(waitForTeardownOrRestart());
    EXPECT_TRUE(monitor->maintain(false, true, true));
    s = monitor->status();
    EXPECT_FALSE(s.listenOnly);
    EXPECT_FALSE(s.recovery.requiresStableListenOnly);
    EXPECT_EQ(diagnostics->entries().last().mode, "interactive");
}

TEST_F(KeyboardMonitorTest, AListenOnlyStartIsRefusedWithoutInputMonitoring)
{
    makeMonitor();
    failThreeTimesWithTimeouts();
    const int64_t generation = monitor->status().generation;
    EXPECT_FALSE(monitor->maintain(false, false, true));
    EXPECT_EQ(monitor->status().generation, generation);
    EXPECT_TRUE(monitor->requiresInputMonitoring());
    // The user's retry clears the budget: interactive again, without Input Monitoring.
    EXPECT_TRUE(monitor->start(true));
    EXPECT_TRUE(monitor->isActive());
    EXPECT_FALSE(monitor->status().listenOnly);
}

TEST_F(KeyboardMonitorTest, LosingListenAccessRetiresAnInteractiveTap)
{
    makeMonitor();
    ASSERT_TRUE(monitor->maintain(false, true, true));
    monitor->maintain(false, false, true);
    EXPECT_TRUE(recordedEvents().contains("listen-access-changed"));
    ASSERT_TRUE(waitForTeardownOrRestart());
    const auto s = monitor->status();
    EXPECT_FALSE(s.failed);
    EXPECT_GE(s.generation, 2);
}

} // namespace
} // namespace pictokey::testing
