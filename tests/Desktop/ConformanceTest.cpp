// The platform conformance suite against the real desktop, once with the Qt
// editor, once with the GTK3 editor and with the GTK 4 editor's entry and text
// view as the target application.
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
using Gtk4Driver = X11DesktopDriver<Toolkit::Gtk4>;
using Gtk4TextViewDriver = X11DesktopDriver<Toolkit::Gtk4, true>;

INSTANTIATE_TYPED_TEST_SUITE_P(X11Qt, PlatformConformance, ::testing::Types<QtDriver>);
INSTANTIATE_TYPED_TEST_SUITE_P(X11Gtk, PlatformConformance, ::testing::Types<GtkDriver>);
INSTANTIATE_TYPED_TEST_SUITE_P(X11Gtk4, PlatformConformance, ::testing::Types<Gtk4Driver>);
INSTANTIATE_TYPED_TEST_SUITE_P(X11Gtk4TextView, PlatformConformance, ::testing::Types<Gtk4TextViewDriver>);

} // namespace pictokey::testing
