/*
 * Turns a container that holds a layout into one click target. The clicked signal, raised by a
 * mouse click or keyboard activation, calls onClick when it is set. The size hints come from the
 * installed layout, so the container sizes like a plain widget, and only the focus ring is painted
 * here.
 */
#include "ui/ClickableContainer.h"

#include <QLayout>
#include <QPainter>

namespace quorvel {

ClickableContainer::ClickableContainer(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    // Focus comes by Tab only, so a mouse click does not leave the focus ring drawn.
    setFocusPolicy(Qt::TabFocus);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (onClick) onClick();
    });
}

QSize ClickableContainer::sizeHint() const { return layout() ? layout()->sizeHint() : QSize(0, 0); }

QSize ClickableContainer::minimumSizeHint() const { return layout() ? layout()->minimumSize() : QSize(0, 0); }

void ClickableContainer::paintEvent(QPaintEvent*) {
    // Its children draw the contents; only keyboard focus is shown here.
    if (!hasFocus()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor::fromRgbF(0, 0.9f, 1.0f, 0.5f), 1));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
}

} // namespace quorvel
