#include "app/AppDelegate.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QImage>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QUrl>

#include <algorithm>
#include <iostream>
#include <limits>

#include "analysis/NativeAnalyzer.h"
#include "app/Alerts.h"
#include "app/BubblePanel.h"
#include "app/DesktopNotice.h"
#include "app/DesktopSelection.h"
#include "app/Dispatch.h"
#include "app/FinderWatcher.h"
#include "app/LaunchAtLogin.h"
#include "app/NaturalOrder.h"
#include "app/PathText.h"
#include "app/PreviewerService.h"
#include "app/RevealFile.h"
#include "app/SearchWindow.h"
#include "app/SettingsDialogs.h"
#include "app/WaylandBubble.h"
#include "catalog/CatalogSync.h"
#include "naming/ClaudeClient.h"
#include "naming/Filer.h"
#include "naming/Settings.h"
#include "ui/BubbleContentView.h"
#include "ui/ChannelStripView.h"
#include "ui/ContentText.h"
#include "ui/EditableWaveformView.h"
#include "ui/ElidedLabel.h"
#include "ui/LoudnessView.h"
#include "ui/Palette.h"
#include "ui/Style.h"
#include "ui/SymbolImage.h"
#include "ui/TimeText.h"
#include "ui/ToggleChip.h"
#include "ui/UserDefaults.h"
#include "wavmeta/FormatTagWriter.h"
#include "wavmeta/WavTagWriter.h"

#ifndef QUORVEL_VERSION
#define QUORVEL_VERSION ""
#endif

namespace quorvel {

namespace {

// The predecessor's interface state, copied once; the same keys and meanings.
constexpr const char* migratedKeys[] = {"bubbleTopLeft", "startAtLoudest", "loudnessCollapsed", "lastCopyFolder"};
constexpr const char* migratedPreferencesKey = "migratedPreferences";

// Two paths of one file, as absolute, cleaned paths.
bool samePath(const QString& a, const QString& b) {
    const auto cleaned = [](const QString& p) { return QDir::cleanPath(QFileInfo(p).absoluteFilePath()); };
    return cleaned(a) == cleaned(b);
}

} // namespace

AppDelegate::AppDelegate(QObject* parent) : AppDelegate(PlayerController::Options{}, parent) {}

AppDelegate::AppDelegate(PlayerController::Options playerOptions, QObject* parent)
    : QObject(parent), watcher(std::make_unique<FinderWatcher>()), panel(std::make_unique<BubblePanel>()),
      player(std::make_unique<PlayerController>(std::move(playerOptions))), tagWriter(std::make_unique<QThreadPool>()) {
    tagWriter->setMaxThreadCount(1);
    panel->installEventFilter(this);
}

AppDelegate::~AppDelegate() {
    // The search window calls into this object; it goes first (and keeps its size and query).
    searchWindow.reset();
    if (panel) panel->removeEventFilter(this);
    // The player goes first; nothing it still reports may reach the bubble or this object.
    player->onProgress = nullptr;
    player->onPlayStateChanged = nullptr;
    player->onFinished = nullptr;
    player->onLoaded = nullptr;
    player->stop();
    // The watcher must not call into a half-destroyed delegate.
    watcher->onSelectionChanged = nullptr;
    watcher->setSource(nullptr);
}

QString AppDelegate::versionTitle() {
    const QString version = QStringLiteral(QUORVEL_VERSION);
    return QStringLiteral("Quorvel ") + (version.isEmpty() ? QStringLiteral("dev") : version);
}

void AppDelegate::applicationDidFinishLaunching() {
    statusItem = new QSystemTrayIcon(SymbolImage::icon(QStringLiteral("waveform.circle"), Style::colour(Palette::cyan)), this);
    statusItem->setToolTip(QStringLiteral("Quorvel"));
    buildMenu();
    statusItem->setContextMenu(menu.get());
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        statusItem->show();
    } else {
        static bool told = false;
        if (!told)
            std::cerr << "No system tray found: Quorvel keeps running without its icon. Files opened with it still "
                         "show in the bubble.\nChange its settings with 'quorvel settings set KEY VALUE' (keys: "
                      << Settings::knownKeyList() << "); 'quorvel quit' ends it.\n";
        // Started from a desktop, nobody reads standard error: say it where the user looks.
        if (!told)
            DesktopNotice::send(QDBusConnection::sessionBus(), QString::fromUtf8(DesktopNotice::noTraySummary),
                                DesktopNotice::noTrayBody());
        told = true;
    }

    migratePreferences();
    wireContentView();
    wirePlayer();
    wireKeyboard();

    QPointer<AppDelegate> self(this);
    watcher->onSelectionChanged = [self](const std::optional<QString>& path) {
        if (self) self->selectionChanged(path);
    };
    startDesktopChannels();
    watcher->start(watchInterval);
}

void AppDelegate::startWithoutDesktop() {
    wireContentView();
    wirePlayer();
}

void AppDelegate::buildMenu() {
    menu = std::make_unique<QMenu>();
    menu->addAction(QStringLiteral("Search Library…"), this, &AppDelegate::openSearchWindow);
    menu->addSeparator();
    menu->addAction(QStringLiteral("Set Anthropic API key…"), this, &AppDelegate::setAPIKey);
    menu->addAction(QStringLiteral("Choose library folder…"), this, &AppDelegate::chooseLibrary);
    menu->addAction(QStringLiteral("Set creator ID…"), this, &AppDelegate::setCreatorID);
    undoFilingItem = menu->addAction(QStringLiteral("Undo last filing"), this, &AppDelegate::undoLastFiling);
    connect(menu.get(), &QMenu::aboutToShow, this, &AppDelegate::updateUndoItem);
    updateUndoItem();
    menu->addAction(QStringLiteral("Reset bubble position"), this, &AppDelegate::resetPosition);
    launchItem = menu->addAction(QStringLiteral("Launch at login"), this, &AppDelegate::toggleLaunchAtLogin);
    launchItem->setCheckable(true);
    launchItem->setChecked(LaunchAtLogin::isEnabled());
    // The desktop's selection channels that the user can switch.
    previewItem = menu->addAction(QStringLiteral("Preview audio with Space in Files"), this, &AppDelegate::togglePreviewInFiles);
    previewItem->setCheckable(true);
    copiedAudioItem = menu->addAction(QStringLiteral("Show copied audio files"), this, &AppDelegate::toggleCopiedAudio);
    copiedAudioItem->setCheckable(true);
    copiedAudioItem->setChecked(UserDefaults::open()->value(showCopiedAudioKey, true).toBool());
    menu->addSeparator();
    menu->addAction(versionTitle())->setEnabled(false);
    quitAction = menu->addAction(QStringLiteral("Quit"), this, &AppDelegate::quit);
    quitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Ctrl+Q also quits while the bubble has the keyboard.
    panel->addAction(quitAction);
}

