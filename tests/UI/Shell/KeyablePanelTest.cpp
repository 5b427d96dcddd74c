// The main panel's window: closing by its button and by Escape, its level and size limits,
// the views it makes for each content, and the crossing between the two coordinate systems.
#include "UI/Shell/KeyablePanel.h"

#include "UI/Guide/GuideTestSupport.h"
#include "UI/Library/LibraryTestSupport.h"
#include "UI/Guide/PermissionDoneView.h"
#include "UI/Guide/PermissionOnboardingView.h"
#include "UI/Library/PickerView.h"

#include <QAction>
#include <QApplication>
#include <QLayout>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pictokey::testing {
namespace {

class KeyablePanelTest : public LibraryFixture {
protected:
    KeyablePanelTest()
    {
        guideStatus = guide.make(true, true, false, true);
        KeyablePanel::Environment environment;
        environment.libraryEnvironment = [this] { return LibraryFixture::environment(); };
        environment.status = guideStatus.get();
        environment.queue = &guide.queue;
        environment.stepEnvironment.pasteboard = &desktop.pasteboard();
        environment.stepEnvironment.queue = &guide.queue;
        environment.stepEnvironment.reduceMotion = true;
        panel = std::make_unique<KeyablePanel>(std::move(environment));
        panel->onClosed = [this] { ++closes; };
    }

