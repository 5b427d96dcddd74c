#pragma once
#include "Platform/Screens.h"

#include <QList>
#include <optional>

namespace pictokey {

// Where the fallback road's candidate panel goes. The destination's caret is unknown, so a new query's panel
// appears just below the pointer; while shown, a list that grows or shrinks keeps the panel's top edge. Screen
// coordinates (bottom-left origin, y upwards).
namespace LineOwnedPanelPlacement {

inline constexpr double screenMargin = 12;
inline constexpr double pointerGap = 15;
inline constexpr double panelWidth = 248;
inline constexpr double initialHeight = 98;

// The visible frame of the first screen whose frame holds the point; else the main screen's; else an empty
// rectangle at the origin.
Rect visibleFrame(Point point, const QList<Screen>& screens, const std::optional<Screen>& mainScreen);
// The visible frame of the panel's own screen: the one whose frame holds the largest part of the panel's frame
// (the first of equals); else the main screen's; else an empty rectangle at the origin.
Rect visibleFrameOfPanel(const Rect& panel, const QList<Screen>& screens, const std::optional<Screen>& mainScreen);
// Keeps the panel inside the area with the margin; a panel too large for it keeps the left and bottom margins.
Point clamped(Point desired, Size panel, const Rect& area);
// A new query: the panel's left edge at the pointer, its top edge 15 points below it.
Point atPointer(Point pointer, Size panel, const Rect& area);
// The list changed while shown: the left edge and the top edge stay.
Point keepingTop(double left, double top, Size panel, const Rect& area);

} // namespace LineOwnedPanelPlacement

} // namespace pictokey
