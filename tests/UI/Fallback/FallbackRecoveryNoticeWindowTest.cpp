#include "UI/Fallback/FallbackRecoveryNoticeWindow.h"

#include "Data/L10n.h"
#include "Foundation/Bundle.h"
#include "Foundation/Clock.h"
#include "Foundation/MainQueue.h"
#include "Platform/Sim/SimDesktop.h"
#include "Platform/Sim/SimPasteboard.h"
#include "Support/QStringPrinter.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pictokey::testing {
namespace {

QString screenshot(const QString& name)
{
    const QString folder = QDir::current().absoluteFilePath(u"screenshots"_s);
    QDir().mkpath(folder);
    return folder + u"/"_s + name;
}

class FallbackRecoveryNoticeWindowTest : public ::testing::Test {
protected:
    ~FallbackRecoveryNoticeWindowTest() override { L10n::configure(u"zh-Hant"_s, Bundle::main()); }

    ManualClock clock;
    VirtualMainQueue queue{clock};
    SimDesktop desktop{clock, queue};
    FallbackRecoveryNoticeWindow window;
    FallbackRecoveryNotice notice{desktop.pasteboard(), &window};
};

TEST_F(FallbackRecoveryNoticeWindowTest, ClickableButNeverFocused)
{
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::ToolTip));
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(window.testAttribute(Qt::WA_ShowWithoutActivating));
    notice.addTyped(u"ab"_s);
    notice.offerClipboardRestore({});
    EXPECT_TRUE(window.isVisible());
    for (QWidget* child : window.findChildren<QWidget*>())
        EXPECT_EQ(child->focusPolicy(), Qt::NoFocus) << child->metaObject()->className();
}

TEST_F(FallbackRecoveryNoticeWindowTest, ButtonsCopyRestoreAndDismiss)
{
    SimPasteboard& board = desktop.pasteboard();
    notice.addTyped(u"typed"_s);
    EXPECT_FALSE(window.restoreButton()->isVisibleTo(&window)) << "no clipboard handed over";
    notice.addNotInserted(u"🎉"_s);
    UnifiedLiteralTransport::ClipboardImage image;
    image.items = {PasteboardItem{{PasteboardType::String, QByteArrayLiteral("mine")}}};
    notice.offerClipboardRestore(image);
    ASSERT_EQ(window.copyButtons().size(), 2);
    EXPECT_TRUE(window.restoreButton()->isVisibleTo(&window));

    window.copyButtons().at(1)->click();
    EXPECT_EQ(board.contentString(), u"🎉"_s);
    window.copyButtons().at(0)->click();
    EXPECT_EQ(board.contentString(), u"typed"_s);
    window.restoreButton()->click();
    EXPECT_EQ(board.contentString(), u"mine"_s);
    EXPECT_FALSE(window.restoreButton()->isVisibleTo(&window)) << "restored once";

    window.dismissButton()->click();
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(notice.isShown());
    EXPECT_TRUE(window.copyButtons().isEmpty());
    for (QLabel* label : window.findChildren<QLabel*>())
        EXPECT_FALSE(label->text().contains(u"typed"_s)) << "the text is gone from the widgets too";
}

TEST_F(FallbackRecoveryNoticeWindowTest, PlacedBelowThePointerInsideTheScreen)
{
    struct Case {
        QPoint pointer;
        QPoint origin;
    };
    const QRect area(0, 0, 1440, 900);
    const QSize size(320, 120);
    const Case cases[] = {
        {{500, 400}, {500, 415}},
        {{1400, 400}, {1440 - 320 - 12, 415}},
        {{500, 880}, {500, 900 - 120 - 12}},
        {{-5, 2}, {12, 17}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FallbackRecoveryNoticeWindow::placement(c.pointer, size, area), c.origin)
            << c.pointer.x() << "," << c.pointer.y();
    EXPECT_EQ(FallbackRecoveryNoticeWindow::placement({50, 50}, size, QRect()), QPoint(12, 12)) << "no screen";
}

TEST_F(FallbackRecoveryNoticeWindowTest, ScreenshotsInBothLanguages)
{
    for (const QString& language : {u"zh-Hant"_s, u"en"_s}) {
        L10n::configure(language, Bundle::main());
        notice.dismiss();
        notice.addTyped(u"hello wor"_s);
        notice.addNotInserted(u"(｡◕‿◕｡)"_s);
        notice.offerClipboardRestore({});
        QCoreApplication::processEvents();
        EXPECT_EQ(window.dismissButton()->text(), language == u"en"_s ? u"Dismiss"_s : u"忽略"_s);
        EXPECT_TRUE(window.grab().save(screenshot(u"recovery-notice-%1.png"_s.arg(language))));
        // A value that may be in after all, and field text a cut moved to the clipboard.
        notice.dismiss();
        notice.addMayNotBeInserted(u"😀"_s);
        notice.addMoved(u"moved words"_s);
        notice.offerClipboardRestore({});
        QCoreApplication::processEvents();
        // Rows added to the notice while it shows get their full height.
        for (QPushButton* copy : window.copyButtons())
            EXPECT_GE(copy->height(), copy->sizeHint().height()) << language.toStdString();
        EXPECT_GE(window.height(), window.sizeHint().height()) << language.toStdString();
        EXPECT_TRUE(window.grab().save(screenshot(u"recovery-notice-uncertain-%1.png"_s.arg(language))));
    }
}

} // namespace
} // namespace pictokey::testing
