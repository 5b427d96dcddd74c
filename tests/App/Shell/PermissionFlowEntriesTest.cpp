// The delegate's ways into the permission flow and the flow's cards in the main panel, with
// the guide and the settings section standing in as what the delegate's builders show.
#include "App/Shell/PermissionFlowEntries.h"

#include "App/Shell/PermissionFlowTestSupport.h"
#include "App/Shell/PickerPanelController.h"
#include "App/Shell/RecordingMainPanel.h"
#include "Data/L10n.h"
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
        panels = makeHost(panel);

        PermissionFlowEntries::Hooks hooks;
        hooks.openSettingsSection = [this] {
            opened.append(u"settings"_qs);
            show(*panels, LibraryPanelContent{{}, {}, false, true});
        };
        // As the guide does: it ends the flow and clears both flags.
        hooks.showPermissionGuide = [this](GuidePage page) {
            opened.append(u"guide "_qs + toString(page));
            flow->end();
            entries->fromSettings = false;
            entries->fromOnboarding = false;
            GuidePanelContent guide;
            guide.page = page;
            show(*panels, std::move(guide));
        };
        entries = std::make_unique<PermissionFlowEntries>(*flow, *panels, std::move(hooks));
        entries->configure();
    }

    std::unique_ptr<PickerPanelController> makeHost(const std::shared_ptr<RecordingMainPanel::Record>& record)
    {
        PanelHostEnvironment environment;
        environment.mainQueue = &world.queue;
        environment.screens = &world.sim.system();
        environment.makeMainPanel = [record] { return std::make_unique<RecordingMainPanel>(record); };
        return std::make_unique<PickerPanelController>(PickerPanelController::InlinePanelFactory{},
                                                       std::move(environment));
    }

    static void show(PickerPanelController& host, MainPanelContent content)
    {
        host.ensurePanel()->setContent(std::move(content));
        host.presentMain(true);
    }

    void grantControl()
    {
        world.sim.accessibility().setTrusted(true);
        world.queue.advance(PermissionFlow::pollInterval);
        world.queue.advance(PermissionFlow::advanceDelay);
    }

    StepCardContent* stepCard() { return panel->shown<StepCardContent>(); }
    DoneCardContent* doneCard() { return panel->shown<DoneCardContent>(); }
    std::optional<GuidePage> guidePage()
    {
        const auto* guide = panel->shown<GuidePanelContent>();
        return guide ? std::optional(guide->page) : std::nullopt;
    }

    SimWorld world;
    MemoryKeyValueStore defaults;
    std::unique_ptr<ShortcutStatus> status;
    std::unique_ptr<PermissionFlow> flow;
    std::shared_ptr<RecordingMainPanel::Record> panel = std::make_shared<RecordingMainPanel::Record>();
    std::unique_ptr<PickerPanelController> panels;
    std::unique_ptr<PermissionFlowEntries> entries;
    QStringList opened;
};

TEST_F(PermissionFlowEntriesTest, FromSettingsOpensTheSettingsSectionThenTheStepCard)
{
    entries->startFromSettings(false);
    world.queue.runUntilIdle(); // the card waits for the flow's first read
    EXPECT_EQ(opened, QStringList{u"settings"_qs});
    EXPECT_TRUE(entries->fromSettings);
    EXPECT_FALSE(entries->fromOnboarding);
    EXPECT_TRUE(flow->isActive());
    ASSERT_NE(stepCard(), nullptr);
    EXPECT_EQ(stepCard()->flow, flow.get());
    EXPECT_EQ(stepCard()->backTitle, L10n::tr(u"返回設定"_qs));

    grantControl();
    EXPECT_EQ(flow->step(), Step::Done);
    EXPECT_NE(doneCard(), nullptr);
    EXPECT_GE(panel->activations, 1); // the done card comes forward
}

