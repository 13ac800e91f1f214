#include "app/FinderWatcher.h"

#include <QTimer>

#include <cmath>

#include "analysis/Analysis.h"
#include "app/SelectionSource.h"

namespace quorvel {

FinderWatcher::FinderWatcher(SelectionSource* source) : source(source) {}

FinderWatcher::~FinderWatcher() = default;

void FinderWatcher::start(double interval) {
    timer = std::make_unique<QTimer>();
    timer->setInterval(int(std::lround(interval * 1000)));
    // The timer dies with the watcher, and its connection with it.
    QObject::connect(timer.get(), &QTimer::timeout, timer.get(), [this] { poll(); });
    timer->start();
}

bool FinderWatcher::hasAudioExtension(const QString& path) {
    QString name = path;
    while (name.size() > 1 && name.endsWith(u'/')) name.chop(1); // a folder's path may end in a slash
    name = name.mid(name.lastIndexOf(u'/') + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0) return false; // no dot, or a hidden name without an extension
    return isAudioExtension(name.mid(dot + 1).toLower().toStdString());
}

void FinderWatcher::poll() {
    using Front = SelectionSource::Front;
    const Front front = source ? source->frontmost() : Front::unknown;
    // Our own windows and dialogs in front: nothing changes until the user goes back.
    if (front == Front::thisApplication) return;

    // Where the desktop cannot say who is in front, the sources are taken at their word.
    if (source && (front == Front::fileManager || front == Front::unknown)) {
        const std::optional<QString> result = source->selection();
        if (result && !result->isEmpty()) {
            const QString path = result->trimmed();
            if (!lastPath || *lastPath != path) {
                lastPath = path;
                report(hasAudioExtension(path) ? std::optional<QString>(path) : std::nullopt);
            }
            return;
        }
    }

    if (lastPath) {
        lastPath.reset();
        report(std::nullopt);
    }
}

void FinderWatcher::report(const std::optional<QString>& path) {
    if (onSelectionChanged) onSelectionChanged(path);
}

} // namespace quorvel
