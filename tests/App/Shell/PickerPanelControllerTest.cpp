// The panel host: presenting and closing the main panel, placing it near a point, the
// permission cards and the docking beside the desktop's settings window.
#include "App/Shell/PickerPanelController.h"

#include "App/Shell/RecordingMainPanel.h"
#include "App/Shell/SystemSettingsDock.h"
#include "Platform/Sim/SimTestFixture.h"

#include <gtest/gtest.h>

namespace pictokey::testing {
namespace {

using Record = RecordingMainPanel::Record;

// One 1000 x 800 screen whose visible frame leaves 40 at the bottom and 25 at the top.
const Screen primaryScreen{QStringLiteral("primary"), Rect(0, 0, 1000, 800), Rect(0, 40, 1000, 735), 1};
// A second screen to the right.
const Screen secondScreen{QStringLiteral("second"), Rect(1000, 0, 800, 600), Rect(1000, 0, 800, 600), 1};

class PickerPanelControllerTest : public ::testing::Test {
protected:
    PickerPanelControllerTest()
    {
        world.sim.system().setScreens({primaryScreen, secondScreen});
        world.sim.system().setMainScreenIndex(0);
        PanelHostEnvironment environment;
        environment.mainQueue = &world.queue;
        environment.screens = &world.sim.system();
        environment.accessibility = &world.platform->accessibility();
        environment.makeMainPanel = [this] { return std::make_unique<RecordingMainPanel>(panel); };
        environment.settingsWindowFrame = [this] { return settingsFrame; };
        host = std::make_unique<PickerPanelController>(PickerPanelController::InlinePanelFactory{},
                                                       std::move(environment));
        host->onVisibilityChange = [this](bool visible) { calls.append(visible ? u"visible"_qs : u"hidden"_qs); };
        host->onClose = [this] { calls.append(u"onClose"_qs); };
        host->onPanelClosed = [this] { calls.append(u"onPanelClosed"_qs); };
    }

