#pragma once
// A container that reports a click anywhere inside it and shows a pointing hand over it. It is a
// button to assistive technologies, so the issue row can be opened without a mouse.

#include <QAbstractButton>
#include <functional>

namespace quorvel {

class ClickableContainer : public QAbstractButton {
    Q_OBJECT
public:
    explicit ClickableContainer(QWidget* parent = nullptr);
    std::function<void()> onClick;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace quorvel