void AppDelegate::startDesktopChannels() {
    desktop = std::make_unique<DesktopSelection>();
    if (!watcher->hasSource()) watcher->setSource(desktop.get());
    FinderWatcher* w = watcher.get();
    desktop->onChanged = [w] { w->poll(); };
    desktop->setWatchClipboard(copiedAudioItem->isChecked());
    if (desktop->clipboardSource() == DesktopSelection::ClipboardSource::none) {
        // Nothing in this session tells us what was copied: the menu says so instead of a switch that does nothing.
        copiedAudioItem->setText(QStringLiteral("Copy-to-preview is unavailable in this session"));
        copiedAudioItem->setCheckable(false);
        copiedAudioItem->setEnabled(false);
    }
    waylandBubble = std::make_unique<WaylandBubble>(panel.get());

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) attachPreviewer(std::make_unique<PreviewerService>(bus));
    updatePreviewItem();
}

void AppDelegate::attachPreviewer(std::unique_ptr<PreviewerService> service) {
    previewer = std::move(service);
    QPointer<AppDelegate> self(this);
    previewer->isVisible = [self] { return self && self->panel->isShown(); };
    previewer->onShowFile = [self](const std::optional<QString>& path, bool closeIfShown) {
        if (self) self->previewerShowFile(path, closeIfShown);
    };
    previewer->onClose = [self] {
        if (self) self->previewerClose();
    };
    const QVariant wanted = UserDefaults::open()->value(previewInFilesKey);
    if (!wanted.isValid() || wanted.toBool()) previewer->claim(wanted.isValid());
    updatePreviewItem();
}

void AppDelegate::updatePreviewItem() {
    if (!previewItem) return;
    previewItem->setEnabled(previewer != nullptr);
    previewItem->setChecked(previewer && previewer->owned());
}

void AppDelegate::previewerShowFile(const std::optional<QString>& path, bool closeIfShown) {
    if (path && !closeIfShown && !previewerStep && echoOfOwnChange(*path)) {
        // The file manager's new selection after we moved a file out of its folder: taken as seen,
        // so that the watcher does not report it later either, and the bubble stays on its file.
        previewerPath = path;
        watcher->lastPath = *path;
        desktop->report(*path);
        return;
    }
    if (waylandBubble) waylandBubble->follow(previewer->windowHandle());
    const bool shown = panel->isShown();
    const bool audio = path && FinderWatcher::hasAudioExtension(*path);
    if (shown && !closeIfShown && panel->isActiveWindow() && (audio || previewerStep)) {
        // The keyboard is in the bubble, so this is the file manager answering a step asked for
        // there; the watcher does not look while this application is in front.
        if (!audio) {
            // A file that is not audio is stepped over, in the same direction.
            previewer->sendSelectionEvent(*previewerStep);
            return;
        }
        previewerStep.reset();
        previewerPath = path;
        desktop->report(*path);
        if (currentPath != *path) {
            watcher->lastPath = *path;
            showStep(*path);
        }
        return;
    }
    previewerStep.reset();
    previewerPath = path;
    if (!path) {
        // Not a local file: like selecting a file that is not audio.
        desktop->report(QString());
        return;
    }
    if (shown && closeIfShown && currentPath == *path) {
        // Space on the file the bubble shows closes it, as the file manager's previewer does.
        previewerClose();
        return;
    }
    if (!shown && FinderWatcher::hasAudioExtension(*path)) {
        // Space on a file while the bubble is down asks for it explicitly, also after the user closed it.
        dismissedPath.reset();
        watcher->forget();
    }
    desktop->report(*path);
}

void AppDelegate::previewerClose() {
    if (waylandBubble) waylandBubble->follow(QString());
    previewerPath.reset();
    previewerStep.reset();
    desktop->report(std::nullopt);
    // Files' Close is explicit: the bubble goes also when the watcher did not hide it, because another
    // channel opened it (Open With) or it waits while our window has the keyboard (which a Wayland
    // compositor gives a window it maps).
    if (panel->isShown()) selectionChanged(std::nullopt);
}

void AppDelegate::wireKeyboard() {
    QPointer<AppDelegate> self(this);
    panel->onSeekBy = [self](double seconds) {
        if (self) self->seekBy(seconds);
    };
    panel->onStepFile = [self](int step) {
        if (self) self->stepFile(step);
    };
}

void AppDelegate::seekBy(double seconds) {
    const PlayerController::State state = player->state();
    if (state.totalFrames <= 0 || !(state.sourceSampleRate > 0)) return;
    const double duration = double(state.totalFrames) / state.sourceSampleRate;
    const double target = std::clamp(player->currentFraction() * duration + seconds, 0.0, duration);
    player->seek(target / duration);
}

void AppDelegate::stepFile(int step) {
    if (!currentPath || step == 0) return;
    if (previewer && previewerPath == currentPath && previewer->callerFollowsSelection() && previewer->owned()) {
        // Files moves its own selection and asks for the file it lands on, so both stay in step.
        previewerStep = step < 0 ? PreviewerService::directionLeft : PreviewerService::directionRight;
        previewer->sendSelectionEvent(*previewerStep);
        return;
    }
    if (const std::optional<QString> next = NaturalOrder::neighbour(*currentPath, step)) showStep(*next);
}

void AppDelegate::showStep(const QString& path) {
    // As an explicit open; the bubble keeps the keyboard for the next step.
    const bool hadKeyboard = panel->isActiveWindow();
    openFile(path);
    if (hadKeyboard) panel->takeKeyboard();
}

void AppDelegate::togglePreviewInFiles() {
    if (!previewer) return;
    const bool on = !previewer->owned();
    UserDefaults::open()->setValue(previewInFilesKey, on);
    if (on) previewer->claim(true);
    else previewer->release();
    updatePreviewItem();
}

void AppDelegate::toggleCopiedAudio() {
    const bool on = copiedAudioItem->isChecked();
    UserDefaults::open()->setValue(showCopiedAudioKey, on);
    if (desktop) desktop->setWatchClipboard(on);
}

