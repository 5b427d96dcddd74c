// The tray menu as the delegate builds it on the simulated desktop: what a launch installs,
// what each item does, how the status line and the language follow the state, and the
// permission flow the privacy item starts, through to its grant.
#include "ShellLaunchTestSupport.h"

#include "App/Shell/KeyboardUpkeep.h"
#include "App/Shell/PermissionFlow.h"
#include "Data/L10n.h"

#include <QFile>

using namespace Qt::StringLiterals;

namespace pictokey::testing {
namespace {

class AppDelegateStatusMenu : public ShellLaunchFixture {
protected:
    const QList<StatusMenuItem>& menu() const { return application.menus.last(); }

    // The item with this lookup key in the last menu handed to the tray.
    const StatusMenuItem& item(const QString& key) const
    {
        for (const StatusMenuItem& entry : menu()) {
            if (entry.title == L10n::tr(key))
                return entry;
        }
        ADD_FAILURE() << "no item " << key.toStdString();
        static const StatusMenuItem none;
        return none;
    }

    // The tap starts and retires on its own thread: virtual time moves in small steps, each
    // followed by a bounded wait for that thread, until the shortcut runs.
    bool keyboardReadyWithin(double virtualSeconds)
    {
        for (double passed = 0; passed <= virtualSeconds; passed += 0.25) {
            if (world.settle([&] { return shortcutStatus->keyboardReady(); }, 0.2))
                return true;
            world.queue.advance(0.25);
        }
        return false;
    }