    GuideStatus guide;
    std::unique_ptr<ShortcutStatus> guideStatus;
    std::unique_ptr<KeyablePanel> panel;
    int closes = 0;
};

TEST_F(KeyablePanelTest, TheCloseButtonAndEscapeOnlyTellTheHost)
{
    EXPECT_EQ(panel->windowTitle(), L10n::tr(u"Pictokey"_s));
    panel->orderFront(true);
    ASSERT_TRUE(panel->QWidget::isVisible());
    EXPECT_FALSE(panel->close()) << "the window refuses to close itself";
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(panel->QWidget::isVisible());

    QTest::keyClick(panel.get(), Qt::Key_Escape);
    EXPECT_EQ(closes, 2);
    QTest::keyClick(panel.get(), Qt::Key_Escape, Qt::ShiftModifier);
    EXPECT_EQ(closes, 2);
    panel->orderOut();
    EXPECT_FALSE(panel->isVisible());
}

TEST_F(KeyablePanelTest, CommandsCarryTheirShortcutsAndANewSetReplacesTheOld)
{
    int settings = 0;
    int guidePages = 0;
    panel->setCommands(
        {{u"Settings"_s, u"Ctrl+,"_s, [&] { ++settings; }}, {u"Guide"_s, QString(), [&] { ++guidePages; }}});
    ASSERT_EQ(panel->actions().size(), 2);
    QAction* first = panel->actions().at(0);
    EXPECT_EQ(first->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    EXPECT_EQ(first->shortcutContext(), Qt::WindowShortcut) << "whatever the window shows";
    EXPECT_TRUE(panel->actions().at(1)->shortcut().isEmpty());
    first->trigger();
    panel->actions().at(1)->trigger();
    EXPECT_EQ(settings, 1);
    EXPECT_EQ(guidePages, 1);

    // Re-titled: the old actions go, so a key press still runs one command.
    panel->setCommands({{u"Einstellungen"_s, u"Ctrl+,"_s, [&] { settings += 10; }}});
    ASSERT_EQ(panel->actions().size(), 1);
    EXPECT_EQ(panel->actions().at(0)->text(), u"Einstellungen"_s);
    panel->actions().at(0)->trigger();
    EXPECT_EQ(settings, 11);
}

TEST_F(KeyablePanelTest, EscapeClosesThroughTheHostLikeTheCloseButton)
{
    // The host's own wiring of the window it made.
    KeyablePanel* made = nullptr;
    PanelHostEnvironment environment;
    environment.mainQueue = &guide.queue;
    environment.makeMainPanel = [&] {
        auto window = std::make_unique<KeyablePanel>(KeyablePanel::Environment{
            [this] { return LibraryFixture::environment(); }, nullptr, guideStatus.get(), &guide.queue, {}});
        made = window.get();
        return window;
    };
    PickerPanelController host({}, std::move(environment));
    QStringList calls;
    host.onClose = [&] { calls.append(u"onClose"_s); };
    host.onPanelClosed = [&] { calls.append(u"onPanelClosed"_s); };
    for (const bool byEscape : {true, false}) {
        calls.clear();
        ASSERT_NE(host.ensurePanel(), nullptr);
        host.presentMain(false);
        ASSERT_TRUE(made->QWidget::isVisible());
        if (byEscape)
            QTest::keyClick(made, Qt::Key_Escape);
        else
            made->close();
        EXPECT_EQ(calls, (QStringList{u"onClose"_s, u"onPanelClosed"_s})) << byEscape;
        EXPECT_FALSE(made->QWidget::isVisible()) << byEscape;
    }
}

TEST_F(KeyablePanelTest, FloatingKeepsItOnTopAndAChangedHintShowsItAgain)
{
    panel->orderFront(false);
    panel->setLevel(MainPanelWindow::Level::Floating);
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(panel->QWidget::isVisible());
    panel->setLevel(MainPanelWindow::Level::Normal);
    EXPECT_FALSE(panel->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(panel->QWidget::isVisible());
    panel->orderOut();
    panel->setLevel(MainPanelWindow::Level::Floating);
    EXPECT_FALSE(panel->QWidget::isVisible()) << "a hidden panel stays hidden";
}

TEST_F(KeyablePanelTest, ResizableWithinItsMinimumOrFixedToItsSize)
{
    panel->setResizable(true);
    panel->setMinimumContentSize({780, 510});
    panel->setContentSize({940, 610});
    EXPECT_EQ(panel->size(), QSize(940, 610));
    EXPECT_EQ(panel->minimumSize(), QSize(780, 510));
    EXPECT_EQ(panel->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));

    panel->setResizable(false);
    panel->setMinimumContentSize({480, 592});
    panel->setContentSize({480, 592});
    EXPECT_EQ(panel->size(), QSize(480, 592));
    EXPECT_EQ(panel->minimumSize(), QSize(480, 592));
    EXPECT_EQ(panel->maximumSize(), QSize(480, 592));
}

TEST_F(KeyablePanelTest, MakesTheViewOfEachContent)
{
    int chosen = 0;
    panel->setContent(LibraryPanelContent{[&](const EmojiItem&) { ++chosen; }, {}, true, false});
    auto* picker = qobject_cast<PickerView*>(panel->contentView());
    ASSERT_NE(picker, nullptr);
    EXPECT_TRUE(picker->model().inputs().canInsert);

    GuidePanelContent guideContent;
    guideContent.page = PermissionFlowEntries::GuidePage::Permissions;
    panel->setContent(std::move(guideContent));
    auto* onboarding = qobject_cast<PermissionOnboardingView*>(panel->contentView());
    ASSERT_NE(onboarding, nullptr);
    EXPECT_EQ(onboarding->page(), PermissionOnboardingView::Page::Permissions);

    panel->setContent(DoneCardContent{});
    EXPECT_NE(qobject_cast<PermissionDoneView*>(panel->contentView()), nullptr);
    ASSERT_NE(panel->contentContainer()->layout(), nullptr);
    EXPECT_EQ(panel->contentContainer()->layout()->contentsMargins().top(), KeyablePanel::cardTopPadding);
    EXPECT_GT(panel->fittingContentSize().height, KeyablePanel::cardTopPadding);
}

TEST_F(KeyablePanelTest, ReplacingTheGuideStopsItsRefresh)
{
    GuidePanelContent guideContent;
    guideContent.refreshInterval = 1.0;
    panel->setContent(std::move(guideContent));
    panel->orderFront(false);
    guide.queue.advance(3.5);
    const int readsWhileShown = guide.reader->reads;
    EXPECT_GE(readsWhileShown, 3);

    panel->setContent(DoneCardContent{});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const int readsAfter = guide.reader->reads;
    guide.queue.advance(5);
    EXPECT_EQ(guide.reader->reads, readsAfter);
}

TEST(KeyablePanelGeometry, FlipsYAgainstThePrimaryScreen)
{
    const QRect primary(0, 0, 1000, 800);
    struct Case {
        Point origin;
        double height;
        QPoint qt;
    };
    const Case cases[] = {
        {{0, 0}, 100, {0, 700}},
        {{20, 60}, 200, {20, 540}},
        {{1200, -100}, 300, {1200, 600}}, // a screen below and to the right
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KeyablePanel::toQt(c.origin, c.height, primary), c.qt);
        const QRect frame(c.qt, QSize(50, int(c.height)));
        EXPECT_EQ(KeyablePanel::fromQt(frame, primary), c.origin);
    }
    // A primary screen that does not start at 0,0 in Qt's space.
    EXPECT_EQ(KeyablePanel::toQt({10, 10}, 100, QRect(100, 50, 1000, 800)), QPoint(110, 740));
}

} // namespace
} // namespace pictokey::testing