void AppDelegate::migratePreferences() {
    auto defaults = UserDefaults::open();
    if (defaults->value(migratedPreferencesKey, false).toBool()) return;
    QSettings old(QStringLiteral("Brindlo"), QStringLiteral("Brindlo"));
    if (old.status() == QSettings::NoError) {
        for (const char* key : migratedKeys)
            if (old.contains(QLatin1String(key))) defaults->setValue(QLatin1String(key), old.value(QLatin1String(key)));
    }
    defaults->setValue(migratedPreferencesKey, true);
}

bool AppDelegate::startAtLoudest() const {
    return UserDefaults::open()->value(QLatin1String(BubbleContentView::startAtLoudestKey), false).toBool();
}

void AppDelegate::wireContentView() {
    QPointer<AppDelegate> self(this);
    BubbleContentView* view = panel->contentViewCustom;
    view->onSeek = [self](double fraction) {
        if (self) self->player->seek(fraction);
    };
    view->onPlayPause = [self] {
        if (self) self->player->togglePlayPause();
    };
    view->onStop = [self] {
        if (!self) return;
        self->player->stop();
        // With "Start at loudest" the playhead rests where the next play should begin.
        if (self->startAtLoudest() && self->loudestStartFraction) self->player->seek(*self->loudestStartFraction);
    };
    view->onLoudestToggled = [self](bool on) {
        if (!self || !on || !self->loudestStartFraction) return;
        self->player->seek(*self->loudestStartFraction);
        if (!self->player->isPlaying()) self->player->play();
    };
    view->onLayoutChanged = [self] {
        if (self) self->panel->fitToContent();
    };
    view->onFrequencyAxisChanged = [self] {
        if (self) self->requestSpectrograms();
    };
    view->onRename = [self] {
        if (self) self->performSuggest();
    };
    view->onCandidatePicked = [self](const UCSCandidate& candidate) {
        if (self) self->performFile(candidate);
    };
    view->onQualityChosen = [self](const std::string& rating) {
        if (self) self->confirmQuality(rating);
    };
    view->onOpenInApp = [self] {
        if (self) self->revealCurrentFile();
    };
    view->onClose = [self] {
        if (!self) return;
        self->dismissedPath = self->currentPath;
        self->player->stop();
        self->panel->hide();
    };
    view->onChannelSolo = [self](int channel, bool soloed) {
        if (!self) return;
        self->player->setSoloed(soloed, channel);
        self->mirrorChannelSets();
    };
    view->onChannelMute = [self](int channel, bool muted) {
        if (!self) return;
        self->player->setMuted(muted, channel);
        self->mirrorChannelSets();
    };
    view->onApplyTrim = [self](double start, double end) {
        if (self) self->performTrim(start, end);
    };
    view->onSaveCopy = [self](double start, double end) {
        if (self) self->performSaveCopy(start, end);
    };
    view->onUndoFiling = [self] {
        if (self) self->undoLastFiling();
    };
    view->candidateDestination = [self](const UCSCandidate& candidate) {
        if (!self || !self->currentPath) return QString();
        const std::string planned =
            Filer::plannedPath(PathText::native(*self->currentPath), candidate, /*keepOriginalName=*/false);
        return libraryRelative(PathText::fromNative(planned),
                               QString::fromStdString(Settings::libraryRoot()));
    };
}

void AppDelegate::setRenameStatus(const QString& text, Rgb colour) { panel->contentViewCustom->setNamingStatus(text, colour); }

void AppDelegate::performSuggest() {
    if (!currentPath || !currentAnalysis) return;
    const QString path = *currentPath;
    BubbleContentView* view = panel->contentViewCustom;
    view->clearCandidates();
    view->renameButton->setEnabled(false);
    setRenameStatus(QString::fromUtf8(suggestingText), Palette::workingGrey);

    QPointer<AppDelegate> self(this);
    // The client may answer on this thread before returning (no key) or on its own; either way the
    // answer is taken up from the event loop.
    ClaudeClient::suggest(*currentAnalysis, currentTags, currentLoudness, currentFeatures,
                          [self, path](SuggestionOutcome outcome) {
                              Dispatch::toMain([self, path, outcome = std::move(outcome)] {
                                  if (self) self->suggestionArrived(path, outcome);
                              });
                          });
}

void AppDelegate::suggestionArrived(const QString& path, const SuggestionOutcome& outcome) {
    BubbleContentView* view = panel->contentViewCustom;
    // An answer for a file that is no longer shown is dropped; the button it disabled comes back, or
    // the file shown now could never be named.
    if (!currentPath || *currentPath != path) {
        view->renameButton->setEnabled(true);
        return;
    }
    if (const auto* error = std::get_if<ClientError>(&outcome)) {
        setRenameStatus(QString::fromStdString(error->message), Palette::errorRed);
    } else {
        const auto& result = std::get<UCSSuggestionResult>(outcome);
        lastSuggestion = result;
        view->showCandidates(result.candidates);
        QString contentType = QString::fromStdString(result.contentType);
        contentType.replace(QLatin1Char('_'), QLatin1Char(' '));
        setRenameStatus(contentType + QStringLiteral(" \u2014 ") + QString::fromStdString(result.description),
                        Palette::successGreen);
    }
    view->renameButton->setEnabled(true);
    panel->fitToContent();
}

namespace {

// Brings the catalog's row of a file the app changed up to date on the utility queue, after the
// outcome has gone to the GUI thread: a catalog that waits for a lock or a server delays nothing the
// user sees. A failure goes to the log; the next index mends the row.
void keepCatalogCurrent(const catalog::CatalogSync& sync) {
    Dispatch::async(Dispatch::utility(), [sync] {
        if (const std::string why = sync.applyToUserCatalog(); !why.empty()) std::cerr << "quorvel: warning: " << why << "\n";
    });
}

} // namespace

