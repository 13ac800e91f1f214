#pragma once
// A small on/off label ("S", "M") that flips on every mouse press and reports its new state. To
// assistive technologies it is a toggle button.

#include <QAbstractButton>
#include <functional>

#include "ui/Palette.h"

namespace quorvel {

class ToggleChip : public QAbstractButton {
    Q_OBJECT
public:
    ToggleChip(const QString& text, Rgb activeColor, QWidget* parent = nullptr);

    bool isOn() const { return isChecked(); }
    Rgb activeColor;
    std::function<void(bool)> onToggle;

    QSize sizeHint() const override { return {16, 16}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

} // namespace quorvel
