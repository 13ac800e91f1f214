// Acoustic descriptors and the FFT beneath them: scaling against a direct DFT, the descriptors of
// tones and noise, stereo correlation, mains hum and the summary text.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "analysis/AcousticFeatures.h"
#include "analysis/RealFFT.h"
#include "support/Fixtures.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

constexpr double kFs = 48000;

// |2·X[k]| of the plain DFT for k < n/2, the convention the descriptors' absolute limits rely on.
std::vector<double> directMagnitudes(const std::vector<double>& x) {
    const size_t n = x.size();
    std::vector<double> m(n / 2);
    for (size_t k = 0; k < n / 2; ++k) {
        std::complex<double> s = 0;
        for (size_t i = 0; i < n; ++i) s += x[i] * std::polar(1.0, -2 * M_PI * double(k * i % n) / double(n));
        m[k] = 2 * std::abs(s);
    }
    return m;
}

std::vector<float> mix(std::vector<float> a, const std::vector<float>& b) {
    for (size_t i = 0; i < a.size(); ++i) a[i] += b[i];
    return a;
}

} // namespace

TEST(RealFFT, MagnitudesAreTwiceTheDftWithDcAloneInBinZero) {
    // DC, a bin-centred tone, an off-bin tone, and a Nyquist component that must not reach bin 0.
    const size_t n = 256;
    std::vector<float> x(n);
    std::vector<double> xd(n);
    for (size_t i = 0; i < n; ++i) {
        xd[i] = 0.25 + 0.5 * std::cos(2 * M_PI * 8 * double(i) / n) + 0.3 * std::sin(2 * M_PI * 20.4 * double(i) / n) +
                0.7 * (i % 2 ? -1 : 1);
        x[i] = float(xd[i]);
    }
    auto fft = RealFFT::make(8);
    ASSERT_TRUE(fft);
    const auto got = fft->magnitudes(x);
    const auto want = directMagnitudes(xd);
    ASSERT_EQ(got.size(), n / 2);
    for (size_t k = 0; k < n / 2; ++k) EXPECT_NEAR(got[k], want[k], 1e-3 * n) << "bin " << k;
}

TEST(RealFFT, HannWindowIsTheNormalisedPeriodicForm) {
    const auto w = RealFFT::hannWindow(8);
    ASSERT_EQ(w.size(), 8u);
    EXPECT_FLOAT_EQ(w[0], 0.0f);
    EXPECT_FLOAT_EQ(w[2], 0.8165f);     // 1 − cos(π/2)
    EXPECT_FLOAT_EQ(w[4], 2 * 0.8165f); // periodic: the peak is at n/2, not n−1
    EXPECT_FLOAT_EQ(w[7], w[1]);
    // Exactly the formula at every sample, whichever way the window is built.
    for (size_t n : {1, 2, 3, 4, 6, 12, 16, 2048, 4096, 65536}) {
        const auto built = RealFFT::hannWindow(n);
        ASSERT_EQ(built.size(), n);
        for (size_t i = 0; i < n; ++i)
            ASSERT_EQ(built[i], float(0.8165 * (1.0 - std::cos(2.0 * M_PI * double(i) / double(n))))) << n << " " << i;
    }
    EXPECT_FALSE(RealFFT::make(0));
    std::vector<float> tooShort(100), out(64);
    EXPECT_FALSE(RealFFT::make(7)->magnitudes(tooShort, out));
}

TEST(AcousticFeatures, NeedsMoreThan4096SamplesAPositiveRateAndSound) {
    const auto noise = whiteNoise(0.5, 4097);
    EXPECT_FALSE(AcousticFeatures::compute({std::vector<float>(noise.begin(), noise.end() - 1)}, kFs));
    EXPECT_TRUE(AcousticFeatures::compute({noise}, kFs));
    EXPECT_FALSE(AcousticFeatures::compute({}, kFs));
    EXPECT_FALSE(AcousticFeatures::compute({noise}, 0));
    EXPECT_FALSE(AcousticFeatures::compute({noise}, -48000));
    EXPECT_FALSE(AcousticFeatures::compute({std::vector<float>(48000, 0.0f)}, kFs));
    EXPECT_FALSE(AcousticFeatures::compute({noise, std::vector<float>(100)}, kFs)) << "short second channel";
}