void AppDelegate::performFile(const UCSCandidate& candidate) {
    if (!currentPath) return;
    const QString asked = *currentPath;
    // The bubble may have moved on while the question was up: the candidate was for that file.
    if (!libraryFolderSet() || currentPath != asked) return;
    const QString path = *currentPath;
    BubbleContentView* view = panel->contentViewCustom;
    view->renameButton->setEnabled(false);
    setRenameStatus(QString::fromUtf8(filingText), Palette::workingGrey);

    const bool wasPlaying = player->isPlaying();
    const double fraction = player->currentFraction();
    std::optional<std::string> quality = currentTags.quality;
    if (!quality && currentVerdict) quality = currentVerdict->rating;
    player->stop();
    // While the file leaves its folder, reports of no selection leave the bubble up.
    suppressHideUntil = now() + std::chrono::seconds(8);
    ownChangeStarted(path);

    QPointer<AppDelegate> self(this);
    const std::string nativePath = PathText::native(path);
    Dispatch::async(Dispatch::userInitiated(), [self, nativePath, candidate, suggestion = lastSuggestion, quality,
                                                fraction, wasPlaying] {
        catalog::CatalogSync sync(nativePath);
        auto outcome = Filer::file(nativePath, candidate, suggestion, quality, /*keepOriginalName=*/false);
        const auto* filed = std::get_if<std::string>(&outcome);
        if (filed) sync.filedTo(*filed);
        const bool changed = filed != nullptr;
        Dispatch::toMain([self, outcome = std::move(outcome), fraction, wasPlaying] {
            // Shown even when another file was selected meanwhile.
            if (self) self->filingFinished(outcome, fraction, wasPlaying);
        });
        if (changed) keepCatalogCurrent(sync);
    });
}

void AppDelegate::filingFinished(const std::variant<std::string, Filer::FilingError>& outcome, double fraction,
                                 bool wasPlaying) {
    BubbleContentView* view = panel->contentViewCustom;
    const auto* filedPath = std::get_if<std::string>(&outcome);
    ownChangeFinished(filedPath ? std::vector<QString>{PathText::fromNative(*filedPath)}
                                : std::vector<QString>{});
    if (const auto* error = std::get_if<Filer::FilingError>(&outcome)) {
        setRenameStatus(QString::fromStdString(ContentText::reasonFirst("Filing failed: ", error->message)), Palette::errorRed);
        view->renameButton->setEnabled(true);
        return;
    }
    const std::string& nativePath = std::get<std::string>(outcome);
    const QString filed = PathText::fromNative(nativePath);
    followMovedFile(filed);
    setRenameStatus(QStringLiteral("\u2713 Filed \u2192 ") + libraryRelative(filed, QString::fromStdString(Settings::libraryRoot())),
                    Palette::successGreen);
    // Taking it back is one click away while this filing is the one an undo would take back.
    const auto undoable = Filer::lastUndoablePath();
    view->undoFilingButton->setVisible(undoable && samePath(PathText::fromNative(*undoable), filed));
    view->renameButton->setEnabled(true);
    player->reload(filed, fraction, wasPlaying);
    panel->fitToContent();
    updateUndoItem();
}

AppDelegate::MetadataReader AppDelegate::readMetadata() const {
    if (metadataReader) return metadataReader;
    return [](const std::string& path) { return NativeAnalyzer::metadata(path); };
}

void AppDelegate::followMovedFile(const QString& path) {
    currentPath = path;
    dismissedPath.reset();
    BubbleContentView* view = panel->contentViewCustom;
    view->titleLabel->setText(QFileInfo(path).fileName());
    // When the file can't be read there, the records from before stay.
    if (auto reread = readMetadata()(PathText::native(path))) {
        currentAnalysis = std::move(reread->first);
        currentTags = std::move(reread->second);
        view->configure(*currentAnalysis, currentTags);
        showChannelChoices();
        refreshVerdict();
    }
}

void AppDelegate::updateUndoItem() {
    if (undoFilingItem) undoFilingItem->setEnabled(Filer::lastUndoablePath().has_value());
}

void AppDelegate::undoLastFiling() {
    if (undoFilingItem) undoFilingItem->setEnabled(false);
    panel->contentViewCustom->undoFilingButton->hide();
    // The shown file may leave its folder.
    suppressHideUntil = now() + std::chrono::seconds(8);
    if (const auto filed = Filer::lastUndoablePath()) ownChangeStarted(PathText::fromNative(*filed));
    else ownChangeStarted(QString());
    QPointer<AppDelegate> self(this);
    Dispatch::async(Dispatch::userInitiated(), [self] {
        // The file as the undo finds it, before it moves.
        std::optional<catalog::CatalogSync> sync;
        if (const auto filed = Filer::lastUndoablePath()) sync.emplace(*filed);
        auto outcome = Filer::undo(std::nullopt);
        const auto* undone = std::get_if<Filer::Undone>(&outcome);
        if (undone) {
            if (!sync) sync.emplace(undone->from);
            sync->movedTo(undone->to);
        } else {
            sync.reset();
        }
        Dispatch::toMain([self, outcome = std::move(outcome)] {
            if (self) self->undoFinished(outcome);
        });
        if (sync) keepCatalogCurrent(*sync);
    });
}

void AppDelegate::undoFinished(const std::variant<Filer::Undone, Filer::FilingError>& outcome) {
    updateUndoItem();
    if (const auto* undone = std::get_if<Filer::Undone>(&outcome))
        ownChangeFinished({PathText::fromNative(undone->from),
                           PathText::fromNative(undone->to)});
    else ownChangeFinished({});
    if (const auto* error = std::get_if<Filer::FilingError>(&outcome)) {
        QMessageBox alert;
        alert.setText(QStringLiteral("Couldn\u2019t undo the last filing"));
        alert.setInformativeText(QString::fromStdString(error->message));
        alert.setStandardButtons(QMessageBox::Ok);
        showAsPlainText(alert);
        bringToFront(&alert);
        alert.exec();
        return;
    }
    const auto& undone = std::get<Filer::Undone>(outcome);
    const QString from = PathText::fromNative(undone.from);
    if (!currentPath || !samePath(*currentPath, from)) return;
    // The bubble follows the file back, as it followed it into the library.
    const QString back = PathText::fromNative(undone.to);
    const bool wasPlaying = player->isPlaying();
    const double fraction = player->currentFraction();
    player->stop();
    followMovedFile(back);
    setRenameStatus(QStringLiteral("\u2713 Filing undone \u2192 ") + back, Palette::successGreen);
    player->reload(back, fraction, wasPlaying);
    panel->fitToContent();
}

namespace {

QString folderOf(const QString& path) { return QDir::cleanPath(QFileInfo(path).absolutePath()); }

} // namespace

