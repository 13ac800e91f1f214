/*
 * Draws a small set of named symbols as vector paths on a fixed 24-unit grid, tinted with one
 * colour. draw maps that grid onto the centred square of any rectangle. render paints into a
 * transparent image of a given pixel size, and icon bundles renders at six sizes into a QIcon. A
 * name that matches no branch draws nothing.
 */
#include "ui/SymbolImage.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>

namespace quorvel::SymbolImage {

namespace {

// A circle with five vertical bars of a waveform inside, on a 24-unit grid.
void drawWaveformCircle(QPainter& p, const QColor& tint) {
    p.setPen(QPen(tint, 1.8));
    p.setBrush(Qt::NoBrush);
    // With a 1.8 pen, the 10.6 radius reaches 11.5, just inside the grid's 12-unit half.
    p.drawEllipse(QPointF(12, 12), 10.6, 10.6);
    constexpr std::array<double, 5> heights = {4.0, 8.5, 12.5, 7.0, 4.5};
    p.setPen(QPen(tint, 1.9, Qt::SolidLine, Qt::RoundCap));
    for (size_t i = 0; i < heights.size(); ++i) {
        // The bars sit at x = 7, 9.5, 12, 14.5 and 17, centred on 12 like the circle.
        const double x = 7.0 + 2.5 * double(i);
        p.drawLine(QPointF(x, 12 - heights[i] / 2), QPointF(x, 12 + heights[i] / 2));
    }
}

void drawLock(QPainter& p, const QColor& tint, bool locked) {
    p.setPen(Qt::NoPen);
    p.setBrush(tint);
    p.drawRoundedRect(QRectF(5.5, 11, 13, 10), 2, 2);
    QPainterPath shackle;
    if (locked) {
        shackle.moveTo(8.5, 11.5);
        shackle.lineTo(8.5, 8);
        // Sweeping −180° from the left point runs clockwise over the top, so the shackle rises to
        // y = 4.5 between legs at x = 8.5 and 15.5.
        shackle.arcTo(QRectF(8.5, 4.5, 7, 7), 180, -180);
        shackle.lineTo(15.5, 11.5);
    } else {
        // Swung open: the right leg stays in the body, the left one is lifted out of it.
        shackle.moveTo(15.5, 11.5);
        shackle.lineTo(15.5, 6.5);
        // This is the same arc shifted right and up. It runs from the right leg at 15.5 over a top
        // at y = 3 and ends at (22.5, 8), above the body's top at 11.
        shackle.arcTo(QRectF(15.5, 3, 7, 7), 180, -180);
        shackle.lineTo(22.5, 8);
    }
    p.setPen(QPen(tint, 2.2, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shackle);
}

// Everything on a 24-unit grid.
void drawSymbol(QPainter& p, const QString& name, const QColor& tint) {
    p.setRenderHint(QPainter::Antialiasing);
    if (name == QLatin1String("waveform.circle")) {
        drawWaveformCircle(p, tint);
    } else if (name == QLatin1String("play.fill")) {
        QPainterPath tri;
        tri.moveTo(6.5, 4);
        tri.lineTo(20, 12);
        tri.lineTo(6.5, 20);
        tri.closeSubpath();
        p.setPen(QPen(tint, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(tint);
        p.drawPath(tri);
    } else if (name == QLatin1String("pause.fill")) {
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        p.drawRoundedRect(QRectF(5.5, 4, 4.5, 16), 1.2, 1.2);
        p.drawRoundedRect(QRectF(14, 4, 4.5, 16), 1.2, 1.2);
    } else if (name == QLatin1String("stop.fill")) {
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        p.drawRoundedRect(QRectF(5, 5, 14, 14), 2.5, 2.5);
    } else if (name == QLatin1String("lock.fill")) {
        drawLock(p, tint, true);
    } else if (name == QLatin1String("lock.open")) {
        drawLock(p, tint, false);
    }
}

} // namespace

void draw(QPainter& p, const QString& name, const QRectF& rect, const QColor& tint) {
    const double side = std::min(rect.width(), rect.height());
    p.save();
    // A 40×24 rect gives side 24 and an origin at (8, 0), which centres the square horizontally.
    // save and restore return the caller's transform, pen and brush unchanged.
    p.translate(rect.center().x() - side / 2, rect.center().y() - side / 2);
    p.scale(side / 24.0, side / 24.0);
    drawSymbol(p, name, tint);
    p.restore();
}

QImage render(const QString& name, int pixels, const QColor& tint) {
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so it is cleared first; an unknown name then leaves
    // a fully transparent image.
    image.fill(Qt::transparent);
    QPainter p(&image);
    draw(p, name, QRectF(0, 0, pixels, pixels), tint);
    return image;
}

QIcon icon(const QString& name, const QColor& tint) {
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64}) icon.addPixmap(QPixmap::fromImage(render(name, size, tint)));
    return icon;
}

} // namespace quorvel::SymbolImage