TEST(AcousticFeatures, MatchesADirectComputationOverThreeFrames) {
    // 4097 samples: frames at 0, 1024 and 2048 only. Recompute every descriptor from a direct DFT.
    const auto x = mix(whiteNoise(0.2, 4097, 7), sine(3000, 0.3, kFs, 4097));
    std::vector<double> mean(1024, 0.0);
    for (size_t off : {0u, 1024u, 2048u}) {
        std::vector<double> frame(2048);
        for (size_t i = 0; i < 2048; ++i)
            frame[i] = double(x[off + i]) * double(float(0.8165 * (1 - std::cos(2 * M_PI * double(i) / 2048))));
        const auto m = directMagnitudes(frame);
        for (size_t b = 0; b < 1024; ++b) mean[b] += m[b] / 3;
    }
    double total = 0, weighted = 0, low = 0, mid = 0, high = 0;
    const double w = kFs / 2048;
    for (size_t b = 0; b < 1024; ++b) {
        total += mean[b];
        weighted += double(b) * w * mean[b];
        const double p = mean[b] * mean[b];
        (b < 10 ? low : b < 170 ? mid : high) += p; // ⌊250/w⌋ = 10, ⌊4000/w⌋ = 170
    }
    double cumulative = 0, rolloff = 0;
    for (size_t b = 0; b < 1024; ++b)
        if ((cumulative += mean[b]) >= 0.85 * total) {
            rolloff = double(b) * w;
            break;
        }
    double logSum = 0, sum = 0;
    for (size_t b = 2; b < 1024; ++b) { // ⌊50/w⌋ = 2
        logSum += std::log(mean[b]);
        sum += mean[b];
    }

    const auto f = AcousticFeatures::compute({x}, kFs);
    ASSERT_TRUE(f);
    EXPECT_NEAR(f->centroidHz, weighted / total, 1e-3 * weighted / total);
    EXPECT_NEAR(f->rolloffHz, rolloff, w + 1e-9);
    EXPECT_NEAR(f->flatness, std::exp(logSum / 1022) / (sum / 1022), 1e-4);
    EXPECT_NEAR(f->lowPct, 100 * low / (low + mid + high), 1e-3);
    EXPECT_NEAR(f->midPct, 100 * mid / (low + mid + high), 1e-3);
    EXPECT_NEAR(f->highPct, 100 * high / (low + mid + high), 1e-3);
}

TEST(AcousticFeatures, ToneAndNoiseDescriptors) {
    const auto tone = AcousticFeatures::compute({sine(1000, 0.5, kFs, 4 * 48000)}, kFs);
    ASSERT_TRUE(tone);
    EXPECT_NEAR(tone->centroidHz, 1000, 5);
    EXPECT_NEAR(tone->rolloffHz, 1000, 30);
    EXPECT_LT(tone->flatness, 0.08);
    EXPECT_NEAR(tone->midPct, 100, 0.1);
    EXPECT_NEAR(tone->lowPct + tone->midPct + tone->highPct, 100, 1e-9);
    EXPECT_NEAR(tone->zeroCrossingRate, 2000.0 / 48000, 0.001);
    EXPECT_FALSE(tone->stereoCorrelation);
    EXPECT_FALSE(tone->humDetected);
    EXPECT_NE(tone->summary().find("(strongly tonal/pitched)"), std::string::npos) << tone->summary();
    EXPECT_EQ(tone->summary().find("stereo correlation"), std::string::npos);

    const auto noise = AcousticFeatures::compute({whiteNoise(0.5, 4 * 48000)}, kFs);
    ASSERT_TRUE(noise);
    EXPECT_GT(noise->flatness, 0.35);
    EXPECT_NEAR(noise->highPct, 100.0 * (24000 - 4000) / 24000, 2); // flat power: shares follow bandwidth
    EXPECT_NEAR(noise->centroidHz, 12000, 300);
    EXPECT_NE(noise->summary().find("(noise-like/broadband)"), std::string::npos);
}

