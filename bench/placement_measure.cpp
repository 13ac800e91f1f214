// How soon the bubble of a 6-channel file is placed and painted once its metadata is read, on a
// 1366 × 768 laptop screen (goal: 50 ms). Runs the real delegate on the offscreen platform with a
// screen of that size and the player's offline output:
//
//   metadata read on the worker -> rows filled, panel fitted (taller than the screen: the rows
//   scroll) and placed beside the pointer -> the whole panel painted
//
// Alternates between two 6-channel files so that every selection reads and shows new metadata. Gives
// the wall-clock time and the GUI thread's own CPU time over the same span: on a shared machine the
// first includes waiting for a core, the second is the work itself.
// Usage: placement_measure DIR [SELECTIONS]   (DIR: a scratch folder)
// Prints the median and the slowest figure; not a pass/fail test.

#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <QSettings>
#include <QThread>

#include <ctime>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "analysis/NativeAnalyzer.h"
#include "app/AppDelegate.h"
#include "app/BubblePanel.h"
#include "support/Fixtures.h"
#include "support/QtWait.h"
#include "ui/BubbleContentView.h"
#include "ui/UserDefaults.h"

using namespace quorvel;
using Clock = std::chrono::steady_clock;

namespace {

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "Usage: placement_measure DIR [SELECTIONS]\n");
        return 2;
    }
    const std::string dir = argv[1];
    const int selections = argc > 2 ? std::max(1, std::atoi(argv[2])) : 40;
    // One offscreen screen of the laptop's size.
    const std::string screens = dir + "/screens.json";
    std::ofstream(screens) << R"({"screens":[{"name":"laptop","x":0,"y":0,"width":1366,"height":768}]})";
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + QByteArray::fromStdString(screens));
    QApplication app(argc, argv);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(dir + "/defaults"));
    UserDefaults::open()->clear();
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();

    using namespace quorvel::test;
    std::vector<QString> files;
    for (int i = 0; i < 2; ++i) {
        const std::string p = dir + "/surround" + std::to_string(i) + ".wav";
        Channels six;
        for (int c = 0; c < 6; ++c) six.push_back(sine(220.0 * (c + 1), 0.3, 48000, 48000 * 4));
        writeWav(p, six, 48000, 24);
        files.push_back(QString::fromStdString(p));
    }

    AppDelegate d(PlayerController::Options{AudioEngine::Output::offline, nullptr, nullptr, nullptr});
    // The time the metadata was read, on the worker, just before it travels to the GUI thread.
    std::atomic<int64_t> readAt{0};
    d.metadataReader = [&readAt](const std::string& path) {
        auto result = NativeAnalyzer::metadata(path);
        readAt = Clock::now().time_since_epoch().count();
        return result;
    };
    d.applicationDidFinishLaunching();
    BubblePanel* panel = d.panel.get();

    std::vector<double> figures, cpu;
    int onScreen = 0;
    for (int i = 0; i < selections; ++i) {
        readAt = 0;
        d.currentAnalysis.reset();
        d.showBubble(files[size_t(i) % files.size()]);
        QElapsedTimer guard;
        guard.start();
        double cpuFrom = -1;
        while (!d.currentAnalysis && guard.elapsed() < 60'000) {
            if (cpuFrom < 0 && readAt.load() != 0) cpuFrom = threadCpuMs();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            QThread::usleep(100);
        }
        if (!d.currentAnalysis) {
            std::fprintf(stderr, "placement_measure: no metadata after 60 s\n");
            return 1;
        }
        // Placed already (the delegate fits and places the panel as the rows arrive); now painted.
        panel->repaint();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch() -
                                                                    Clock::duration(readAt.load()))
                              .count();
        figures.push_back(ms);
        cpu.push_back(threadCpuMs() - (cpuFrom < 0 ? threadCpuMs() : cpuFrom));
        if (available.contains(panel->geometry())) ++onScreen;
        quorvel::test::spin(50);
    }
    std::sort(figures.begin(), figures.end());
    std::sort(cpu.begin(), cpu.end());
    std::printf("6-channel file on %dx%d (available %dx%d), %d selections, metadata read -> placed and painted:\n"
                "  wall clock  median %.1f ms, 90th percentile %.1f ms, slowest %.1f ms\n"
                "  GUI thread CPU  median %.1f ms, 90th percentile %.1f ms, slowest %.1f ms\n"
                "  panel %dx%d, wholly on screen %d of %d\n",
                QGuiApplication::primaryScreen()->geometry().width(), QGuiApplication::primaryScreen()->geometry().height(),
                available.width(), available.height(), selections, figures[figures.size() / 2],
                figures[figures.size() * 9 / 10], figures.back(), cpu[cpu.size() / 2], cpu[cpu.size() * 9 / 10], cpu.back(),
                panel->width(), panel->height(), onScreen, selections);
    return 0;
}
