// Kernels of the loudness meter: StreamAnalyzer::feed over decoded blocks of programme-like noise,
// per channel layout. Reports samples per second (frames × channels).

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "analysis/LoudnessKernels.h"
#include "analysis/StreamAnalyzer.h"

using quorvel::StreamAnalyzer;

namespace {

// Frames per channel handed to each feed call; at 48 kHz, 524,288 frames is about 10.9 s of audio.
constexpr int64_t block = 524288;

// Seeded with 7, so every run and every benchmark gets the same samples. Noise with standard
// deviation 0.1 is scaled by an envelope from 0 to 1 that swings at 0.3 Hz, and each channel's
// phase is offset by its index, so the channels differ.
std::vector<std::vector<float>> programme(int channels, double rate) {
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    std::vector<std::vector<float>> ch(size_t(channels), std::vector<float>(size_t{block}));
    for (int c = 0; c < channels; ++c)
        for (int64_t i = 0; i < block; ++i)
            ch[size_t(c)][size_t(i)] = noise(rng) * float(0.5 + 0.5 * std::sin(2 * M_PI * 0.3 * double(i) / rate + c));
    return ch;
}

void BM_Feed(benchmark::State& state) {
    const int channels = int(state.range(0));
    const double rate = 48000;
    auto data = programme(channels, rate);
    std::vector<const float*> ptrs;
    for (auto& c : data) ptrs.push_back(c.data());
    // A ten-minute file's layout (segments, buckets), fed the same block over and over.
    StreamAnalyzer a(rate, channels, int64_t(600 * rate), 2000);
    int64_t fed = 0;
    for (auto _ : state) {
        // The analyzer was made for 600 × 48,000 = 28,800,000 frames. Fifty-four blocks reach
        // 28,311,552 frames, and a fifty-fifth would pass that length, so a new analyzer is built
        // first. Timing is paused while it is built, so no feed goes past the length it was made
        // for.
        if (fed + block > int64_t(600 * rate)) {
            state.PauseTiming();
            a = StreamAnalyzer(rate, channels, int64_t(600 * rate), 2000);
            fed = 0;
            state.ResumeTiming();
        }
        a.feed(ptrs.data(), block);
        fed += block;
    }
    // Counts samples, frames × channels: with 2 channels, 1,048,576 per iteration.
    state.SetItemsProcessed(state.iterations() * block * channels);
}
BENCHMARK(BM_Feed)->Arg(1)->Arg(2)->Arg(6)->Unit(benchmark::kMillisecond);

void BM_FeedLoudPeakFirst(benchmark::State& state) {
    // After a full-scale click the true-peak interpolation of quieter runs is skipped.
    auto data = programme(2, 48000);
    // Every block fed starts with this full-scale sample, because the same data is fed each time.
    data[0][0] = 1.0f;
    std::vector<const float*> ptrs{data[0].data(), data[1].data()};
    // 2^40 frames is far more than any run feeds, so this analyzer is never rebuilt.
    StreamAnalyzer a(48000, 2, int64_t(1) << 40, 2000);
    for (auto _ : state) a.feed(ptrs.data(), block);
    state.SetItemsProcessed(state.iterations() * block * 2);
}
BENCHMARK(BM_FeedLoudPeakFirst)->Unit(benchmark::kMillisecond);

// The three inner loops on one 4096-frame run; argument 1 selects the AVX2 build where available.
constexpr int64_t run = 4096;

void BM_KWeightPair(benchmark::State& state) {
    // The setting is restored to true at the end so it does not carry into the benchmarks that run
    // after.
    quorvel::LoudnessKernels::allowWide(state.range(0) != 0);
    auto data = programme(2, 48000);
    std::array<double, 10> c{1.53512485959, -2.69169618941, 1.19839281085, -1.69065929318, 0.732480774216,
                             1, -2, 1, -1.99004745483, 0.990072250366};
    // The filter states and the two sums start at zero once and carry over from one iteration to
    // the next.
    std::array<double, 6> s0{}, s1{};
    double e0 = 0, e1 = 0;
    for (auto _ : state) {
        quorvel::LoudnessKernels::kWeightPair(c, s0, s1, data[0].data(), data[1].data(), run, e0, e1);
        benchmark::DoNotOptimize(e0);
    }
    state.SetItemsProcessed(state.iterations() * run * 2);
    quorvel::LoudnessKernels::allowWide(true);
}
BENCHMARK(BM_KWeightPair)->Arg(0)->Arg(1);

void BM_InterpolatedPeak(benchmark::State& state) {
    quorvel::LoudnessKernels::allowWide(state.range(0) != 0);
    auto data = programme(1, 48000);
    quorvel::LoudnessKernels::Kernels k{};
    // Every tap of every kernel is 1/12; only the arithmetic is timed, not a real response.
    for (auto& kernel : k) kernel.fill(1.0f / 12);
    for (auto _ : state) benchmark::DoNotOptimize(quorvel::LoudnessKernels::interpolatedPeak(data[0].data(), run, k));
    state.SetItemsProcessed(state.iterations() * run);
    quorvel::LoudnessKernels::allowWide(true);
}
BENCHMARK(BM_InterpolatedPeak)->Arg(0)->Arg(1);

void BM_RunStats(benchmark::State& state) {
    quorvel::LoudnessKernels::allowWide(state.range(0) != 0);
    auto data = programme(1, 48000);
    for (auto _ : state) benchmark::DoNotOptimize(quorvel::LoudnessKernels::runStats(data[0].data(), run));
    state.SetItemsProcessed(state.iterations() * run);
    quorvel::LoudnessKernels::allowWide(true);
}
BENCHMARK(BM_RunStats)->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();
