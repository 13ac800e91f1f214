#include "app/AppDelegate.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>

#include <iostream>
#include <limits>

#include "analysis/NativeAnalyzer.h"
#include "app/BubblePanel.h"
#include "app/Dispatch.h"
#include "app/UserDefaults.h"
#include "ui/BubbleContentView.h"
#include "ui/Palette.h"
#include "ui/Style.h"
#include "ui/SymbolImage.h"

#ifndef QUORVEL_VERSION
#define QUORVEL_VERSION ""
#endif

namespace quorvel {

AppDelegate::AppDelegate(QObject* parent) : QObject(parent), panel(std::make_unique<BubblePanel>()) {}

AppDelegate::~AppDelegate() = default;

QString AppDelegate::versionTitle() {
    const QString version = QStringLiteral(QUORVEL_VERSION);
    return QStringLiteral("Quorvel ") + (version.isEmpty() ? QStringLiteral("dev") : version);
}

void AppDelegate::applicationDidFinishLaunching() {
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        std::cerr << "No system tray found: Quorvel runs without its tray icon; files opened with it "
                     "still show in the bubble.\n";

    statusItem = new QSystemTrayIcon(SymbolImage::icon(QStringLiteral("waveform.circle"), Style::colour(Palette::cyan)), this);
    statusItem->setToolTip(QStringLiteral("Quorvel"));

    // Settings dialogs ("Set Anthropic API key…", "Choose library folder…", "Set creator ID…") and
    // "Launch at login" join the top of this menu with the settings store.
    menu = std::make_unique<QMenu>();
    menu->addAction(QStringLiteral("Reset bubble position"), this, &AppDelegate::resetPosition);
    menu->addSeparator();
    menu->addAction(versionTitle())->setEnabled(false);
    quitAction = menu->addAction(QStringLiteral("Quit"), this, &AppDelegate::quit);
    quitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Ctrl+Q also quits while the bubble has the keyboard.
    panel->addAction(quitAction);
    statusItem->setContextMenu(menu.get());
    statusItem->show();

    wireContentView();
}

void AppDelegate::wireContentView() {
    QPointer<AppDelegate> self(this);
    BubbleContentView* view = panel->contentViewCustom;
    view->onLayoutChanged = [self] {
        if (self) self->panel->fitToContent();
    };
    view->onClose = [self] {
        if (!self) return;
        self->dismissedPath = self->currentPath;
        self->panel->hide();
    };
}

void AppDelegate::showBubble(const QString& path) {
    currentPath = path;
    if (pendingRequestGeneration == std::numeric_limits<int64_t>::max()) qFatal("request generation overflow");
    const int64_t generation = ++pendingRequestGeneration;
    currentAnalysis.reset();
    currentTags = FileTags{};

    panel->contentViewCustom->showLoading(QFileInfo(path).fileName());
    panel->show(QCursor::pos());
    // The player starts loading the file here once playback exists.

    QPointer<AppDelegate> self(this);
    const std::string nativePath = QFile::encodeName(path).toStdString();
    Dispatch::async(Dispatch::userInitiated(), [self, path, generation, nativePath] {
        auto result = NativeAnalyzer::metadata(nativePath);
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
    // The quality verdict is computed here once it exists.
    panel->fitToContent();
}

void AppDelegate::resetPosition() { UserDefaults::open()->remove(BubblePanel::topLeftKey); }

void AppDelegate::quit() { QCoreApplication::quit(); }

} // namespace quorvel
