#pragma once
// Small symbol images drawn in code, tinted with one colour on a transparent ground.

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QString>

namespace quorvel::SymbolImage {

// Known names: "waveform.circle". An unknown name gives a transparent image.
QImage render(const QString& name, int pixels, const QColor& tint);

// The symbol at the sizes desktops ask for (16 … 64 pixels).
QIcon icon(const QString& name, const QColor& tint);

} // namespace quorvel::SymbolImage
