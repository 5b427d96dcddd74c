#include "Platform/Sim/SimTestFixture.h"

namespace pictokey::testing {
namespace {

class SimSystemTest : public ::testing::Test {
protected:
    Workspace& workspace() { return world.platform->workspace(); }
    InputSources& sources() { return world.platform->inputSources(); }

    SimWorld world;
};

TEST_F(SimSystemTest, FrontmostSwitchesAreAnnouncedOnTheMainQueueUntilTheObserverIsRemoved)
{
    QList<std::pair<WorkspaceNotification, int32_t>> heard;
    auto record = [&](WorkspaceNotification n, const std::optional<RunningApplication>& app) {
        heard.append({n, app ? app->pid : 0});
    };
    ObserverToken token = workspace().addObserver(WorkspaceNotification::ApplicationActivated, record);
    auto notes = world.sim.openTextEditor(QString(), QStringLiteral("org.example.Notes"));
    auto mail = world.sim.openTextEditor(QString(), QStringLiteral("org.example.Mail"));
    EXPECT_TRUE(heard.isEmpty());
    world.queue.runUntilIdle();
    ASSERT_EQ(heard.size(), 2);
    EXPECT_EQ(heard[1].second, mail.app->pid());

    const auto front = workspace().frontmostApplication();
    ASSERT_TRUE(front.has_value());
    EXPECT_EQ(front->bundleIdentifier, QStringLiteral("org.example.Mail"));
    EXPECT_TRUE(front->isActive);

    // A notification already queued is not delivered after removal.
    EXPECT_TRUE(workspace().activate(notes.app->pid(), true));
    token.remove();
    world.queue.runUntilIdle();
    EXPECT_EQ(heard.size(), 2);
    EXPECT_EQ(world.sim.system().observerCount(WorkspaceNotification::ApplicationActivated), 0);
    EXPECT_FALSE(workspace().activate(424242, false));
}

TEST_F(SimSystemTest, DestroyingATokenRemovesItsObserver)
{
    int heard = 0;
    {
        auto token = workspace().addObserver(WorkspaceNotification::DidWake,
                                             [&](WorkspaceNotification, const auto&) { ++heard; });
        world.sim.wake();
        world.queue.runUntilIdle();
    }
    world.sim.wake();
    world.queue.runUntilIdle();
    EXPECT_EQ(heard, 1);
}

TEST_F(SimSystemTest, SystemEventsReachTheirOwnObservers)
{
    QList<WorkspaceNotification> heard;
    std::vector<ObserverToken> tokens;
    for (auto n : {WorkspaceNotification::WillSleep, WorkspaceNotification::DidWake,
                   WorkspaceNotification::SessionDidResignActive, WorkspaceNotification::SessionDidBecomeActive,
                   WorkspaceNotification::SystemLocaleChanged, WorkspaceNotification::InputSourceChanged})
        tokens.push_back(
            workspace().addObserver(n, [&](WorkspaceNotification got, const auto&) { heard.append(got); }));
    world.sim.sleep();
    world.sim.wake();
    world.sim.resignSession();
    world.sim.becomeSession();
    world.sim.changeLocale();
    world.sim.system().selectInputSource(SimSystem::zhuyinMethod);
    world.sim.system().selectInputSource(SimSystem::zhuyinMethod); // no change, no notification
    world.queue.runUntilIdle();
    EXPECT_EQ(heard,
              (QList<WorkspaceNotification>{
                  WorkspaceNotification::WillSleep, WorkspaceNotification::DidWake,
                  WorkspaceNotification::SessionDidResignActive, WorkspaceNotification::SessionDidBecomeActive,
                  WorkspaceNotification::SystemLocaleChanged, WorkspaceNotification::InputSourceChanged}));
}

TEST_F(SimSystemTest, QuittingTheFrontmostApplicationBringsThePreviousOneBack)
{
    auto first = world.sim.openTextEditor(QString(), QStringLiteral("org.example.First"));
    auto second = world.sim.openTextEditor(QString(), QStringLiteral("org.example.Second"));
    auto copy = world.sim.launchApplication({0, QStringLiteral("org.example.First"), {}, {}, {}}).pid();
    EXPECT_EQ(workspace().runningApplications(QStringLiteral("org.example.First")).size(), 2);

    EXPECT_TRUE(workspace().terminate(second.app->pid()));
    EXPECT_EQ(world.sim.frontmostPid(), first.app->pid());
    EXPECT_FALSE(workspace().runningApplication(second.app->pid()).has_value());
    EXPECT_TRUE(workspace().terminate(copy));
    EXPECT_FALSE(workspace().terminate(workspace().ownPid()));
    EXPECT_EQ(world.sim.system().terminationRequests().size(), 3);
    EXPECT_EQ(workspace().ownPid(), SimDesktop::ownPid);
    EXPECT_EQ(workspace().runningApplication(SimDesktop::ownPid)->bundleIdentifier, SimDesktop::ownBundleIdentifier);
    EXPECT_TRUE(workspace().openURL(QUrl(QStringLiteral("x-apple.systempreferences:com.apple.preference.security"))));
    EXPECT_EQ(world.sim.system().openedURLs().size(), 1);
    world.sim.system().setArguments({QStringLiteral("pictokey"), QStringLiteral("--open-settings")});
    EXPECT_EQ(workspace().arguments().last(), QStringLiteral("--open-settings"));
}

TEST_F(SimSystemTest, InputSourcesTellLayoutsFromInputMethodsAndTranslateKeys)
{
    EXPECT_EQ(sources().currentKeyboardInputSource()->identifier, SimSystem::usLayout);
    EXPECT_TRUE(sources().currentKeyboardInputSource()->isKeyboardLayout());

    ASSERT_TRUE(world.sim.system().selectInputSource(SimSystem::zingIMEMethod));
    const auto ime = sources().currentKeyboardInputSource();
    EXPECT_EQ(ime->type, InputSourceType::KeyboardInputMethodWithoutModes);
    EXPECT_FALSE(ime->isKeyboardLayout());
    EXPECT_EQ(sources().currentASCIICapableKeyboardLayout()->identifier, SimSystem::usLayout);
    EXPECT_FALSE(world.sim.system().selectInputSource(QStringLiteral("com.example.none")));

    struct Case {
        QString layout;
        uint16_t keyCode;
        uint32_t state;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {SimSystem::usLayout, KeyCode::V, ModifierKeyState::Command, QStringLiteral("v")},
        {SimSystem::usLayout, KeyCode::Semicolon, ModifierKeyState::Shift, QStringLiteral(":")},
        {SimSystem::usLayout, KeyCode::A, ModifierKeyState::AlphaLock, QStringLiteral("A")},
        {SimSystem::usLayout, KeyCode::B, ModifierKeyState::Control, QString(QChar(2))},
        {SimSystem::usLayout, KeyCode::Return, 0, QStringLiteral("\r")},
        {SimSystem::usLayout, KeyCode::Shift, 0, QString()},
        {SimSystem::usLayout, KeyCode::E, ModifierKeyState::Option, std::nullopt},
        {SimSystem::dvorakLayout, KeyCode::V, ModifierKeyState::Command, QStringLiteral("k")},
        {SimSystem::dvorakLayout, KeyCode::Period, ModifierKeyState::Command, QStringLiteral("v")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout.toStdString() + " key " + std::to_string(c.keyCode));
        InputSource layout;
        layout.identifier = c.layout;
        EXPECT_EQ(sources().translateKey(c.keyCode, c.state, layout), c.expected);
    }
    // Without a layout argument the current ASCII-capable layout translates.
    EXPECT_EQ(sources().translateKey(KeyCode::Q, 0), QStringLiteral("q"));
    InputSource unknown;
    unknown.identifier = QStringLiteral("com.example.none");
    EXPECT_EQ(sources().translateKey(KeyCode::Q, 0, unknown), std::nullopt);
    EXPECT_EQ(toString(InputSourceType::KeyboardInputMode), QStringLiteral("TISTypeKeyboardInputMode"));
    EXPECT_EQ(inputSourceTypeFromString(QStringLiteral("TISTypeKeyboardLayout")), InputSourceType::KeyboardLayout);
    EXPECT_FALSE(sources().preferredLanguages().isEmpty());
}

TEST_F(SimSystemTest, ScreensUseABottomLeftOriginAndTheClickConversionFollowsThePrimaryScreen)
{
    Screens& screens = world.platform->screens();
    ASSERT_EQ(screens.screens().size(), 1);
    EXPECT_EQ(screens.mainScreen()->visibleFrame, Rect(0, 0, 1440, 875));
    EXPECT_EQ(world.sim.toAccessibility({10, 890}), (Point{10, 10}));

    // A second display to the left, listed first: the primary one still sets the height.
    world.sim.system().setScreens(
        {Screen{QStringLiteral("Left"), Rect(-1920, -100, 1920, 1080), Rect(-1920, -100, 1920, 1055), 1},
         Screen{QStringLiteral("Main"), Rect(0, 0, 1440, 900), Rect(0, 0, 1440, 875), 2}});
    EXPECT_EQ(world.sim.system().primaryScreenHeight(), 900);
    world.sim.system().setMainScreenIndex(1);
    EXPECT_EQ(screens.mainScreen()->name, QStringLiteral("Main"));
    world.sim.system().setScreens({});
    EXPECT_FALSE(screens.mainScreen().has_value());
}

TEST_F(SimSystemTest, OpenPanelAnswersWhatWasQueuedAndRecordsTheRequest)
{
    OpenPanel& panel = world.platform->openPanel();
    SimOpenPanel& sim = world.sim.openPanel();
    OpenPanelRequest request;
    request.title = QStringLiteral("加入自己的 GIF");
    request.prompt = QStringLiteral("加入");
    request.allowedKinds = {OpenPanelRequest::Kind::GIF};
    request.allowsMultipleSelection = true;

    EXPECT_EQ(panel.runModal(request), std::nullopt); // nothing queued: cancelled
    sim.enqueueChoice({QStringLiteral("/tmp/a.gif"), QStringLiteral("/tmp/b.gif")});
    EXPECT_EQ(panel.runModal(request), (QStringList{QStringLiteral("/tmp/a.gif"), QStringLiteral("/tmp/b.gif")}));
    request.allowsMultipleSelection = false;
    sim.enqueueChoice({QStringLiteral("/tmp/a.gif"), QStringLiteral("/tmp/b.gif")});
    EXPECT_EQ(panel.runModal(request)->size(), 1);
    sim.enqueueCancel();
    EXPECT_EQ(panel.runModal(request), std::nullopt);
    ASSERT_EQ(sim.requests().size(), 4);
    EXPECT_EQ(sim.requests()[0].title, request.title);

    sim.installApplication(QStringLiteral("/Applications/LINE.app"),
                           {QStringLiteral("jp.naver.line.mac"), QStringLiteral("LINE")});
    EXPECT_EQ(panel.applicationInfo(QStringLiteral("/Applications/LINE.app"))->bundleIdentifier,
              QStringLiteral("jp.naver.line.mac"));
    EXPECT_FALSE(panel.applicationInfo(QStringLiteral("/Applications/None.app")).has_value());
}

TEST_F(SimSystemTest, LoginItemsMoveBetweenStatusesAndReportErrors)
{
    LoginItems& items = world.platform->loginItems();
    SimLoginItems& sim = world.sim.loginItems();
    EXPECT_EQ(items.status(), LoginItems::Status::NotRegistered);
    EXPECT_EQ(items.registerMainApp(), std::nullopt);
    EXPECT_EQ(items.status(), LoginItems::Status::Enabled);
    EXPECT_EQ(items.unregisterMainApp(), std::nullopt);
    EXPECT_EQ(items.status(), LoginItems::Status::NotRegistered);

    sim.setRequiresApproval(true);
    items.registerMainApp();
    EXPECT_EQ(items.status(), LoginItems::Status::RequiresApproval);
    sim.setUnregisterError(QStringLiteral("Operation not permitted"));
    EXPECT_EQ(items.unregisterMainApp(), QStringLiteral("Operation not permitted"));
    EXPECT_EQ(items.status(), LoginItems::Status::RequiresApproval);
    sim.setStatus(LoginItems::Status::NotFound);
    sim.setRegisterError(QStringLiteral("Invalid signature"));
    EXPECT_EQ(items.registerMainApp(), QStringLiteral("Invalid signature"));
    EXPECT_EQ(items.status(), LoginItems::Status::NotFound);
    EXPECT_EQ(sim.registerCalls(), 3);
    EXPECT_EQ(toString(LoginItems::Status::RequiresApproval), QStringLiteral("requiresApproval"));
}

TEST_F(SimSystemTest, SoundsAreRecorded)
{
    Sound& sound = world.platform->sound();
    sound.beep();
    EXPECT_TRUE(sound.play(QStringLiteral("Glass")));
    EXPECT_FALSE(sound.play(QStringLiteral("NoSuchSound")));
    EXPECT_EQ(world.sim.sound().beepCount(), 1);
    EXPECT_EQ(world.sim.sound().played(), QStringList{QStringLiteral("Glass")});
}

TEST_F(SimSystemTest, ProcessesRunOnTheVirtualClock)
{
    Processes& processes = world.platform->processes();
    SimProcesses& sim = world.sim.processes();
    const QString obsidian = QStringLiteral("/Applications/Obsidian.app/Contents/MacOS/obsidian");
    EXPECT_FALSE(processes.isExecutableFile(obsidian));
    sim.installProgram(obsidian, [](const QStringList& args) {
        SimProcesses::Run run;
        run.duration = 0.3;
        run.exit.standardOutput = "loading\n=> " + args.value(1).toUtf8() + "\n";
        run.hangs = args.contains(QStringLiteral("hang"));
        return run;
    });
    ASSERT_TRUE(processes.isExecutableFile(obsidian));

    std::optional<ProcessExit> exit;
    auto handle = processes.launch(obsidian, {QStringLiteral("eval"), QStringLiteral("code=1")},
                                   [&](const ProcessExit& e) { exit = e; });
    ASSERT_TRUE(handle);
    EXPECT_TRUE(handle->isRunning());
    world.queue.advance(0.29);
    EXPECT_FALSE(exit.has_value());
    world.queue.advance(0.01);
    ASSERT_TRUE(exit.has_value());
    EXPECT_TRUE(exit->succeeded());
    EXPECT_EQ(exit->standardOutput, QByteArray("loading\n=> code=1\n"));
    EXPECT_FALSE(handle->isRunning());

    // A hung process ends only when terminated, with the signal as its status.
    std::optional<ProcessExit> hungExit;
    auto hung = processes.launch(obsidian, {QStringLiteral("eval"), QStringLiteral("hang")},
                                 [&](const ProcessExit& e) { hungExit = e; });
    world.queue.advance(10);
    EXPECT_FALSE(hungExit.has_value());
    EXPECT_EQ(sim.runningCount(), 1);
    hung->terminate();
    world.queue.runUntilIdle();
    ASSERT_TRUE(hungExit.has_value());
    EXPECT_TRUE(hungExit->crashed);
    EXPECT_EQ(hungExit->status, 15);
    EXPECT_FALSE(hungExit->succeeded());
    EXPECT_EQ(sim.runningCount(), 0);

    // A program that cannot start gives no handle and never calls back.
    sim.setLaunchFails(obsidian, true);
    bool called = false;
    EXPECT_FALSE(processes.launch(obsidian, {}, [&](const ProcessExit&) { called = true; }));
    world.queue.runAll();
    EXPECT_FALSE(called);
    EXPECT_EQ(sim.launches().size(), 3);
}

} // namespace
} // namespace pictokey::testing
