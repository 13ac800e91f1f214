#pragma once
// Where the bubble goes, as plain arithmetic. Everything here uses screen coordinates whose origin is
// the bottom-left corner of the primary screen and whose y grows upwards; flipped() converts to and
// from the desktop's own coordinates (origin top-left, y downwards) at the window's edge.

#include <optional>
#include <vector>

class QVariant;

namespace quorvel::PanelPlacement {

struct Point {
    double x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0, height = 0;
};

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    bool operator==(const Rect&) const = default;
};

inline constexpr double panelWidth = 300;
inline constexpr double minimumHeight = 120;
inline constexpr double pointerGap = 16;  // between the pointer and the panel's near corner
inline constexpr double edgeInset = 8;    // kept between the panel and the screen's right edge

// True when the two rectangles share an area (touching edges do not count).
bool intersects(const Rect& a, const Rect& b);

// The stored "bubbleTopLeft" value: exactly two numbers, else none.
std::optional<Point> parseStoredTopLeft(const QVariant& stored);

// A stored corner counts only while the 80 × 40 strip below and right of it lies partly on a screen.
std::optional<Point> usableTopLeft(Point corner, const std::vector<Rect>& visibleFrames);

// The panel's origin (bottom-left corner) when shown for the pointer p: 16 right of and below the
// pointer, pulled in 8 from the right edge, above the pointer when it does not fit below.
Point showOrigin(Point pointer, Size panel, std::optional<Point> savedTopLeft, std::optional<Rect> mainVisibleFrame);

// The height the panel takes for content of the given height: at least 120, and never more than the
// visible frame is high (the content then scrolls inside the panel).
double boundedHeight(double fittingHeight, std::optional<Rect> visibleFrame);

// The rectangle moved the least distance that puts it wholly inside the frame; one larger than the
// frame keeps its size and its left or top edge goes to the frame's.
Rect keptInside(const Rect& r, const Rect& frame);

// The panel's frame when shown for the pointer: showOrigin's placement with the panel no taller than
// the visible frame, then kept wholly inside it (a stored corner too).
Rect shownFrame(Point pointer, Size panel, std::optional<Point> savedTopLeft, std::optional<Rect> visibleFrame);

// The panel's frame after fitting to content of the given height: same top edge and x, 300 wide,
// boundedHeight() high, its bottom lifted onto the visible frame when it would fall below, and the
// whole frame kept inside it.
Rect fittedFrame(const Rect& current, double fittingHeight, std::optional<Rect> screenVisibleFrame);

// The area the panel may use on a screen whose desktop does not say where its panels are (Wayland
// gives a client the whole output as its available area): a band at the top and one at the bottom,
// wider than the top bars and docks of the common desktops, are kept free, so the panel stays whole
// wherever the compositor puts it. An available area smaller than the screen is taken as it is.
inline constexpr double unknownPanelBand = 48;
Rect clearOfUnknownPanels(const Rect& available, const Rect& screen);

// Converts between y-up and y-down coordinates; primaryBottom is the primary screen's bottom edge in
// y-down coordinates. Each is its own inverse.
Point flipped(Point p, double primaryBottom);
Rect flipped(const Rect& r, double primaryBottom);

} // namespace quorvel::PanelPlacement
