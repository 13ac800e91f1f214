#include "ui/ClickableContainer.h"

#include <QMouseEvent>

namespace quorvel {

ClickableContainer::ClickableContainer(QWidget* parent) : QWidget(parent) { setCursor(Qt::PointingHandCursor); }

void ClickableContainer::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) event->accept();
    else QWidget::mousePressEvent(event);
}

void ClickableContainer::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        event->accept();
        if (onClick) onClick();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

} // namespace quorvel
