// The delegate's presentations in the main panel: the library window and the permission guide,
// their geometry and callbacks, over the simulated desktop.
#include "App/Shell/AppDelegate.h"

#include "App/Shell/AppDelegateTestSupport.h"
#include "App/Shell/PermissionFlow.h"
#include "App/Shell/RecordingMainPanel.h"
#include "Data/LibraryStore.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pictokey::testing {
namespace {

using GuidePage = PermissionFlowEntries::GuidePage;
using Level = MainPanelWindow::Level;

// One 1440 x 900 screen, 25 taken by a bar at the top.
const Screen onlyScreen{u"screen"_s, Rect(0, 0, 1440, 900), Rect(0, 0, 1440, 875), 1};

class AppDelegatePresentation : public AppDelegateFixture {
protected:
    AppDelegatePresentation() : AppDelegateFixture(false) { }

    void SetUp() override
    {
        world.sim.system().setScreens({onlyScreen});
        world.sim.system().setMouseLocation({500, 500});
        start();
        item.id = u"smile-1"_s;
        item.value = u"😃"_s;
    }

    void start(const QStringList& arguments = {})
    {
        launch([this, arguments](AppEnvironment& environment) {
            environment.arguments = arguments;
            environment.makeMainPanel = [this] { return std::make_unique<RecordingMainPanel>(panel); };
        });
    }

    LibraryPanelContent* libraryView() { return panel->shown<LibraryPanelContent>(); }
    GuidePanelContent* guide() { return panel->shown<GuidePanelContent>(); }

