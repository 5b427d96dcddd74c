// The permission flow on the real desktop: accessibility switched off by the test (and switched
// back on afterwards), then on again only through the step card's enabling action.
#include "AccessibilitySwitch.h"
#include "App/Shell/PermissionFlow.h"
#include "Foundation/KeyValueStore.h"
#include "PermissionDesktopSupport.h"

#include <gtest/gtest.h>

namespace pictokey::testing {
namespace {

using PermissionFlowDesktop = AccessibilitySwitchTest;

TEST_F(PermissionFlowDesktop, TheEnablingActionSwitchesAccessibilityOnAndTheFlowFinishes)
{
    ASSERT_TRUE(setAccessibilityEnabled(false));
    switchedOff = true;

    auto platform = this->platform;
    ShortcutStatus status(liveStatusEnvironment(platform));
    ASSERT_FALSE(status.controlAuthorized());

    MemoryKeyValueStore defaults;
    PermissionFlow flow(liveFlowEnvironment(platform, status, defaults));
    std::vector<PermissionFlow::Step> presented;
    flow.present = [&](PermissionFlow& shown) { presented.push_back(shown.step()); };

    flow.begin(); // as the onboarding page's button starts it
    EXPECT_EQ(flow.step(), PermissionFlow::Step::Control);
    EXPECT_FALSE(waitFor([&] { return flow.celebrating().has_value(); }, 1.0)); // it waits: nothing was switched on
    EXPECT_EQ(accessibilityEnabled(), false);

    EXPECT_EQ(flow.manualCommand(), platform->accessibility().enableAccessibilityCommand());
    std::optional<bool> enabled;
    flow.reopenPane([&](bool worked) { enabled = worked; });
    ASSERT_TRUE(waitFor([&] { return enabled.has_value(); }, 5.0));
    EXPECT_EQ(enabled, true);
    EXPECT_EQ(accessibilityEnabled(), true);
    EXPECT_TRUE(waitFor([&] { return flow.celebrating() == PermissionFlow::Step::Control; }, 5.0));
    EXPECT_TRUE(waitFor([&] { return flow.step() == PermissionFlow::Step::Done; }, 5.0));
    EXPECT_EQ(presented.back(), PermissionFlow::Step::Done);
    EXPECT_FALSE(defaults.contains(PermissionFlow::startedAtKey));
}

} // namespace
} // namespace pictokey::testing
