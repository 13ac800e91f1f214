#pragma once
// A small spinning indicator for work of unknown length.

#include <QTimer>
#include <QWidget>

namespace quorvel {

class BusyIndicator : public QWidget {
    Q_OBJECT
public:
    explicit BusyIndicator(QWidget* parent = nullptr);
    void start();
    void stop();
    bool isAnimating() const { return timer.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer timer;
    int step = 0;
};

} // namespace quorvel
