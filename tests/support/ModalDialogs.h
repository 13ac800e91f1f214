#pragma once
// Driving modal dialogs in widget tests: a modal dialog runs its own event loop, so the test arranges
// beforehand what to do once it is up.

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

namespace quorvel::test {

// Runs `action` with the next modal dialog once it is shown (polling the event loop; gives up after
// timeoutMs). Chain calls inside `action` to answer a dialog that follows. A test that expects no
// dialog deletes the returned timer at its end, so that it cannot answer a later test's dialog.
inline QPointer<QTimer> whenModal(std::function<void(QWidget*)> action, int timeoutMs = 10'000) {
    auto timer = new QTimer(qApp);
    auto waited = std::make_shared<int>(0);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, waited, action = std::move(action), timeoutMs] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible()) {
            timer->stop();
            timer->deleteLater();
            action(modal);
            return;
        }
        if ((*waited += 10) > timeoutMs) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
    return timer;
}

// The button of `dialog` whose text is `text` (mnemonic ampersands ignored), or null.
inline QAbstractButton* findButton(QWidget* dialog, const QString& text) {
    for (auto* button : dialog->findChildren<QAbstractButton*>()) {
        QString shown = button->text();
        shown.remove(QLatin1Char('&'));
        if (shown == text) return button;
    }
    return nullptr;
}

// Clicks the named button of `dialog`; false when it has none.
inline bool pressButton(QWidget* dialog, const QString& text) {
    QAbstractButton* button = findButton(dialog, text);
    if (!button) return false;
    button->click();
    return true;
}

// Answers the next modal dialog with the named button; `seen` (when given) receives the dialog
// first, to record its texts.
inline void answerNextModal(const QString& buttonText, std::function<void(QWidget*)> seen = {}) {
    whenModal([buttonText, seen = std::move(seen)](QWidget* dialog) {
        if (seen) seen(dialog);
        pressButton(dialog, buttonText);
    });
}

} // namespace quorvel::test
