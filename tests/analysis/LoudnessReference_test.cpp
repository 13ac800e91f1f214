// The loudness meter side by side with libebur128 on programme-like synthetic signals, at three
// sample rates and in mono, stereo and 5.1.

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include "analysis/StreamAnalyzer.h"
#include "support/Fixtures.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

constexpr double kIntegratedTolerance = 0.1; // LU
constexpr double kRangeTolerance = 1.0;      // LU
constexpr double kTruePeakTolerance = 0.5;   // dB
// Long enough for the loudness range: libebur128 takes one short-term value per second, the meter one
// per 100 ms, and with few values the two percentile estimates drift apart on sparse material.
constexpr double kSeconds = 30;
constexpr double kTruePeakSeconds = 10; // libebur128's true peak is slow: compared over the start only

// A cheap noise source (xorshift), uniform in [-1, 1).
struct Noise {
    uint32_t state;
    float operator()() {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        return float(int32_t(state)) * (1.0f / 2147483648.0f);
    }
};

// Noise with some spectral tilt under slow envelopes spanning about 30 dB, different per channel.
Channels shapedNoise(double rate, int channels) {
    const auto n = size_t(kSeconds * rate);
    Channels ch(static_cast<size_t>(channels), std::vector<float>(n));
    for (int c = 0; c < channels; ++c) {
        Noise noise{uint32_t(2654435761u * unsigned(c + 1))};
        float low = 0, gain = 0;
        for (size_t i = 0; i < n; ++i) {
            if (i % 64 == 0) {
                const double t = double(i) / rate;
                const double db = -18 + 10 * std::sin(2 * M_PI * t / 6.7 + c) + 5 * std::sin(2 * M_PI * t / 1.9 + 2 * c);
                gain = float(std::pow(10.0, db / 20));
            }
            const float w = noise();
            low = 0.95f * low + 0.05f * w;
            ch[size_t(c)][i] = (0.3f * w + 3.0f * low) * gain;
        }
    }
    return ch;
}

// Sine bursts of 0.2 to 1 s at random frequencies (60 Hz to 14 kHz) and levels (-45 to -3 dBFS),
// with 10 ms fades and silent gaps between them.
Channels toneBursts(double rate, int channels) {
    const auto n = size_t(kSeconds * rate);
    Channels ch(static_cast<size_t>(channels), std::vector<float>(n, 0.0f));
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int c = 0; c < channels; ++c) {
        double t = 0.1 * u(rng);
        while (true) {
            const double length = 0.2 + 0.8 * u(rng);
            const double w = 2 * M_PI * 60 * std::pow(14000.0 / 60, u(rng)) / rate;
            const double amp = std::pow(10.0, (-45 + 42 * u(rng)) / 20);
            const double phase = 2 * M_PI * u(rng);
            const auto start = size_t(t * rate), count = size_t(length * rate);
            if (start + count >= n) break;
            const double fade = 0.01 * rate;
            // sin(w·i + phase) by the two-term recurrence s[i+1] = 2·cos(w)·s[i] − s[i−1]
            const double k = 2 * std::cos(w);
            double prev = std::sin(phase - w), cur = std::sin(phase);
            for (size_t i = 0; i < count; ++i) {
                const double g = std::min({1.0, double(i) / fade, double(count - i) / fade});
                ch[size_t(c)][start + i] = float(amp * g * cur);
                const double next = k * cur - prev;
                prev = cur, cur = next;
            }
            t += length + 0.05 + 0.6 * u(rng);
        }
    }
    return ch;
}

struct Figures {
    double integrated, lra, truePeakDB;
};

Figures ours(const Channels& ch, double rate, int64_t frames) {
    StreamAnalyzer a(rate, int(ch.size()), frames, 2000);
    constexpr int64_t block = 524288;
    for (int64_t at = 0; at < frames; at += block) {
        std::vector<const float*> p;
        for (const auto& c : ch) p.push_back(c.data() + at);
        a.feed(p.data(), std::min(block, frames - at));
    }
    const auto r = a.finish();
    return {r->integrated.value_or(-HUGE_VAL), r->lra, r->truePeakDB};
}

