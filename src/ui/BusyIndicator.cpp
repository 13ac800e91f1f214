/*
 * Draws eight spokes around the centre. While the timer runs, it moves the bright spoke on by one
 * every 80 ms and repaints, so the highlight circles clockwise. stop() only halts the timer, so
 * the spokes stay drawn at the step they had reached.
 */
#include "ui/BusyIndicator.h"

#include <QPainter>

namespace quorvel {

namespace {
constexpr int spokes = 8;
}

BusyIndicator::BusyIndicator(QWidget* parent) : QWidget(parent) {
    setFixedSize(16, 16);
    // Clicks pass through the spinner to whatever lies beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    timer.setInterval(80);
    connect(&timer, &QTimer::timeout, this, [this] {
        step = (step + 1) % spokes;
        update();
    });
}

void BusyIndicator::start() { timer.start(); }

void BusyIndicator::stop() { timer.stop(); }

void BusyIndicator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(width() / 2.0, height() / 2.0);
    const double radius = std::min(width(), height()) / 2.0;
    for (int i = 0; i < spokes; ++i) {
        // The spoke at the current step is brightest; the others fade behind it.
        const int age = (step - i + spokes) % spokes;
        QColor c(255, 255, 255);
        // Alpha falls linearly from 1.0 at age 0 to 0.2 at age 7. For example, with step 2, spoke
        // 3 is age 7 and is drawn faintest, just ahead of the brightest spoke.
        c.setAlphaF(float(1.0 - 0.8 * age / double(spokes - 1)));
        p.setPen(QPen(c, 1.6, Qt::SolidLine, Qt::RoundCap));
        p.save();
        p.rotate(360.0 * i / spokes);
        // Each spoke runs from 45% to 90% of the radius, leaving the centre empty. save/restore
        // stops the rotations from adding up from one spoke to the next.
        p.drawLine(QPointF(0, -radius * 0.45), QPointF(0, -radius * 0.9));
        p.restore();
    }
}

} // namespace quorvel
