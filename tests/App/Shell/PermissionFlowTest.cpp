// The permission flow on the simulated desktop and the virtual clock: the status reads and the
// flow's own reads run at once unless a test holds them back.
#include "App/Shell/PermissionFlow.h"

#include "App/Shell/PermissionFlowTestSupport.h"
#include "App/Shell/PickerPanelController.h"
#include "App/Shell/RecordingMainPanel.h"
#include "Foundation/KeyValueStore.h"
#include "Platform/Sim/SimTestFixture.h"

#include <QSignalSpy>
#include <utility>
#include <gtest/gtest.h>

namespace pictokey::testing {
namespace {

using Step = PermissionFlow::Step;

class PermissionFlowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        world.sim.accessibility().setTrusted(false);
        world.sim.keyboard().setListenEventAccess(false);
        status = std::make_unique<ShortcutStatus>(simStatusEnvironment(world));
        makeFlow();
    }

    void makeFlow()
    {
        PermissionFlow::Environment env = simFlowEnvironment(world, *status, defaults);
        env.background = [this](std::function<void()> work) {
            if (holdBackground)
                held.push_back(std::move(work));
            else
                work();
        };
        flow = std::make_unique<PermissionFlow>(std::move(env));
        flow->present = [this](PermissionFlow& shown) { presented.push_back(shown.step()); };
        flow->onGranted = [this] { ++grants; };
    }

    const QStringList& played() const { return world.sim.sound().played(); }

    // The enabling action's answer, once the main queue has it.
    std::optional<bool> reopen()
    {
        std::optional<bool> answer;
        flow->reopenPane([&answer](bool worked) { answer = worked; });
        world.queue.runUntilIdle();
        return answer;
    }

    void begin()
    {
        flow->begin();
        world.queue.runUntilIdle();
    }

    SimWorld world;
    MemoryKeyValueStore defaults;
    std::unique_ptr<ShortcutStatus> status;
    std::unique_ptr<PermissionFlow> flow;
    bool holdBackground = false;
    std::vector<std::function<void()>> held;
    std::vector<Step> presented;
    int grants = 0;
};

TEST_F(PermissionFlowTest, BothMissingWithInputMonitoringRequiredWalksBothStepsToDone)
{
    status->setRequiresInputMonitoring(true);
    begin();
    EXPECT_EQ(flow->step(), Step::Control);
    EXPECT_EQ(presented, std::vector<Step>{Step::Control});
    EXPECT_TRUE(defaults.contains(PermissionFlow::startedAtKey));

    world.queue.advance(2.0);
    EXPECT_EQ(flow->step(), Step::Control); // waits while nothing is granted
    EXPECT_FALSE(flow->celebrating());

    world.sim.accessibility().setTrusted(true);
    world.queue.advance(PermissionFlow::pollInterval);
    world.queue.runUntilIdle();
    EXPECT_EQ(flow->celebrating(), Step::Control);
    EXPECT_EQ(played(), QStringList{PermissionFlow::grantedSound});

    world.queue.advance(PermissionFlow::advanceDelay - 0.01);
    EXPECT_EQ(flow->step(), Step::Control);
    world.queue.advance(0.01);
    EXPECT_EQ(flow->step(), Step::Listen);
    EXPECT_FALSE(flow->celebrating());

    world.sim.keyboard().setListenEventAccess(true);
    world.queue.advance(PermissionFlow::pollInterval);
    world.queue.runUntilIdle();
    EXPECT_EQ(flow->celebrating(), Step::Listen);
    EXPECT_EQ(played().size(), 2);
    EXPECT_EQ(grants, 0);
    world.queue.advance(PermissionFlow::advanceDelay);

    EXPECT_EQ(flow->step(), Step::Done);
    EXPECT_EQ(grants, 1);
    EXPECT_EQ(presented, (std::vector<Step>{Step::Control, Step::Listen, Step::Done}));
    EXPECT_TRUE(flow->isActive());
    EXPECT_FALSE(flow->hasPollTimer());
    EXPECT_FALSE(defaults.contains(PermissionFlow::startedAtKey));
    // Nothing was switched on along the way: the grants were the user's.
    EXPECT_EQ(world.sim.accessibility().enableCount(), 0);
}

