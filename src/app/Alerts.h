#pragma once
// Dialogs of a tray app: it has no window of its own behind them, and their texts carry file names
// and messages from elsewhere.

#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

namespace quorvel {

// Once the modal loop has shown the window: raised and activated, in front of every application's.
inline void bringToFront(QWidget* window) {
    QTimer::singleShot(0, window, [window] {
        window->raise();
        window->activateWindow();
    });
}

// The alert's headline and detail are shown as written, never read as markup (a file may be named
// "<b>take.wav").
inline void showAsPlainText(QMessageBox& box) {
    box.setTextFormat(Qt::PlainText);
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) label->setTextFormat(Qt::PlainText);
}

} // namespace quorvel
