#include "App/Fallback/LineOwnedPanelPlacement.h"

#include <gtest/gtest.h>

using namespace pictokey;
namespace Placement = LineOwnedPanelPlacement;

namespace {

const Rect laptop(0, 0, 1440, 900);
const Size firstSize{Placement::panelWidth, Placement::initialHeight};

TEST(LineOwnedPanelPlacement, ANewQueryAppearsBelowThePointerInsideTheScreen)
{
    struct Case {
        const char* name;
        Point pointer;
        Point origin;
    };
    const Case cases[] = {
        {"below the pointer", {500, 400}, {500, 287}},
        {"near the right edge", {1400, 400}, {1440 - 248 - 12, 287}},
        {"near the bottom", {500, 50}, {500, 12}},
        {"past the top-left corner", {-40, 950}, {12, 900 - 98 - 12}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Placement::atPointer(c.pointer, firstSize, laptop), c.origin) << c.name;
}

TEST(LineOwnedPanelPlacement, AGrowingListKeepsTheTopEdgeUntilTheBottomMargin)
{
    const Point first = Placement::atPointer({500, 400}, firstSize, laptop);
    const double top = first.y + firstSize.height;
    for (int rows = 1; rows <= 5; ++rows) {
        const Size size{248, 40.0 + 30 * rows};
        const Point origin = Placement::keepingTop(first.x, top, size, laptop);
        EXPECT_EQ(origin.x, 500) << rows;
        EXPECT_EQ(origin.y + size.height, top) << rows << " rows";
    }
    // Near the bottom the panel moves up to keep its margin.
    const Size tall{248, 200};
    EXPECT_EQ(Placement::keepingTop(500, 150, tall, laptop), (Point{500, 12}));
}

TEST(LineOwnedPanelPlacement, TheScreenUnderThePointerElseTheMainElseNone)
{
    const Screen left{QStringLiteral("left"), Rect(-1280, 0, 1280, 1024), Rect(-1280, 0, 1280, 1000)};
    const Screen main{QStringLiteral("main"), laptop, Rect(0, 0, 1440, 875)};
    const QList<Screen> screens{main, left};
    EXPECT_EQ(Placement::visibleFrame({-600, 500}, screens, main), left.visibleFrame);
    EXPECT_EQ(Placement::visibleFrame({600, 500}, screens, main), main.visibleFrame);
    EXPECT_EQ(Placement::visibleFrame({5000, 500}, screens, main), main.visibleFrame) << "off every screen";
    EXPECT_EQ(Placement::visibleFrame({600, 500}, {}, std::nullopt), Rect());

    // A shown panel belongs to the screen that holds most of it, wherever its corners lie.
    EXPECT_EQ(Placement::visibleFrameOfPanel(Rect(-200, 500, 248, 98), screens, main), left.visibleFrame);
    EXPECT_EQ(Placement::visibleFrameOfPanel(Rect(-60, 500, 248, 98), screens, main), main.visibleFrame);
    EXPECT_EQ(Placement::visibleFrameOfPanel(Rect(3000, 500, 248, 98), screens, main), main.visibleFrame)
        << "off every screen";
    EXPECT_EQ(Placement::visibleFrameOfPanel(Rect(0, 0, 248, 98), {}, std::nullopt), Rect());

    const Point onLeft = Placement::atPointer({-600, 500}, firstSize, left.visibleFrame);
    EXPECT_EQ(onLeft, (Point{-600, 387})) << "the panel follows the pointer to another screen";
    EXPECT_EQ(Placement::atPointer({600, 500}, firstSize, Rect()), (Point{12, 12})) << "no screen at all";
    EXPECT_EQ(Placement::clamped({0, 0}, Size{2000, 1200}, laptop), (Point{12, 12}))
        << "too large: the left and bottom margins win";
}

} // namespace
