#include "App/Shell/DockPolicy.h"

#include "Data/AppPreferences.h"
#include "Foundation/KeyValueStore.h"
#include "Platform/Sim/SimTestFixture.h"

#include <gtest/gtest.h>

namespace pictokey::testing {
namespace {

// Records every policy set on it.
class RecordingApplication final : public ApplicationControl {
public:
    ActivationPolicy activationPolicy() const override { return policy; }
    void setActivationPolicy(ActivationPolicy p) override
    {
        policy = p;
        changes.append(p);
    }
    void applyAppearance(AppAppearanceMode) override { }
    void activate() override { }
    void terminate() override { }
    bool installStatusItem(const QString&) override { return true; }
    void setStatusMenu(const QList<StatusMenuItem>&) override { }

    ActivationPolicy policy = ActivationPolicy::Regular;
    QList<ActivationPolicy> changes;
};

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
    RecordingApplication app;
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