TEST_F(PermissionFlowTest, WithoutInputMonitoringRequiredControlLeadsToDone)
{
    begin();
    world.sim.accessibility().setTrusted(true);
    world.queue.advance(PermissionFlow::pollInterval);
    world.queue.advance(PermissionFlow::advanceDelay);
    EXPECT_EQ(flow->step(), Step::Done);
    EXPECT_EQ(presented, (std::vector<Step>{Step::Control, Step::Done}));
}

TEST_F(PermissionFlowTest, ListenLeftAtOnceWhenInputMonitoringIsNoLongerRequired)
{
    world.sim.accessibility().setTrusted(true);
    status->refresh();
    world.queue.runUntilIdle();
    status->setRequiresInputMonitoring(true);
    begin();
    ASSERT_EQ(flow->step(), Step::Listen);

    status->setRequiresInputMonitoring(false);
    world.queue.runUntilIdle(); // the change is delivered on the main queue
    EXPECT_EQ(flow->step(), Step::Done);
    EXPECT_FALSE(flow->requiresInputMonitoring());
    EXPECT_TRUE(played().isEmpty()); // no grant to celebrate
}

TEST_F(PermissionFlowTest, DoneWithInputMonitoringStillMissingFallsBackToListen)
{
    world.sim.accessibility().setTrusted(true);
    status->refresh();
    world.queue.runUntilIdle();
    begin(); // not required yet: straight to done ...
    status->setRequiresInputMonitoring(true);
    flow->go(Step::Done); // ... but required when done is reached again
    world.queue.runUntilIdle();
    EXPECT_EQ(flow->step(), Step::Listen);
    EXPECT_EQ(presented.back(), Step::Listen);
}

TEST_F(PermissionFlowTest, ASecondBeginKeepsOnePollTimer)
{
    begin();
    const size_t pending = world.queue.pendingCount();
    begin();
    EXPECT_EQ(world.queue.pendingCount(), pending);
    EXPECT_TRUE(flow->hasPollTimer());

    // One subscription: a change is evaluated once, so one grant plays one sound.
    world.sim.accessibility().setTrusted(true);
    status->refresh();
    world.queue.runUntilIdle();
    EXPECT_EQ(played().size(), 1);
}

TEST_F(PermissionFlowTest, EndStopsEverythingAndForgetsTheStart)
{
    begin();
    world.sim.accessibility().setTrusted(true);
    world.queue.advance(PermissionFlow::pollInterval);
    world.queue.runUntilIdle();
    ASSERT_TRUE(flow->celebrating());

    flow->end();
    EXPECT_FALSE(flow->isActive());
    EXPECT_FALSE(flow->celebrating());
    EXPECT_FALSE(flow->hasPollTimer());
    EXPECT_FALSE(defaults.contains(PermissionFlow::startedAtKey));
    world.queue.advance(10);
    EXPECT_EQ(flow->step(), Step::Control); // the step stays; the advance was cancelled
    EXPECT_EQ(presented.size(), 1);
}

TEST_F(PermissionFlowTest, ClosingTheMainPanelEndsTheFlow)
{
    auto record = std::make_shared<RecordingMainPanel::Record>();
    PanelHostEnvironment environment;
    environment.mainQueue = &world.queue;
    environment.makeMainPanel = [record] { return std::make_unique<RecordingMainPanel>(record); };
    PickerPanelController panels({}, std::move(environment));
    panels.onPanelClosed = [this] {
        if (flow->isActive())
            flow->end();
    };
    flow->present = [&panels](PermissionFlow& shown) {
        panels.ensurePanel();
        panels.showPermissionCard(StepCardContent{&shown, {}, {}}, false);
    };
    begin();
    EXPECT_TRUE(panels.isMainPanelVisible());
    EXPECT_NE(record->shown<StepCardContent>(), nullptr);

    panels.close();
    EXPECT_FALSE(flow->isActive());
    EXPECT_FALSE(defaults.contains(PermissionFlow::startedAtKey));
    EXPECT_FALSE(panels.isMainPanelVisible());
}

TEST(PermissionFlowResume, OnlyAStartLessThanTenMinutesAgo)
{
    const double now = 1'800'000'000.0;
    struct Case {
        std::optional<double> startedAt;
        bool resumes;
    };
    const Case cases[] = {
        {now - 599, true}, {now - 0.5, true},     {now, true},       {now - 600, false},
        {0.0, false},      {std::nullopt, false}, {now + 30, false}, // a clock set back: not recent
        {-5.0, false},
    };
    for (const Case& c : cases) {
        MemoryKeyValueStore defaults;
        if (c.startedAt)
            defaults.setDouble(PermissionFlow::startedAtKey, *c.startedAt);
        EXPECT_EQ(PermissionFlow::shouldResume(defaults, now), c.resumes) << c.startedAt.value_or(-1);
    }
}