TEST_F(PermissionFlowEntriesTest, FromSettingsWithoutASettingsWindowShowsTheGuideAndKeepsTheSettingsFlag)
{
    auto hiddenPanel = std::make_shared<RecordingMainPanel::Record>();
    const auto hidden = makeHost(hiddenPanel);
    PermissionFlowEntries* started = nullptr;
    PermissionFlowEntries::Hooks hooks;
    hooks.openSettingsSection = [this] { opened.append(u"settings"_qs); }; // nothing becomes visible
    hooks.showPermissionGuide = [this, &started](GuidePage page) {
        opened.append(u"guide "_qs + toString(page));
        started->fromSettings = false;
        started->fromOnboarding = false;
    };
    PermissionFlowEntries fromSettings(*flow, *hidden, std::move(hooks));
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
    world.queue.runUntilIdle();
    EXPECT_TRUE(entries->fromOnboarding);
    EXPECT_EQ(stepCard()->backTitle, L10n::tr(u"返回完整說明"_qs));
    grantControl();
    EXPECT_EQ(opened.last(), u"guide ready"_qs);
    EXPECT_EQ(guidePage(), GuidePage::Ready);
    EXPECT_FALSE(flow->isActive());
}

TEST_F(PermissionFlowEntriesTest, TheMenuItemStartsLikeOnboardingWithoutReturningThere)
{
    entries->openPrivacySettingsFromMenu();
    EXPECT_FALSE(entries->fromOnboarding);
    EXPECT_FALSE(entries->fromSettings);
    grantControl();
    EXPECT_NE(doneCard(), nullptr);
}

TEST_F(PermissionFlowEntriesTest, TheStepCardsBackButtonLeadsToWhereTheFlowBegan)
{
    struct Case {
        const char* name;
        std::function<void()> start;
        QString opens;
    };
    const Case cases[] = {
        {"from the settings: the settings section", [this] { entries->startFromSettings(true); }, u"settings"_qs},
        {"from the guide: its permissions page",
         [this] {
             entries->startFromOnboarding();
             entries->startFromOnboarding(); // with the guide showing the flag stays
         },
         u"guide permissions"_qs},
        {"from the menu: the guide's first page", [this] { entries->openPrivacySettingsFromMenu(); },
         u"guide welcome"_qs},
    };
    for (const Case& c : cases) {
        panels->close();
        c.start();
        world.queue.runUntilIdle();
        ASSERT_NE(stepCard(), nullptr) << c.name;
        ASSERT_TRUE(flow->isActive()) << c.name;
        opened.clear();
        stepCard()->onBack();
        EXPECT_FALSE(flow->isActive()) << c.name;
        EXPECT_EQ(opened, QStringList{c.opens}) << c.name;
        EXPECT_FALSE(entries->fromSettings) << c.name;
    }
}

TEST_F(PermissionFlowEntriesTest, TheDoneCardsPracticeOpensTheSettingsSectionAndItsCloseHidesThePanel)
{
    entries->startFromSettings(true);
    grantControl();
    ASSERT_NE(doneCard(), nullptr);
    opened.clear();
    doneCard()->onPractice();
    EXPECT_FALSE(flow->isActive());
    EXPECT_FALSE(entries->fromSettings);
    EXPECT_EQ(opened, QStringList{u"settings"_qs});
    EXPECT_TRUE(panel->visible);

    entries->openPrivacySettingsFromMenu();
    grantControl();
    ASSERT_NE(doneCard(), nullptr);
    doneCard()->onClose();
    EXPECT_FALSE(panel->visible);
    EXPECT_FALSE(flow->isActive());
}

TEST_F(PermissionFlowEntriesTest, ClosingTheMainPanelEndsTheFlowAfterTheContentsOwnClose)
{
    int closes = 0;
    panels->onClose = [&closes] { ++closes; };
    entries->openPrivacySettingsFromMenu();
    ASSERT_TRUE(flow->isActive());
    panel->closeButton();
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(flow->isActive());
    EXPECT_FALSE(defaults.contains(PermissionFlow::startedAtKey));
}

} // namespace
} // namespace pictokey::testing
