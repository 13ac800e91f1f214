#include "app/SnapshotCommand.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>

#include "analysis/NativeAnalyzer.h"
#include "app/AppDelegate.h"
#include "app/BubblePanel.h"
#include "app/Dispatch.h"
#include "cli/Arguments.h"
#include "cli/Commands.h"
#include "cli/PngWriter.h"
#include "platform/AudioFile.h"
#include "ui/BubbleContentView.h"
#include "ui/ElidedLabel.h"
#include "ui/LoudnessView.h"

namespace quorvel {

namespace {

constexpr const char* undecodableText = "the audio could not be decoded";

struct SnapshotArgs {
    std::string path;
    std::string out;
    int width = Snapshot::minWidth;
    double scale = 1;
};

std::optional<SnapshotArgs> parse(const std::vector<std::string>& args, std::ostream& err) {
    SnapshotArgs a;
    auto takeFile = [&](const std::string& word) {
        if (!a.path.empty()) {
            err << "quorvel snapshot: one FILE only\n";
            return false;
        }
        a.path = word;
        return true;
    };
    std::vector<std::string> afterOptions;
    cli::ArgWalk walk(args, /*equalsForm*/ false);
    while (walk.next()) {
        const std::string& arg = walk.arg();
        std::optional<std::string> value;
        if (walk.endOfOptions(afterOptions)) {
            break;
        } else if (walk.option("--out", value) || walk.option("--width", value) || walk.option("--scale", value)) {
            if (!value) {
                err << "quorvel snapshot: " << arg << " needs a value\n";
                return std::nullopt;
            }
            if (arg == "--out") {
                if (value->empty()) {
                    err << "quorvel snapshot: --out needs a file name\n";
                    return std::nullopt;
                }
                a.out = *value;
            } else if (arg == "--width") {
                const auto w = cli::wholeNumber(*value, Snapshot::minWidth, Snapshot::maxWidth);
                if (!w) {
                    err << "quorvel snapshot: --width needs a whole number from " << Snapshot::minWidth << " to "
                        << Snapshot::maxWidth << "\n";
                    return std::nullopt;
                }
                a.width = int(*w);
            } else {
                const auto s = cli::realNumber(*value);
                if (!s || *s < 1 || *s > Snapshot::maxScale) {
                    err << "quorvel snapshot: --scale needs a number from 1 to " << Snapshot::maxScale << "\n";
                    return std::nullopt;
                }
                a.scale = *s;
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            err << "quorvel snapshot: unknown option " << arg << "\n";
            return std::nullopt;
        } else if (!takeFile(arg)) {
            return std::nullopt;
        }
    }
    for (const auto& word : afterOptions)
        if (!takeFile(word)) return std::nullopt;
    if (a.path.empty()) {
        err << "quorvel snapshot: no FILE given\n";
        return std::nullopt;
    }
    if (a.out.empty()) {
        err << "quorvel snapshot: --out PNG is required\n";
        return std::nullopt;
    }
    return a;
}

// Why nothing can be written at `path`, or empty: checked before the analysis, which can take a while.
std::string unwritableReason(const std::string& path) {
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (folder.empty()) folder = ".";
    if (::access(folder.c_str(), W_OK) != 0) return std::strerror(errno);
    if (std::filesystem::is_directory(path)) return "is a folder";
    return {};
}

bool busy(const QThreadPool& pool) { return pool.activeThreadCount() > 0; }

std::vector<uint8_t> rgbaBytes(const QImage& image) {
    const QImage straight = image.convertToFormat(QImage::Format_RGBA8888);
    std::vector<uint8_t> bytes(size_t(straight.width()) * size_t(straight.height()) * 4);
    const size_t row = size_t(straight.width()) * 4;
    for (int y = 0; y < straight.height(); ++y)
        std::memcpy(bytes.data() + size_t(y) * row, straight.constScanLine(y), row);
    return bytes;
}

// Qt's own chatter (platform plugin notes) is not the command's output.
void quietQt(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg) fprintf(stderr, "%s\n", qPrintable(message));
}

} // namespace

void Snapshot::setWidth(BubblePanel& panel, int width) {
    panel.setFixedWidth(width);
    panel.contentViewCustom->setFixedWidth(width);
}

QImage Snapshot::render(BubblePanel& panel, double scale) {
    BubbleContentView* view = panel.contentViewCustom;
    // The whole content, also where a small screen would cut the panel short. A row change that is
    // still pending (a verdict's reasons joining the issue row, say) changes the height once more, and
    // the scroll bar comes and goes with it: settle until the rows fit without one.
    for (int round = 0; round < 4; ++round) {
        QCoreApplication::sendPostedEvents();
        panel.resize(panel.width(), view->fittingHeight());
        if (QLayout* l = panel.layout()) l->activate();
        if (QLayout* l = view->layout()) l->activate();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        if (panel.height() == view->fittingHeight() && view->scrollArea->verticalScrollBar()->maximum() == 0) break;
    }

    QImage image(int(std::ceil(panel.width() * scale)), int(std::ceil(panel.height() * scale)),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    panel.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

int snapshotCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const auto parsed = parse(args, err);
    if (!parsed) return 2; // the command line adds the verb's usage
    const SnapshotArgs& a = *parsed;

    // What the rest of the command line says about a file it cannot read, before any window exists.
    if (auto why = cli::unreadableReason(a.path); !why.empty()) {
        cli::reportFileProblem(err, "snapshot", a.path, why);
        return 1;
    }
    const auto metadata = NativeAnalyzer::metadata(a.path);
    if (!metadata) {
        cli::reportFileProblem(err, "snapshot", a.path, "not a readable audio file");
        return 1;
    }
    if (!AudioFileReader::open(a.path)) {
        cli::reportFileProblem(err, "snapshot", a.path, undecodableText);
        return 1;
    }
    if (auto why = unwritableReason(a.out); !why.empty()) {
        err << "quorvel snapshot: cannot write " << a.out << ": " << why << "\n";
        return 1;
    }
    // The analysis runs many times faster than real time; twice the file's length, and at least two
    // minutes, means something is stuck.
    double seconds = 0;
    if (metadata->first.audio && metadata->first.audio->duration_sec) seconds = *metadata->first.audio->duration_sec;
    const int limitSeconds = int(std::clamp(2 * seconds, 120.0, 24.0 * 3600));

    // The interface state of a folder of our own: the picture does not depend on the user's, and
    // nothing reaches it.
    QTemporaryDir defaults;
    if (!defaults.isValid()) {
        err << "quorvel snapshot: cannot make a temporary folder: " << defaults.errorString().toStdString() << "\n";
        return 1;
    }
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, defaults.path());

    qputenv("QT_QPA_PLATFORM", "offscreen");
    // A desktop theme plugin would bring the desktop's settings (and its bus) into the picture.
    qunsetenv("QT_QPA_PLATFORMTHEME");
    const QtMessageHandler previousHandler = qInstallMessageHandler(quietQt);
    static char programName[] = "quorvel";
    char* qargv[] = {programName, nullptr};
    int qargc = 1;
    QApplication app(qargc, qargv);
    QApplication::setOrganizationName(QStringLiteral("Quorvel"));
    QApplication::setApplicationName(QStringLiteral("Quorvel"));

    enum class Outcome { settled, unreadable, timedOut };
    Outcome outcome = Outcome::timedOut;
    QImage image;
    bool decoded = false;
    {
        // The player's jobs run on pools of our own, so that "nothing left to do" can be seen.
        QThreadPool loudnessPool, utilityPool;
        AppDelegate delegate(PlayerController::Options{AudioEngine::Output::offline, nullptr, &loudnessPool, &utilityPool});
        delegate.startWithoutDesktop();
        Snapshot::setWidth(*delegate.panel, a.width);

        // The loaded-file chain runs once the metadata is shown, one of the two orders the pipeline
        // allows: the spectrograms are then drawn at the waveform's final size whichever finished first.
        std::function<void()> fileLoaded = delegate.player->onLoaded;
        bool loaded = false, loadHeld = false;
        delegate.player->onLoaded = [&] {
            loaded = true;
            if (delegate.currentAnalysis) fileLoaded();
            else loadHeld = true;
        };

        // Every result is in when the file is loaded, its metadata shown, and no job of the player is
        // running or has an answer waiting on this thread (an answer may start the next job).
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, &app, [&] {
            if (loadHeld && delegate.currentAnalysis) {
                loadHeld = false;
                fileLoaded();
            }
            if (!delegate.currentAnalysis &&
                delegate.panel->contentViewCustom->subtitleLabel->text() == QString::fromUtf8(AppDelegate::readErrorText)) {
                // The file changed since it was looked at above.
                outcome = Outcome::unreadable;
                QCoreApplication::exit(1);
                return;
            }
            if (!loaded || loadHeld || !delegate.currentAnalysis) return;
            if (busy(loudnessPool) || busy(utilityPool)) return;
            QCoreApplication::sendPostedEvents();
            if (busy(loudnessPool) || busy(utilityPool)) return;
            outcome = Outcome::settled;
            QCoreApplication::exit(0);
        });
        QTimer::singleShot(limitSeconds * 1000, &app, [] { QCoreApplication::exit(1); });

        delegate.showBubble(QString::fromStdString(a.path));
        poll.start();
        QApplication::exec();
        poll.stop();

        // The loudness pass ended (with or without a measurement: a file without a frame has none)
        // rather than giving up on the audio, which would leave the panel measuring.
        decoded = !delegate.panel->contentViewCustom->loudnessView->analysisProgress.has_value();
        if (outcome == Outcome::settled && decoded) image = Snapshot::render(*delegate.panel, a.scale);
        delegate.player->stop();
    }
    Dispatch::waitForBackgroundWork();
    qInstallMessageHandler(previousHandler);

    if (outcome == Outcome::timedOut) {
        cli::reportFileProblem(err, "snapshot", a.path,
                               "the analysis did not finish within " + std::to_string(limitSeconds) + " s");
        return 1;
    }
    if (outcome == Outcome::unreadable) {
        cli::reportFileProblem(err, "snapshot", a.path, "not a readable audio file");
        return 1;
    }
    if (!decoded) {
        cli::reportFileProblem(err, "snapshot", a.path, undecodableText);
        return 1;
    }
    std::string why;
    if (!cli::writePng(a.out, image.width(), image.height(), rgbaBytes(image), &why)) {
        err << "quorvel snapshot: cannot write " << a.out << ": " << why << "\n";
        return 1;
    }
    out << a.out << "\n";
    return 0;
}

} // namespace quorvel
