#include "DesktopFixture.h"

#include <gtest/gtest.h>

namespace {

// Under the headless desktop every desktop test must really run: a broken bring-up
// fails the run instead of turning every test into a silent skip.
class DesktopRequired : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("PICTOKEY_REQUIRE_DESKTOP"))
            return;
        QString why;
        const auto platform = pictokey::testing::desktopPlatform(&why);
        ASSERT_TRUE(platform) << "the headless desktop is not usable: " << why.toStdString();
    }
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new DesktopRequired);

} // namespace