void AppDelegate::ownChangeStarted(const QString& path) {
    // A change after the last one's echo has passed starts a new list of touched folders.
    if (ownChangesRunning == 0 && !(now() < ownChangeUntil)) ownChangeFolders.clear();
    ++ownChangesRunning;
    if (!path.isEmpty()) ownChangeFolders.push_back(folderOf(path));
}

void AppDelegate::ownChangeFinished(const std::vector<QString>& paths) {
    if (ownChangesRunning > 0) --ownChangesRunning;
    for (const QString& path : paths) ownChangeFolders.push_back(folderOf(path));
    ownChangeUntil = now() + ownChangeEcho;
}

bool AppDelegate::echoOfOwnChange(const QString& path) const {
    if (ownChangesRunning == 0 && !(now() < ownChangeUntil)) return false;
    // Only a bubble that is up has a file to keep; the file it shows is never an echo.
    if (!panel->isShown() || !currentPath || *currentPath == path) return false;
    return std::find(ownChangeFolders.begin(), ownChangeFolders.end(), folderOf(path)) != ownChangeFolders.end();
}

QString AppDelegate::libraryRelative(QString path, const QString& libraryRoot) {
    if (libraryRoot.isEmpty()) return path;
    return path.replace(libraryRoot, QStringLiteral("Library"));
}

void AppDelegate::confirmQuality(const std::string& rating) {
    if (!currentPath) return;
    const QString path = *currentPath;
    const std::string nativePath = PathText::native(path);
    BubbleContentView* view = panel->contentViewCustom;
    if (!NativeAnalyzer::readsTags(nativePath)) {
        // Nothing would read the rating back: the bubble keeps showing what the file holds, and says why.
        view->setQuality(currentVerdict, currentTags.quality);
        setRenameStatus(QString::fromStdString(ContentText::untaggableText(nativePath)), Palette::errorRed);
        return;
    }
    currentTags.quality = rating;
    view->setQuality(currentVerdict, rating);
    setRenameStatus(QString::fromUtf8(taggingText), Palette::workingGrey);
    const uint64_t request = ++ratingRequest;
    const std::string value = QString::fromStdString(rating).toUpper().toStdString();
    QPointer<AppDelegate> self(this);
    // One write at a time, in the order of the clicks: a rewrite holds the file's lock, and a second
    // one beside it would be refused.
    tagWriter->start([self, path, nativePath, value, rating, request] {
        std::string why;
        WavTagWriter::TagSnapshot before;
        // A rating of a file just filed keeps that filing undoable.
        const WavTagWriter::WriteWatch watch = Filer::keepFilingUndoable();
        catalog::CatalogSync sync(nativePath);
        // Files other than WAV keep the rating in their own tag (ID3, Vorbis comment, MP4).
        const bool wav = !FormatTagWriter::writes(nativePath);
        const bool written = wav ? WavTagWriter::setTags(nativePath, {{"QUALITY", value}}, std::nullopt, &why, &before, &watch)
                                 : FormatTagWriter::setTags(nativePath, {{"QUALITY", value}}, std::nullopt, &why, &watch);
        const bool addedBext = wav && written && !before.description;
        Dispatch::toMain([self, path, rating, request, written, addedBext, why] {
            if (self) self->ratingWritten(path, request, rating, written, addedBext, why);
        });
        sync.retagged();
        if (written) keepCatalogCurrent(sync);
    });
}

void AppDelegate::ratingWritten(const QString& path, uint64_t request, const std::string& rating, bool written, bool addedBext,
                                const std::string& why) {
    // Only the last rating of the file still shown says how it went.
    if (request != ratingRequest || !currentPath || *currentPath != path) return;
    if (written) {
        setRenameStatus(QString::fromStdString(ContentText::taggedText(rating, addedBext)), Palette::successGreen);
        return;
    }
    // The bubble shows the rating the file holds, not the one that failed.
    if (auto reread = readMetadata()(PathText::native(path))) currentTags.quality = reread->second.quality;
    panel->contentViewCustom->setQuality(currentVerdict, currentTags.quality);
    setRenameStatus(QString::fromStdString(ContentText::reasonFirst("Rating not saved: ", why)), Palette::errorRed);
}

QString AppDelegate::progressText(const char* working, int percent) {
    return QString::fromUtf8(working) + QLatin1Char(' ') + QString::number(percent) + QStringLiteral(" %");
}

QString AppDelegate::trimWarningText(const QString& path, double start, double end) {
    auto time = [](double seconds) { return QString::fromStdString(TimeText::format(seconds)); };
    return PathText::fileName(path) + QStringLiteral("\nin ") + PathText::folderOf(path) + QStringLiteral("\n\nKeeps ") + time(start) +
           QStringLiteral(" \u2192 ") + time(end) + QStringLiteral("  (new length ") + time(end - start) +
           QStringLiteral(").\nEverything outside that range is removed from this file and can't be recovered.\n\n"
                          "Save Copy\u2026 is the safe way to do this.");
}

bool AppDelegate::rangeAccepted(double start, double end) {
    if (!currentPath) return false;
    if (!(end - start >= 0.01)) {
        panel->contentViewCustom->setTrimStatus(QString::fromUtf8(nothingSelectedText), 2);
        return false;
    }
    return true;
}

AppDelegate::Progress AppDelegate::progressReporter(const char* working, const std::optional<QString>& onlyWhileShown) {
    // Runs on the worker: a new text at most ten times a second, and only when the whole percent moved.
    struct Pace {
        int percent = 0;
        Clock::time_point last;
    };
    auto pace = std::make_shared<Pace>();
    QPointer<AppDelegate> self(this);
    const uint64_t edit = editGeneration;
    return [self, pace, edit, working, onlyWhileShown](double fraction) {
        if (!(fraction >= 0)) return;
        const int percent = int(std::min(fraction, 1.0) * 100);
        const Clock::time_point t = Clock::now();
        if (percent == pace->percent || t - pace->last < std::chrono::milliseconds(100)) return;
        pace->percent = percent;
        pace->last = t;
        Dispatch::toMain([self, edit, working, onlyWhileShown, percent] {
            if (!self || !self->editBusy || self->editGeneration != edit) return;
            if (onlyWhileShown && self->currentPath != onlyWhileShown) return;
            self->panel->contentViewCustom->setTrimStatus(progressText(working, percent), 0);
        });
    };
}

void AppDelegate::performSaveCopy(double start, double end) {
    if (editBusy || !rangeAccepted(start, end)) return;
    editBusy = true;
    saveCopy(start, end, ActiveWindow::frontWindow());
}

