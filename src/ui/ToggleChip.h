#pragma once
// A small on/off label ("S", "M") that flips on every mouse press and reports its new state. To
// assistive technologies it is a toggle button, and their "Toggle" reports as a click does.

#include <QAbstractButton>
#include <functional>

#include "ui/Palette.h"

namespace quorvel {

class ToggleChip : public QAbstractButton {
    Q_OBJECT
public:
    ToggleChip(const QString& text, Rgb activeColor, QWidget* parent = nullptr);

    bool isOn() const { return isChecked(); }
    // Shows a state the owner already knows (the player's sets), without reporting it back.
    void setOn(bool on);
    Rgb activeColor;
    std::function<void(bool)> onToggle;

    QSize sizeHint() const override { return {16, 16}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

} // namespace quorvel
