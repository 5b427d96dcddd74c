// The delegate's ways into the permission flow, with the guide and the settings section as
// placeholder pages of the main panel.
#include "App/Shell/PermissionFlowEntries.h"

#include "App/Shell/PermissionFlowTestSupport.h"
#include "App/Shell/PickerPanelController.h"
#include "Foundation/KeyValueStore.h"
#include "Platform/Sim/SimTestFixture.h"

#include <gtest/gtest.h>

namespace pictokey::testing {
namespace {

using Step = PermissionFlow::Step;
using GuidePage = PermissionFlowEntries::GuidePage;

class PermissionFlowEntriesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        world.sim.accessibility().setTrusted(false);
        world.sim.keyboard().setListenEventAccess(false);
        status = std::make_unique<ShortcutStatus>(simStatusEnvironment(world));
        flow = std::make_unique<PermissionFlow>(simFlowEnvironment(world, *status, defaults));

        PermissionFlowEntries::Hooks hooks;
        hooks.openSettingsSection = [this] {
            opened.append(u"settings"_qs);
            panels.showPlaceholderPage(QStringLiteral("PickerView settings"), true);
        };
        // As the guide does: it ends the flow and clears both flags.
        hooks.showPermissionGuide = [this](GuidePage page) {
            opened.append(u"guide "_qs + toString(page));
            flow->end();
            entries->fromSettings = false;
            entries->fromOnboarding = false;
            panels.showPlaceholderPage(u"PermissionOnboardingView "_qs + toString(page), true);
        };
        entries = std::make_unique<PermissionFlowEntries>(*flow, panels, std::move(hooks));
        entries->configure();
    }

    void grantControl()
    {
        world.sim.accessibility().setTrusted(true);
        world.queue.advance(PermissionFlow::pollInterval);
        world.queue.advance(PermissionFlow::advanceDelay);
    }

    SimWorld world;
    MemoryKeyValueStore defaults;
    std::unique_ptr<ShortcutStatus> status;
    std::unique_ptr<PermissionFlow> flow;
    PickerPanelController panels;
    std::unique_ptr<PermissionFlowEntries> entries;
    QStringList opened;
};

TEST_F(PermissionFlowEntriesTest, FromSettingsOpensTheSettingsSectionThenTheStepCard)
{
    entries->startFromSettings(false);
    EXPECT_EQ(opened, QStringList{u"settings"_qs});
    EXPECT_TRUE(entries->fromSettings);
    EXPECT_FALSE(entries->fromOnboarding);
    EXPECT_TRUE(flow->isActive());
    EXPECT_EQ(panels.placeholderPage(), QStringLiteral("PermissionStepView"));

    grantControl();
    EXPECT_EQ(flow->step(), Step::Done);
    EXPECT_EQ(panels.placeholderPage(), QStringLiteral("PermissionDoneView"));
    EXPECT_TRUE(panels.placeholderCentred());
}

TEST_F(PermissionFlowEntriesTest, FromSettingsWithoutASettingsWindowShowsTheGuideAndKeepsTheSettingsFlag)
{
    PickerPanelController hidden;
    PermissionFlowEntries* started = nullptr;
    PermissionFlowEntries::Hooks hooks;
    hooks.openSettingsSection = [this] { opened.append(u"settings"_qs); }; // nothing becomes visible
    hooks.showPermissionGuide = [this, &started](GuidePage page) {
        opened.append(u"guide "_qs + toString(page));
        started->fromSettings = false;
        started->fromOnboarding = false;
    };
    PermissionFlowEntries fromSettings(*flow, hidden, std::move(hooks));
    started = &fromSettings;
    fromSettings.startFromSettings(true);
    EXPECT_EQ(opened, (QStringList{u"settings"_qs, u"guide welcome"_qs}));
    EXPECT_TRUE(fromSettings.fromSettings); // back still leads to the settings
    EXPECT_TRUE(flow->isActive());
}

TEST_F(PermissionFlowEntriesTest, FromOnboardingReturnsToTheReadyPageWhenDone)
{
    entries->startFromOnboarding();
    EXPECT_EQ(opened, QStringList{u"guide welcome"_qs});
    EXPECT_TRUE(flow->isActive()); // begun after the guide ended the earlier flow
    EXPECT_FALSE(entries->fromSettings);
    // The guide cleared the onboarding flag, as it does when it opens.
    EXPECT_FALSE(entries->fromOnboarding);

    // With the guide already showing, the flag stays and done leads back to its last page.
    entries->startFromOnboarding();
    EXPECT_TRUE(entries->fromOnboarding);
    grantControl();
    EXPECT_EQ(opened.last(), u"guide ready"_qs);
    EXPECT_FALSE(flow->isActive());
}

TEST_F(PermissionFlowEntriesTest, TheMenuItemStartsLikeOnboardingWithoutReturningThere)
{
    entries->openPrivacySettingsFromMenu();
    EXPECT_FALSE(entries->fromOnboarding);
    EXPECT_FALSE(entries->fromSettings);
    grantControl();
    EXPECT_EQ(panels.placeholderPage(), QStringLiteral("PermissionDoneView"));
}

TEST_F(PermissionFlowEntriesTest, ClosingTheMainPanelEndsTheFlowAndKeepsAnEarlierCloseHandler)
{
    int closes = 0;
    PickerPanelController host;
    host.onClose = [&closes] { ++closes; };
    PermissionFlowEntries wired(*flow, host, {});
    wired.configure();
    wired.startFromOnboarding();
    ASSERT_TRUE(flow->isActive());
    host.close();
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(flow->isActive());
    EXPECT_FALSE(defaults.contains(PermissionFlow::startedAtKey));
}

} // namespace
} // namespace pictokey::testing
