#include "analysis/AcousticFeatures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "analysis/RealFFT.h"

namespace quorvel {

namespace {

constexpr int kSpectrumLog2 = 11;             // 2048-point frames
constexpr size_t kSpectrumSize = size_t(1) << kSpectrumLog2;
constexpr size_t kHop = kSpectrumSize / 2;    // 50 % overlap
constexpr size_t kBins = kSpectrumSize / 2;
constexpr int kHumLog2 = 16;                  // 65,536 points: ≈0.73 Hz bins at 48 kHz
constexpr size_t kHumSize = size_t(1) << kHumLog2;

// Bins [lo, hi) of the mean spectrum, each bound capped at kBins; empty when hi <= lo.
double bandPower(const std::vector<double>& a, double lo, double hi) {
    const size_t l = size_t(std::clamp(lo, 0.0, double(kBins)));
    const size_t h = size_t(std::clamp(hi, 0.0, double(kBins)));
    double sum = 0;
    for (size_t b = l; b < h; ++b) sum += a[b] * a[b];
    return sum;
}

// The three dot products L·R, L·L and R·R in one pass, each accumulated in 64-bit over eight
// interleaved partial sums (independent chains the compiler can vectorise) and delivered as 32-bit.
struct Dots {
    float lr, ll, rr;
};
Dots dots(const float* l, const float* r, size_t n) {
    constexpr size_t k = 8;
    double lr[k] = {}, ll[k] = {}, rr[k] = {};
    size_t i = 0;
    for (; i + k <= n; i += k)
        for (size_t j = 0; j < k; ++j) {
            const double a = l[i + j], b = r[i + j];
            lr[j] += a * b;
            ll[j] += a * a;
            rr[j] += b * b;
        }
    for (size_t j = 0; i < n; ++i, ++j) {
        const double a = l[i], b = r[i];
        lr[j] += a * b;
        ll[j] += a * a;
        rr[j] += b * b;
    }
    double slr = 0, sll = 0, srr = 0;
    for (size_t j = 0; j < k; ++j) {
        slr += lr[j];
        sll += ll[j];
        srr += rr[j];
    }
    return {float(slr), float(sll), float(srr)};
}

} // namespace

std::optional<AcousticFeatures> AcousticFeatures::compute(const std::vector<std::vector<float>>& excerpt,
                                                          double sampleRate) {
    Scratch scratch;
    return compute(excerpt, sampleRate, scratch);
}

std::optional<AcousticFeatures> AcousticFeatures::compute(const std::vector<std::vector<float>>& excerpt,
                                                          double sampleRate, Scratch& scratch) {
    if (excerpt.empty()) return std::nullopt;
    const size_t n = excerpt[0].size();
    if (n <= 2 * kSpectrumSize || !(sampleRate > 0)) return std::nullopt;
    for (const auto& ch : excerpt)
        if (ch.size() < n) return std::nullopt; // unequal channels would read past the end
    const double fs = sampleRate;

    // Mono mix: channel sum scaled by 1 / channel count, in 32-bit as the samples are.
    std::vector<float>& mono = scratch.mono;
    mono.assign(excerpt[0].begin(), excerpt[0].begin() + long(n));
    for (size_t c = 1; c < excerpt.size(); ++c) {
        const float* x = excerpt[c].data();
        for (size_t i = 0; i < n; ++i) mono[i] += x[i];
    }
    const float scale = float(1.0 / double(excerpt.size()));
    for (auto& x : mono) x *= scale;

    // Mean magnitude spectrum over Hann-windowed 2048-sample frames, hop 1024.
    auto& fft = scratch.frameFft;
    if (!fft) fft = RealFFT::make(kSpectrumLog2);
    if (!fft) return std::nullopt;
    static const std::vector<float> window = RealFFT::hannWindow(kSpectrumSize);
    std::vector<float>& mags = scratch.magnitudes;
    mags.resize(kBins);
    std::vector<double>& a = scratch.meanSpectrum;
    a.assign(kBins, 0.0);
    size_t frames = 0;
    for (size_t off = 0; off + kSpectrumSize <= n; off += kHop, ++frames) {
        fft->magnitudes(std::span(mono).subspan(off, kSpectrumSize), mags, window);
        for (size_t b = 0; b < kBins; ++b) a[b] += mags[b];
    }
    for (auto& v : a) v /= double(frames);

    double total = 0;
    for (double v : a) total += v;
    if (!(total > 1e-9)) return std::nullopt; // silent excerpt

    AcousticFeatures f;
    const double w = fs / double(kSpectrumSize);

    double weighted = 0;
    for (size_t b = 0; b < kBins; ++b) weighted += double(b) * w * a[b];
    f.centroidHz = weighted / total;

    f.rolloffHz = fs / 2;
    double cumulative = 0;
    for (size_t b = 0; b < kBins; ++b) {
        cumulative += a[b];
        if (cumulative >= 0.85 * total) {
            f.rolloffHz = double(b) * w;
            break;
        }
    }

    // Flatness above 50 Hz, where rumble and DC would dominate the geometric mean.
    const size_t f50 = std::max<size_t>(size_t(std::floor(50.0 / w)), 1);
    if (f50 < kBins) {
        double logSum = 0, sum = 0;
        for (size_t b = f50; b < kBins; ++b) {
            const double v = std::max(a[b], 1e-12);
            logSum += std::log(v);
            sum += v;
        }
        const double count = double(kBins - f50);
        const double mean = sum / count;
        f.flatness = mean > 0 ? std::exp(logSum / count) / mean : 0;
    }

    const double lowEnd = std::floor(250.0 / w), midEnd = std::floor(4000.0 / w), highEnd = std::floor((fs / 2) / w);
    const double low = bandPower(a, 0, lowEnd);
    const double mid = bandPower(a, lowEnd, midEnd);
    const double high = bandPower(a, midEnd, highEnd);
    const double d = std::max(low + mid + high, 1e-12);
    f.lowPct = 100 * low / d;
    f.midPct = 100 * mid / d;
    f.highPct = 100 * high / d;

    size_t crossings = 0;
    for (size_t i = 0; i + 1 < n; ++i) crossings += (mono[i] < 0) != (mono[i + 1] < 0);
    f.zeroCrossingRate = double(crossings) / double(n);

    if (excerpt.size() >= 2) {
        const Dots d = dots(excerpt[0].data(), excerpt[1].data(), n);
        const double lr = d.lr, ll = d.ll, rr = d.rr;
        if (ll * rr > 0) f.stereoCorrelation = std::clamp(lr / std::sqrt(ll * rr), -1.0, 1.0);
    }

    f.humDetected = detectHum(mono, fs, scratch);
    return f;
}

bool AcousticFeatures::detectHum(std::span<const float> mono, double fs, Scratch& scratch) {
    if (mono.size() < kHumSize || !(fs > 0)) return false;
    auto& fft = scratch.humFft;
    if (!fft) fft = RealFFT::make(kHumLog2);
    if (!fft) return false;
    static const std::vector<float> window = RealFFT::hannWindow(kHumSize);
    std::vector<float>& m = scratch.humMagnitudes;
    m.resize(kHumSize / 2);
    fft->magnitudes(mono.first(kHumSize), m, window);
    const double w = fs / double(kHumSize);
    const long last = long(m.size()) - 1;
    auto ln = [&](long j) { return std::log(double(m[size_t(j)]) + 1e-12); };

    for (double f : {50.0, 60.0}) {
        const long h = std::lround(f / w);
        // Strongest bin within two bins of the nominal line (lowest index on a tie). The peak needs a
        // neighbour on each side, so bins at the ends of the spectrum cannot qualify.
        long p = -1;
        for (long j = std::max(h - 2, 0L); j <= std::min(h + 2, last); ++j)
            if (p < 0 || m[size_t(j)] > m[size_t(p)]) p = j;
        if (p < 1 || p >= last) continue;

        // Parabolic interpolation on log magnitudes: a true local maximum whose vertex lies within
        // 0.4 Hz of the mains frequency.
        const double l = ln(p - 1), c = ln(p), r = ln(p + 1);
        const double curvature = l - 2 * c + r;
        if (!(c >= l && c >= r && curvature < 0)) continue;
        const double vertexHz = (double(p) + 0.5 * (l - r) / curvature) * w;
        if (!(std::fabs(vertexHz - f) < 0.4)) continue;

        // Neighbourhood floor over ±15 Hz, leaving out the line's own ±3 bins.
        const long from = std::max(long(std::floor((f - 15) / w)), 0L);
        const long to = std::min(long(std::floor((f + 15) / w)), last);
        double sum = 0;
        long count = 0;
        for (long j = from; j <= to; ++j) {
            if (std::labs(j - p) <= 3) continue;
            sum += m[size_t(j)];
            ++count;
        }
        if (count == 0) continue;
        const double floor = sum / double(count);
        if (double(m[size_t(p)]) > 8 * (floor + 1e-9)) return true;
    }
    return false;
}

std::string AcousticFeatures::summary() const {
    const char* character = flatness > 0.35   ? "noise-like/broadband"
                            : flatness < 0.08 ? "strongly tonal/pitched"
                                              : "mixed tonal + noisy";
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "spectral centroid %.0f Hz, 85%% rolloff %.0f Hz, flatness %.2f (%s), zero-crossing %.3f, "
                  "energy low/mid/high %.0f/%.0f/%.0f%%",
                  centroidHz, rolloffHz, flatness, character, zeroCrossingRate, lowPct, midPct, highPct);
    std::string text = buf;
    if (stereoCorrelation) {
        std::snprintf(buf, sizeof buf, ", stereo correlation %.2f", *stereoCorrelation);
        text += buf;
    }
    if (humDetected) text += ", mains hum present";
    return text;
}

} // namespace quorvel
