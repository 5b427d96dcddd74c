// The caret rectangle the candidate panel is placed at, read from the real Qt
// and GTK3 editors and compared with where the editors lay out the text.
#include "DesktopFixture.h"

#include "App/Inline/CaretLocator.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

namespace pictokey::testing {

namespace {

class CaretLocatorDesktopTest : public EditorTest {
protected:
    // Root-window pixels (y downwards) to screen coordinates (bottom-left origin).
    static Rect toScreen(const Rect& r)
    {
        const double height = QGuiApplication::primaryScreen()->geometry().height();
        return Rect(r.minX(), height - r.maxY(), r.width(), r.height());
    }
};

} // namespace

TEST_P(CaretLocatorDesktopTest, TheTriggersRectangleLiesInTheFieldAtTheTriggersX)
{
    const QString text = QStringLiteral("ci :smi");
    const AXElement element = target->focusField(*platform, QStringLiteral("line"), text);
    ASSERT_FALSE(element.isNull());
    constexpr double slack = 3; // points

    struct Case {
        const char* name;
        std::optional<int64_t> tokenLocation;
        int64_t expectedPosition; // where the editor puts the rectangle's left edge
    };
    const Case cases[] = {
        {"the trigger", 3, 3},
        {"no token: the caret at the end of the text", std::nullopt, text.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto layout = target->where(QStringLiteral("line"), c.expectedPosition);
        ASSERT_TRUE(layout);
        const Rect field = toScreen(layout->frame);
        const Rect anchor =
            CaretLocator::anchor(platform->screens(), element, c.tokenLocation, platform->screens().mouseLocation());
        EXPECT_NEAR(anchor.minX(), layout->characterX, slack);
        EXPECT_GE(anchor.minY(), field.minY() - slack);
        EXPECT_LE(anchor.maxY(), field.maxY() + slack);
        EXPECT_GT(anchor.height(), 4);
        EXPECT_LT(anchor.height(), field.height() + slack);
    }
}

INSTANTIATE_TEST_SUITE_P(Editors, CaretLocatorDesktopTest, ::testing::Values(Toolkit::Qt, Toolkit::Gtk),
                         toolkitParamName);

} // namespace pictokey::testing
