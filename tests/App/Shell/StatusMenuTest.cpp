#include "App/Shell/StatusMenu.h"

#include "Data/L10n.h"
#include "Foundation/Bundle.h"

#include <gtest/gtest.h>

using namespace pictokey;
using namespace Qt::StringLiterals;

namespace {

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
    for (const Case& c : cases)
        EXPECT_EQ(StatusMenu::statusLine(c.ready, c.enabled, c.listenOnly), L10n::tr(c.key)) << c.key.toStdString();
}

TEST(StatusMenu, TheMenuIsTheStatusLineAndTheQuitItemOfTheFlavour)
{
    int quits = 0;
    const auto menu =
        StatusMenu::items(u"line"_s, Bundle::releaseBundleIdentifier() + u".team-test"_s, [&] { ++quits; });
    ASSERT_EQ(menu.size(), 3);
    EXPECT_EQ(menu[0].title, u"line"_s);
    EXPECT_FALSE(menu[0].action);
    EXPECT_TRUE(menu[1].separator);
    EXPECT_EQ(menu[2].title, L10n::tr(u"結束 Pictokey（開發版）"_s));
    EXPECT_EQ(menu[2].shortcut, u"Ctrl+Q"_s);
    menu[2].action();
    EXPECT_EQ(quits, 1);
}

} // namespace
