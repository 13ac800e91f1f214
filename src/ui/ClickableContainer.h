#pragma once
// A container that reports a click anywhere inside it.

#include <QWidget>
#include <functional>

namespace quorvel {

class ClickableContainer : public QWidget {
    Q_OBJECT
public:
    explicit ClickableContainer(QWidget* parent = nullptr);
    std::function<void()> onClick;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

} // namespace quorvel