    SimWorld world;
    std::shared_ptr<Record> panel = std::make_shared<Record>();
    std::optional<Rect> settingsFrame;
    std::unique_ptr<PickerPanelController> host;
    QStringList calls;
};

TEST_F(PickerPanelControllerTest, ClosingAHiddenPanelRunsNoCallback)
{
    host->close();
    ASSERT_NE(host->ensurePanel(), nullptr);
    host->close();
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_EQ(host->presentationRevision(), 0);
}

TEST_F(PickerPanelControllerTest, CloseHidesTheShownPanelAndTellsEachCallbackInOrder)
{
    host->ensurePanel();
    host->setShowingPermissionUI(true);
    host->presentMain(false);
    calls.clear();
    host->close();
    EXPECT_EQ(calls, (QStringList{u"hidden"_qs, u"onClose"_qs, u"onPanelClosed"_qs}));
    EXPECT_FALSE(panel->visible);
    EXPECT_FALSE(host->mainPresentationActive());
    EXPECT_FALSE(host->isShowingPermissionUI());
    EXPECT_EQ(host->presentationRevision(), 2);
}

TEST_F(PickerPanelControllerTest, TheCloseButtonClosesThroughTheHostAndKeepsThePanel)
{
    MainPanelWindow* made = host->ensurePanel();
    host->presentMain(true);
    calls.clear();
    panel->closeButton();
    EXPECT_EQ(calls, (QStringList{u"hidden"_qs, u"onClose"_qs, u"onPanelClosed"_qs}));
    EXPECT_EQ(host->panel(), made); // hidden, never destroyed
    host->presentMain(true);
    EXPECT_TRUE(panel->visible);
}

TEST_F(PickerPanelControllerTest, OfTwoQuickPresentationsOnlyTheLatestActivatesAgain)
{
    host->ensurePanel();
    host->presentMain(true);
    host->presentMain(true);
    EXPECT_EQ(panel->activations, 2);
    world.queue.runUntilIdle();
    EXPECT_EQ(panel->activations, 3); // the first one's re-activation saw a newer revision

    // A close before the next turn leaves nothing to re-activate; without activation there is none.
    host->presentMain(true);
    host->close();
    host->presentMain(false);
    world.queue.runUntilIdle();
    EXPECT_EQ(panel->activations, 4);
    EXPECT_EQ(panel->frontsWithoutActivation, 1);
}

TEST_F(PickerPanelControllerTest, PlacesThePanelNearAPointInsideItsScreen)
{
    struct Case {
        const char* name;
        Point point;
        Size size;
        Point origin;
    };
    const Case cases[] = {
        {"centred 22 below the point", {500, 600}, {200, 100}, {400, 478}},
        {"near the bottom: above the point", {500, 100}, {200, 100}, {400, 122}},
        {"near the right edge: 12 inside", {990, 600}, {200, 100}, {788, 478}},
        {"near the left edge: 12 inside", {5, 600}, {200, 100}, {12, 478}},
        {"no room above either: pushed down to 12 below the top", {500, 700}, {200, 650}, {400, 113}},
        {"larger than the room: the upper bounds win", {500, 400}, {1100, 900}, {-112, -137}},
        {"on the second screen", {1100, 300}, {200, 100}, {1012, 178}},
        {"off every screen: the main screen", {-500, 300}, {200, 100}, {12, 178}},
    };
    host->ensurePanel();
    for (const Case& c : cases) {
        panel->contentSize = c.size;
        host->position(c.point);
        EXPECT_EQ(panel->origin, c.origin) << c.name;
    }
}

TEST_F(PickerPanelControllerTest, AStepCardFloatsInTheCornerWithoutTakingTheFocus)
{
    host->ensurePanel();
    panel->level = MainPanelWindow::Level::Normal;
    host->showPermissionCard(StepCardContent{}, false);
    EXPECT_NE(panel->shown<StepCardContent>(), nullptr);
    EXPECT_EQ(panel->minimumSize, (Size{300, 120}));
    EXPECT_EQ(panel->contentSize, panel->fitting);
    EXPECT_EQ(panel->level, MainPanelWindow::Level::Floating);
    EXPECT_EQ(panel->origin, (Point{20, 60}));
    EXPECT_EQ(panel->activations, 0);
    EXPECT_EQ(panel->frontsWithoutActivation, 1);
    EXPECT_TRUE(host->isShowingPermissionUI());
    EXPECT_TRUE(host->isDocking()); // nothing to dock to here: it stays in the corner
    world.queue.advance(1.0);
    EXPECT_EQ(panel->origin, (Point{20, 60}));
}

// Where nothing tells where a settings window is (no frame source), a step card starts no docking
// timer: it stays in its corner, and nothing wakes every 0.1 s for it.
TEST_F(PickerPanelControllerTest, WithoutAFrameSourceAStepCardStartsNoDockingTimer)
{
    PanelHostEnvironment environment;
    environment.mainQueue = &world.queue;
    environment.screens = &world.sim.system();
    environment.accessibility = &world.platform->accessibility();
    environment.makeMainPanel = [this] { return std::make_unique<RecordingMainPanel>(panel); };
    PickerPanelController alone(PickerPanelController::InlinePanelFactory{}, std::move(environment));
    alone.ensurePanel();
    alone.showPermissionCard(StepCardContent{}, false);
    EXPECT_NE(panel->shown<StepCardContent>(), nullptr);
    EXPECT_EQ(panel->origin, (Point{20, 60}));
    EXPECT_FALSE(alone.isDocking());
    world.queue.advance(1.0);
    EXPECT_EQ(panel->origin, (Point{20, 60}));
    EXPECT_TRUE(panel->moves.isEmpty());
}

TEST_F(PickerPanelControllerTest, TheDoneCardStandsCentred80AboveTheMiddleAndActivates)
{
    host->ensurePanel();
    host->showPermissionCard(StepCardContent{}, false);
    host->showPermissionCard(DoneCardContent{}, true);
    EXPECT_NE(panel->shown<DoneCardContent>(), nullptr);
    EXPECT_FALSE(host->isDocking());
    // Visible frame 0,40 1000 x 735: middle 500, 407.5; the card 360 x 240.
    EXPECT_EQ(panel->origin, (Point{320, 367.5}));
    EXPECT_EQ(panel->activations, 1);
}

TEST_F(PickerPanelControllerTest, AStepCardFollowsTheSettingsWindowAndAnimatesOnlyItsFirstPlacement)
{
    host->ensurePanel();
    panel->titleBar = 28;
    panel->fitting = {300, 200};
    settingsFrame = Rect(200, 300, 500, 400);
    host->showPermissionCard(StepCardContent{}, false);
    // Right edge 16 inside the window's; top 28 + 52 above the window's bottom.
    ASSERT_EQ(panel->moves.size(), 1);
    EXPECT_EQ(panel->moves[0].frame, Rect(384, 152, 300, 228));
    EXPECT_TRUE(panel->moves[0].animated);

    world.queue.advance(0.5);
    EXPECT_EQ(panel->moves.size(), 1) << "an unchanged window moves nothing";

    // Onto the second screen, near its bottom-right corner: clamped 8 inside its visible frame.
    settingsFrame = Rect(1500, -100, 350, 350);
    world.queue.advance(PickerPanelController::dockInterval);
    ASSERT_EQ(panel->moves.size(), 2);
    EXPECT_EQ(panel->moves[1].frame, Rect(1492, 8, 300, 228));
    EXPECT_FALSE(panel->moves[1].animated);

    // Gone: the card stays where it is, and the watch keeps looking.
    settingsFrame.reset();
    world.queue.advance(1.0);
    EXPECT_EQ(panel->moves.size(), 2);
    EXPECT_TRUE(host->isDocking());
    host->close();
    EXPECT_FALSE(host->isDocking());
    EXPECT_FALSE(host->dockedSettingsFrame());
}

TEST(SystemSettingsDock, TakesTheFirstQualifyingWindowOfTheProcesses)
{
    const auto window = [](int32_t pid, QVariant layer, std::optional<double> alpha, Rect bounds) {
        return WindowRecord{pid, std::move(layer), alpha, bounds};
    };
    struct Case {
        const char* name;
        QList<WindowRecord> windows;
        std::optional<Rect> frame;
    };
    const Case cases[] = {
        {"y flipped against the first screen",
         {window(7, 0, std::nullopt, Rect(100, 50, 600, 400))},
         Rect(100, 350, 600, 400)},
        {"299 wide skipped, the next one used",
         {window(7, 0, 1.0, Rect(0, 0, 299, 500)), window(7, 0, 1.0, Rect(10, 20, 300, 300))},
         Rect(10, 480, 300, 300)},
        {"alpha 0 skipped", {window(7, 0, 0.0, Rect(0, 0, 600, 600))}, std::nullopt},
        {"299 high skipped", {window(7, 0, 0.5, Rect(0, 0, 600, 299))}, std::nullopt},
        {"a fractional layer skipped",
         {window(7, 0.5, std::nullopt, Rect(0, 0, 600, 600)), window(7, qint64(0), std::nullopt, Rect(1, 2, 400, 400))},
         Rect(1, 398, 400, 400)},
        {"a layer given as text skipped", {window(7, u"0"_qs, std::nullopt, Rect(0, 0, 600, 600))}, std::nullopt},
        {"a missing layer skipped", {window(7, QVariant(), std::nullopt, Rect(0, 0, 600, 600))}, std::nullopt},
        {"another layer skipped", {window(7, 3, std::nullopt, Rect(0, 0, 600, 600))}, std::nullopt},
        {"another process skipped", {window(8, 0, std::nullopt, Rect(0, 0, 600, 600))}, std::nullopt},
        {"unreadable bounds skipped",
         {WindowRecord{7, 0, std::nullopt, std::nullopt}, window(9, 0, 1.0, Rect(0, 0, 600, 600)),
          window(7, 0, 1.0, Rect(5, 5, 320, 320))},
         Rect(5, 475, 320, 320)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SystemSettingsDock::windowFrame({7}, c.windows, 800), c.frame) << c.name;
    EXPECT_EQ(SystemSettingsDock::windowFrame({}, {window(7, 0, 1.0, Rect(0, 0, 600, 600))}, 800), std::nullopt)
        << "no process running";
}

TEST_F(PickerPanelControllerTest, FindsTheFocusedElementWithinItsShortTimeOut)
{
    const SimDesktop::Editor editor = world.sim.openTextEditor(u"ab"_qs, u"org.example.Notes"_qs, u"Notes"_qs);
    world.queue.runUntilIdle();
    EXPECT_FALSE(host->focusedElement(0)) << "no process";
    const auto focused = host->focusedElement(editor.app->pid());
    ASSERT_TRUE(focused);
    EXPECT_EQ(*focused, world.sim.handleFor(editor.field));

    // An application slower than 0.05 s gives none.
    editor.app->latency = 0.04;
    EXPECT_TRUE(host->focusedElement(editor.app->pid()));
    editor.app->latency = 0.06;
    EXPECT_FALSE(host->focusedElement(editor.app->pid()));
}

TEST_F(PickerPanelControllerTest, WithoutAFactoryThereIsNoPanelAndNothingHappens)
{
    PanelHostEnvironment environment;
    environment.mainQueue = &world.queue;
    PickerPanelController bare({}, environment);
    bare.onClose = [this] { calls.append(u"onClose"_qs); };
    EXPECT_EQ(bare.ensurePanel(), nullptr);
    bare.presentMain(true);
    bare.showPermissionCard(DoneCardContent{}, true);
    bare.close();
    EXPECT_FALSE(bare.isMainPanelVisible());
    EXPECT_TRUE(calls.isEmpty());
}

} // namespace
} // namespace pictokey::testing
