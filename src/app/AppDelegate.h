#pragma once
// The application's one long-lived object: it owns the bubble, keeps the state of the file the
// bubble shows, runs the selection pipeline (show at once, analyse in the background, use a result
// only while it still belongs to the current request) and the tray menu.

#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <utility>

#include "analysis/Analysis.h"
#include "wavmeta/FileTags.h"

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace quorvel {

class BubblePanel;

class AppDelegate : public QObject {
    Q_OBJECT
public:
    explicit AppDelegate(QObject* parent = nullptr);
    ~AppDelegate() override;

    // Start-up after the application object exists: tray icon and menu, then the view callbacks.
    void applicationDidFinishLaunching();

    // Starts showing the file at `path`: loading state beside the pointer, metadata in the background.
    void showBubble(const QString& path);

    // Menu actions.
    void resetPosition();
    void quit();

    // The text of the version item: "Quorvel " and the version, "dev" when there is none.
    static QString versionTitle();

    // State of the shown file; GUI thread only. Loudness, features, verdict, suggestion and the
    // player's state join these as those parts arrive.
    std::unique_ptr<BubblePanel> panel;
    QSystemTrayIcon* statusItem = nullptr;
    std::optional<QString> currentPath;
    std::optional<Analysis> currentAnalysis;
    FileTags currentTags;
    std::optional<QString> dismissedPath;
    int64_t pendingRequestGeneration = 0;

    // The metadata of `path`, analysed for request `generation`, back on the GUI thread. Used only
    // while the path is still shown and no newer request was made.
    void deliverMetadata(const QString& path, int64_t generation,
                         std::optional<std::pair<Analysis, FileTags>> result);

    static constexpr const char* readErrorText = "Can't read this audio file";

private:
    void wireContentView();
    std::unique_ptr<QMenu> menu;
    QAction* quitAction = nullptr;
};

} // namespace quorvel