TEST_F(PermissionFlowTest, ReopenPaneAnswersWhetherTheUsersRequestWorked)
{
    struct Case {
        SimAccessibility::EnableOutcome outcome;
        bool answer;
    };
    const Case cases[] = {
        {SimAccessibility::EnableOutcome::Trusts, true},
        {SimAccessibility::EnableOutcome::Refuses, false},
        {SimAccessibility::EnableOutcome::AcceptsWithoutEffect, false},
    };
    for (const Case& c : cases) {
        world.sim.accessibility().setTrusted(false);
        world.sim.accessibility().setEnableOutcome(c.outcome);
        begin();
        EXPECT_EQ(reopen(), c.answer) << int(c.outcome);
        world.queue.runUntilIdle(); // nothing advances on the answer itself
        EXPECT_EQ(flow->step(), Step::Control);
        EXPECT_FALSE(flow->celebrating());
        flow->end();
    }
    EXPECT_EQ(world.sim.accessibility().enableCount(), 3);
}

TEST_F(PermissionFlowTest, ReopenPaneOnListenAsksForAccessAndOnDoneDoesNothing)
{
    world.sim.accessibility().setTrusted(true);
    status->refresh();
    world.queue.runUntilIdle();
    status->setRequiresInputMonitoring(true);
    begin();
    ASSERT_EQ(flow->step(), Step::Listen);
    const int requests = world.sim.keyboard().listenAccessRequests();
    EXPECT_EQ(reopen(), false);
    EXPECT_EQ(world.sim.keyboard().listenAccessRequests(), requests + 1);
    EXPECT_FALSE(flow->manualCommand());
    world.sim.keyboard().setListenEventAccess(true);
    EXPECT_EQ(reopen(), true);

    flow->go(Step::Done);
    world.queue.runUntilIdle();
    ASSERT_EQ(flow->step(), Step::Done);
    EXPECT_EQ(reopen(), false);
    EXPECT_EQ(world.sim.accessibility().enableCount(), 0);
}

TEST_F(PermissionFlowTest, ManualCommandIsTheControlStepsOnly)
{
    world.sim.accessibility().setEnableCommand(QStringLiteral("enable-accessibility --now"));
    begin();
    EXPECT_EQ(flow->manualCommand(), QStringLiteral("enable-accessibility --now"));
    world.sim.accessibility().setEnableCommand(std::nullopt);
    EXPECT_FALSE(flow->manualCommand());
}

TEST_F(PermissionFlowTest, GoingToAStepOnlyReads)
{
    flow->go(Step::Control);
    flow->go(Step::Listen);
    EXPECT_EQ(world.sim.accessibility().enableCount(), 0);
    EXPECT_FALSE(world.sim.accessibility().isProcessTrusted(false));
    EXPECT_FALSE(world.platform->eventTaps().preflightListenEventAccess());
}

// The system's answers may take their bus time-out: the main thread never waits for them, and the
// flow moves on their answer, however late.
TEST_F(PermissionFlowTest, ReadsRunOffTheMainThreadAndTheFlowMovesOnTheirAnswer)
{
    world.sim.accessibility().setTrusted(true);
    status->refresh();
    world.queue.runUntilIdle();
    status->setRequiresInputMonitoring(true);
    holdBackground = true;
    flow->begin(); // returns at once: the read waits
    world.queue.runUntilIdle();
    EXPECT_TRUE(presented.empty());
    ASSERT_FALSE(held.empty());
    for (auto& work : std::exchange(held, {}))
        work();
    world.queue.runUntilIdle();
    EXPECT_EQ(flow->step(), Step::Listen);
    EXPECT_EQ(presented, std::vector<Step>{Step::Listen});

    // Done waits for the system's Input Monitoring answer before it shows anything.
    world.sim.keyboard().setListenEventAccess(true);
    flow->go(Step::Done);
    world.queue.runUntilIdle();
    EXPECT_EQ(presented.size(), 1);
    EXPECT_TRUE(defaults.contains(PermissionFlow::startedAtKey));
    for (auto& work : std::exchange(held, {}))
        work();
    world.queue.runUntilIdle();
    EXPECT_EQ(presented, (std::vector<Step>{Step::Listen, Step::Done}));
    EXPECT_FALSE(defaults.contains(PermissionFlow::startedAtKey));
}