    std::shared_ptr<RecordingMainPanel::Record> panel = std::make_shared<RecordingMainPanel::Record>();
    EmojiItem item;
};

TEST_F(AppDelegatePresentation, WithoutATargetTheLibraryOnlyCopiesAndOpensNearTheMouse)
{
    openEditor(u"ab"_s);
    world.sim.system().activate(editor.app->pid(), true);
    world.queue.runUntilIdle();
    const int32_t external = delegate->lastExternalPID();
    ASSERT_EQ(external, editor.app->pid());

    const int activationsBefore = panel->activations;
    delegate->openPicker(0, false, false);
    EXPECT_EQ(delegate->lastExternalPID(), external);
    EXPECT_FALSE(delegate->insertionTarget());
    ASSERT_NE(libraryView(), nullptr);
    EXPECT_FALSE(libraryView()->canInsert);
    EXPECT_FALSE(libraryView()->startsInSettings);
    // 940 x 610 centred under the mouse at 500,500; no room below, and above the top bound wins.
    EXPECT_EQ(panel->origin, (Point{30, 875 - 610 - 12}));
    EXPECT_TRUE(panel->visible);
    EXPECT_EQ(panel->activations, activationsBefore + 1);
    world.queue.runUntilIdle();
    EXPECT_EQ(panel->activations, activationsBefore + 2); // once more on the next turn
}

TEST_F(AppDelegatePresentation, WithATargetTheLibraryRemembersItsFocusedFieldAndInsertsThere)
{
    openEditor(u"ab"_s);
    delegate->openPicker(editor.app->pid(), false, true);
    EXPECT_EQ(delegate->lastExternalPID(), editor.app->pid());
    ASSERT_TRUE(delegate->insertionTarget());
    ASSERT_NE(libraryView(), nullptr);
    EXPECT_TRUE(libraryView()->canInsert);
    EXPECT_TRUE(libraryView()->startsInSettings);

    libraryView()->onChoose(item);
    EXPECT_FALSE(panel->visible) << "choosing closes the panel";
    world.queue.advance(0.5);
    EXPECT_EQ(editor.field->text(), u"ab😃"_s);
    EXPECT_EQ(library->usage(item.id).insertions, 1);
    EXPECT_EQ(library->recentIDs().value(0), item.id);
}

TEST_F(AppDelegatePresentation, AFailedInsertionRecordsNoUse)
{
    openEditor(u"ab"_s);
    // Compact keeps the earlier target, here none: the value is typed but cannot be confirmed.
    delegate->openPicker(editor.app->pid(), true, false);
    ASSERT_NE(libraryView(), nullptr);
    libraryView()->onChoose(item);
    world.queue.advance(0.5);
    EXPECT_EQ(editor.field->text(), u"ab😃"_s);
    EXPECT_EQ(library->usage(item.id).insertions, 0);
    EXPECT_TRUE(library->recentIDs().isEmpty());
}

TEST_F(AppDelegatePresentation, ThePanelsTwoCommandsOpenSettingsAndTheGuideAndFollowTheLanguage)
{
    preferences.setLanguage(AppLanguage::TraditionalChinese);
    delegate->openPicker(0, false, false);
    ASSERT_EQ(panel->commands.size(), 2);
    EXPECT_EQ(panel->commands[0].title, u"設定與試打…"_s);
    EXPECT_EQ(panel->commands[0].shortcut, u"Ctrl+,"_s);
    EXPECT_EQ(panel->commands[1].title, u"查看啟用引導…"_s);
    EXPECT_TRUE(panel->commands[1].shortcut.isEmpty());

    panel->commands[0].run();
    ASSERT_NE(libraryView(), nullptr);
    EXPECT_TRUE(libraryView()->startsInSettings);
    panel->commands[1].run();
    ASSERT_NE(guide(), nullptr);
    EXPECT_EQ(guide()->page, GuidePage::Welcome);

    preferences.setLanguage(AppLanguage::English);
    ASSERT_EQ(panel->commands.size(), 2);
    EXPECT_EQ(panel->commands[0].title, u"Settings and Practice…"_s);
    EXPECT_EQ(panel->commands[1].title, u"Show Setup Guide…"_s);
}

TEST_F(AppDelegatePresentation, TheLibraryAndTheGuideEachSetTheirOwnGeometry)
{
    delegate->showPermissionGuide(GuidePage::Welcome);
    delegate->openPicker(0, false, false);
    EXPECT_EQ(panel->level, Level::Floating);
    EXPECT_TRUE(panel->resizable);
    EXPECT_EQ(panel->minimumSize, (Size{780, 510}));
    EXPECT_EQ(panel->contentSize, (Size{940, 610}));
    EXPECT_FALSE(delegate->panelController().isShowingPermissionUI());

    delegate->showPermissionGuide(GuidePage::Permissions);
    ASSERT_NE(guide(), nullptr);
    EXPECT_EQ(guide()->page, GuidePage::Permissions);
    EXPECT_EQ(guide()->refreshInterval, 1.0);
    EXPECT_EQ(panel->level, Level::Normal);
    EXPECT_FALSE(panel->resizable);
    EXPECT_EQ(panel->minimumSize, (Size{480, 592}));
    EXPECT_EQ(panel->contentSize, (Size{480, 592}));
    EXPECT_TRUE(panel->centred);
    EXPECT_TRUE(delegate->panelController().isShowingPermissionUI());
}

TEST_F(AppDelegatePresentation, TheGuideEndsARunningFlowAndClearsWhereItBegan)
{
    world.sim.accessibility().setTrusted(false);
    delegate->permissionFlowEntries().startFromSettings(true);
    world.queue.runUntilIdle();
    ASSERT_TRUE(delegate->permissionFlow().isActive());
    ASSERT_TRUE(delegate->panelController().isShowingPermissionUI()) << "a step card is shown";
    ASSERT_TRUE(delegate->permissionFlowEntries().fromSettings);

    delegate->showPermissionGuide(GuidePage::Welcome);
    EXPECT_FALSE(delegate->permissionFlow().isActive());
    EXPECT_FALSE(delegate->panelController().isDocking());
    EXPECT_FALSE(delegate->permissionFlowEntries().fromSettings);
    EXPECT_FALSE(delegate->permissionFlowEntries().fromOnboarding);
    ASSERT_NE(guide(), nullptr);

    // Its buttons: a pane starts the flow from the guide; "try it" opens the library without a target.
    guide()->onOpenControlPane();
    EXPECT_TRUE(delegate->permissionFlow().isActive());
    EXPECT_TRUE(delegate->permissionFlowEntries().fromOnboarding);
    delegate->showPermissionGuide(GuidePage::Permissions);
    guide()->onTrySearch();
    ASSERT_NE(libraryView(), nullptr);
    EXPECT_FALSE(libraryView()->canInsert);
}

TEST_F(AppDelegatePresentation, AnItemForNoProcessOnlyClosesThePanel)
{
    openEditor(u"ab"_s);
    delegate->openPicker(0, false, false);
    ASSERT_TRUE(panel->visible);
    const int64_t revision = delegate->panelController().presentationRevision();
    libraryView()->onChoose(item);
    world.queue.advance(1.0);
    EXPECT_FALSE(panel->visible);
    EXPECT_EQ(delegate->panelController().presentationRevision(), revision + 1);
    EXPECT_EQ(editor.field->text(), u"ab"_s);
    EXPECT_EQ(library->usage(item.id).insertions, 0);
}

TEST_F(AppDelegatePresentation, TheGuidesFinishClosesThePanel)
{
    delegate->showPermissionGuide(GuidePage::Ready);
    ASSERT_NE(guide(), nullptr);
    guide()->onFinish();
    EXPECT_FALSE(panel->visible);
}

TEST_F(AppDelegatePresentation, InTheLibraryOnlyModeTheGuidesFinishOpensTheLibrary)
{
    delegate->applicationWillTerminate();
    delegate.reset();
    panel = std::make_shared<RecordingMainPanel::Record>();
    start({u"--library-only"_s});
    ASSERT_TRUE(delegate->isLibraryOnly());
    delegate->showPermissionGuide(GuidePage::Ready);
    ASSERT_NE(guide(), nullptr);
    guide()->onFinish();
    ASSERT_NE(libraryView(), nullptr);
    EXPECT_TRUE(panel->visible);
}

} // namespace
} // namespace pictokey::testing
