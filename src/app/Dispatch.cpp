#include "app/Dispatch.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace quorvel::Dispatch {

QThreadPool& userInitiated() {
    static QThreadPool pool;
    return pool;
}

QThreadPool& utility() {
    static QThreadPool pool;
    return pool;
}

void async(QThreadPool& pool, std::function<void()> work) { pool.start(std::move(work)); }

void toMain(std::function<void()> work) {
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

void waitForBackgroundWork() {
    userInitiated().waitForDone();
    utility().waitForDone();
}

} // namespace quorvel::Dispatch