TEST(AcousticFeatures, StereoCorrelation) {
    const auto l = whiteNoise(0.5, 8192, 3);
    std::vector<float> neg(l.size()), quiet(l.size(), 0.0f);
    for (size_t i = 0; i < l.size(); ++i) neg[i] = -l[i];

    EXPECT_NEAR(*AcousticFeatures::compute({l, l}, kFs)->stereoCorrelation, 1.0, 1e-6);
    // A channel and its negation: −1, seen with a third channel, since the pair alone mixes to silence.
    EXPECT_NEAR(*AcousticFeatures::compute({l, neg, l}, kFs)->stereoCorrelation, -1.0, 1e-6);
    EXPECT_FALSE(AcousticFeatures::compute({l, neg}, kFs));
    EXPECT_NEAR(*AcousticFeatures::compute({l, whiteNoise(0.5, 8192, 4)}, kFs)->stereoCorrelation, 0.0, 0.05);
    EXPECT_FALSE(AcousticFeatures::compute({l, quiet}, kFs)->stereoCorrelation);
    // A third channel takes part in the mono mix but not in the correlation.
    const auto three = AcousticFeatures::compute({l, l, neg}, kFs);
    ASSERT_TRUE(three);
    EXPECT_NEAR(*three->stereoCorrelation, 1.0, 1e-6);
    EXPECT_NE(three->summary().find(", stereo correlation 1.00"), std::string::npos) << three->summary();
}

TEST(AcousticFeatures, MainsHum) {
    struct Case {
        const char* name;
        double toneHz;
        double fs;
        int64_t samples;
        bool hum;
    };
    const Case cases[] = {
        {"50 Hz at 48 kHz", 50, 48000, 4 * 48000, true},
        {"60 Hz at 48 kHz", 60, 48000, 4 * 48000, true},
        {"50 Hz at 44.1 kHz", 50, 44100, 4 * 44100, true},
        {"55 Hz between the lines", 55, 48000, 4 * 48000, false},
        {"no tone", 0, 48000, 4 * 48000, false},
        {"65,535 samples are too few", 50, 48000, 65535, false},
        {"65,536 samples are enough", 50, 48000, 65536, true},
    };
    for (const auto& c : cases) {
        // Broadband noise with a line 40 dB below it in level: invisible to the ear, plain in 0.7 Hz bins.
        auto x = whiteNoise(0.3, c.samples, 11);
        if (c.toneHz > 0) x = mix(x, sine(c.toneHz, 0.02, c.fs, c.samples));
        const auto f = AcousticFeatures::compute({x}, c.fs);
        ASSERT_TRUE(f) << c.name;
        EXPECT_EQ(f->humDetected, c.hum) << c.name;
        EXPECT_EQ(f->summary().ends_with(", mains hum present"), c.hum) << c.name;
    }
    // A pure 55 Hz tone without noise has a strong, clean line — still not mains.
    EXPECT_FALSE(AcousticFeatures::compute({sine(55, 0.5, 48000, 4 * 48000)}, 48000)->humDetected);
}

TEST(AcousticFeatures, ExtremeSampleRatesStayInsideTheSpectrum) {
    // 50 and 60 Hz lie at or beyond Nyquist at 100 Hz, and in bin 0 at 10 MHz.
    const auto x = whiteNoise(0.5, 70000);
    for (double fs : {100.0, 101.0, 10e6, 1.0})
        EXPECT_FALSE(AcousticFeatures::compute({x}, fs)->humDetected) << fs;
}

TEST(AcousticFeatures, SummaryText) {
    AcousticFeatures f;
    f.centroidHz = 1234.4;
    f.rolloffHz = 3456.7;
    f.flatness = 0.123;
    f.zeroCrossingRate = 0.0456;
    f.lowPct = 12.3;
    f.midPct = 45.6;
    f.highPct = 42.1;
    f.stereoCorrelation = 0.87;
    f.humDetected = true;
    EXPECT_EQ(f.summary(), "spectral centroid 1234 Hz, 85% rolloff 3457 Hz, flatness 0.12 (mixed tonal + noisy), "
                           "zero-crossing 0.046, energy low/mid/high 12/46/42%, stereo correlation 0.87, mains hum present");
    f.stereoCorrelation.reset();
    f.humDetected = false;
    // Class boundaries: 0.35 and 0.08 themselves are "mixed".
    for (auto [flatness, cls] : {std::pair{0.35, "mixed tonal + noisy"}, {0.3501, "noise-like/broadband"},
                                 {0.08, "mixed tonal + noisy"}, {0.0799, "strongly tonal/pitched"}}) {
        f.flatness = flatness;
        EXPECT_NE(f.summary().find(std::string("(") + cls + ")"), std::string::npos) << flatness;
        EXPECT_TRUE(f.summary().ends_with("12/46/42%")) << f.summary();
    }
}
