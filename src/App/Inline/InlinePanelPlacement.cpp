#include "App/Inline/InlinePanelPlacement.h"

#include <algorithm>

namespace pictokey::InlinePanelPlacement {

Point origin(const Rect& anchor, Size panel, const Rect& visibleFrame)
{
    const Rect& v = visibleFrame;
    const double lowestX = v.minX() + screenMargin;
    const double highestX = v.maxX() - screenMargin - panel.width;
    // A panel wider than the screen keeps its left edge visible.
    const double x = lowestX > highestX ? lowestX : std::clamp(anchor.minX() - leftShift, lowestX, highestX);

    const double lowestY = v.minY() + screenMargin;
    const double top = std::max(lowestY, v.maxY() - screenMargin - panel.height);
    const double below = anchor.minY() - caretGap - panel.height;
    const double y =
        below >= lowestY ? std::min(below, top) : std::min(top, std::max(anchor.maxY() + caretGap, lowestY));
    return Point{x, y};
}

Rect visibleFrame(const Rect& anchor, const QList<Screen>& screens, const std::optional<Screen>& mainScreen)
{
    const Point probe{anchor.minX(), anchor.midY()};
    for (const Screen& screen : screens) {
        if (screen.frame.contains(probe))
            return screen.visibleFrame;
    }
    if (mainScreen)
        return mainScreen->visibleFrame;
    return Rect();
}

} // namespace pictokey::InlinePanelPlacement