// One libebur128 pass over the first `frames` frames in the given mode.
Figures reference(const Channels& ch, double rate, size_t frames, int mode) {
    const auto channels = unsigned(ch.size());
    ebur128_state* st = ebur128_init(channels, static_cast<unsigned long>(rate), mode);
    if (channels == 6) {
        // L, R, C, LFE (not measured), Ls, Rs
        const int map[6] = {EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_UNUSED, EBUR128_LEFT_SURROUND,
                            EBUR128_RIGHT_SURROUND};
        for (unsigned c = 0; c < 6; ++c) ebur128_set_channel(st, c, map[c]);
    }
    std::vector<float> interleaved(frames * channels);
    for (size_t i = 0; i < frames; ++i)
        for (unsigned c = 0; c < channels; ++c) interleaved[i * channels + c] = ch[c][i];
    ebur128_add_frames_float(st, interleaved.data(), frames);
    Figures f{};
    if ((mode & EBUR128_MODE_I) == EBUR128_MODE_I) ebur128_loudness_global(st, &f.integrated);
    if ((mode & EBUR128_MODE_LRA) == EBUR128_MODE_LRA) ebur128_loudness_range(st, &f.lra);
    if ((mode & EBUR128_MODE_TRUE_PEAK) == EBUR128_MODE_TRUE_PEAK) {
        double peak = 0;
        for (unsigned c = 0; c < channels; ++c) {
            double p = 0;
            ebur128_true_peak(st, c, &p);
            peak = std::max(peak, p);
        }
        f.truePeakDB = 20 * std::log10(peak);
    }
    ebur128_destroy(&st);
    return f;
}

struct Case {
    const char* signal;
    double rate;
    int channels;
};

class AgainstLibebur128 : public ::testing::TestWithParam<Case> {};

TEST_P(AgainstLibebur128, IntegratedRangeAndTruePeakAgree) {
    const auto& c = GetParam();
    const Channels ch = std::string(c.signal) == "noise" ? shapedNoise(c.rate, c.channels) : toneBursts(c.rate, c.channels);
    const size_t all = ch[0].size(), start = size_t(kTruePeakSeconds * c.rate);
    const Figures a = ours(ch, c.rate, int64_t(all)), b = reference(ch, c.rate, all, EBUR128_MODE_I | EBUR128_MODE_LRA);
    const double peak = ours(ch, c.rate, int64_t(start)).truePeakDB;
    const double referencePeak = reference(ch, c.rate, start, EBUR128_MODE_TRUE_PEAK).truePeakDB;
    RecordProperty("integrated_diff", std::to_string(a.integrated - b.integrated));
    RecordProperty("lra_diff", std::to_string(a.lra - b.lra));
    RecordProperty("true_peak_diff", std::to_string(peak - referencePeak));
    EXPECT_NEAR(a.integrated, b.integrated, kIntegratedTolerance);
    EXPECT_NEAR(a.lra, b.lra, kRangeTolerance);
    // libebur128 oversamples 2× from 96 kHz on, the meter always 4× with its own short kernels.
    EXPECT_NEAR(peak, referencePeak, kTruePeakTolerance);
}

std::vector<Case> cases() {
    std::vector<Case> v;
    for (const char* signal : {"noise", "bursts"})
        for (double rate : {44100.0, 48000.0, 96000.0})
            for (int channels : {1, 2, 6}) v.push_back({signal, rate, channels});
    return v;
}

INSTANTIATE_TEST_SUITE_P(Signals, AgainstLibebur128, ::testing::ValuesIn(cases()), [](const auto& info) {
    return std::string(info.param.signal) + "_" + std::to_string(int(info.param.rate)) + "Hz_" +
           std::to_string(info.param.channels) + "ch";
});

} // namespace
