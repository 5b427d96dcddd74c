#include "App/Inline/CaretLocator.h"

#include <algorithm>
#include <functional>
#include <limits>

namespace pictokey {

namespace {

constexpr double minimumHeight = 4;
constexpr double maximumHeight = 200;
constexpr double maximumWidth = 400;
constexpr double frameSlack = 24;       // how far outside its field a caret may lie
constexpr double pointerSlack = 4;      // the pointer counts as on the field this close to it
constexpr double singleLineHeight = 80; // taller fields are text areas
constexpr double fieldCaretIndent = 8;  // a field's guessed caret, right of its left edge
constexpr double mouseCaretHeight = 18;
constexpr double flatEdgeSlack = 2; // how far outside its field a flat character's corner may lie

Rect flipped(const Rect& r, double height)
{
    return Rect(r.minX(), height - r.maxY(), r.width(), r.height());
}

Rect mouseRect(Point mouse)
{
    return Rect(mouse.x, mouse.y - mouseCaretHeight / 2, 0, mouseCaretHeight);
}

// KWrite and Kate answer character extents 0 points tall. Such a rectangle whose corner lies
// inside its field still says where the line is: it gets the height of a neighbouring
// character, or else of a usual line of text. The corner is tested against the field with its
// edges included and a point of slack: on the first line and in the first column it lies on
// the field's edge, or a point beyond it once moved back by the line numbers' border.
std::optional<Rect> withLineHeight(const std::optional<Rect>& rect, int64_t location,
                                   const std::function<std::optional<Rect>(int64_t)>& character,
                                   const std::optional<Rect>& frame)
{
    if (!rect || !rect->isFinite() || rect->height() != 0 || !frame || !frame->isFinite() || frame->width() <= 0
        || frame->height() <= 0)
        return rect;
    const Rect near = frame->outset(flatEdgeSlack, flatEdgeSlack);
    const Point corner = rect->origin;
    if (corner.x < near.minX() || corner.x > near.maxX() || corner.y < near.minY() || corner.y > near.maxY())
        return rect;
    for (const int64_t neighbour : {location - 1, location + 1}) {
        if (neighbour < 0)
            continue;
        const auto other = character(neighbour);
        if (other && other->isFinite() && other->height() >= minimumHeight && other->height() <= maximumHeight)
            return Rect(rect->origin, Size{rect->width(), other->height()});
    }
    return Rect(rect->origin, Size{rect->width(), std::min(mouseCaretHeight, frame->height())});
}

std::optional<AXValue> read(const AXElement& element, const QString& name)
{
    auto result = element.copyAttribute(name);
    return result.hasValue() ? result.value : std::nullopt;
}

} // namespace

double CaretLocator::heightReference(const QList<Screen>& screens)
{
    for (const Screen& screen : screens) {
        if (screen.frame.origin == Point{0, 0})
            return screen.frame.maxY();
    }
    return screens.isEmpty() ? 0 : screens.first().frame.maxY();
}

Rect CaretLocator::anchor(Screens& screens, const AXElement& element, std::optional<int64_t> tokenLocation, Point mouse)
{
    return anchor(screens, element, tokenLocation, [mouse] { return mouse; });
}

Rect CaretLocator::anchor(Screens& screens, const AXElement& element, std::optional<int64_t> tokenLocation,
                          const std::function<Point()>& pointer)
{
    std::optional<Point> asked;
    const auto mouse = [&] {
        if (!asked)
            asked = pointer();
        return *asked;
    };
    const double height = heightReference(screens.screens());
    if (element.isNull())
        return mouseRect(mouse());

    const std::optional<TextRange> selection = selectedRange(element);
    const std::optional<Rect> frame = elementFrame(element);
    auto usable = [&](const std::optional<Rect>& r) { return r && isUsableCaret(*r, frame); };
    const auto character = [&](int64_t location) { return bounds({location, 1}, element); };
    const auto lined = [&](const std::optional<Rect>& r, int64_t location) {
        return withLineHeight(r, location, character, frame);
    };

    if (tokenLocation && *tokenLocation < std::numeric_limits<int64_t>::max()) {
        if (auto r = lined(bounds({*tokenLocation, 1}, element), *tokenLocation); usable(r))
            return flipped(*r, height);
    }
    if (auto r = selectedTextMarkerBounds(element); usable(r))
        return flipped(*r, height);
    if (selection) {
        if (auto r = lined(bounds({selection->location, 0}, element), selection->location); usable(r))
            return flipped(*r, height);
        if (selection->location > 0) {
            if (auto r = lined(bounds({selection->location - 1, 1}, element), selection->location - 1); usable(r))
                return flipped(*r, height);
        }
    }
    if (!frame)
        return mouseRect(mouse());
    const Rect field = flipped(*frame, height);
    if (field.outset(pointerSlack, pointerSlack).contains(mouse()))
        return mouseRect(mouse());
    if (field.height() <= singleLineHeight)
        return Rect(field.minX() + fieldCaretIndent, field.minY(), 0, field.height());
    return mouseRect(mouse());
}

bool CaretLocator::isUsableCaret(const Rect& rect, const std::optional<Rect>& within)
{
    if (!rect.isFinite())
        return false;
    if (rect.height() < minimumHeight || rect.height() > maximumHeight)
        return false;
    if (rect.width() < 0 || rect.width() > maximumWidth)
        return false;
    if (!within || !validFrame(*within))
        return true;
    // Grown by 1 sideways so a zero-width caret on the field's edge still meets it.
    return within->outset(frameSlack, frameSlack).intersects(rect.outset(1, 0));
}

std::optional<TextRange> CaretLocator::selectedRange(const AXElement& element)
{
    const auto value = read(element, AX::SelectedTextRange);
    const auto range = value ? value->toRange() : std::nullopt;
    if (!range || !range->isWellFormed())
        return std::nullopt;
    return range;
}

bool CaretLocator::validFrame(const Rect& frame)
{
    return frame.isFinite() && frame.width() > 0 && frame.height() > 0;
}

std::optional<Rect> CaretLocator::elementFrame(const AXElement& element)
{
    const auto position = read(element, AX::Position);
    const auto size = read(element, AX::SizeAttribute);
    const auto origin = position ? position->toPoint() : std::nullopt;
    const auto extent = size ? size->toSize() : std::nullopt;
    if (!origin || !extent)
        return std::nullopt;
    const Rect frame(*origin, *extent);
    return validFrame(frame) ? std::optional<Rect>(frame) : std::nullopt;
}

std::optional<Rect> CaretLocator::bounds(TextRange range, const AXElement& element)
{
    if (!range.isWellFormed())
        return std::nullopt;
    const auto result = element.copyParameterizedAttribute(AX::BoundsForRange, AXValue::range(range));
    return result.hasValue() ? result.value->toRect() : std::nullopt;
}

std::optional<Rect> CaretLocator::selectedTextMarkerBounds(const AXElement& element)
{
    const auto value = read(element, AX::SelectedTextMarkerRange);
    const auto selection = value ? value->toTextMarkerRange() : std::nullopt;
    if (!selection)
        return std::nullopt;
    const auto caret = AXTextMarkerRange::make(selection->endMarker(), selection->endMarker());
    const auto result =
        element.copyParameterizedAttribute(AX::BoundsForTextMarkerRange, AXValue::textMarkerRange(caret));
    return result.hasValue() ? result.value->toRect() : std::nullopt;
}

} // namespace pictokey
