#include "app/PanelPlacement.h"

#include <QString>
#include <QVariant>
#include <QVariantList>

#include <algorithm>
#include <cmath>

namespace quorvel::PanelPlacement {

bool intersects(const Rect& a, const Rect& b) {
    return a.width > 0 && a.height > 0 && b.width > 0 && b.height > 0 && a.x < b.maxX() && b.x < a.maxX() &&
           a.y < b.maxY() && b.y < a.maxY();
}

namespace {
std::optional<double> number(const QVariant& v) {
    bool ok = false;
    double d = 0;
    switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        d = v.toDouble(&ok);
        break;
    case QMetaType::QString:
        // Text-based settings files keep list elements as text.
        d = v.toString().trimmed().toDouble(&ok);
        break;
    default:
        break;
    }
    if (!ok || !std::isfinite(d)) return std::nullopt;
    return d;
}
} // namespace

std::optional<Point> parseStoredTopLeft(const QVariant& stored) {
    const int type = stored.typeId();
    if (type != QMetaType::QVariantList && type != QMetaType::QStringList) return std::nullopt;
    const QVariantList list = stored.toList();
    if (list.size() != 2) return std::nullopt;
    auto x = number(list[0]);
    auto y = number(list[1]);
    if (!x || !y) return std::nullopt;
    return Point{*x, *y};
}

std::optional<Point> usableTopLeft(Point corner, const std::vector<Rect>& visibleFrames) {
    const Rect strip{corner.x, corner.y - 40, 80, 40};
    for (const Rect& frame : visibleFrames)
        if (intersects(strip, frame)) return corner;
    return std::nullopt;
}

Point showOrigin(Point p, Size panel, std::optional<Point> savedTopLeft, std::optional<Rect> mainVisibleFrame) {
    if (savedTopLeft) return {savedTopLeft->x, savedTopLeft->y - panel.height};
    double x = p.x + pointerGap;
    double y = p.y - (panel.height + pointerGap);
    if (mainVisibleFrame) {
        const Rect& v = *mainVisibleFrame;
        if (x + panel.width > v.maxX()) x = v.maxX() - panel.width - edgeInset;
        if (y < v.y) y = p.y + pointerGap;
    }
    return {x, y};
}

double boundedHeight(double fittingHeight, std::optional<Rect> visibleFrame) {
    const double h = std::max(minimumHeight, fittingHeight);
    return visibleFrame ? std::min(h, visibleFrame->height) : h;
}

Rect keptInside(const Rect& r, const Rect& frame) {
    // The left and top edges are applied last, so that they win for a rectangle larger than the frame.
    Rect k = r;
    k.x = std::max(std::min(k.x, frame.maxX() - k.width), frame.x);
    k.y = std::min(std::max(k.y, frame.y), frame.maxY() - k.height);
    return k;
}

Rect shownFrame(Point pointer, Size panel, std::optional<Point> savedTopLeft, std::optional<Rect> visibleFrame) {
    const Size size{panel.width, visibleFrame ? std::min(panel.height, visibleFrame->height) : panel.height};
    const Point origin = showOrigin(pointer, size, savedTopLeft, visibleFrame);
    const Rect frame{origin.x, origin.y, size.width, size.height};
    return visibleFrame ? keptInside(frame, *visibleFrame) : frame;
}

Rect fittedFrame(const Rect& current, double fittingHeight, std::optional<Rect> screenVisibleFrame) {
    const double top = current.maxY();
    const double h = boundedHeight(fittingHeight, screenVisibleFrame);
    double y = top - h;
    if (!screenVisibleFrame) return {current.x, y, panelWidth, h};
    if (y < screenVisibleFrame->y) y = screenVisibleFrame->y;
    return keptInside({current.x, y, panelWidth, h}, *screenVisibleFrame);
}

Rect clearOfUnknownPanels(const Rect& available, const Rect& screen) {
    if (!(available == screen) || screen.height <= 4 * unknownPanelBand) return available;
    return {available.x, available.y + unknownPanelBand, available.width, available.height - 2 * unknownPanelBand};
}

Point flipped(Point p, double primaryBottom) { return {p.x, primaryBottom - p.y}; }

Rect flipped(const Rect& r, double primaryBottom) { return {r.x, primaryBottom - r.maxY(), r.width, r.height}; }

} // namespace quorvel::PanelPlacement
