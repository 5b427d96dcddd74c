// The main panel on the real desktop: the library window opened for the Qt editor, placed at
// its caret and inserting into its field; and the permission cards of a flow over the real
// accessibility switch, from the status menu's entry and from the guide.
#include <gtest/gtest.h>

#include "AccessibilitySwitch.h"
#include "App/Inline/CaretLocator.h"
#include "App/Shell/AppDelegate.h"
#include "App/Shell/PermissionFlow.h"
#include "App/Shell/ShortcutStatus.h"
#include "Data/AppPreferences.h"
#include "Data/EmojiCatalog.h"
#include "Data/LibraryStore.h"
#include "Foundation/Bundle.h"
#include "Foundation/KeyValueStore.h"
#include "Foundation/MainQueue.h"
#include "PermissionDesktopSupport.h"
#include "Support/TempDir.h"
#include "UI/Guide/PermissionDoneView.h"
#include "UI/Guide/PermissionOnboardingView.h"
#include "UI/Guide/PermissionStepView.h"
#include "UI/Library/PickerView.h"
#include "UI/Shell/KeyablePanel.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTest>

namespace pictokey::testing {
namespace {

// The delegate in this process with the real main panel, its model in private stores.
struct PanelHostWorld {
    explicit PanelHostWorld(std::shared_ptr<Platform> platform, std::unique_ptr<ShortcutStatus> shortcutStatus)
        : desktop(platform), status(std::move(shortcutStatus))
    {
        LibraryStore::Environment libraryEnvironment;
        libraryEnvironment.mediaFolder = temp.file(QStringLiteral("Media"));
        library = std::make_unique<LibraryStore>(defaults, libraryEnvironment);
        static const QList<EmojiItem> items = EmojiCatalog::readCatalogResource();
        catalog = std::make_unique<EmojiCatalog>(*library, preferences, items);

        AppEnvironment environment;
        environment.platform = std::move(platform);
        environment.preferences = &preferences;
        environment.library = library.get();
        environment.catalog = catalog.get();
        environment.shortcutStatus = status.get();
        environment.makeMainPanel = [this]() -> std::unique_ptr<MainPanelWindow> {
            KeyablePanel::Environment panelEnvironment = KeyablePanel::Environment::running();
            panelEnvironment.libraryEnvironment = [this] {
                PickerViewModel::Environment libraryView;
                libraryView.library = library.get();
                libraryView.catalog = catalog.get();
                libraryView.pasteboard = &desktop->pasteboard();
                libraryView.processes = &desktop->processes();
                libraryView.languageModel = &desktop->languageModel();
                libraryView.shortcutStatus = status.get();
                libraryView.workspace = &desktop->workspace();
                libraryView.queue = &MainQueue::shared();
                libraryView.bundleID = Bundle::releaseBundleIdentifier();
                libraryView.reduceMotion = true;
                return libraryView;
            };
            panelEnvironment.status = status.get();
            panelEnvironment.stepEnvironment.pasteboard = &desktop->pasteboard();
            panelEnvironment.stepEnvironment.reduceMotion = true;
            auto made = std::make_unique<KeyablePanel>(std::move(panelEnvironment));
            panel = made.get();
            return made;
        };
        delegate = AppDelegate::create(std::move(environment));
        // Only the flow's wiring: the keyboard is not watched here.
        delegate->configurePermissionFlow();
    }

    ~PanelHostWorld()
    {
        // A grant restarts the keyboard monitor: it is retired before the next test.
        delegate->permissionFlow().end();
        delegate->applicationWillTerminate();
        EXPECT_TRUE(waitFor([&] { return !delegate->keyboardMonitor().status().hasWorker; }, 5.0));
        delegate.reset();
    }

    template <typename View> View* shown() const { return panel ? qobject_cast<View*>(panel->contentView()) : nullptr; }

