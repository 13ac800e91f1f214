/*
 * Paints one symbol in its tint, centred in a square as large as the button's shorter side. The
 * tint fades when the button is disabled and darkens while it is held, and a cyan ring marks
 * keyboard focus.
 */
#include "ui/IconButton.h"

#include <QPainter>

#include "ui/Style.h"
#include "ui/SymbolImage.h"

namespace quorvel {

IconButton::IconButton(const QString& systemSymbol, Rgb tint, QWidget* parent)
    : QAbstractButton(parent), symbolName(systemSymbol), tint(tint) {
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::TabFocus);
}

void IconButton::setSymbol(const QString& name) {
    if (name == symbolName) return;
    symbolName = name;
    update();
}

void IconButton::setTint(Rgb t) {
    tint = t;
    update();
}

void IconButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QColor c = Style::colour(tint);
    if (!isEnabled()) c.setAlphaF(0.35f);
    else if (isDown()) c = c.darker(130);
    // The symbol scales down with the button and keeps its proportions.
    const double side = std::min(width(), height());
    // On a 30×20 button the symbol is 20×20 and starts at x 5.
    SymbolImage::draw(p, symbolName, QRectF((width() - side) / 2, (height() - side) / 2, side, side), c);
    if (hasFocus()) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Style::colour(Palette::withAlpha(Palette::cyan, 0.6)), 1));
        p.setBrush(Qt::NoBrush);
        // The half-pixel inset keeps the 1-pixel pen inside the widget's edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    }
}

} // namespace quorvel
