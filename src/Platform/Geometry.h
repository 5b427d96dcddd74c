#pragma once
#include <algorithm>
#include <cmath>

namespace pictokey {

// Plain geometry values with the semantics the program's placement rules assume
// (min/max accessors, closed-interval intersection, half-open containment).
// Which way y grows depends on where a value comes from: Accessibility answers
// with the origin at the top-left of the primary screen (y downwards), Screens
// and the mouse location with the origin at its bottom-left (y upwards).
struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    Point origin;
    Size size;

    Rect() = default;
    Rect(double x, double y, double width, double height) : origin{x, y}, size{width, height} { }
    Rect(Point origin, Size size) : origin(origin), size(size) { }
    bool operator==(const Rect&) const = default;

    double x() const { return origin.x; }
    double y() const { return origin.y; }
    double width() const { return size.width; }
    double height() const { return size.height; }
    double minX() const { return std::min(origin.x, origin.x + size.width); }
    double maxX() const { return std::max(origin.x, origin.x + size.width); }
    double minY() const { return std::min(origin.y, origin.y + size.height); }
    double maxY() const { return std::max(origin.y, origin.y + size.height); }
    double midX() const { return (minX() + maxX()) / 2; }
    double midY() const { return (minY() + maxY()) / 2; }

    bool isFinite() const
    {
        return std::isfinite(origin.x) && std::isfinite(origin.y) && std::isfinite(size.width)
            && std::isfinite(size.height);
    }
    bool isEmpty() const { return size.width == 0 || size.height == 0; }

    // Same rectangle with non-negative width and height.
    Rect standardized() const { return Rect(minX(), minY(), maxX() - minX(), maxY() - minY()); }
    // Grown by dx and dy on every side (negative values shrink it).
    Rect outset(double dx, double dy) const
    {
        const Rect s = standardized();
        return Rect(s.origin.x - dx, s.origin.y - dy, s.size.width + 2 * dx, s.size.height + 2 * dy);
    }
    // Closed intervals: rectangles that share only an edge, or a zero-width
    // rectangle lying on another's edge, intersect.
    bool intersects(const Rect& other) const
    {
        return minX() <= other.maxX() && other.minX() <= maxX() && minY() <= other.maxY() && other.minY() <= maxY();
    }
    // Half-open: the maximum edges are outside.
    bool contains(Point p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }
    bool contains(const Rect& other) const
    {
        return other.minX() >= minX() && other.maxX() <= maxX() && other.minY() >= minY() && other.maxY() <= maxY();
    }
    Rect united(const Rect& other) const
    {
        const double x0 = std::min(minX(), other.minX());
        const double y0 = std::min(minY(), other.minY());
        return Rect(x0, y0, std::max(maxX(), other.maxX()) - x0, std::max(maxY(), other.maxY()) - y0);
    }
};

} // namespace pictokey
