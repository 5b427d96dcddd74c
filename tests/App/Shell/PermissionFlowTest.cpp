// The permission flow on the simulated desktop and the virtual clock: the status reads and the
// flow's own reads run at once unless a test holds them back.
#include "App/Shell/PermissionFlow.h"

#include "App/Shell/PermissionFlowTestSupport.h"
#include "App/Shell/PickerPanelController.h"
#include "App/Shell/RecordingMainPanel.h"
#include "Foundation/KeyValueStore.h"
#include "Platform/Sim/SimTestFixture.h"

#include <QSignalSpy>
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
        env.readBound = readBound;
        flow = std::make_unique<PermissionFlow>(std::move(env));
        flow->present = [this](PermissionFlow& shown) { presented.push_back(shown.step()); };
        flow->onGranted = [this] { ++grants; };
    }

    const QStringList& played() const { return world.sim.sound().played(); }

    SimWorld world;
    MemoryKeyValueStore defaults;
    std::unique_ptr<ShortcutStatus> status;
    std::unique_ptr<PermissionFlow> flow;
    bool holdBackground = false;
    double readBound = 0.25;
    std::vector<std::function<void()>> held;
    std::vector<Step> presented;
    int grants = 0;
};

TEST_F(PermissionFlowTest, BothMissingWithInputMonitoringRequiredWalksBothStepsToDone)
{
    status->setRequiresInputMonitoring(true);
    flow->begin();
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
    flow->begin();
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
    flow->begin();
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
    flow->begin(); // not required yet: straight to done ...
    status->setRequiresInputMonitoring(true);
    flow->go(Step::Done); // ... but required when done is reached again
    EXPECT_EQ(flow->step(), Step::Listen);
    EXPECT_EQ(presented.back(), Step::Listen);
}

TEST_F(PermissionFlowTest, ASecondBeginKeepsOnePollTimer)
{
    flow->begin();
    const size_t pending = world.queue.pendingCount();
    flow->begin();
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
    flow->begin();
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
    flow->begin();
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
        flow->begin();
        EXPECT_EQ(flow->reopenPane(), c.answer) << int(c.outcome);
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
    flow->begin();
    ASSERT_EQ(flow->step(), Step::Listen);
    const int requests = world.sim.keyboard().listenAccessRequests();
    EXPECT_FALSE(flow->reopenPane());
    EXPECT_EQ(world.sim.keyboard().listenAccessRequests(), requests + 1);
    EXPECT_FALSE(flow->manualCommand());
    world.sim.keyboard().setListenEventAccess(true);
    EXPECT_TRUE(flow->reopenPane());

    flow->go(Step::Done);
    EXPECT_FALSE(flow->reopenPane());
    EXPECT_EQ(world.sim.accessibility().enableCount(), 0);
}

TEST_F(PermissionFlowTest, ManualCommandIsTheControlStepsOnly)
{
    world.sim.accessibility().setEnableCommand(QStringLiteral("enable-accessibility --now"));
    flow->begin();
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

TEST_F(PermissionFlowTest, AReadWithoutAnAnswerInTimeCountsAsNotGranted)
{
    readBound = 0.01; // the wait is real: keep it short
    makeFlow();
    world.sim.accessibility().setTrusted(true);
    world.sim.keyboard().setListenEventAccess(true);
    holdBackground = true;
    const PermissionAccessSnapshot access = flow->readPermissions();
    EXPECT_NE(access.control, PermissionAuthorization::Granted);
    EXPECT_NE(access.listen, PermissionAuthorization::Granted);
    EXPECT_FALSE(flow->reopenPane()); // the enabling request does not answer either

    // begin() then waits on the first step even though both are granted.
    flow->begin();
    EXPECT_EQ(flow->step(), Step::Control);
    for (auto& work : held)
        work(); // late answers change nothing
    EXPECT_EQ(flow->step(), Step::Control);
}

// An Accessibility answer that cannot be read (the bus restarting) is no news: it is not celebrated
// as a grant, and a grant already seen is not taken back for it.
TEST_F(PermissionFlowTest, AnAccessibilityReadThatFailsNeitherCelebratesNorTakesBackAGrant)
{
    flow->begin();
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

    flow->begin();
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
    flow->begin();
    world.sim.accessibility().setTrusted(true);
    world.sim.activate(SimDesktop::ownPid);
    world.queue.runUntilIdle();
    EXPECT_EQ(flow->celebrating(), Step::Control);
}

} // namespace
} // namespace pictokey::testing
