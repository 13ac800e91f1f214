#pragma once
// The application's one long-lived object: it owns the selection watcher and the bubble, keeps the
// state of the file the bubble shows, runs the selection pipeline (show at once, analyse in the
// background, use a result only while it still belongs to the current request), the tray menu with
// its settings dialogs, and the desktop's selection channels.

#include <QDBusConnection>
#include <QObject>
#include <QPoint>
#include <QThreadPool>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "analysis/AcousticFeatures.h"
#include "analysis/Analysis.h"
#include "analysis/LoudnessResult.h"
#include "analysis/QualityVerdict.h"
#include "app/ActiveWindow.h"
#include "app/RevealFile.h"
#include "app/SaveCopyFlow.h"
#include "export/Exporter.h"
#include "naming/ClaudeClient.h"
#include "naming/Filer.h"
#include "naming/UCSSuggestion.h"
#include "playback/PlayerController.h"
#include "ui/Palette.h"
#include "wavmeta/FileTags.h"

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace quorvel {

class BubblePanel;
class DesktopSelection;
class FinderWatcher;
class PreviewerService;
class SearchWindow;
class WaylandBubble;

class AppDelegate : public QObject {
    Q_OBJECT
public:
    using Clock = std::chrono::steady_clock;

    // Interface state of the desktop channels, next to the per-user defaults of the bubble.
    static constexpr const char* previewInFilesKey = "previewInFiles";     // absent: only when no other previewer
    static constexpr const char* showCopiedAudioKey = "showCopiedAudio";   // absent: on
    static constexpr double watchInterval = 0.6;

    explicit AppDelegate(QObject* parent = nullptr);
    // With the player's output and job pools chosen by the caller (tests play offline).
    explicit AppDelegate(PlayerController::Options playerOptions, QObject* parent = nullptr);
    ~AppDelegate() override;

    // Start-up after the application object exists: tray icon and menu, preferences migration, the
    // callbacks, then the desktop channels and the watcher's timer.
    void applicationDidFinishLaunching();
    // Only the callbacks of the bubble and the player, for a bubble drawn offscreen: no tray icon,
    // no preferences migration, no desktop channels, no watcher.
    void startWithoutDesktop();

    // Starts showing the file at `path`: loading state beside the pointer, metadata in the background.
    void showBubble(const QString& path);

    // The watcher's report: a selected audio file, or none.
    void selectionChanged(const std::optional<QString>& path);

    // An explicit request to show a file (Open With, `quorvel FILE`, Space in the file manager): shown
    // also when the user closed its bubble before.
    void openFile(const QString& path);

    // "Search Library…" (and `quorvel search --window`): opens the search window, or brings it to the
    // front. The row the user moves to there is shown in the bubble beside the window, as an explicit
    // open.
    void openSearchWindow();
    std::unique_ptr<SearchWindow> searchWindow; // made on first use
    // How the search window reaches the catalog (tests give their own).
    std::function<std::unique_ptr<SearchWindow>()> makeSearchWindow;

    // Menu actions.
    void setAPIKey();
    void chooseLibrary();
    void setCreatorID();
    void resetPosition();
    void toggleLaunchAtLogin();
    void togglePreviewInFiles();
    void toggleCopiedAudio();
    void quit();
    // Takes the last filing back (in the background); the bubble follows the file when it shows it,
    // a failure is shown in a message box.
    void undoLastFiling();

    // Copies the predecessor's interface state once per user.
    void migratePreferences();

    // The text of the version item: "Quorvel " and the version, "dev" when there is none.
    static QString versionTitle();

    // Owned objects, created in this order and never replaced; GUI thread only.
    std::unique_ptr<FinderWatcher> watcher;
    std::unique_ptr<BubblePanel> panel;
    std::unique_ptr<PlayerController> player;
    // Where playback starts with "Start at loudest" on, 0…1 of the file; known once the current
    // file's loudness has arrived.
    std::optional<double> loudestStartFraction;

    QSystemTrayIcon* statusItem = nullptr;
    QAction* launchItem = nullptr;
    QAction* previewItem = nullptr;
    QAction* copiedAudioItem = nullptr;
    QAction* undoFilingItem = nullptr; // "Undo last filing": enabled while the last filing stands
    std::unique_ptr<QMenu> menu;

    // State of the shown file.
    std::optional<QString> currentPath;
    std::optional<Analysis> currentAnalysis;
    FileTags currentTags;
    std::optional<LoudnessResult> currentLoudness;
    std::optional<AcousticFeatures> currentFeatures;
    std::optional<QualityVerdict> currentVerdict;
    std::optional<UCSSuggestionResult> lastSuggestion;
    std::optional<QString> dismissedPath;
    int64_t pendingRequestGeneration = 0;
    // Until then a report of no selection leaves the bubble up (a filing moves the file away).
    Clock::time_point suppressHideUntil = Clock::time_point::min();
    // The current time for that comparison; tests move it by hand.
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
    // Reads a file's metadata on the background pool (the native analyzer; tests hold it back or
    // make it fail).
    using MetadataReader = std::function<std::optional<std::pair<Analysis, FileTags>>(const std::string& path)>;
    MetadataReader metadataReader;
    // "Show in File Manager": the bus the file manager is asked on (the session bus when absent),
    // and how a folder is opened when no file manager answers there (xdg-open when not set).
    std::optional<QDBusConnection> fileManagerBus;
    std::function<void(const QString& folder)> openFolder;

    // The desktop's selection channels; created at start-up (tests may set their own source on the
    // watcher instead).
    std::unique_ptr<DesktopSelection> desktop;
    std::unique_ptr<PreviewerService> previewer;
    // In a Wayland session: the file manager's window that Space came from as the bubble's parent, and a
    // new placement by the compositor when the bubble grows.
    std::unique_ptr<WaylandBubble> waylandBubble;

    // Answers the file managers' previewer calls through `service` (the session bus's at start-up).
    void attachPreviewer(std::unique_ptr<PreviewerService> service);

    // The metadata of `path`, analysed for request `generation`, back on the GUI thread. Used only
    // while the path is still shown and no newer request was made.
    void deliverMetadata(const QString& path, int64_t generation,
                         std::optional<std::pair<Analysis, FileTags>> result);

    static constexpr const char* readErrorText = "Can't read this audio file";

    // Recomputes the quality verdict from the current records and shows it.
    void refreshVerdict();

    // Naming actions of the bubble. performSuggest asks the naming service for UCS names of the
    // current file and shows them; performFile moves the current file into the library under the
    // picked name and follows it there; confirmQuality takes the user's rating ("good",
    // "needs_polishing", "unusable"), writes it into the file in the background and says in the
    // naming status whether the file took it (a file whose tags are never read is refused at once).
    void performSuggest();
    void performFile(const UCSCandidate& candidate);
    void confirmQuality(const std::string& rating);
    // True once a library folder is set; when none ever was, asks where filed sounds go first.
    bool libraryFolderSet();

    static constexpr const char* suggestingText = "Asking Claude for UCS name\xE2\x80\xA6";
    // Shown while a confirmed rating is written into the file.
    static constexpr const char* taggingText = "Tagging the file\xE2\x80\xA6";
    // Shown while a filing runs.
    static constexpr const char* filingText = "Filing into the library\xE2\x80\xA6";

    // path with every occurrence of the library folder shown as "Library".
    static QString libraryRelative(QString path, const QString& libraryRoot);

    // Edit actions of the bubble, for the range start…end (seconds) of the current file to keep.
    // performSaveCopy asks where a copy goes and writes it in the background; performTrim warns, then
    // cuts the file itself down to the range and reloads it. One runs at a time: a call while another
    // is between its first dialog and its outcome is ignored.
    void performSaveCopy(double start, double end);
    void performTrim(double trimStartSec, double trimEndSec);
    bool editRunning() const { return editBusy; }

    static constexpr const char* nothingSelectedText = "Nothing selected to keep";
    static constexpr const char* savingCopyText = "Saving copy\xE2\x80\xA6";
    static constexpr const char* trimmingText = "Trimming original\xE2\x80\xA6";
    // A working text with the whole percent done: "Saving copy… 42 %".
    static QString progressText(const char* working, int percent);
    // The trim warning's informative text: which file, and what stays of it.
    static QString trimWarningText(const QString& path, double start, double end);

    // The save-copy dialogs (tests answer them without a window). A copy verified without warnings
    // is told in the bubble's status line only; reportCopy shows one saved with warnings.
    std::function<std::optional<SaveCopyFlow::Choice>(const QString& source, double start, double end)> chooseCopy =
        SaveCopyFlow::choose;
    // The report's "Show in File Manager" asks the same file manager as the bubble's own button.
    std::function<void(const ExportReport& report, const QString& source)> reportCopy =
        [this](const ExportReport& report, const QString& source) {
            SaveCopyFlow::report(report, source, [this](const QString& path) {
                revealInFileManager(path, fileManagerBus, openFolder, this);
            });
        };
    // A copy that failed is told away from the bubble as well, since nothing was saved.
    std::function<void(const ExportError& error, const QString& source)> reportCopyFailure = SaveCopyFlow::reportFailure;
    // The exporter's calls, made on the background pool with a progress callback (tests hold them
    // back or make them fail).
    using Progress = std::function<void(double)>;
    std::function<ExportResult<ExportReport>(const std::string& source, const std::string& dest, double start, double end,
                                             ExportFormat format, const Progress& progress)>
        copyExporter = Exporter::exportFile;
    std::function<ExportResult<ExportReport>(const std::string& path, double start, double end, const Progress& progress)>
        trimmer = Exporter::trimInPlace;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildMenu();
    void wireContentView();
    void wirePlayer();
    void fileLoaded();
    void requestSpectrograms();
    void loudnessFinished(const std::optional<LoudnessResult>& loudness, const std::vector<WaveformChannel>& channels);
    void mirrorChannelSets();
    void showChannelChoices();
    // The bubble follows its file to a new place: path, title and the records read again there.
    void followMovedFile(const QString& path);
    // metadataReader when set, else the native analyzer (a copy: it may run on the pool).
    MetadataReader readMetadata() const;
    void setRenameStatus(const QString& text, Rgb colour);
    void suggestionArrived(const QString& path, const SuggestionOutcome& outcome);
    void filingFinished(const std::variant<std::string, Filer::FilingError>& outcome, double fraction, bool wasPlaying);
    void undoFinished(const std::variant<Filer::Undone, Filer::FilingError>& outcome);
    void ratingWritten(const QString& path, uint64_t request, const std::string& rating, bool written, bool addedBext,
                       const std::string& why);
    void updateUndoItem();
    void revealCurrentFile();
    bool rangeAccepted(double start, double end);
    void saveCopy(double start, double end, const std::optional<ActiveWindow::FrontWindow>& frontBefore);
    void copyFinished(const ExportResult<ExportReport>& result, const QString& source);
    void trimFinished(const ExportResult<ExportReport>& result, const QString& path);
    Progress progressReporter(const char* working, const std::optional<QString>& onlyWhileShown);
    bool startAtLoudest() const;
    // The point the next bubble is shown for instead of the pointer (the search window's side).
    std::optional<QPoint> nextBubbleNear;
    void startDesktopChannels();
    void previewerShowFile(const std::optional<QString>& path, bool closeIfShown);
    void previewerClose();
    void updatePreviewItem();
    void wireKeyboard();
    void seekBy(double seconds);
    void stepFile(int step);
    void showStep(const QString& path);
    // Our own moves, renames and trims make the file manager move its selection (the file left the
    // folder it showed, or was replaced in it). A selection it reports within ownChangeEcho after
    // one, naming another file in a folder the change touched, is its answer to us and not the
    // user's choice: the bubble stays on its file. Explicit opens are not affected.
    static constexpr std::chrono::seconds ownChangeEcho{2};
    void ownChangeStarted(const QString& path);
    void ownChangeFinished(const std::vector<QString>& paths);
    bool echoOfOwnChange(const QString& path) const;
    std::vector<QString> ownChangeFolders;
    int ownChangesRunning = 0;
    Clock::time_point ownChangeUntil = Clock::time_point::min();
    // The file the previewer was last asked for, and the direction of the step the bubble last asked
    // the file manager for (until the file manager answers it with an audio file).
    std::optional<QString> previewerPath;
    std::optional<uint> previewerStep;
    QAction* quitAction = nullptr;
    // A copy or trim is between its first dialog and its outcome.
    bool editBusy = false;
    // Counts the copies and trims that ran; progress of an earlier one is not shown.
    uint64_t editGeneration = 0;
    // The size the spectrograms of the loaded file were last asked at; absent until the player has
    // loaded the file the bubble shows. The lanes can change size after that (the metadata brings
    // the channel strip and the waveform's height), and the images are then asked again.
    std::optional<std::pair<int, int>> spectrogramSize;
    // Counts the spectrogram requests; images of an earlier one (another file or size) are not shown.
    uint64_t spectrogramRequest = 0;
    // Rating writes run one at a time on their own worker; only the last one's outcome is shown.
    std::unique_ptr<QThreadPool> tagWriter;
    uint64_t ratingRequest = 0;
};

} // namespace quorvel