TEST_F(PermissionFlowTest, AReadAnsweringAfterTheFlowEndedOrBeganAgainMovesNothing)
{
    world.sim.accessibility().setTrusted(true);
    holdBackground = true;
    flow->begin();
    flow->end();
    for (auto& work : std::exchange(held, {}))
        work();
    world.queue.runUntilIdle();
    EXPECT_TRUE(presented.empty());
    EXPECT_EQ(grants, 0);

    flow->begin();
    auto first = std::exchange(held, {});
    flow->begin();
    for (auto& work : first)
        work(); // the first run's answer
    world.queue.runUntilIdle();
    EXPECT_TRUE(presented.empty());
    for (auto& work : std::exchange(held, {}))
        work();
    world.queue.runUntilIdle();
    EXPECT_EQ(presented, std::vector<Step>{Step::Done});

    // An answer for a flow that is gone is dropped on the main thread.
    flow->reopenPane([](bool) { ADD_FAILURE() << "answered a flow that is gone"; });
    ASSERT_FALSE(held.empty());
    flow.reset();
    for (auto& work : std::exchange(held, {}))
        work();
    world.queue.runUntilIdle();
}

// Switching accessibility on may take the bus call's whole time-out: a slow success is a success.
TEST_F(PermissionFlowTest, ASlowEnablingActionIsReportedAsItsAnswer)
{
    world.sim.accessibility().setEnableOutcome(SimAccessibility::EnableOutcome::Trusts);
    begin();
    holdBackground = true;
    std::optional<bool> answer;
    flow->reopenPane([&answer](bool worked) { answer = worked; });
    world.queue.advance(5.0);
    EXPECT_FALSE(answer);
    for (auto& work : std::exchange(held, {}))
        work();
    world.queue.runUntilIdle();
    EXPECT_EQ(answer, true);
}

// An Accessibility answer that cannot be read (the bus restarting) is no news: it is not celebrated
// as a grant, and a grant already seen is not taken back for it.
TEST_F(PermissionFlowTest, AnAccessibilityReadThatFailsNeitherCelebratesNorTakesBackAGrant)
{
    begin();
    world.sim.accessibility().setTrusted(true);
    world.sim.accessibility().setTrustUnreadable(true);
    world.queue.advance(PermissionFlow::pollInterval * 3);
    world.queue.runUntilIdle();
    EXPECT_FALSE(flow->celebrating());
    EXPECT_EQ(flow->step(), Step::Control);

    world.sim.accessibility().setTrustUnreadable(false);
    world.queue.advance(PermissionFlow::pollInterval);
    world.queue.runUntilIdle();
    ASSERT_EQ(flow->celebrating(), Step::Control);
    world.sim.accessibility().setTrustUnreadable(true);
    world.queue.advance(PermissionFlow::advanceDelay);
    world.queue.runUntilIdle();
    EXPECT_EQ(flow->step(), Step::Done);
    EXPECT_EQ(presented, (std::vector<Step>{Step::Control, Step::Done}));
}

TEST_F(PermissionFlowTest, RecheckReportsAMissingPermissionAndGoClearsIt)
{
    QSignalSpy failed(flow.get(), &PermissionFlow::recheckFailedChanged);
    flow->recheck(); // not active: nothing
    EXPECT_FALSE(flow->isRechecking());

    begin();
    flow->recheck();
    world.queue.runUntilIdle();
    EXPECT_FALSE(flow->isRechecking());
    EXPECT_TRUE(flow->recheckFailed());
    EXPECT_GT(failed.count(), 0);

    world.sim.accessibility().setTrusted(true);
    flow->recheck();
    world.queue.runUntilIdle();
    EXPECT_FALSE(flow->recheckFailed());
    EXPECT_EQ(flow->celebrating(), Step::Control);
}

TEST_F(PermissionFlowTest, ComingBackToTheProgramReadsAtOnce)
{
    begin();
    world.sim.accessibility().setTrusted(true);
    world.sim.activate(SimDesktop::ownPid);
    world.queue.runUntilIdle();
    EXPECT_EQ(flow->celebrating(), Step::Control);
}

} // namespace
} // namespace pictokey::testing