    std::shared_ptr<Platform> desktop;
    TempDir temp;
    MemoryKeyValueStore defaults;
    AppPreferences preferences{defaults};
    std::unique_ptr<LibraryStore> library;
    std::unique_ptr<EmojiCatalog> catalog;
    std::unique_ptr<ShortcutStatus> status;
    std::shared_ptr<AppDelegate> delegate;
    KeyablePanel* panel = nullptr;
};

std::unique_ptr<ShortcutStatus> grantedStatus()
{
    ShortcutStatus::Environment environment;
    environment.reader = std::make_shared<PermissionQueryReader>([] { return PermissionAuthorization::Granted; },
                                                                 [] { return PermissionAuthorization::Granted; });
    environment.preflight = [](const std::function<void()>& work) { work(); };
    return std::make_unique<ShortcutStatus>(environment);
}

class LibraryWindowDesktop : public EditorTest { };

TEST_P(LibraryWindowDesktop, OpensAtTheTargetsCaretAndInsertsTheChosenItemIntoItsField)
{
    const QString field = QStringLiteral("line");
    ASSERT_FALSE(target->focusField(*platform, field, QStringLiteral("ab")).isNull());
    PanelHostWorld world(platform, grantedStatus());

    world.delegate->openPicker(target->pid(), false, false);
    ASSERT_NE(world.panel, nullptr);
    ASSERT_TRUE(waitFor([&] { return world.panel->QWidget::isVisible(); }, 5.0));
    PickerView* picker = world.shown<PickerView>();
    ASSERT_NE(picker, nullptr);
    EXPECT_TRUE(picker->model().inputs().canInsert);
    ASSERT_TRUE(world.delegate->insertionTarget()) << "the editor's focused field is remembered";

    // Near the caret, as the editor itself lays it out (root-window pixels, y downwards).
    const auto geometry = target->where(field, 2);
    ASSERT_TRUE(geometry);
    const QRect shownFrame = world.panel->frameGeometry();
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const int caretX = int(geometry->characterX);
    const int caretTop = int(geometry->frame.minY());
    const int caretBottom = int(geometry->frame.maxY());
    const int expectedLeft = std::clamp(caretX - shownFrame.width() / 2, available.left() + 12,
                                        available.right() + 1 - shownFrame.width() - 12);
    EXPECT_NEAR(shownFrame.left(), expectedLeft, 24) << "centred under the caret, inside the screen";
    const bool below = shownFrame.top() >= caretTop;
    const int gap = below ? shownFrame.top() - caretBottom : caretTop - (shownFrame.bottom() + 1);
    if (shownFrame.top() > available.top() + 12 && shownFrame.bottom() + 1 < available.bottom() + 1 - 12) {
        EXPECT_NEAR(gap, PickerPanelController::placementGap, 30) << "22 from the caret";
    }

    // The user's choice, as Return in the library window makes it.
    const QString query = QStringLiteral("grinning");
    picker->model().setQuery(query);
    picker->model().useSelected();
    QStringList values;
    for (const EmojiItem& item : world.catalog->search(query, 50).items)
        values.append(item.value);
    QString text;
    EXPECT_TRUE(waitFor(
        [&] {
            const auto read = target->read(field);
            text = read ? read->text : QString();
            return text.size() > 2;
        },
        5.0));
    ASSERT_TRUE(text.startsWith(QStringLiteral("ab"))) << text.toStdString();
    EXPECT_TRUE(values.contains(text.mid(2))) << text.toStdString();
    EXPECT_FALSE(world.panel->QWidget::isVisible()) << "choosing closes the panel";
}

INSTANTIATE_TEST_SUITE_P(Editors, LibraryWindowDesktop, ::testing::Values(Toolkit::Qt), toolkitParamName);

class PermissionCardsDesktop : public AccessibilitySwitchTest {
protected:
    bool celebrating(const QWidget& card) const
    {
        for (const auto* block : card.findChildren<QWidget*>(QStringLiteral("celebration")))
            if (block->isVisibleTo(&card))
                return true;
        return false;
    }

