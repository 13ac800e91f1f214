// How fast the bubble fills, and whether memory stays flat over many selections. Runs the real
// delegate offscreen with the player's offline output (no sound device needed):
//
//   selection reported -> loading state painted
//                      -> metadata rows shown (a Broadcast Wave file)
//                      -> loudness, waveform and verdict complete (a 10-minute 48 kHz stereo WAV)
//                      -> spectrograms shown
//   resident memory after 100 and after N selections in a row (as when an arrow key is held)
//
// Usage: pipeline_measure DIR [SELECTIONS]   (DIR: a scratch folder; needs sox for the long file)
// Prints figures; not a pass/fail test.

#include <QApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QThread>

#include <cstdio>
#include <fstream>
#include <string>

#include "app/AppDelegate.h"
#include "app/BubblePanel.h"
#include "support/Fixtures.h"
#include "support/QtWait.h"
#include "ui/BubbleContentView.h"
#include "ui/EditableWaveformView.h"
#include "ui/LoudnessView.h"
#include "ui/UserDefaults.h"

using namespace quorvel;

namespace {

long residentKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Runs the event loop until done() holds; the time it took in milliseconds, or -1 after 60 s.
template <class Done>
double until(const QElapsedTimer& clock, Done done) {
    while (!done()) {
        if (clock.elapsed() > 60'000) return -1;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QThread::usleep(200);
    }
    return double(clock.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "Usage: pipeline_measure DIR [SELECTIONS]\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const std::string dir = argv[1];
    const int selections = argc > 2 ? std::atoi(argv[2]) : 10'000;
    QApplication app(argc, argv);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(dir + "/defaults"));
    UserDefaults::open()->clear();

    // Fixtures: a short Broadcast Wave file, three short plain ones, and the long one.
    using namespace quorvel::test;
    const std::string bwf = dir + "/take.wav";
    writeWav(bwf, Channels(2, sine(440, 0.3, 48000, 48000 * 5)), 48000, 24, false,
             {{"bext", bextRecord("Door slam, close", "Recorder", 48000ull * 3600)}});
    std::vector<QString> shorts;
    for (int i = 0; i < 3; ++i) {
        const std::string p = dir + "/short" + std::to_string(i) + ".wav";
        writeWav(p, Channels(2, whiteNoise(0.2, 24000, uint32_t(i + 1))), 48000, 16);
        shorts.push_back(QString::fromStdString(p));
    }
    const std::string longWav = dir + "/ten-minutes.wav";
    if (runCommand("sox -n -r 48000 -b 24 -c 2 '" + longWav + "' synth 600 pinknoise vol 0.3 2>/dev/null").status != 0) {
        std::fprintf(stderr, "pipeline_measure: sox could not make the 10-minute file\n");
        return 1;
    }

    AppDelegate d(PlayerController::Options{AudioEngine::Output::offline, nullptr, nullptr, nullptr});
    d.applicationDidFinishLaunching();
    BubbleContentView* view = d.panel->contentViewCustom;

    {
        QElapsedTimer clock;
        clock.start();
        d.showBubble(QString::fromStdString(bwf));
        d.panel->repaint();
        const double painted = double(clock.nsecsElapsed()) / 1e6;
        const double rows = until(clock, [&] { return d.currentAnalysis.has_value(); });
        std::printf("BWF  selection -> loading painted %.1f ms, -> metadata rows %.1f ms\n", painted, rows);
        quorvel::test::spin(500);
    }
    {
        QElapsedTimer clock;
        clock.start();
        d.showBubble(QString::fromStdString(longWav));
        d.panel->repaint();
        const double painted = double(clock.nsecsElapsed()) / 1e6;
        const double rows = until(clock, [&] { return d.currentAnalysis.has_value(); });
        const double complete = until(clock, [&] {
            return d.currentLoudness.has_value() && d.currentVerdict.has_value() &&
                   !view->loudnessView->analysisProgress.has_value() && !view->waveView->channelData.empty();
        });
        const double spectrograms = until(clock, [&] { return !view->waveView->spectrogramImages.empty(); });
        const double features = until(clock, [&] { return d.currentFeatures.has_value(); });
        std::printf("10-min WAV  loading painted %.1f ms, rows %.1f ms, loudness+waveform+verdict %.1f ms, "
                    "spectrograms %.1f ms, features %.1f ms\n",
                    painted, rows, complete, spectrograms, features);
        quorvel::test::spin(500);
    }

    long after100 = 0;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < selections; ++i) {
        d.showBubble(shorts[size_t(i) % shorts.size()]);
        QCoreApplication::processEvents();
        if (i == 99) {
            quorvel::test::spin(1000);
            after100 = residentKb();
        }
    }
    quorvel::test::spin(2000);
    const long afterAll = residentKb();
    std::printf("%d selections in %.1f s; RSS after 100: %ld KiB, after %d: %ld KiB (ratio %.3f); shown: %s\n",
                selections, double(clock.elapsed()) / 1000, after100, selections, afterAll,
                after100 > 0 ? double(afterAll) / double(after100) : 0.0,
                d.currentPath ? qPrintable(d.currentPath->section('/', -1)) : "nothing");
    return 0;
}
