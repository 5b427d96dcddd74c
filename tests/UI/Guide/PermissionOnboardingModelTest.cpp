#include "UI/Guide/PermissionOnboardingModel.h"

#include "Data/L10n.h"
#include "Foundation/Bundle.h"
#include "UI/Guide/GuideTestSupport.h"

#include "Support/QStringPrinter.h"

#include <gtest/gtest.h>

using namespace pictokey;
using namespace pictokey::testing;
using namespace Qt::StringLiterals;
using Page = PermissionOnboardingModel::Page;
using Action = PermissionOnboardingModel::Action;

namespace {

struct Situation {
    const char* name;
    bool control, listen, requiresInputMonitoring, keyboardReady;
};
const Situation allSet{"all set", true, true, true, true};
const Situation starting{"starting", true, true, true, false};
const Situation halfGranted{"1 of 2", true, false, true, false};
const Situation noneOfOne{"0 of 1", false, false, false, false};

class PermissionOnboardingModelTest : public ::testing::Test {
protected:
    PermissionOnboardingModelTest() { L10n::configure(u"zh-Hant"_s, Bundle::main()); }
    ~PermissionOnboardingModelTest() override { L10n::configure(u"zh-Hant"_s, Bundle::main()); }

    PermissionOnboardingModel model(const Situation& s, Page page)
    {
        status = world.make(s.control, s.listen, s.requiresInputMonitoring, s.keyboardReady);
        return PermissionOnboardingModel(*status, page);
    }

    GuideStatus world;
    std::unique_ptr<ShortcutStatus> status;
};

} // namespace

TEST_F(PermissionOnboardingModelTest, ButtonsAndTitlesOfEveryPageAndSituation)
{
    struct Case {
        Situation situation;
        Page page;
        bool canContinue;
        QString primary;
        std::optional<Action> primaryAction;
        QString secondary; // empty: none
        Action secondaryAction;
    };
    const Action finish{};
    const Case cases[] = {
        {noneOfOne, Page::Welcome, true, u"開始設定"_s, Action{Page::Permissions}, u"稍後設定"_s, finish},
        {allSet, Page::Welcome, true, u"開始設定"_s, Action{Page::Permissions}, u"稍後設定"_s, finish},
        {halfGranted, Page::Permissions, false, u"繼續"_s, std::nullopt, u"略過此步驟"_s, Action{Page::Ready}},
        {noneOfOne, Page::Permissions, false, u"繼續"_s, std::nullopt, u"略過此步驟"_s, Action{Page::Ready}},
        {starting, Page::Permissions, true, u"繼續"_s, Action{Page::Ready}, u"略過此步驟"_s, Action{Page::Ready}},
        {allSet, Page::Ready, true, u"完成設定"_s, finish, {}, {}},
        {starting, Page::Ready, true, u"稍後設定"_s, finish, {}, {}},
        {halfGranted, Page::Ready, true, u"繼續設定權限"_s, Action{Page::Permissions}, u"稍後設定"_s, finish},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.situation.name << " page " << static_cast<int>(c.page));
        const auto m = model(c.situation, c.page);
        EXPECT_EQ(m.canContinue(), c.canContinue);
        EXPECT_EQ(m.primaryActionTitle(), c.primary);
        EXPECT_EQ(m.primaryAction(), c.primaryAction);
        const auto secondary = m.secondaryButton();
        EXPECT_EQ(secondary.has_value(), !c.secondary.isEmpty());
        if (secondary) {
            EXPECT_EQ(secondary->title, c.secondary);
            EXPECT_EQ(secondary->action, c.secondaryAction);
        }
    }
}

TEST_F(PermissionOnboardingModelTest, SummaryAndReadyTextsFollowTheStatus)
{
    struct Case {
        Situation situation;
        bool listenOnly;
        QString summary, title, description, detail;
    };
    const Case cases[] = {
        {noneOfOne, false, u"已開啟 0／1 項必要權限"_s, u"先試用 Pictokey"_s,
         u"你可以先用搜尋面板，之後從狀態圖示補上權限。"_s, u"開啟必要權限後，即可在文字欄使用。"_s},
        {halfGranted, false, u"已開啟 1／2 項必要權限"_s, u"先試用 Pictokey"_s,
         u"你可以先用搜尋面板，之後從狀態圖示補上權限。"_s, u"開啟必要權限後，即可在文字欄使用。"_s},
        {starting, false, u"正在檢查背景快捷鍵…"_s, u"正在檢查背景快捷鍵…"_s, u"權限已開啟，快捷鍵正在啟動。"_s,
         u"背景快捷鍵正在啟動，請稍候。"_s},
        {allSet, false, u"必要權限已完成。"_s, u"設定完成"_s, u"Pictokey 已準備好。"_s,
         u"從候選表情選取，按 Enter 插入。"_s},
        {allSet, true, u"必要權限已完成。"_s, u"設定完成"_s, u"Pictokey 已準備好。"_s,
         u"目前只觀察按鍵，不攔下 Enter；請點選候選"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.situation.name);
        const auto m = model(c.situation, Page::Ready);
        status->setListenOnlySafetyMode(c.listenOnly);
        EXPECT_EQ(m.permissionSummary(), c.summary);
        EXPECT_EQ(m.readyTitle(), c.title);
        EXPECT_EQ(m.readyDescription(), c.description);
        EXPECT_EQ(m.readyKeyboardDetail(), c.detail);
    }
}

TEST_F(PermissionOnboardingModelTest, OnlyTheEnglishPermissionsPageSitsHigherAndThereAreAlwaysThreeDots)
{
    for (const QString& language : {u"zh-Hant"_s, u"en"_s}) {
        L10n::configure(language, Bundle::main());
        for (Page page : {Page::Welcome, Page::Permissions, Page::Ready}) {
            const auto m = model(allSet, page);
            EXPECT_EQ(m.topPadding(), language == u"en"_s && page == Page::Permissions ? 48 : 90);
        }
    }
    L10n::configure(u"zh-Hant"_s, Bundle::main());
    EXPECT_EQ(PermissionOnboardingModel::pageCount, 3);
    EXPECT_EQ(PermissionOnboardingModel::dotName(0), u"步驟 1／3"_s);
    EXPECT_EQ(PermissionOnboardingModel::dotName(2), u"步驟 3／3"_s);
}
