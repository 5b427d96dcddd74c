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

Rect visibleFrameOfPanel(const Rect& panel, const QList<Screen>& screens, const std::optional<Screen>& mainScreen)
{
    const Rect frame = panel.standardized();
    const Screen* own = nullptr;
    double largest = 0;
    for (const Screen& screen : screens) {
        const Rect area = screen.frame.standardized();
        const double width = std::min(frame.maxX(), area.maxX()) - std::max(frame.minX(), area.minX());
        const double height = std::min(frame.maxY(), area.maxY()) - std::max(frame.minY(), area.minY());
        if (width > 0 && height > 0 && width * height > largest) {
            largest = width * height;
            own = &screen;
        }
    }
    if (own)
        return own->visibleFrame;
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
