#pragma once
#include "Platform/Screens.h"

#include <QList>
#include <optional>

namespace pictokey {

// Where the candidate panel goes: under the caret, 14 points left of it, kept
// 8 points inside the visible frame, above the caret when there is no room
// below. Screen coordinates (bottom-left origin, y upwards).
namespace InlinePanelPlacement {

inline constexpr double leftShift = 14;
inline constexpr double caretGap = 4;
inline constexpr double screenMargin = 8;

// The panel's origin (its bottom-left corner) for a caret rectangle and a panel size.
Point origin(const Rect& anchor, Size panel, const Rect& visibleFrame);
// The visible frame of the first screen containing (anchor's min x, anchor's mid y);
// else the main screen's; else an empty rectangle.
Rect visibleFrame(const Rect& anchor, const QList<Screen>& screens, const std::optional<Screen>& mainScreen);

} // namespace InlinePanelPlacement

} // namespace pictokey
