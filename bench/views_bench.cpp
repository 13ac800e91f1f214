// The bubble's repaint cost and the GUI thread's responsiveness, offscreen.
//  - BM_WaveformRepaint: the waveform view at 268 × 160, 8 channels × 2000 buckets with spectrograms.
//  - BM_BubbleRepaint: the whole expanded bubble with every row filled.
//    Both run 100 single repaints; the median is the figure (goals: 2 ms and 8 ms).
//  - BM_WaveformMarksRepaint: BM_WaveformRepaint's view (playhead moving) with 10,000 clip runs over
//    its lanes and 500 cue lines (goal: 2 ms).
//  - BM_GuiDuringLoudnessPass: a 60-minute file's loudness pass on a worker thread streams its
//    progress (partial waveforms) into the views while a 0.05 s playhead timer runs; a 4 ms timer
//    records its own lateness. Counters: the longest gap between its ticks beyond its interval
//    (goal: no event longer than 16 ms) and the number of gaps over 16 ms, and the longest single
//    event the GUI thread handled, in wall-clock and in the thread's CPU time (the machine may be
//    shared, so a late tick can be the scheduler's doing rather than ours).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <functional>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>

#include "analysis/StreamAnalysis.h"
#include "ui/BubbleContentView.h"
#include "ui/EditableWaveformView.h"
#include "ui/LoudnessView.h"

using namespace quorvel;

// Times every event the GUI thread handles at the top level (wall clock and the thread's CPU).
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;
    double longestMs = 0, longestCpuMs = 0;
    void resetEventTimes() { longestMs = longestCpuMs = 0; }
    bool notify(QObject* receiver, QEvent* event) override {
        if (depth++ > 0) {
            const bool r = QApplication::notify(receiver, event);
            --depth;
            return r;
        }
        timespec c0{}, c1{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c0);
        QElapsedTimer t;
        t.start();
        const bool r = QApplication::notify(receiver, event);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c1);
        longestMs = std::max(longestMs, double(t.nsecsElapsed()) / 1e6);
        longestCpuMs = std::max(longestCpuMs, double(c1.tv_sec - c0.tv_sec) * 1e3 + double(c1.tv_nsec - c0.tv_nsec) / 1e6);
        --depth;
        return r;
    }

private:
    int depth = 0;
};

TimedApplication& timedApp() { return *static_cast<TimedApplication*>(QCoreApplication::instance()); }

namespace {

std::vector<WaveformChannel> envelopes(int channels, int buckets, unsigned seed = 3) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.1, 0.9);
    std::vector<WaveformChannel> out;
    for (int c = 0; c < channels; ++c) {
        WaveformChannel ch{std::vector<double>(size_t(buckets)), std::vector<double>(size_t(buckets))};
        for (int k = 0; k < buckets; ++k) {
            (*ch.max)[size_t(k)] = u(rng);
            (*ch.min)[size_t(k)] = -u(rng);
        }
        out.push_back(std::move(ch));
    }
    return out;
}

std::vector<QImage> spectrograms(int channels, int w, int h) {
    std::vector<QImage> out;
    for (int c = 0; c < channels; ++c) {
        QImage img(w, h, QImage::Format_RGBA8888);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) img.setPixelColor(x, y, QColor((x * 7 + c) % 256, (y * 5) % 256, 160));
        out.push_back(img);
    }
    return out;
}

LoudnessResult loudness(double duration) {
    LoudnessResult r;
    r.integrated = -23;
    r.lra = 7;
    r.shortTermMax = -18;
    r.momentaryMax = -15;
    r.truePeakDB = -1;
    r.samplePeakDB = -1.2;
    r.rmsDB = -25;
    r.duration = duration;
    r.loudestTime = duration / 3;
    for (int i = 0; i < int(duration / 0.1); ++i) {
        r.momentary.push_back(float(-25 + 8 * std::sin(i * 0.05)));
        r.shortTerm.push_back(float(-26 + 5 * std::sin(i * 0.02)));
    }
    return r;
}

double medianOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// 100 single repaints; `before` runs ahead of each (untimed), e.g. to move the playhead.
void repaintMedian(benchmark::State& state, QWidget& w, double dpr, const std::function<void(int)>& before = {}) {
    QImage target(int(w.width() * dpr), int(w.height() * dpr), QImage::Format_ARGB32_Premultiplied);
    target.setDevicePixelRatio(dpr);
    std::vector<double> ms, cpu;
    for (auto _ : state) {
        ms.clear();
        cpu.clear();
        for (int i = 0; i < 100; ++i) {
            target.fill(Qt::black);
            if (before) before(i);
            QElapsedTimer t;
            t.start();
            const double c0 = threadCpuMs();
            w.render(&target, QPoint(), QRegion(), QWidget::DrawChildren);
            cpu.push_back(threadCpuMs() - c0);
            ms.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        benchmark::DoNotOptimize(target.constBits());
    }
    // The machine may be shared: the thread's CPU time is the steadier figure.
    state.counters["median_ms"] = medianOf(ms);
    state.counters["median_cpu_ms"] = medianOf(cpu);
}

// The bubble's waveform at its size: eight lanes with envelopes and spectrograms, a trim range.
void showEightLanes(EditableWaveformView& v, double dpr) {
    v.resize(268, 160);
    v.show();
    v.channelData = envelopes(8, 2000);
    v.spectrogramImages = spectrograms(8, int(268 * dpr), int(18 * dpr));
    v.trimStart = 0.1;
    v.trimEnd = 0.8;
}

void BM_WaveformRepaint(benchmark::State& state) {
    const double dpr = double(state.range(0));
    EditableWaveformView v;
    showEightLanes(v, dpr);
    v.progress = 0.4;
    v.loudestFraction = 0.3;
    v.soloedChannels = {2};
    // range(1) = 0: the playhead moves between repaints (the 20-per-second case);
    // range(1) = 1: new envelopes arrive before every repaint (the loudness pass's progress).
    const bool newData = state.range(1) != 0;
    const auto a = envelopes(8, 2000, 11), b = envelopes(8, 2000, 12);
    repaintMedian(state, v, dpr, [&](int i) {
        v.progress = 0.4 + i * 0.001;
        if (newData) v.channelData = (i % 2) ? a : b;
    });
}
BENCHMARK(BM_WaveformRepaint)->Args({1, 0})->Args({2, 0})->Args({1, 1})->Args({2, 1})->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_WaveformMarksRepaint(benchmark::State& state) {
    const double dpr = double(state.range(0));
    EditableWaveformView v;
    showEightLanes(v, dpr);
    const double duration = 600;
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> at(0, duration);
    std::vector<std::vector<ClipRun>> runs(8);
    for (int i = 0; i < 10000; ++i) {
        const double t = at(rng);
        runs[size_t(i % 8)].push_back({t, t + 0.001});
    }
    for (auto& lane : runs) std::sort(lane.begin(), lane.end(), [](const ClipRun& a, const ClipRun& b) { return a.start < b.start; });
    std::vector<EditableWaveformView::Cue> cues;
    for (int i = 0; i < 500; ++i) cues.push_back({duration * i / 500, QStringLiteral("Cue %1").arg(i + 1)});
    v.setMarkers(runs, cues, duration);
    repaintMedian(state, v, dpr, [&](int i) { v.progress = 0.4 + i * 0.001; });
}
BENCHMARK(BM_WaveformMarksRepaint)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_BubbleRepaint(benchmark::State& state) {
    const double dpr = double(state.range(0));
    BubbleContentView view;
    view.show();
    Analysis a;
    a.file = FileInfo{std::string("Forest Dawn 5.1 Ambience.wav"), 40.0, std::string("/x.wav")};
    a.audio = AudioInfo{62.0, 48000, 8, 24, std::string("WAV")};
    a.bext = BextInfo{};
    a.bext->timecode = "01:00:00:00";
    a.bext->description = "Dawn chorus, distant stream, light wind in the canopy";
    a.flags = FlagsInfo{};
    a.flags->too_short = true;
    a.waveform = envelopes(8, 2000);
    view.configure(a, std::nullopt);
    view.setLoudness(loudness(62));
    view.setQuality(QualityVerdict{"needs_polishing", {"Low level", "Hum"}}, std::nullopt);
    view.toggleFlagDetails();
    UCSCandidate c{"AMB", "Forest", "Dawn", "", "AMBForst_Dawn Chorus_JD.wav", 0.9, "Birds"};
    view.showCandidates({c, c, c});
    view.resize(BubbleContentView::fixedWidth, view.fittingHeight());
    QCoreApplication::processEvents();
    view.waveView->spectrogramImages = spectrograms(8, int(view.waveView->width() * dpr), int(18 * dpr));
    view.setPlaybackProgress(0.4, 62);
    repaintMedian(state, view, dpr, [&](int i) { view.setPlaybackProgress(0.4 + i * 0.001, 62); });
}
BENCHMARK(BM_BubbleRepaint)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

// A 60-minute stereo file at 16 kHz, 16-bit: the pass's progress reports and partial waveforms are
// those of any 60-minute file; the low rate keeps the fixture at 230 MB.
std::string writeLongWav(const std::filesystem::path& dir) {
    const std::string path = (dir / "hour.wav").string();
    const uint32_t rate = 16000, channels = 2, frames = rate * 3600;
    const uint32_t dataBytes = frames * channels * 2;
    FILE* f = std::fopen(path.c_str(), "wb");
    auto u32 = [f](uint32_t v) { std::fwrite(&v, 4, 1, f); }; // the benchmark hosts are little-endian
    auto u16 = [f](uint16_t v) { std::fwrite(&v, 2, 1, f); };
    std::fwrite("RIFF", 1, 4, f);
    u32(36 + dataBytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    u32(16);
    u16(1);
    u16(uint16_t(channels));
    u32(rate);
    u32(rate * channels * 2);
    u16(uint16_t(channels * 2));
    u16(16);
    std::fwrite("data", 1, 4, f);
    u32(dataBytes);
    std::vector<int16_t> block(size_t(rate) * channels);
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0, 2000);
    for (uint32_t s = 0; s < 3600; ++s) {
        const float level = float(0.3 + 0.7 * std::fabs(std::sin(s * 0.01)));
        for (auto& v : block) v = int16_t(std::clamp(noise(rng) * level, -32767.f, 32767.f));
        std::fwrite(block.data(), 2, block.size(), f);
    }
    std::fclose(f);
    return path;
}

void BM_GuiDuringLoudnessPass(benchmark::State& state) {
    const auto dir = std::filesystem::temp_directory_path() / ("quorvel-views-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = writeLongWav(dir);

    for (auto _ : state) {
        BubbleContentView view;
        view.show();
        Analysis a;
        a.file = FileInfo{std::string("hour.wav"), 115.0, path};
        a.audio = AudioInfo{3600.0, 16000, 2, 16, std::string("WAV")};
        view.configure(a, std::nullopt);
        view.resize(BubbleContentView::fixedWidth, view.fittingHeight());
        view.loudnessView->analysisProgress = 0.0;
        // The first paint (style polish, fonts) happens once per bubble, before any pass.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        timedApp().resetEventTimes();

        std::atomic<bool> done{false};
        int reports = 0;
        std::thread worker([&] {
            StreamAnalysis::run(path, [&](double fraction, const std::vector<WaveformChannel>& waves) {
                // As the shell does: the partial waveforms hop to the GUI thread by value.
                QMetaObject::invokeMethod(
                    &view,
                    [&view, &reports, fraction, waves] {
                        ++reports;
                        view.waveView->channelData = waves;
                        view.waveView->update();
                        view.loudnessView->analysisProgress = fraction;
                        view.loudnessView->update();
                    },
                    Qt::QueuedConnection);
            });
            done = true;
        });

        QTimer playhead;
        double fraction = 0;
        QObject::connect(&playhead, &QTimer::timeout, &view, [&] {
            fraction = std::fmod(fraction + 0.05 / 3600, 1.0);
            view.setPlaybackProgress(fraction, 3600);
        });
        playhead.start(50);

        constexpr int interval = 4;
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        QElapsedTimer clock;
        clock.start();
        qint64 last = clock.nsecsElapsed();
        double worstLateMs = 0;
        int over16 = 0, ticks = 0;
        QObject::connect(&probe, &QTimer::timeout, &view, [&] {
            const qint64 now = clock.nsecsElapsed();
            const double late = double(now - last) / 1e6 - interval;
            worstLateMs = std::max(worstLateMs, late);
            if (late > 16) ++over16;
            ++ticks;
            last = now;
        });
        probe.start(interval);
        while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        worker.join();
        QCoreApplication::processEvents();
        state.counters["worst_late_ms"] = worstLateMs;
        state.counters["longest_event_ms"] = timedApp().longestMs;
        state.counters["longest_event_cpu_ms"] = timedApp().longestCpuMs;
        state.counters["gaps_over_16ms"] = over16;
        state.counters["progress_reports"] = reports;
        state.counters["pass_s"] = double(clock.nsecsElapsed()) / 1e9;
        state.counters["ticks"] = ticks;
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_GuiDuringLoudnessPass)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
