#include "App/Fallback/LineOwnedPanelPlacement.h"

#include <algorithm>

namespace pictokey::LineOwnedPanelPlacement {

Rect visibleFrame(Point point, const QList<Screen>& screens, const std::optional<Screen>& mainScreen)
{
    for (const Screen& screen : screens) {
        if (screen.frame.contains(point))
            return screen.visibleFrame;
    }
    if (mainScreen)
        return mainScreen->visibleFrame;
    return Rect();
}

Point clamped(Point desired, Size panel, const Rect& area)
{
    auto axis = [](double low, double high, double size, double wanted) {
        return std::max(low + screenMargin, std::min(high - size - screenMargin, wanted));
    };
    return {axis(area.minX(), area.maxX(), panel.width, desired.x),
            axis(area.minY(), area.maxY(), panel.height, desired.y)};
}

Point atPointer(Point pointer, Size panel, const Rect& area)
{
    return clamped({pointer.x, pointer.y - panel.height - pointerGap}, panel, area);
}

Point keepingTop(double left, double top, Size panel, const Rect& area)
{
    return clamped({left, top - panel.height}, panel, area);
}

} // namespace pictokey::LineOwnedPanelPlacement
