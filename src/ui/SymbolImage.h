#pragma once
// Small symbol images drawn in code, tinted with one colour on a transparent ground.

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QString>

class QPainter;
class QRectF;

namespace quorvel::SymbolImage {

// Known names: "waveform.circle", "play.fill", "pause.fill", "stop.fill", "lock.fill", "lock.open".
// An unknown name gives a transparent image.
QImage render(const QString& name, int pixels, const QColor& tint);

// Draws the symbol as vector paths into `rect` (a square is taken from its centre), so it stays
// sharp at any device pixel ratio.
void draw(QPainter& painter, const QString& name, const QRectF& rect, const QColor& tint);

// The symbol at the sizes desktops ask for (16 … 64 pixels).
QIcon icon(const QString& name, const QColor& tint);

} // namespace quorvel::SymbolImage
