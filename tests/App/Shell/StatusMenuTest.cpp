#include "App/Shell/StatusMenu.h"

#include "Data/L10n.h"
#include "Foundation/Bundle.h"

#include <gtest/gtest.h>

using namespace pictokey;
using namespace Qt::StringLiterals;

namespace {

using Action = StatusMenuModel::Action;

TEST(StatusMenu, TheStatusLineNamesRecoverySafeModeOrTheTrigger)
{
    struct Case {
        bool ready, enabled, listenOnly;
        QString key;
    };
    const Case cases[] = {
        {false, true, true, u"快捷鍵：背景監聽自動恢復中"_s},  {false, false, false, u"快捷鍵：背景監聽自動恢復中"_s},
        {true, true, true, u"快捷鍵：安全模式，請點選候選"_s}, {true, false, true, u"快捷鍵：按 : 開啟"_s},
        {true, true, false, u"快捷鍵：按 : 開啟"_s},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StatusMenu::statusLine(c.ready, c.enabled, c.listenOnly), L10n::tr(c.key)) << c.key.toStdString();
        // The model's third item is that line, and it can never be chosen.
        const StatusMenuModel model = StatusMenuModel::make(c.ready, c.enabled, c.listenOnly, false, std::nullopt);
        EXPECT_EQ(model.items[2].key, c.key);
        EXPECT_FALSE(model.items[2].enabled());
    }
}

class StatusMenuModelTest : public ::testing::Test {
protected:
    void TearDown() override { L10n::configure(u"zh-Hant"_s, Bundle::main()); }
};

TEST_F(StatusMenuModelTest, TheItemsComeInOrderAndTheUpdateItemOnlyWithAnUpdater)
{
    struct Row {
        QString key; // empty: a separator
        std::optional<Action> action;
        QString shortcut;
    };
    const QList<Row> withUpdater = {
        {u"開啟搜尋面板…"_s, Action::OpenPicker, {}},
        {u"設定與試打…"_s, Action::OpenSettings, u"Ctrl+,"_s},
        {u"快捷鍵：按 : 開啟"_s, std::nullopt, {}},
        {u"查看啟用引導…"_s, Action::ShowPermissionHelp, {}},
        {u"重新檢查快捷鍵權限"_s, Action::RefreshShortcut, {}},
        {{}, std::nullopt, {}},
        {u"開啟隱私權設定"_s, Action::OpenPrivacySettings, {}},
        {u"回報問題…"_s, Action::OpenFeedback, {}},
        {u"檢查更新…"_s, Action::CheckForUpdates, {}},
        {{}, std::nullopt, {}},
        {u"結束 Pictokey"_s, Action::Quit, u"Ctrl+Q"_s},
    };
    for (bool updater : {true, false}) {
        QList<Row> expected = withUpdater;
        if (!updater)
            expected.removeAt(8);
        const StatusMenuModel model =
            StatusMenuModel::make(true, true, false, updater, Bundle::releaseBundleIdentifier());
        ASSERT_EQ(model.items.size(), expected.size()) << "updater " << updater;
        for (qsizetype i = 0; i < expected.size(); ++i) {
            const StatusMenuModel::Item& item = model.items[i];
            EXPECT_EQ(item.separator, expected[i].key.isEmpty()) << i;
            EXPECT_EQ(item.key, expected[i].key) << i;
            EXPECT_EQ(item.title, L10n::tr(expected[i].key)) << i;
            EXPECT_EQ(item.action, expected[i].action) << i;
            EXPECT_EQ(item.shortcut, expected[i].shortcut) << i;
        }
    }
}

TEST_F(StatusMenuModelTest, TheTeamTestBuildNamesItsQuitItemAndStillQuitsWithControlQ)
{
    const StatusMenuModel model =
        StatusMenuModel::make(true, true, false, false, Bundle::releaseBundleIdentifier() + u".team-test"_s);
    const StatusMenuModel::Item& quit = model.items.last();
    EXPECT_EQ(quit.key, u"結束 Pictokey（開發版）"_s);
    EXPECT_EQ(quit.action, Action::Quit);
    EXPECT_EQ(quit.shortcut, u"Ctrl+Q"_s);
}

TEST_F(StatusMenuModelTest, EveryTitleIsEnglishOnceTheLanguageIsEnglish)
{
    L10n::configure(u"en"_s, Bundle::main());
    const StatusMenuModel model = StatusMenuModel::make(false, false, false, true, std::nullopt);
    for (const StatusMenuModel::Item& item : model.items) {
        if (item.separator)
            continue;
        EXPECT_NE(item.title, item.key) << item.key.toStdString();
        for (QChar c : item.title)
            EXPECT_LT(c.unicode(), 0x2E80) << "untranslated: " << item.title.toStdString();
    }
}

TEST_F(StatusMenuModelTest, TheTrayItemsRunTheirActionAndTheStatusLineHasNone)
{
    QList<Action> performed;
    const QList<StatusMenuItem> items =
        StatusMenuModel::make(true, true, true, false, std::nullopt).menuItems([&](Action action) {
            performed.append(action);
        });
    ASSERT_EQ(items.size(), 10);
    EXPECT_EQ(items[2].title, L10n::tr(u"快捷鍵：安全模式，請點選候選"_s));
    EXPECT_FALSE(items[2].action);
    EXPECT_TRUE(items[5].separator);
    items[1].action();
    items[9].action();
    EXPECT_EQ(performed, (QList<Action>{Action::OpenSettings, Action::Quit}));
}

} // namespace
