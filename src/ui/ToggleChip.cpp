#include "ui/ToggleChip.h"

#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>

#include "ui/Style.h"

namespace quorvel {

ToggleChip::ToggleChip(const QString& text, Rgb activeColor, QWidget* parent)
    : QAbstractButton(parent), activeColor(activeColor) {
    setText(text);
    setCheckable(true);
    setFont(Style::font(9, QFont::Bold));
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::TabFocus);
    // Keyboard, mouse and assistive technology all flip the check state: a click through click(),
    // a screen reader's "Toggle" through toggle(), which emits no clicked. So the state change itself
    // reports; setOn() changes it without reporting.
    connect(this, &QAbstractButton::toggled, this, [this](bool on) {
        update();
        if (onToggle) onToggle(on);
    });
}

void ToggleChip::setOn(bool on) {
    const QSignalBlocker quiet(this);
    setChecked(on);
    update();
}

void ToggleChip::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QAbstractButton::mousePressEvent(event);
    // The chip flips on the press itself, not on release.
    event->accept();
    click();
}

void ToggleChip::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }

void ToggleChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool on = isChecked();
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(on ? Style::colour(activeColor) : Style::colour(Palette::grey(0.3)), 1));
    p.setBrush(on ? Style::colour(Palette::withAlpha(activeColor, 0.28)) : QColor::fromRgbF(0, 0, 0, 0.25f));
    p.drawRoundedRect(r, 4, 4);
    if (hasFocus()) {
        p.setPen(QPen(Style::colour(Palette::withAlpha(Palette::cyan, 0.7)), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r, 4, 4);
    }
    p.setFont(font());
    p.setPen(on ? Style::colour(activeColor) : Style::colour(Palette::grey(0.6)));
    p.drawText(rect(), Qt::AlignCenter, text());
}

} // namespace quorvel
