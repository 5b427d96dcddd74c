#pragma once
#include "Platform/Geometry.h"

#include <QList>
#include <cstdint>
#include <optional>

namespace pictokey {

// One on-screen window as the window server lists it.
struct WindowInfo {
    uint32_t number = 0; // the window server's number (0 for none)
    int32_t ownerPid = 0;
    // 0 for ordinary application windows (normal and dialog windows); docks,
    // floating and kept-above windows have higher layers.
    int layer = 0;
    double alpha = 1;
    Rect bounds; // accessibility coordinates: origin at the top-left of the primary screen
    bool operator==(const WindowInfo&) const = default;
};

namespace WindowLayer {
inline constexpr int normal = 0;
inline constexpr int floating = 3; // kept above the others, utility and tool windows
inline constexpr int dock = 20;
} // namespace WindowLayer

class WindowList {
public:
    virtual ~WindowList() = default;
    // The windows on screen, front to back, without desktop elements (the
    // desktop itself); nothing when the list cannot be read.
    virtual std::optional<QList<WindowInfo>> onScreenWindows() = 0;
};

} // namespace pictokey
