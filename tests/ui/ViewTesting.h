#pragma once
// Shared by the bubble's widget tests: settings kept in a temporary folder, offscreen renders at a
// chosen device pixel ratio, and pixel helpers.

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QSettings>
#include <QWidget>

#include <gtest/gtest.h>

#include "support/Fixtures.h"
#include "ui/UserDefaults.h"

namespace quorvel::test {

// Per-user defaults go to a temporary folder for the test's lifetime.
class IsolatedSettings {
public:
    IsolatedSettings() {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(dir.path().string()));
        UserDefaults::open()->clear();
    }

private:
    TempDir dir;
};

// The widget drawn over an opaque ground of grey `ground`, at the given device pixel ratio.
inline QImage renderOver(QWidget& w, int ground = 0, double dpr = 1.0) {
    QImage image(int(w.width() * dpr), int(w.height() * dpr), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(QColor(ground, ground, ground));
    w.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

inline int countPixels(const QImage& image, const QRect& area, const std::function<bool(QColor)>& test) {
    int n = 0;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (test(image.pixelColor(x, y))) ++n;
    return n;
}

inline void sendMouse(QWidget* w, QEvent::Type type, QPointF local, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent e(type, local, w->mapToGlobal(local), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

inline void press(QWidget* w, QPointF p) { sendMouse(w, QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton); }
inline void dragTo(QWidget* w, QPointF p) { sendMouse(w, QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton); }
inline void release(QWidget* w, QPointF p) { sendMouse(w, QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton); }
inline void click(QWidget* w, QPointF p) {
    press(w, p);
    release(w, p);
}
inline void click(QWidget* w) { click(w, QPointF(w->width() / 2.0, w->height() / 2.0)); }

} // namespace quorvel::test
