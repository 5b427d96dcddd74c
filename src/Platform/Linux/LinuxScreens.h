#pragma once
#include "Platform/Screens.h"

#include <functional>

namespace pictokey {

// Screens from Qt (QGuiApplication::screens), turned into the program's
// coordinates: origin at the bottom-left of the primary screen, y upwards.
class LinuxScreens final : public Screens {
public:
    // Root-coordinate centre of the window with the keyboard focus, when known:
    // it decides the main screen.
    using FocusLocator = std::function<std::optional<Point>()>;
    explicit LinuxScreens(FocusLocator focusLocator = {});

    QList<Screen> screens() override;
    std::optional<Screen> mainScreen() override;
    Point mouseLocation() override;

    // Where the accessibility origin (top-left of the primary screen) lies in
    // X root coordinates.
    static Point accessibilityOrigin();
    // Root coordinates (y down) to the program's screen coordinates (y up).
    static Rect fromRoot(const Rect& rootRect, const Rect& primaryRootFrame);
    static Point fromRoot(const Point& rootPoint, const Rect& primaryRootFrame);

private:
    FocusLocator focusLocator_;
};

} // namespace pictokey
