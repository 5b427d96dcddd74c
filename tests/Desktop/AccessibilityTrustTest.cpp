// The trust check on the real desktop: a read over the session bus, safe off the main
// thread, that never switches accessibility on by itself.
#include "AccessibilitySwitch.h"

#include <gtest/gtest.h>
#include <thread>

namespace pictokey::testing {
namespace {

using AccessibilityTrust = AccessibilitySwitchTest;

TEST_F(AccessibilityTrust, TheCheckAnswersTheSameOffTheMainThread)
{
    ASSERT_EQ(accessibilityEnabled(), true);
    bool onWorker = false;
    std::thread worker([&] { onWorker = platform->accessibility().isProcessTrusted(false); });
    worker.join();
    EXPECT_TRUE(onWorker);
    EXPECT_TRUE(platform->accessibility().isProcessTrusted(false));
    EXPECT_EQ(platform->accessibility().processTrust(), AXTrust::Trusted);
}

TEST_F(AccessibilityTrust, AskingWithThePromptOnlyReads)
{
    ASSERT_TRUE(setAccessibilityEnabled(false));
    switchedOff = true;
    EXPECT_FALSE(platform->accessibility().isProcessTrusted(true));
    EXPECT_FALSE(platform->accessibility().isProcessTrusted(false));
    // Switched off is a definite answer, not a read that failed.
    EXPECT_EQ(platform->accessibility().processTrust(), AXTrust::NotTrusted);
    EXPECT_EQ(accessibilityEnabled(), false);
}

} // namespace
} // namespace pictokey::testing
