#pragma once
#include "Platform/Accessibility.h"
#include "Platform/Screens.h"

#include <QList>
#include <cstdint>
#include <functional>
#include <optional>

namespace pictokey {

// The text caret's rectangle in screen coordinates (origin at the bottom-left
// of the primary screen), from the first Accessibility source that gives a
// plausible one; the field or the mouse pointer when none does. Main thread.
class CaretLocator {
public:
    CaretLocator() = delete;

    // `tokenLocation` is the UTF-16 index of the token's first character (the
    // trigger); a null element means none. Always answers.
    static Rect anchor(Screens& screens, const AXElement& element, std::optional<int64_t> tokenLocation, Point mouse);
    // The same, asking for the pointer (a round trip to the display server) only when
    // neither a caret nor the field answers, and then once.
    static Rect anchor(Screens& screens, const AXElement& element, std::optional<int64_t> tokenLocation,
                       const std::function<Point()>& mouse);
    // Plausible size, and near the element's frame when that frame is valid
    // (both in Accessibility coordinates).
    static bool isUsableCaret(const Rect& rect, const std::optional<Rect>& within);
    // The primary screen's top: the y that turns Accessibility rectangles into screen ones.
    static double heightReference(const QList<Screen>& screens);

private:
    static std::optional<TextRange> selectedRange(const AXElement& element);
    static bool validFrame(const Rect& frame);
    static std::optional<Rect> elementFrame(const AXElement& element);
    static std::optional<Rect> bounds(TextRange range, const AXElement& element);
    static std::optional<Rect> selectedTextMarkerBounds(const AXElement& element);
};

} // namespace pictokey
