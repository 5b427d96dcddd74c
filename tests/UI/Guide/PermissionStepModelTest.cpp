#include "UI/Guide/PermissionStepModel.h"

#include "Data/L10n.h"
#include "Foundation/Bundle.h"

#include "Support/QStringPrinter.h"

#include <gtest/gtest.h>

using namespace pictokey;
using namespace pictokey::PermissionStepModel;
using namespace Qt::StringLiterals;

TEST(PermissionStepModelTest, HeaderDotsAndConnectorFollowStepAndCelebration)
{
    L10n::configure(u"zh-Hant"_s, Bundle::main());
    struct Case {
        const char* name;
        State state;
        QList<DotFill> fills;
        QList<bool> checks;
        bool connectorGreen;
    };
    const Case cases[] = {
        {"control alone", {Step::Control, std::nullopt, false}, {DotFill::Current}, {false}, false},
        {"control of two",
         {Step::Control, std::nullopt, true},
         {DotFill::Current, DotFill::Ahead},
         {false, false},
         false},
        // The first dot and the connector turn before the step moves on.
        {"control celebrated",
         {Step::Control, Step::Control, true},
         {DotFill::Passed, DotFill::Ahead},
         {true, false},
         true},
        {"listen", {Step::Listen, std::nullopt, true}, {DotFill::Passed, DotFill::Current}, {true, false}, true},
        {"listen celebrated",
         {Step::Listen, Step::Listen, true},
         {DotFill::Passed, DotFill::Passed},
         {true, true},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<Dot> shown = dots(c.state);
        ASSERT_EQ(shown.size(), c.fills.size());
        EXPECT_EQ(hasConnector(c.state), shown.size() == 2);
        for (qsizetype i = 0; i < shown.size(); ++i) {
            EXPECT_EQ(shown[i].fill, c.fills[i]) << i;
            EXPECT_EQ(shown[i].checkmark, c.checks[i]) << i;
            EXPECT_EQ(shown[i].number, i + 1);
        }
        if (hasConnector(c.state)) {
            EXPECT_EQ(connectorGreen(c.state), c.connectorGreen);
        }
    }
    EXPECT_EQ(dots({Step::Control, std::nullopt, false}).first().title, u"輔助使用"_s);
}

TEST(PermissionStepModelTest, CelebrationLinesAndButtons)
{
    L10n::configure(u"zh-Hant"_s, Bundle::main());
    const State control{Step::Control, Step::Control, true};
    EXPECT_TRUE(celebratingCurrent(control));
    // On Linux the list the system names is the accessibility switch.
    EXPECT_EQ(celebrationTitle(control), u"「輔助使用」已開啟"_s);
    EXPECT_EQ(celebrationDetail(control), u"接下來請開啟輸入監控。"_s);
    EXPECT_FALSE(reopenEnabled(control));

    const State controlOnly{Step::Control, Step::Control, false};
    EXPECT_EQ(celebrationDetail(controlOnly), u"正在檢查背景快捷鍵…"_s);

    const State listen{Step::Listen, Step::Listen, true};
    EXPECT_EQ(celebrationTitle(listen), u"「輸入監控」已開啟"_s);
    EXPECT_EQ(celebrationDetail(listen), u"正在檢查背景快捷鍵…"_s);

    // A celebration of the step just left does not grey out the next one.
    const State next{Step::Listen, Step::Control, true};
    EXPECT_FALSE(celebratingCurrent(next));
    EXPECT_TRUE(reopenEnabled(next));

    State rechecking{Step::Control, std::nullopt, true};
    rechecking.isRechecking = true;
    EXPECT_EQ(recheckTitle(rechecking), u"正在檢查…"_s);
    EXPECT_FALSE(recheckEnabled(rechecking));
    rechecking.isRechecking = false;
    EXPECT_EQ(recheckTitle(rechecking), u"重新檢查"_s);
    EXPECT_TRUE(recheckEnabled(rechecking));
    EXPECT_EQ(paneName(Step::Done), QString());
}
