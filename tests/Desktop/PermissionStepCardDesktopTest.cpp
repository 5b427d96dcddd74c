// The step card over the real flow on the real desktop: accessibility switched off by the test
// (and back on afterwards); the card's button switches it on, and the card celebrates only
// once the status has read the grant.
#include "AccessibilitySwitch.h"
#include "App/Shell/PermissionFlow.h"
#include "Foundation/KeyValueStore.h"
#include "PermissionDesktopSupport.h"
#include "UI/Guide/PermissionStepView.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace pictokey::testing {
namespace {

bool celebrating(const QWidget& card)
{
    for (const auto* block : card.findChildren<QWidget*>(QStringLiteral("celebration")))
        if (block->isVisibleTo(&card))
            return true;
    return false;
}

using PermissionStepCardDesktop = AccessibilitySwitchTest;

TEST_F(PermissionStepCardDesktop, TheCardsButtonSwitchesAccessibilityOnAndTheCardCelebratesOnceTheStatusHasIt)
{
    ASSERT_TRUE(setAccessibilityEnabled(false));
    switchedOff = true;

    auto platform = this->platform;
    ShortcutStatus status(liveStatusEnvironment(platform));
    ASSERT_FALSE(status.controlAuthorized());

    MemoryKeyValueStore defaults;
    PermissionFlow flow(liveFlowEnvironment(platform, status, defaults));
    flow.begin();
    ASSERT_EQ(flow.step(), PermissionFlow::Step::Control);

    PermissionStepView::Environment cardEnv;
    cardEnv.pasteboard = &platform->pasteboard();
    cardEnv.reduceMotion = true;
    PermissionStepView card(
        flow, QStringLiteral("back"), [] {}, cardEnv);
    card.show();
    EXPECT_FALSE(waitFor([&] { return celebrating(card); }, 1.0)); // nothing was switched on

    QTest::mouseClick(card.reopenButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return card.reopenAnswered(); }, 5.0));
    EXPECT_FALSE(card.reopenFailed());
    // The click answered; the card waits for the status before it shows the step done.
    if (!status.controlAuthorized()) {
        EXPECT_FALSE(celebrating(card));
    }
    EXPECT_TRUE(waitFor([&] { return celebrating(card); }, 5.0));
    EXPECT_TRUE(status.controlAuthorized());
    EXPECT_FALSE(card.reopenButton()->isEnabled());
    flow.end();
}

} // namespace
} // namespace pictokey::testing