    void choose(const QString& key)
    {
        const StatusMenuItem& entry = item(key);
        ASSERT_TRUE(entry.action) << key.toStdString();
        entry.action();
        world.queue.runUntilIdle();
    }
};

TEST_F(AppDelegateStatusMenu, AFullLaunchInstallsTheTrayWithTenItemsAndTheQuitItemQuits)
{
    launchWith({u"--login-launch"_s});
    ASSERT_EQ(application.statusItemTooltips.size(), 1);
    ASSERT_FALSE(application.menus.isEmpty());
    ASSERT_FALSE(delegate->hasUpdater());
    EXPECT_EQ(menu().size(), 10);
    EXPECT_EQ(menu()[2].title, L10n::tr(u"快捷鍵：按 : 開啟"_s));
    EXPECT_FALSE(menu()[2].action);
    EXPECT_EQ(item(u"結束 Pictokey"_s).shortcut, u"Ctrl+Q"_s);
    choose(u"結束 Pictokey"_s);
    EXPECT_EQ(application.terminations, 1);
}

TEST_F(AppDelegateStatusMenu, TheTooltipIsTheDisplayNameWhenItIsAString)
{
    struct Case {
        const char* name;
        QByteArray info;
        QString tooltip;
    };
    const Case cases[] = {
        {"string", R"({"CFBundleDisplayName": "Pictokey Beta"})", u"Pictokey Beta"_s},
        {"number", R"({"CFBundleDisplayName": 3})", L10n::tr(u"Pictokey"_s)},
        {"missing", R"({"CFBundleName": "Other"})", L10n::tr(u"Pictokey"_s)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        QFile file(folder.file(u"Info.json"_s));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.info);
        file.close();
        Bundle bundle(folder.path());
        application.statusItemTooltips.clear();
        launchWith({u"--login-launch"_s}, &bundle);
        ASSERT_EQ(application.statusItemTooltips.size(), 1);
        EXPECT_EQ(application.statusItemTooltips.first(), c.tooltip);
        delegate->applicationWillTerminate();
        ASSERT_TRUE(world.settle([this] { return !monitor->status().hasWorker; }, 5.0));
        delegate.reset();
    }
}

TEST_F(AppDelegateStatusMenu, NoTrayIsInstalledInTheLibraryOnlyAndFeedbackOnlyModes)
{
    for (const QString& mode : {u"--library-only"_s, u"--feedback-only"_s}) {
        SCOPED_TRACE(mode.toStdString());
        make({mode});
        start();
        EXPECT_FALSE(delegate->hasStatusItem());
        EXPECT_TRUE(application.statusItemTooltips.isEmpty());
        EXPECT_TRUE(application.menus.isEmpty());
        // A rebuild without a status item is dropped.
        delegate->rebuildMenu();
        EXPECT_TRUE(application.menus.isEmpty());
        delegate->applicationWillTerminate();
        delegate.reset();
    }
}

TEST_F(AppDelegateStatusMenu, TheItemsOpenTheirWindowsAndStartTheFlow)
{
    launchWith({u"--login-launch"_s});
    ASSERT_EQ(shown(), Shown::Nothing);

    choose(u"設定與試打…"_s);
    EXPECT_EQ(shown(), Shown::Settings);
    choose(u"開啟搜尋面板…"_s);
    EXPECT_TRUE(shown() == Shown::Library || shown() == Shown::LibraryWithTarget);
    choose(u"查看啟用引導…"_s);
    EXPECT_EQ(shown(), Shown::GuideWelcome);
    choose(u"回報問題…"_s);
    EXPECT_EQ(feedbackWindow.shows, 1);

    choose(u"開啟隱私權設定"_s);
    EXPECT_TRUE(delegate->permissionFlow().isActive());
    EXPECT_FALSE(delegate->permissionFlowEntries().fromSettings);
    EXPECT_FALSE(delegate->permissionFlowEntries().fromOnboarding);
}

TEST_F(AppDelegateStatusMenu, EveryTitleFollowsALanguageChangeAtOnce)
{
    launchWith({u"--login-launch"_s});
    const qsizetype before = application.menus.size();
    preferences.setLanguage(AppLanguage::English);
    world.queue.runUntilIdle();
    ASSERT_GT(application.menus.size(), before);
    EXPECT_EQ(L10n::identifier(), u"en"_s);
    for (const StatusMenuItem& entry : menu()) {
        for (QChar c : entry.title)
            EXPECT_LT(c.unicode(), 0x2E80) << "untranslated: " << entry.title.toStdString();
    }
    EXPECT_EQ(menu().last().title, u"Quit Pictokey"_s);
}

// The status line tells the recovery until the shortcut runs; the retry item restarts it once
// the permissions are there, and the next menu says how to open suggestions.
TEST_F(AppDelegateStatusMenu, TheStatusLineFollowsTheShortcutThroughARetry)
{
    readPermissionsFromTheDesktop();
    revokePermissions();
    launchWith({u"--login-launch"_s});
    ASSERT_FALSE(shortcutStatus->keyboardReady());
    EXPECT_EQ(menu()[2].title, L10n::tr(u"快捷鍵：背景監聽自動恢復中"_s));

    grantPermissions();
    // A start that failed retires its tap thread on that thread; the user's click comes later.
    ASSERT_TRUE(world.settle([&] { return !monitor->status().hasWorker; }, 5.0));
    choose(u"重新檢查快捷鍵權限"_s);
    ASSERT_TRUE(keyboardReadyWithin(KeyboardUpkeep::healthInterval * 6));
    EXPECT_EQ(menu()[2].title, L10n::tr(u"快捷鍵：按 : 開啟"_s));
}

// From the privacy item with both permissions missing: the step card waits on the first step;
// once both are granted the flow celebrates, pauses 1.3 s, reaches the end, and its grant hook
// rebuilds the menu before the completion card is shown; the shortcut then runs.
TEST_F(AppDelegateStatusMenu, ThePrivacyItemsFlowEndsWithTheShortcutRestartedAndTheMenuRebuilt)
{
    readPermissionsFromTheDesktop();
    revokePermissions();
    launchWith({u"--login-launch"_s});
    ASSERT_FALSE(shortcutStatus->keyboardReady());

    choose(u"開啟隱私權設定"_s);
    PermissionFlow& flow = delegate->permissionFlow();
    ASSERT_TRUE(flow.isActive());
    EXPECT_EQ(flow.step(), PermissionFlow::Step::Control);
    EXPECT_TRUE(mainPanel->shown<StepCardContent>());
    EXPECT_TRUE(defaults.doubleValue(PermissionFlow::startedAtKey));

    grantPermissions();
    world.queue.advance(PermissionFlow::pollInterval);
    EXPECT_EQ(flow.celebrating(), PermissionFlow::Step::Control);
    EXPECT_FALSE(shortcutStatus->keyboardReady()) << "nothing restarts before the end";
    const qsizetype menus = application.menus.size();

    world.queue.advance(PermissionFlow::advanceDelay);
    EXPECT_EQ(flow.step(), PermissionFlow::Step::Done);
    EXPECT_GT(application.menus.size(), menus) << "the grant hook rebuilds the menu";
    EXPECT_TRUE(mainPanel->shown<DoneCardContent>());
    EXPECT_FALSE(defaults.doubleValue(PermissionFlow::startedAtKey));
    EXPECT_FALSE(flow.hasPollTimer());

    // The hook restarts the shortcut (or, after a failed start's back-off, the health watch does).
    ASSERT_TRUE(keyboardReadyWithin(KeyboardUpkeep::healthInterval * 6));
    EXPECT_TRUE(monitor->isActive());
    EXPECT_EQ(menu()[2].title, L10n::tr(u"快捷鍵：按 : 開啟"_s));
}

TEST_F(AppDelegateStatusMenu, ClosingTheMainPanelEndsTheFlowAndForgetsItsStart)
{
    readPermissionsFromTheDesktop();
    revokePermissions();
    launchWith({u"--login-launch"_s});
    choose(u"開啟隱私權設定"_s);
    ASSERT_TRUE(delegate->permissionFlow().isActive());
    mainPanel->closeButton();
    world.queue.runUntilIdle();
    EXPECT_FALSE(delegate->permissionFlow().isActive());
    EXPECT_FALSE(delegate->permissionFlow().hasPollTimer());
    EXPECT_FALSE(defaults.doubleValue(PermissionFlow::startedAtKey));
}

} // namespace
} // namespace pictokey::testing
