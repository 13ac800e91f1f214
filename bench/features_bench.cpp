// Acoustic descriptors of a 4-second stereo excerpt at 48 kHz (186 frames of 2048 points plus the
// 65,536-point hum transform), against the loudness meter fed the same 4 seconds and against the
// whole loudness pass over a 4 s file.
//
//   build/bench/features_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "analysis/AcousticFeatures.h"
#include "analysis/StreamAnalysis.h"
#include "analysis/StreamAnalyzer.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace quorvel;

namespace {

constexpr double kFs = 48000;
constexpr int64_t kFrames = 4 * 48000;

const std::vector<std::vector<float>>& excerpt() {
    // Noise under a 440 Hz tone, different noise per channel.
    static const auto e = [] {
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> noise(-0.2f, 0.2f);
        std::vector<std::vector<float>> ch(2, std::vector<float>(size_t(kFrames)));
        for (size_t i = 0; i < size_t(kFrames); ++i) {
            const float tone = float(0.3 * std::sin(2 * M_PI * 440 * double(i) / kFs));
            ch[0][i] = tone + noise(rng);
            ch[1][i] = tone + noise(rng);
        }
        return ch;
    }();
    return e;
}

void BM_Features4sStereo(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(AcousticFeatures::compute(excerpt(), kFs));
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_Features4sStereo)->Unit(benchmark::kMillisecond);

// The loudness meter over the same 4 s: set-up, one block, finish.
void BM_LoudnessFeed4sStereo(benchmark::State& state) {
    const auto& e = excerpt();
    const float* channels[] = {e[0].data(), e[1].data()};
    for (auto _ : state) {
        StreamAnalyzer a(kFs, 2, kFrames, 2000);
        a.feed(channels, kFrames);
        benchmark::DoNotOptimize(a.finish());
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_LoudnessFeed4sStereo)->Unit(benchmark::kMillisecond);

// The loudness pass as the app runs it over a 4 s, 48 kHz stereo 24-bit file: open, decode, feed, finish.
void BM_LoudnessPass4sFile(benchmark::State& state) {
    static const std::string path = [] {
        std::string dir = (std::filesystem::temp_directory_path() / "quorvel-bench-XXXXXX").string();
        if (!::mkdtemp(dir.data())) std::abort();
        const std::string file = dir + "/four-seconds.wav";
        // make_bwf writes 48 kHz stereo 24-bit; 4 s of audio plus the header and metadata chunks.
        const std::string cmd = std::string(QUORVEL_MAKE_BWF) + " " + file + " " + std::to_string(4 * 48000 * 6 + 1000);
        if (std::system(cmd.c_str()) != 0) std::abort();
        return file;
    }();
    for (auto _ : state) benchmark::DoNotOptimize(StreamAnalysis::run(path));
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_LoudnessPass4sFile)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
