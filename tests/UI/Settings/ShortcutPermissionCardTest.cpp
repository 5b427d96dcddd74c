// The permission checklist: its rows in each state, the header and chevron, buttons whose action the
// shell has not installed, and the re-read on showing and every second of virtual time while shown.
#include "UI/Settings/ShortcutPermissionCard.h"

#include "Support/QStringPrinter.h"
#include "UI/Settings/SettingsTestSupport.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace pictokey::testing {
namespace {

using Kind = ShortcutPermissionCardModel::RowKind;

class ShortcutPermissionCardTest : public SettingsFixture {
protected:
    QString rowSummary(const ShortcutPermissionCardModel& model)
    {
        QStringList rows;
        for (const auto& row : model.rows()) {
            rows << row.title + u" | "_s + row.detail + u" | "_s
                    + (row.done ? u"done: "_s + row.doneText : u"button: "_s + row.actionTitle.value_or(u"-"_s));
        }
        return rows.join(u'\n');
    }
};

TEST_F(ShortcutPermissionCardTest, TheRowsFollowThePermissionsAndTheMonitor)
{
    struct Case {
        const char* what;
        bool control, listen, requiresListen, ready, safe;
        int missing;
        QStringList rows;
    };
    const Case cases[] = {
        {"all well",
         true,
         true,
         true,
         true,
         false,
         0,
         {L10n::tr(u"裝置控制和資料取用"_s) + u" | 讀取游標前的關鍵字，換成表情 | done: 已開啟"_s,
          u"輸入監控 | 讓 Pictokey 在其他 App 收到冒號快捷鍵。 | done: 已開啟"_s,
          u"背景快捷鍵 | 正在監聽 : | done: 運作中"_s}},
        {"input monitoring not required: no row",
         true,
         false,
         false,
         true,
         false,
         0,
         {L10n::tr(u"裝置控制和資料取用"_s) + u" | 讀取游標前的關鍵字，換成表情 | done: 已開啟"_s,
          u"背景快捷鍵 | 正在監聽 : | done: 運作中"_s}},
        {"device control missing, monitor down",
         false,
         true,
         false,
         false,
         false,
         2,
         {L10n::tr(u"裝置控制和資料取用"_s) + u" | 讀取游標前的關鍵字，換成表情 | button: 前往開啟"_s,
          u"背景快捷鍵 | 完成上方必要權限後會自動啟用 | button: -"_s}},
        {"permissions in place, monitor down",
         true,
         true,
         true,
         false,
         false,
         1,
         {L10n::tr(u"裝置控制和資料取用"_s) + u" | 讀取游標前的關鍵字，換成表情 | done: 已開啟"_s,
          u"輸入監控 | 讓 Pictokey 在其他 App 收到冒號快捷鍵。 | done: 已開啟"_s,
          u"背景快捷鍵 | 必要權限已開啟，但監聽尚未就緒 | button: 重新啟用"_s}},
        {"listen-only safe mode",
         true,
         true,
         false,
         true,
         true,
         0,
         {L10n::tr(u"裝置控制和資料取用"_s) + u" | 讀取游標前的關鍵字，換成表情 | done: 已開啟"_s,
          u"背景快捷鍵 | 安全模式：請點選候選；方向鍵與 Enter 交給原 App | done: 安全模式"_s}},
        {"everything missing", false, false, true, false, false, 3, {}},
    };
    for (const Case& c : cases) {
        status = makeStatus(c.control, c.listen, c.requiresListen, c.ready);
        status->setListenOnlySafetyMode(c.safe);
        ShortcutPermissionCardModel model(*status, queue);
        EXPECT_EQ(model.missingCount(), c.missing) << c.what;
        if (!c.rows.isEmpty()) {
            EXPECT_EQ(rowSummary(model), c.rows.join(u'\n')) << c.what;
        }
        EXPECT_EQ(model.showsChevron(), c.missing == 0) << c.what;
        EXPECT_EQ(model.showsDetails(), c.missing > 0) << c.what;
    }
    EXPECT_EQ(ShortcutPermissionCardModel(*status, queue).summaryText(), u"還有 3 項未完成"_s);
}

TEST_F(ShortcutPermissionCardTest, TheHeaderOpensTheListOnlyWhileNothingIsMissing)
{
    ShortcutPermissionCardModel model(*status, queue);
    EXPECT_EQ(model.summaryText(), u"全部完成"_s);
    EXPECT_EQ(model.chevronSymbol(), u"chevron.down"_s);
    EXPECT_EQ(model.chevronAccessibilityLabel(), u"展開權限"_s);
    EXPECT_EQ(model.footerHint(), u"在任何文字欄輸入 :關鍵字 就會出現候選表情。"_s);
    model.tapHeader();
    EXPECT_TRUE(model.showsDetails());
    EXPECT_EQ(model.chevronSymbol(), u"chevron.up"_s);
    EXPECT_EQ(model.chevronToolTip(), u"收合"_s);

    // Something goes missing: the list stays open, a tap does nothing, and the open state survives.
    status->setKeyboardReady(false);
    status->setRecoveryMessage(u"鍵盤監聽中斷。"_s);
    model.tapHeader();
    EXPECT_TRUE(model.expanded());
    EXPECT_EQ(model.recoveryLine(), u"鍵盤監聽中斷。"_s);
    EXPECT_NE(model.footerHint().indexOf(model.appName()), -1);
    status->setKeyboardReady(true);
    EXPECT_TRUE(model.showsDetails());
    EXPECT_FALSE(model.recoveryLine());
}

TEST_F(ShortcutPermissionCardTest, AButtonWhoseActionIsNotInstalledIsDisabledAndAnInstalledOneRuns)
{
    status = makeStatus(false, false, true, false);
    ShortcutPermissionCard card(*status, queue);
    settle();
    auto buttons = card.findChildren<QPushButton*>(u"settings.permission.action"_s);
    ASSERT_EQ(buttons.size(), 2); // device control and Input Monitoring; the shortcut row waits for them
    for (QPushButton* button : buttons)
        EXPECT_FALSE(button->isEnabled()) << button->text().toStdString();

    QStringList calls;
    status->openControlSettings = [&] { calls << u"control"_s; };
    status->openListenSettings = [&] { calls << u"listen"_s; };
    card.refresh();
    settle();
    buttons = card.findChildren<QPushButton*>(u"settings.permission.action"_s);
    ASSERT_EQ(buttons.size(), 2);
    for (QPushButton* button : buttons) {
        EXPECT_TRUE(button->isEnabled());
        button->click();
    }
    EXPECT_EQ(calls.join(u' '), u"control listen"_s);
    card.model().perform(Kind::BackgroundShortcut); // not installed: nothing happens, nothing breaks
}

TEST_F(ShortcutPermissionCardTest, ThePermissionsAreReReadOnShowingAndEverySecondOnlyWhileShown)
{
    ShortcutPermissionCard card(*status, queue);
    queue.runUntilIdle();
    EXPECT_EQ(reads, 0);
    card.show();
    queue.runUntilIdle();
    EXPECT_EQ(reads, 1);
    queue.advance(0.9);
    EXPECT_EQ(reads, 1);
    queue.advance(0.1);
    EXPECT_EQ(reads, 2);
    queue.advance(3.0);
    EXPECT_EQ(reads, 5);

    // A change read on a tick reaches the card.
    controlGranted = false;
    queue.advance(1.0);
    EXPECT_EQ(card.model().missingCount(), 1);

    card.hide();
    queue.advance(5.0);
    EXPECT_EQ(reads, 6);
    EXPECT_FALSE(card.model().isRefreshing());
}

} // namespace
} // namespace pictokey::testing
