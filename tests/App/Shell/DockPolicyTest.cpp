#include "App/Shell/DockPolicy.h"

#include "Data/AppPreferences.h"
#include "Foundation/KeyValueStore.h"
#include "Platform/Sim/SimTestFixture.h"
#include "RecordingApplication.h"

#include <gtest/gtest.h>

namespace pictokey::testing {
namespace {

class DockPolicyTest : public ::testing::Test {
protected:
    std::unique_ptr<AppPreferences> makePreferences()
    {
        AppPreferences::Environment env;
        env.clock = &world.clock;
        env.loginItems = world.platform->facilities().loginItems;
        env.openPanel = world.platform->facilities().openPanel;
        return std::make_unique<AppPreferences>(store, std::move(env));
    }

    SimWorld world;
    MemoryKeyValueStore store;
    RecordingApplication app{ActivationPolicy::Regular};
};

TEST_F(DockPolicyTest, StartUpAppliesThePreferenceAndFollowsItsLaterChanges)
{
    auto preferences = makePreferences();
    DockPolicy dock(app);
    dock.start(*preferences);
    EXPECT_EQ(app.changes, (QList<ActivationPolicy>{ActivationPolicy::Accessory}));

    dock.mainPanelVisibilityChanged(true);
    dock.mainPanelVisibilityChanged(false);
    preferences->setAlwaysShowInDock(true);
    dock.mainPanelVisibilityChanged(true);
    dock.mainPanelVisibilityChanged(false); // the preference keeps it
    EXPECT_EQ(app.changes,
              (QList<ActivationPolicy>{ActivationPolicy::Accessory, ActivationPolicy::Regular,
                                       ActivationPolicy::Accessory, ActivationPolicy::Regular}));
    EXPECT_TRUE(dock.alwaysShowInDock());
}

TEST_F(DockPolicyTest, FeedbackAndLibraryOnlyLaunchesStayAccessory)
{
    auto preferences = makePreferences();
    DockPolicy dock(app);
    dock.fixAccessory();
    dock.mainPanelVisibilityChanged(true);
    preferences->setAlwaysShowInDock(true);
    EXPECT_EQ(app.changes, (QList<ActivationPolicy>{ActivationPolicy::Accessory}));
}

} // namespace
} // namespace pictokey::testing