void AppDelegate::saveCopy(double start, double end, const std::optional<ActiveWindow::FrontWindow>& frontBefore) {
    if (!currentPath) {
        editBusy = false;
        return;
    }
    const QString source = *currentPath;
    const auto choice = chooseCopy(source, start, end);
    ActiveWindow::reactivate(frontBefore);
    if (!choice) {
        editBusy = false;
        return;
    }
    // The kind-0 text keeps both buttons disabled until the outcome replaces it. Playback goes on.
    panel->contentViewCustom->setTrimStatus(QString::fromUtf8(savingCopyText), 0);
    ++editGeneration;

    QPointer<AppDelegate> self(this);
    Dispatch::async(Dispatch::userInitiated(),
                    [self, exporter = copyExporter, progress = progressReporter(savingCopyText, std::nullopt), source,
                     nativeSource = PathText::native(source),
                     nativeDest = PathText::native(choice->dest), format = choice->format, start, end] {
                        auto result = exporter(nativeSource, nativeDest, start, end, format, progress);
                        Dispatch::toMain([self, result = std::move(result), source] {
                            // Shown even when another file was selected meanwhile: it is about a new file.
                            if (self) self->copyFinished(result, source);
                        });
                    });
}

void AppDelegate::copyFinished(const ExportResult<ExportReport>& result, const QString& source) {
    ++editGeneration;
    BubbleContentView* view = panel->contentViewCustom;
    const auto frontBefore = ActiveWindow::frontWindow();
    if (!result) {
        // The status line keeps the reason in sight; the message box says all of it, away from the
        // bubble, because nothing was saved.
        view->setTrimStatus(QString::fromStdString(ContentText::reasonFirst("Copy failed: ", result.error().message)), 2);
        reportCopyFailure(result.error(), source);
        ActiveWindow::reactivate(frontBefore);
        editBusy = false;
        return;
    }
    // A verified copy is told in the status line only. A copy saved with warnings is a success with
    // something to check: the status line says so, and the report lists the warnings, which the
    // line cannot hold.
    const ExportReport& report = result.value();
    const bool warned = !report.warnings.empty();
    view->setTrimStatus((warned ? QStringLiteral("\u26A0\uFE0E Copy saved, check warnings \u2014 ")
                                : QStringLiteral("\u2713 Copy saved & verified \u2014 ")) +
                            QString::fromStdString(TimeText::format(report.verifiedDuration)) + QStringLiteral(" \u00B7 ") +
                            PathText::fromNative(report.path),
                        warned ? 2 : 1);
    if (warned) {
        reportCopy(report, source);
        ActiveWindow::reactivate(frontBefore);
    }
    editBusy = false;
}

void AppDelegate::performTrim(double trimStartSec, double trimEndSec) {
    if (editBusy || !rangeAccepted(trimStartSec, trimEndSec)) return;
    editBusy = true;
    const QString path = *currentPath;
    const auto frontBefore = ActiveWindow::frontWindow();

    QMessageBox alert;
    alert.setIcon(QMessageBox::Warning);
    alert.setText(QStringLiteral("Permanently trim the original?"));
    alert.setInformativeText(trimWarningText(path, trimStartSec, trimEndSec));
    QPushButton* saveButton = alert.addButton(QStringLiteral("Save Copy\u2026 (safer)"), QMessageBox::AcceptRole);
    QPushButton* trimButton = alert.addButton(QStringLiteral("Trim Original"), QMessageBox::DestructiveRole);
    QPushButton* cancelButton = alert.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    alert.setDefaultButton(saveButton);
    alert.setEscapeButton(cancelButton);
    showAsPlainText(alert);
    bringToFront(&alert);
    alert.exec();
    QAbstractButton* answer = alert.clickedButton();

    if (answer == saveButton) {
        // The copy gives the focus back itself, to the window that had it before this alert.
        saveCopy(trimStartSec, trimEndSec, frontBefore);
        return;
    }
    ActiveWindow::reactivate(frontBefore);
    if (answer != trimButton) {
        editBusy = false;
        return;
    }
    BubbleContentView* view = panel->contentViewCustom;
    view->setTrimStatus(QString::fromUtf8(trimmingText), 0);
    player->stop();
    ++editGeneration;
    ownChangeStarted(path);

    QPointer<AppDelegate> self(this);
    Dispatch::async(Dispatch::userInitiated(),
                    [self, trim = trimmer, progress = progressReporter(trimmingText, path), path,
                     nativePath = PathText::native(path), trimStartSec, trimEndSec] {
                        catalog::CatalogSync sync(nativePath);
                        auto result = trim(nativePath, trimStartSec, trimEndSec, progress);
                        const bool changed = result.ok();
                        sync.audioRewritten();
                        Dispatch::toMain([self, result = std::move(result), path] {
                            if (self) self->trimFinished(result, path);
                        });
                        if (changed) keepCatalogCurrent(sync);
                    });
}

void AppDelegate::trimFinished(const ExportResult<ExportReport>& result, const QString& path) {
    ++editGeneration;
    editBusy = false;
    ownChangeFinished(result ? std::vector<QString>{PathText::fromNative(result.value().path)}
                             : std::vector<QString>{});
    BubbleContentView* view = panel->contentViewCustom;
    if (!currentPath || *currentPath != path) {
        // Not shown: the bubble is about another file now. Its buttons, disabled while this ran, come back.
        view->setTrimWorking(false);
        return;
    }
    if (!result) {
        view->setTrimStatus(QString::fromStdString(ContentText::reasonFirst("Trim failed: ", result.error().message)), 2);
        return;
    }
    const ExportReport& report = result.value();
    const QString trimmed = PathText::fromNative(report.path);
    currentPath = trimmed;
    if (auto reread = readMetadata()(report.path)) {
        currentAnalysis = std::move(reread->first);
        currentTags = std::move(reread->second);
        view->configure(*currentAnalysis, currentTags);
        showChannelChoices();
    }
    view->titleLabel->setText(QFileInfo(trimmed).fileName());
    view->setTrimStatus(QStringLiteral("\u2713 Trimmed to ") + QString::fromStdString(TimeText::format(report.verifiedDuration)) +
                            QStringLiteral(" and verified"),
                        1);
    // Mute and solo stay, the playhead starts at 0 and playback does not resume; the loaded-file
    // chain measures the shorter file again.
    player->reload(trimmed, std::nullopt, false);
    panel->fitToContent();
}

