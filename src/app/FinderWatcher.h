#pragma once
// Polls the desktop for the file manager's selection and reports only changes: a path when exactly
// one audio file is selected, none when the selection stops being one audio file or another
// application comes to the front. While this application is in front nothing is reported.

#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace quorvel {

class SelectionSource;

class FinderWatcher {
public:
    explicit FinderWatcher(SelectionSource* source = nullptr);
    ~FinderWatcher();
    FinderWatcher(const FinderWatcher&) = delete;
    FinderWatcher& operator=(const FinderWatcher&) = delete;

    // The desktop to ask; not owned. Without one every tick sees no selection.
    void setSource(SelectionSource* source) { this->source = source; }
    bool hasSource() const { return source != nullptr; }

    // Polls every `interval` seconds on the GUI thread from now on.
    void start(double interval);

    // One tick: asks the source and reports a change. Sources that learn of a change between ticks
    // call it at once, so the bubble does not wait for the next tick.
    void poll();

    // Forgets the last selection seen, so that the next look reports the selection again (an explicit
    // request to preview a file that the user closed before).
    void forget() { lastPath.reset(); }

    // True when the lower-cased extension of the path's last component is an audio extension.
    static bool hasAudioExtension(const QString& path);

    std::unique_ptr<QTimer> timer;
    std::optional<QString> lastPath;
    std::function<void(const std::optional<QString>&)> onSelectionChanged;

private:
    void report(const std::optional<QString>& path);
    SelectionSource* source;
};

} // namespace quorvel
