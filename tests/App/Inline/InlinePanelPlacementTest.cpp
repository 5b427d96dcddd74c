#include "App/Inline/InlinePanelPlacement.h"

#include <gtest/gtest.h>

namespace pictokey::testing {
namespace {

TEST(InlinePanelPlacement, ThePanelStaysInsideTheVisibleFrameAndFlipsAboveTheCaretNearTheBottom)
{
    const Rect visible(0, 40, 1440, 820); // x 0..1440, y 40..860
    const Size panel{248, 180};
    struct Case {
        const char* name;
        Rect anchor;
        Point expected;
    };
    const QList<Case> cases{
        {"under the caret, 14 to its left", Rect(500, 600, 2, 18), Point{486, 600 - 4 - 180}},
        {"near the right edge", Rect(1400, 600, 2, 18), Point{1440 - 8 - 248, 416}},
        {"near the left edge", Rect(10, 600, 2, 18), Point{8, 416}},
        {"near the bottom: above the caret", Rect(500, 100, 2, 18), Point{486, 118 + 4}},
        {"near the top: kept 8 inside", Rect(500, 855, 2, 4), Point{486, 855 - 4 - 180}},
        {"caret above the frame: top limit", Rect(500, 1200, 2, 18), Point{486, 860 - 8 - 180}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Point origin = InlinePanelPlacement::origin(c.anchor, panel, visible);
        EXPECT_DOUBLE_EQ(origin.x, c.expected.x);
        EXPECT_DOUBLE_EQ(origin.y, c.expected.y);
    }
}

TEST(InlinePanelPlacement, WhenTheLimitsCrossTheLeftOneWins)
{
    const Rect narrow(100, 0, 200, 800);
    const Point origin = InlinePanelPlacement::origin(Rect(250, 400, 2, 18), Size{248, 100}, narrow);
    EXPECT_DOUBLE_EQ(origin.x, 108);
}

TEST(InlinePanelPlacement, TheScreenIsTheOneUnderTheCaretThenTheMainOneThenNone)
{
    const Screen left{QStringLiteral("left"), Rect(0, 0, 1000, 800), Rect(0, 0, 1000, 770)};
    const Screen right{QStringLiteral("right"), Rect(1000, 0, 1000, 800), Rect(1000, 30, 1000, 770)};
    EXPECT_EQ(InlinePanelPlacement::visibleFrame(Rect(1200, 300, 2, 18), {left, right}, left), right.visibleFrame);
    EXPECT_EQ(InlinePanelPlacement::visibleFrame(Rect(5000, 300, 2, 18), {left, right}, left), left.visibleFrame);
    EXPECT_EQ(InlinePanelPlacement::visibleFrame(Rect(5000, 300, 2, 18), {}, std::nullopt), Rect());
}

} // namespace
} // namespace pictokey::testing
