// Launch kinds, reopen requests and the first presentation of the application delegate on the
// simulated desktop: what each launch shows once start-up has ended, what a reopen shows
// before and after that, and the insertion probe's watch.
#include "ShellLaunchTestSupport.h"

#include "App/Shell/PermissionFlow.h"

using namespace Qt::StringLiterals;

namespace pictokey::testing {
namespace {

using AppDelegateLaunch = ShellLaunchFixture;

struct LaunchCase {
    const char* name;
    QStringList arguments;
    bool keyboardReady;
    Shown shown;
};

class AppDelegateLaunchKinds : public ShellLaunchFixture, public ::testing::WithParamInterface<LaunchCase> { };

TEST_P(AppDelegateLaunchKinds, ShowsWhatItsKindAndSwitchesAskForOnceStartUpHasEnded)
{
    const LaunchCase& c = GetParam();
    if (!c.keyboardReady)
        revokePermissions();
    launchWith(c.arguments);
    EXPECT_EQ(shortcutStatus->keyboardReady(), c.keyboardReady);
    EXPECT_TRUE(delegate->presentation().initialized);
    EXPECT_FALSE(delegate->presentation().settingsRequested);
    EXPECT_EQ(shown(), c.shown);
    EXPECT_LE(mainPanel->contentChanges, 1) << "one presentation at most";
}

INSTANTIATE_TEST_SUITE_P(
    Launches, AppDelegateLaunchKinds,
    ::testing::Values(
        LaunchCase{"UserLaunch", {}, true, Shown::Settings},
        LaunchCase{"UserLaunchWithoutKeyboard", {}, false, Shown::GuideWelcome},
        LaunchCase{"LoginLaunch", {u"--login-launch"_s}, true, Shown::Nothing},
        LaunchCase{"LoginLaunchWithoutKeyboard", {u"--login-launch"_s}, false, Shown::Nothing},
        LaunchCase{"OpenSettings", {u"--login-launch"_s, u"--open-settings"_s}, false, Shown::Settings},
        LaunchCase{"OpenLibrary", {u"--login-launch"_s, u"--open-library"_s}, true, Shown::Library},
        LaunchCase{"BothOpenSettings", {u"--open-library"_s, u"--open-settings"_s}, true, Shown::Settings}),
    [](const ::testing::TestParamInfo<LaunchCase>& info) { return std::string(info.param.name); });

TEST_F(AppDelegateLaunch, ALoginLaunchShowsNothingAndALaterReopenOpensSettings)
{
    launchWith({u"--login-launch"_s});
    EXPECT_EQ(shown(), Shown::Nothing);
    // The session starting a second copy at login is no request to show anything.
    delegate->receiveReopenApplication({u"--login-launch"_s});
    world.queue.runUntilIdle();
    EXPECT_EQ(shown(), Shown::Nothing);
    delegate->receiveReopenApplication({});
    world.queue.runUntilIdle();
    EXPECT_EQ(shown(), Shown::Settings);
}

TEST_F(AppDelegateLaunch, AReopenBeforeStartUpEndsIsPaidOnceAtItsEnd)
{
    make({u"--login-launch"_s});
    delegate->applicationWillFinishLaunching();
    delegate->receiveReopenApplication({});
    delegate->receiveReopenApplication({});
    EXPECT_EQ(shown(), Shown::Nothing) << "nothing before start-up has ended";
    EXPECT_TRUE(delegate->presentation().settingsRequested);
    delegate->applicationDidFinishLaunching();
    world.queue.runUntilIdle();
    EXPECT_EQ(shown(), Shown::Settings);
    EXPECT_EQ(mainPanel->contentChanges, 1);
}

TEST_F(AppDelegateLaunch, ASwitchForwardedBeforeStartUpEndsChoosesTheFirstPresentation)
{
    make({u"--login-launch"_s});
    delegate->applicationWillFinishLaunching();
    delegate->receiveReopenApplication({u"--open-library"_s});
    EXPECT_EQ(shown(), Shown::Nothing);
    delegate->applicationDidFinishLaunching();
    world.queue.runUntilIdle();
    EXPECT_EQ(shown(), Shown::Library);
    EXPECT_EQ(mainPanel->contentChanges, 1);
}

TEST_F(AppDelegateLaunch, ASecondOpenApplicationEventIsIgnored)
{
    launchWith({u"--login-launch"_s});
    delegate->captureInitialLaunch(QStringList());
    delegate->captureInitialLaunch(std::nullopt);
    world.queue.runUntilIdle();
    EXPECT_EQ(shown(), Shown::Nothing);
}

TEST_F(AppDelegateLaunch, AReopenWhileTheWindowIsVisibleBringsItForwardWithoutBuildingIt)
{
    launchWith({});
    ASSERT_EQ(shown(), Shown::Settings);
    const int built = mainPanel->contentChanges;
    const int activations = mainPanel->activations;
    delegate->receiveReopenApplication({});
    world.queue.runUntilIdle();
    EXPECT_EQ(mainPanel->contentChanges, built);
    EXPECT_GT(mainPanel->activations, activations);
    EXPECT_EQ(shown(), Shown::Settings);
}

// A reopen that reaches a copy in its shutdown shows nothing: that copy is ending.
TEST_F(AppDelegateLaunch, AReopenDuringTheShutdownShowsNothing)
{
    launchWith({u"--login-launch"_s});
    delegate->applicationWillTerminate();
    for (const QStringList& arguments :
         {QStringList(), QStringList{u"--open-library"_s}, QStringList{u"--open-settings"_s}})
        delegate->receiveReopenApplication(arguments);
    world.queue.runUntilIdle();
    EXPECT_EQ(shown(), Shown::Nothing);
    EXPECT_EQ(mainPanel->contentChanges, 0);
}

TEST_F(AppDelegateLaunch, AForwardedSwitchActsAsAtFirstPresentation)
{
    launchWith({u"--login-launch"_s});
    delegate->receiveReopenApplication({u"--open-library"_s});
    world.queue.runUntilIdle();
    EXPECT_EQ(shown(), Shown::Library) << "no target process";
    delegate->receiveReopenApplication({u"--open-settings"_s});
    world.queue.runUntilIdle();
    EXPECT_EQ(shown(), Shown::Settings);
}

TEST_F(AppDelegateLaunch, AFeedbackOnlyLaunchShowsTheFeedbackWindowAgainOnEveryReopen)
{
    launchWith({u"--feedback-only"_s});
    EXPECT_EQ(feedbackWindow.shows, 1);
    delegate->receiveReopenApplication({u"--open-settings"_s});
    delegate->receiveReopenApplication({});
    world.queue.runUntilIdle();
    EXPECT_EQ(feedbackWindow.shows, 3);
    EXPECT_EQ(mainPanel->contentChanges, 0);
    EXPECT_TRUE(application.statusItemTooltips.isEmpty());
}

TEST_F(AppDelegateLaunch, ALibraryOnlyReopenBringsTheLibraryForwardOrOpensItAgain)
{
    launchWith({u"--library-only"_s});
    ASSERT_EQ(shown(), Shown::Library);
    const int built = mainPanel->contentChanges;
    delegate->receiveReopenApplication({});
    world.queue.runUntilIdle();
    EXPECT_EQ(mainPanel->contentChanges, built);

    mainPanel->visible = false;
    delegate->receiveReopenApplication({});
    world.queue.runUntilIdle();
    EXPECT_EQ(shown(), Shown::Library);
    EXPECT_EQ(mainPanel->contentChanges, built + 1);
}

struct ResumeCase {
    const char* name;
    std::optional<double> startedAgo; // seconds before the launch the flow began
    bool resumes;
};

class AppDelegateResume : public ShellLaunchFixture, public ::testing::WithParamInterface<ResumeCase> { };

// A permission flow that began less than 600 s ago brings the guide back 0.35 s after start-up
// instead of the launch's own presentation; an older one, or one dated in the future, does not.
TEST_P(AppDelegateResume, ARecentPermissionFlowResumesTheGuideInsteadOfTheLaunchsPresentation)
{
    const ResumeCase& c = GetParam();
    if (c.startedAgo)
        defaults.setDouble(PermissionFlow::startedAtKey, world.clock.wallSeconds() - *c.startedAgo);
    launchWith({});
    if (!c.resumes) {
        EXPECT_EQ(shown(), Shown::Settings);
        return;
    }
    EXPECT_EQ(shown(), Shown::Nothing) << "not before 0.35 s, and the owed presentation is dropped";
    world.queue.advance(AppDelegate::resumeGuideDelay);
    EXPECT_EQ(shown(), Shown::GuideWelcome);
    EXPECT_EQ(mainPanel->contentChanges, 1);
}

INSTANTIATE_TEST_SUITE_P(StartTimes, AppDelegateResume,
                         ::testing::Values(ResumeCase{"JustNow", 1, true}, ResumeCase{"Ago599", 599, true},
                                           ResumeCase{"Ago600", 600, false}, ResumeCase{"InTheFuture", -5, false},
                                           ResumeCase{"Never", std::nullopt, false}),
                         [](const ::testing::TestParamInfo<ResumeCase>& info) { return std::string(info.param.name); });

TEST_F(AppDelegateLaunch, TheProbeWatchRefreshesOnlyTheProbeAndEndsWithItsFirstSession)
{
    make({u"--login-launch"_s, u"--verify-inline-probe"_s});
    start();
    ASSERT_TRUE(delegate->hasVerificationTimer());

    // Another application holding a token: the watch leaves it alone.
    openEditor(u"hi :smi"_s);
    world.queue.advance(AppDelegate::verificationInterval * 4);
    EXPECT_FALSE(delegate->inlineSession());
    EXPECT_TRUE(delegate->hasVerificationTimer());

    openEditor(u"hi :smi"_s, AppDelegate::insertionProbeIdentifier);
    world.queue.advance(AppDelegate::verificationInterval);
    ASSERT_TRUE(delegate->inlineSession());
    EXPECT_EQ(delegate->inlineSession()->pid, editor.app->pid());
    EXPECT_FALSE(delegate->hasVerificationTimer());
}

TEST_F(AppDelegateLaunch, WithoutTheSwitchThereIsNoProbeWatch)
{
    launchWith({});
    EXPECT_FALSE(delegate->hasVerificationTimer());
}

} // namespace
} // namespace pictokey::testing
