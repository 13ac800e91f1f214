#include "ui/SymbolImage.h"

#include <QPainter>
#include <QPainterPath>

#include <array>

namespace quorvel::SymbolImage {

namespace {

// A circle with five vertical bars of a waveform inside, on a 24-unit grid.
void drawWaveformCircle(QPainter& p, const QColor& tint) {
    p.setPen(QPen(tint, 1.8));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(12, 12), 10.6, 10.6);
    constexpr std::array<double, 5> heights = {4.0, 8.5, 12.5, 7.0, 4.5};
    p.setPen(QPen(tint, 1.9, Qt::SolidLine, Qt::RoundCap));
    for (size_t i = 0; i < heights.size(); ++i) {
        const double x = 7.0 + 2.5 * double(i);
        p.drawLine(QPointF(x, 12 - heights[i] / 2), QPointF(x, 12 + heights[i] / 2));
    }
}

} // namespace

QImage render(const QString& name, int pixels, const QColor& tint) {
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(pixels / 24.0, pixels / 24.0);
    if (name == QLatin1String("waveform.circle")) drawWaveformCircle(p, tint);
    return image;
}

QIcon icon(const QString& name, const QColor& tint) {
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64}) icon.addPixmap(QPixmap::fromImage(render(name, size, tint)));
    return icon;
}

} // namespace quorvel::SymbolImage
