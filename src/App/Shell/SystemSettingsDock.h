#pragma once
#include "Platform/Geometry.h"

#include <QList>
#include <QVariant>
#include <cstdint>
#include <optional>

namespace pictokey {

// One on-screen window as the window server lists it, front to back.
struct WindowRecord {
    int32_t ownerPID = 0;
    QVariant layer;              // missing or not an integer: the window is skipped
    std::optional<double> alpha; // none: opaque
    std::optional<Rect> bounds;  // origin at the top-left of the primary screen, y down; none: unreadable
};

// Finding the desktop settings window a permission step card docks beside.
namespace SystemSettingsDock {

static constexpr double minimumEdge = 300;

// The frame, in global coordinates (origin at the bottom-left of the primary screen), of the
// first window of one of the processes that is on layer 0, not fully transparent and at
// least 300 by 300; none when no window qualifies. `firstScreenHeight` turns the window
// server's y (down from the top) into ours (0 without screens).
std::optional<Rect> windowFrame(const QList<int32_t>& pids, const QList<WindowRecord>& windows,
                                double firstScreenHeight);

} // namespace SystemSettingsDock
} // namespace pictokey
