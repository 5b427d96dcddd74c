// The conformance suite on the simulated desktop; the real desktop runs the
// same checks under tests/Desktop.
#include "Platform/ConformanceTestSuite.h"
#include "Platform/Sim/SimTestFixture.h"

namespace pictokey::testing {

INSTANTIATE_TYPED_TEST_SUITE_P(Sim, PlatformConformance, ::testing::Types<SimDesktopDriver>);

// The checks above must not pass by way of swallows the desktop refused.
TEST(SimConformanceExtra, SuiteActionsRecordNoTapMisuse)
{
    SimDesktopDriver driver;
    driver.openTextField(QString());
    EventTapSpec tapSpec;
    tapSpec.mask = EventMasks::KeyEvents;
    TapProbe probe(driver.platform().eventTaps(), tapSpec, TapProbe::swallowing(KeyCode::Q),
                   SwallowableKeys::of({KeyCode::Q}));
    ASSERT_TRUE(probe.ok());
    driver.typeText(QStringLiteral("aqb"));
    EXPECT_EQ(driver.fieldText(), QStringLiteral("ab"));
    EXPECT_TRUE(driver.world.sim.keyboard().misuses().isEmpty());
}

} // namespace pictokey::testing