void AppDelegate::showChannelChoices() {
    // The channel strip's rows are new after every configure; they show the mute and solo choices
    // the player holds (empty for a new file, kept across a reload), never a state of their own.
    const auto& rows = panel->contentViewCustom->channelStrip->rows;
    for (size_t i = 0; i < rows.size(); ++i) {
        rows[i]->soloChip->setOn(player->soloedChannels().count(int(i)) > 0);
        rows[i]->muteChip->setOn(player->mutedChannels().count(int(i)) > 0);
    }
    mirrorChannelSets();
}

void AppDelegate::mirrorChannelSets() {
    EditableWaveformView* wave = panel->contentViewCustom->waveView;
    wave->mutedChannels = player->mutedChannels();
    wave->soloedChannels = player->soloedChannels();
    wave->update();
}

void AppDelegate::revealCurrentFile() {
    if (currentPath) revealInFileManager(*currentPath, fileManagerBus, openFolder, this);
}

void AppDelegate::wirePlayer() {
    QPointer<AppDelegate> self(this);
    player->onProgress = [self](double fraction) {
        if (!self || !self->currentAnalysis || !self->currentAnalysis->audio) return;
        const std::optional<double> duration = self->currentAnalysis->audio->duration_sec;
        if (!duration) return;
        self->panel->contentViewCustom->setPlaybackProgress(fraction, *duration);
    };
    player->onPlayStateChanged = [self](bool playing) {
        if (self) self->panel->contentViewCustom->setPlaying(playing);
    };
    player->onFinished = [self] {
        if (self) self->panel->contentViewCustom->setPlaying(false);
    };
    player->onLoaded = [self] {
        if (self) self->fileLoaded();
    };
}

void AppDelegate::fileLoaded() {
    loudestStartFraction.reset();
    currentLoudness.reset();
    currentFeatures.reset();
    QPointer<BubbleContentView> view(panel->contentViewCustom);
    view->loudnessView->analysisProgress = 0.0;
    view->loudnessView->update();

    requestSpectrograms();

    QPointer<AppDelegate> self(this);
    player->analyzeStreaming(
        [view](double fraction, const std::vector<WaveformChannel>& channels) {
            if (!view) return;
            view->loudnessView->analysisProgress = fraction;
            view->loudnessView->update();
            view->waveView->channelData = channels;
            view->waveView->update();
        },
        [self](const std::optional<LoudnessResult>& loudness, const std::vector<WaveformChannel>& channels) {
            if (self) self->loudnessFinished(loudness, channels);
        });
}

void AppDelegate::requestSpectrograms() {
    QPointer<BubbleContentView> view(panel->contentViewCustom);
    const auto size = view->spectrogramRenderSize();
    spectrogramSize = size;
    const uint64_t request = ++spectrogramRequest;
    QPointer<AppDelegate> self(this);
    const FrequencyAxis axis = view->waveView->frequencyAxis;
    player->renderSpectrograms(size.first, size.second, [self, view, request](const std::vector<SpectrogramImage>& images) {
        if (!self || !view || self->spectrogramRequest != request) return;
        std::vector<QImage> shown;
        shown.reserve(images.size());
        for (const SpectrogramImage& image : images) {
            if (image.width < 1 || image.height < 1 || image.rgba.size() < size_t(image.width) * size_t(image.height) * 4) {
                shown.emplace_back();
                continue;
            }
            // The bytes belong to the job's result: the view keeps its own copy.
            shown.push_back(QImage(image.rgba.data(), image.width, image.height, image.width * 4, QImage::Format_RGBA8888).copy());
        }
        view->waveView->spectrogramImages = std::move(shown);
        view->waveView->update();
    }, axis);
}

void AppDelegate::loudnessFinished(const std::optional<LoudnessResult>& loudness, const std::vector<WaveformChannel>& channels) {
    BubbleContentView* view = panel->contentViewCustom;
    view->waveView->channelData = channels;
    view->waveView->update();
    view->loudnessView->analysisProgress.reset();
    view->loudnessView->update();

    currentLoudness = loudness;
    view->setLoudness(loudness);
    panel->fitToContent();
    if (!loudness || !(loudness->duration > 0)) return;

    // A quarter second before the loudest moment, never before the start.
    loudestStartFraction = std::max(loudness->loudestTime - 0.25, 0.0) / loudness->duration;
    if (startAtLoudest() && !player->isPlaying()) {
        player->seek(*loudestStartFraction);
        player->togglePlayPause();
    }
    QPointer<AppDelegate> self(this);
    player->computeFeatures(loudness->loudestTime + 0.2, [self](const std::optional<AcousticFeatures>& features) {
        if (!self) return;
        self->currentFeatures = features;
        self->refreshVerdict();
    });
    refreshVerdict();
}

void AppDelegate::refreshVerdict() {
    if (!currentAnalysis) return;
    currentVerdict = QualityVerdict::evaluate(*currentAnalysis, currentLoudness, currentFeatures);
    panel->contentViewCustom->setQuality(currentVerdict, currentTags.quality);
    panel->fitToContent();
}

void AppDelegate::selectionChanged(const std::optional<QString>& path) {
    if (path) {
        if (echoOfOwnChange(*path)) return;
        if (!dismissedPath || *dismissedPath != *path) showBubble(*path);
        return;
    }
    if (now() < suppressHideUntil) return;
    player->stop();
    panel->hide();
    currentPath.reset();
    dismissedPath.reset();
}

void AppDelegate::openFile(const QString& path) {
    dismissedPath.reset();
    showBubble(path);
}

void AppDelegate::showBubble(const QString& path) {
    currentPath = path;
    if (pendingRequestGeneration == std::numeric_limits<int64_t>::max()) qFatal("request generation overflow");
    const int64_t generation = ++pendingRequestGeneration;
    currentAnalysis.reset();
    currentTags = FileTags{};
    currentVerdict.reset();
    lastSuggestion.reset();
    // Spectrograms still being drawn for the previous file are not shown; the new file's are asked
    // once the player has loaded it.
    spectrogramSize.reset();
    ++spectrogramRequest;

    panel->contentViewCustom->showLoading(QFileInfo(path).fileName());
    panel->show(nextBubbleNear.value_or(QCursor::pos()));
    nextBubbleNear.reset();
    // Loudness, features and the loudest start are reset when the player reports the file loaded.
    // Another file starts with every channel audible; the waveform's dimming shows what the player
    // keeps (the same file shown again keeps its choices).
    player->load(path);
    mirrorChannelSets();

    QPointer<AppDelegate> self(this);
    const std::string nativePath = PathText::native(path);
    Dispatch::async(Dispatch::userInitiated(), [self, path, generation, nativePath, read = readMetadata()] {
        auto result = read(nativePath);
        Dispatch::toMain([self, path, generation, result] {
            if (self) self->deliverMetadata(path, generation, result);
        });
    });
}