    // Switches accessibility off, runs `start`, turns it on with the step card's button and
    // waits through the celebration for what the flow shows at its end.
    void runFlow(PanelHostWorld& world, const std::function<void()>& start)
    {
        ASSERT_TRUE(setAccessibilityEnabled(false));
        switchedOff = true;
        ASSERT_TRUE(waitFor([&] { return !platform->accessibility().isProcessTrusted(false); }, 5.0));
        world.status->refresh();
        start();
        PermissionFlow& flow = world.delegate->permissionFlow();
        ASSERT_TRUE(flow.isActive());
        ASSERT_EQ(flow.step(), PermissionFlow::Step::Control);
        // The card comes once the flow's first read has answered.
        PermissionStepView* card = nullptr;
        ASSERT_TRUE(waitFor([&] { return (card = world.shown<PermissionStepView>()) != nullptr; }, 5.0));
        ASSERT_TRUE(waitFor([&] { return world.panel->QWidget::isVisible(); }, 5.0));
        EXPECT_EQ(world.panel->level(), MainPanelWindow::Level::Floating);
        // 20 inside the bottom-left corner of the screen's visible frame (no settings window to dock to).
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        EXPECT_NEAR(world.panel->frameGeometry().left(), available.left() + 20, 2);
        EXPECT_NEAR(world.panel->frameGeometry().bottom() + 1, available.bottom() + 1 - 20, 2);

        QTest::mouseClick(card->reopenButton(), Qt::LeftButton);
        EXPECT_TRUE(waitFor([&] { return celebrating(*card); }, 5.0));
        // The 1.3 s pause, then the end.
        EXPECT_TRUE(waitFor([&] { return flow.step() == PermissionFlow::Step::Done; }, 5.0));
    }
};

TEST_F(PermissionCardsDesktop, FromThePrivacyItemTheStepCardSwitchesAccessibilityOnAndTheDoneCardShowsCentred)
{
    auto live = std::make_unique<ShortcutStatus>(liveStatusEnvironment(platform));
    PanelHostWorld world(platform, std::move(live));
    runFlow(world, [&] { world.delegate->permissionFlowEntries().openPrivacySettingsFromMenu(); });
    EXPECT_TRUE(platform->accessibility().isProcessTrusted(false));
    ASSERT_TRUE(waitFor([&] { return world.shown<PermissionDoneView>() != nullptr; }, 3.0));
    ASSERT_TRUE(waitFor([&] { return world.panel->QWidget::isVisible(); }, 3.0));
    // Centred on the screen's visible frame, 80 above its middle.
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect frame = world.panel->frameGeometry();
    EXPECT_NEAR(frame.center().x(), available.center().x(), 3);
    EXPECT_NEAR(frame.center().y(), available.center().y() - PickerPanelController::doneCardLift, 3);
}

TEST_F(PermissionCardsDesktop, FromTheGuideTheFlowEndsOnTheGuidesReadyPage)
{
    auto live = std::make_unique<ShortcutStatus>(liveStatusEnvironment(platform));
    PanelHostWorld world(platform, std::move(live));
    world.delegate->showPermissionGuide(PermissionFlowEntries::GuidePage::Welcome);
    ASSERT_NE(world.shown<PermissionOnboardingView>(), nullptr);
    ASSERT_TRUE(waitFor([&] { return world.panel->QWidget::isVisible(); }, 5.0));
    // The guide's button for the accessibility pane.
    runFlow(world, [&] {
        world.status->refresh();
        world.delegate->permissionFlowEntries().startFromOnboarding();
    });
    ASSERT_TRUE(waitFor([&] { return world.shown<PermissionOnboardingView>() != nullptr; }, 3.0));
    EXPECT_EQ(world.shown<PermissionOnboardingView>()->page(), PermissionOnboardingView::Page::Ready);
    EXPECT_FALSE(world.delegate->permissionFlow().isActive());
}

} // namespace
} // namespace pictokey::testing
