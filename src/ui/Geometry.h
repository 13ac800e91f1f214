#pragma once
// Toolkit-free geometry for the drawing rules of the bubble's views: the rules produce these, the
// widgets turn them into painter calls.

namespace quorvel {

struct PointD {
    double x = 0, y = 0;
    constexpr bool operator==(const PointD&) const = default;
};

struct RectD {
    double x = 0, y = 0, width = 0, height = 0;
    constexpr double right() const { return x + width; }
    constexpr double top() const { return y + height; } // in y-up coordinates
    constexpr bool contains(PointD p) const { return p.x >= x && p.x <= x + width && p.y >= y && p.y <= y + height; }
    constexpr RectD grown(double dx, double dy) const { return {x - dx, y - dy, width + 2 * dx, height + 2 * dy}; }
    constexpr bool operator==(const RectD&) const = default;
};

} // namespace quorvel