void AppDelegate::deliverMetadata(const QString& path, int64_t generation,
                                  std::optional<std::pair<Analysis, FileTags>> result) {
    if (!currentPath || *currentPath != path || pendingRequestGeneration != generation) return;
    BubbleContentView* view = panel->contentViewCustom;
    if (!result) {
        view->showReadError(QString::fromUtf8(readErrorText));
        return;
    }
    currentAnalysis = std::move(result->first);
    currentTags = std::move(result->second);
    view->configure(*currentAnalysis, currentTags);
    showChannelChoices();
    refreshVerdict();
    panel->fitToContent();
    // The file may have loaded before its metadata was in: its spectrograms were then asked at the
    // lanes' size of the loading state. Ask again at the size they have now, unless it is the same.
    if (spectrogramSize && *spectrogramSize != view->spectrogramRenderSize()) requestSpectrograms();
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
    if (watched == panel.get() && previewer && (event->type() == QEvent::Show || event->type() == QEvent::Hide))
        previewer->visibilityChanged();
    // With the bubble gone and nothing playing, the sound server gets its stream back now.
    if (watched == panel.get() && event->type() == QEvent::Hide) player->releaseOutput();
    return QObject::eventFilter(watched, event);
}

void AppDelegate::setAPIKey() {
    TextFieldAlert alert(QString::fromUtf8(SettingsDialogs::apiKeyMessage), QString::fromUtf8(SettingsDialogs::apiKeyInformative),
                         QSize(300, 24), /*masked=*/true);
    bringToFront(&alert);
    if (alert.exec() != QDialog::Accepted) return;
    if (auto key = SettingsDialogs::apiKeyToSave(alert.field->text())) {
        // A control character would end the request's header line early: such a key is never kept.
        if (Settings::holdsControlCharacter(key->toStdString())) {
            QMessageBox refused;
            refused.setIcon(QMessageBox::Warning);
            refused.setText(QString::fromUtf8(SettingsDialogs::apiKeyRefusedMessage));
            refused.setInformativeText(QString::fromUtf8(SettingsDialogs::apiKeyRefusedInformative));
            refused.setStandardButtons(QMessageBox::Ok);
            bringToFront(&refused);
            refused.exec();
        } else {
            Settings::save(Settings::apiKeyKey, key->toStdString());
        }
    }
    // The typed key does not stay in the field's memory longer than the dialog.
    alert.field->clear();
}

void AppDelegate::setCreatorID() {
    TextFieldAlert alert(QString::fromUtf8(SettingsDialogs::creatorIDMessage),
                         QString::fromUtf8(SettingsDialogs::creatorIDInformative), QSize(200, 24), /*masked=*/false);
    alert.field->setText(QString::fromStdString(Settings::creatorID()));
    bringToFront(&alert);
    if (alert.exec() != QDialog::Accepted) return;
    Settings::save(Settings::creatorIDKey, SettingsDialogs::creatorIDToSave(alert.field->text()).toStdString());
}

void AppDelegate::chooseLibrary() {
    const auto chosen = SettingsDialogs::chooseLibraryFolder(
        SettingsDialogs::libraryChooserStart(QString::fromStdString(Settings::libraryRoot())));
    if (chosen) Settings::save(Settings::libraryRootKey, chosen->toStdString());
}

bool AppDelegate::libraryFolderSet() {
    const auto stored = Settings::text(Settings::libraryRootKey);
    if (stored && !stored->empty()) return true;
    // Never set: the first filing says where sounds will go and lets the user pick another folder.
    const auto chosen = SettingsDialogs::askForLibraryFolder(QString::fromStdString(Settings::libraryRoot()));
    return chosen && Settings::save(Settings::libraryRootKey, chosen->toStdString());
}

void AppDelegate::resetPosition() { UserDefaults::open()->remove(BubblePanel::topLeftKey); }

void AppDelegate::toggleLaunchAtLogin() {
    QString error;
    // Started at login as people start it: through the public command, not the program behind it.
    const QString command = LaunchAtLogin::publicCommand(QCoreApplication::applicationFilePath());
    if (!LaunchAtLogin::setEnabled(!LaunchAtLogin::isEnabled(), command, &error)) {
        QMessageBox alert;
        alert.setText(QString::fromUtf8(SettingsDialogs::launchFailedMessage));
        alert.setInformativeText(error + QString::fromUtf8(SettingsDialogs::launchFailedHint));
        alert.setStandardButtons(QMessageBox::Ok);
        bringToFront(&alert);
        alert.exec();
    }
    if (launchItem) launchItem->setChecked(LaunchAtLogin::isEnabled());
}

void AppDelegate::quit() { QCoreApplication::quit(); }

void AppDelegate::openSearchWindow() {
    if (!searchWindow) {
        searchWindow = makeSearchWindow ? makeSearchWindow() : std::make_unique<SearchWindow>();
        QPointer<AppDelegate> self(this);
        searchWindow->onChoose = [self](const QString& path, QPoint near) {
            if (!self) return;
            // The same pipeline as a selection in the file manager, beside the window rather than at
            // the pointer. Choosing a row is an explicit choice: a bubble closed before shows again.
            self->nextBubbleNear = near;
            self->openFile(path);
            self->nextBubbleNear.reset();
        };
        // Space: the bubble's play button.
        searchWindow->onPlayPause = [self] {
            if (self && self->currentPath && self->panel->contentViewCustom->onPlayPause)
                self->panel->contentViewCustom->onPlayPause();
        };
        searchWindow->onReveal = [self](const QString& path) {
            if (self) revealInFileManager(path, self->fileManagerBus, self->openFolder, self);
        };
        // Ctrl+Q quits from the window as from the bubble.
        if (quitAction) searchWindow->addAction(quitAction);
    }
    searchWindow->present();
}

} // namespace quorvel
