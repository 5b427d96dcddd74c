// The platform conformance suite against the real desktop, once with the Qt
// editor and once with the GTK3 editor as the target application.
#include "DesktopFixture.h"
#include "Platform/ConformanceTestSuite.h"

namespace pictokey::testing {

namespace {

// Without the headless desktop there is nothing to run against: every test of
// this program skips, saying why.
class DesktopEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        QString why;
        if (!desktopPlatform(&why))
            GTEST_SKIP() << "no desktop: " << why.toStdString();
    }
};

[[maybe_unused]] const auto* environment = ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);

} // namespace

using QtDriver = X11DesktopDriver<Toolkit::Qt>;
using GtkDriver = X11DesktopDriver<Toolkit::Gtk>;

INSTANTIATE_TYPED_TEST_SUITE_P(X11Qt, PlatformConformance, ::testing::Types<QtDriver>);
INSTANTIATE_TYPED_TEST_SUITE_P(X11Gtk, PlatformConformance, ::testing::Types<GtkDriver>);

} // namespace pictokey::testing
