#include "analysis/StreamAnalyzer.h"

#include "analysis/LoudnessKernels.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace quorvel {

namespace {

// Longest run fed to the inner loops at once: small enough that a run of every channel stays in the
// first-level caches between the passes over it.
constexpr int64_t maxRun = 4096;

// Clipping is judged in 32-bit, so that a stored sample of 0.9999 counts.
constexpr float clipThreshold = 0.9999f;

// Denormal results (an IIR state decaying in digital silence) are flushed to zero while feeding:
// they carry no measurable energy and cost a hundred times a normal operation.
class FlushDenormals {
public:
#if defined(__x86_64__) || defined(__i386__)
    FlushDenormals() : saved(_mm_getcsr()) { _mm_setcsr(saved | 0x8040); } // FTZ | DAZ
    ~FlushDenormals() { _mm_setcsr(saved); }

private:
    unsigned saved;
#endif
};

double loudnessOf(double meanSquare) {
    return meanSquare > 0 ? 10.0 * std::log10(meanSquare) - 0.691 : LoudnessResult::minusInfinity;
}

double decibels(double linear) {
    return linear > 0 ? 20.0 * std::log10(linear) : LoudnessResult::minusInfinity;
}

// Linear interpolation between closest ranks of an ascending list.
double percentile(const std::vector<double>& sorted, double p) {
    const double x = double(sorted.size() - 1) * p;
    const auto lo = size_t(std::floor(x)), hi = size_t(std::ceil(x));
    return sorted[lo] + (x - double(lo)) * (sorted[hi] - sorted[lo]);
}

} // namespace

StreamAnalyzer::Biquads StreamAnalyzer::kWeightingCoefficients(double sampleRate) {
    // Bilinear designs that reproduce the BS.1770-4 table at 48 kHz, for any rate.
    Biquads c{};
    {
        // Stage 1, high shelf (head effects): f0 1681.974450955533 Hz, π·f0 kept as a constant.
        const double Q = 0.7071752369554196, Vh = 1.5848647011308556, Vb = 1.2587209302325617;
        const double K = std::tan(5284.078578647628 / sampleRate);
        const double a0 = 1.0 + K / Q + K * K;
        c[0] = (Vh + Vb * K / Q + K * K) / a0;
        c[1] = 2.0 * (K * K - Vh) / a0;
        c[2] = (Vh - Vb * K / Q + K * K) / a0;
        c[3] = 2.0 * (K * K - 1.0) / a0;
        c[4] = (1.0 - K / Q + K * K) / a0;
    }
    {
        // Stage 2, RLB high-pass: f0 38.13547087602444 Hz; numerator 1, −2, 1 (not normalised).
        const double Q = 0.5003270373238773;
        const double K = std::tan(119.8061151453059 / sampleRate);
        const double a0 = 1.0 + K / Q + K * K;
        c[5] = 1.0;
        c[6] = -2.0;
        c[7] = 1.0;
        c[8] = 2.0 * (K * K - 1.0) / a0;
        c[9] = (1.0 - K / Q + K * K) / a0;
    }
    return c;
}

StreamAnalyzer::StreamAnalyzer(double sampleRate, int channelCount, int64_t totalFrames, int64_t waveformBuckets)
    : fs(sampleRate), channels(std::max(channelCount, 0)), total(std::max<int64_t>(totalFrames, 1)),
      firstLoud(std::numeric_limits<int64_t>::max()) {
    // BS.1770-4 channel weights: L, R, C, LFE (left out), Ls, Rs (+1.5 dB) for six channels only.
    weights.assign(size_t(channels), 1.0);
    if (channels == 6) weights = {1.0, 1.0, 1.0, 0.0, 1.41, 1.41};

    // 100 ms segments, the hop of both windows; short files get four shorter segments instead.
    const bool usableRate = std::isfinite(fs) && fs > 0;
    const int64_t b = usableRate ? int64_t(std::clamp(std::round(0.1 * fs), 1.0, 1e15)) : 1;
    if (total >= 4 * b) seg = b;
    else if (total < 4) seg = 1;
    else seg = total / 4;
    nSeg = total / seg;

    delay.assign(size_t(channels), {});
    // The segment tables grow as audio arrives: a header may promise far more frames than the file
    // holds, and memory must follow what is decoded.
    segEnergy.assign(size_t(channels), {});
    dcSums.assign(size_t(channels), 0.0);
    tails.assign(size_t(channels), {});
    clipRuns.assign(size_t(channels), ClipRunList());

    const int64_t wanted = std::max<int64_t>(waveformBuckets, 1);
    bucketSize = std::max<int64_t>(total / wanted, 1);
    buckets = std::max<int64_t>(total / bucketSize, 1);
    wfMax.assign(size_t(channels), std::vector<float>(size_t(buckets), -FLT_MAX));
    wfMin.assign(size_t(channels), std::vector<float>(size_t(buckets), FLT_MAX));

    if (usableRate) {
        const Biquads c = kWeightingCoefficients(fs);
        if (std::all_of(c.begin(), c.end(), [](double v) { return std::isfinite(v); })) biquad = c;
    }

    // True-peak interpolators for 4× oversampling: a sinc under a raised-cosine window of half-width
    // 6.5 samples, 12 taps at t = −5 … 6 for each phase, normalised to unit gain at 0 Hz.
    kernelBound = 0;
    for (size_t j = 0; j < 3; ++j) {
        const double phase = 0.25 * double(j + 1);
        float sum = 0;
        for (size_t p = 0; p < 12; ++p) {
            const double x = double(int(p) - 5) - phase;
            const double px = M_PI * x;
            kernels[j][p] = float(std::sin(px) / px * 0.5 * (1.0 + std::cos(px / 6.5)));
            sum += kernels[j][p];
        }
        float absSum = 0;
        for (float& tap : kernels[j]) {
            tap /= sum;
            absSum += std::fabs(tap);
        }
        kernelBound = std::max(kernelBound, absSum);
    }
    ext.assign(size_t(maxRun + 11), 0.0f);
}

void StreamAnalyzer::feed(const float* const* channelData, int64_t frames) {
    if (frames < 1 || !biquad) return;
    FlushDenormals flush;
    // Cut the block into runs that each lie within one segment and one waveform bucket.
    for (int64_t g = 0; g < frames;) {
        const int64_t p = framesDone + g;
        int64_t n = std::min(frames - g, maxRun);
        if (p / seg < nSeg) n = std::min(n, seg * (p / seg + 1) - p);
        if (p / bucketSize < buckets) n = std::min(n, bucketSize * (p / bucketSize + 1) - p);
        feedRun(channelData, g, n);
        g += n;
    }
    framesDone += frames;
}

void StreamAnalyzer::feedRun(const float* const* channelData, int64_t offset, int64_t n) {
    const int64_t p = framesDone + offset;
    const int64_t segment = p / seg < nSeg ? p / seg : -1;
    if (segment >= segReached) {
        segReached = segment + 1;
        for (int c = 0; c < channels; ++c)
            if (weights[size_t(c)] > 0) segEnergy[size_t(c)].resize(size_t(segReached), 0.0);
    }
    weightRun(channelData, offset, n, segment);

    const int64_t bucket = p / bucketSize < buckets ? p / bucketSize : -1;
    for (int c = 0; c < channels; ++c) {
        const float* x = channelData[c] + offset;
        const auto st = LoudnessKernels::runStats(x, n);
        const float mag = std::max(st.max, -st.min);
        peak = std::max(peak, double(mag));
        sumSquares += st.sumSquares;
        dcSums[size_t(c)] += st.sum;

        if (mag >= clipThreshold) {
            clipped += LoudnessKernels::countAtLeast(x, n, clipThreshold);
            for (int64_t i = 0; i < n;) {
                if (!(std::fabs(x[i]) >= clipThreshold)) {
                    ++i;
                    continue;
                }
                int64_t j = i + 1;
                while (j < n && std::fabs(x[j]) >= clipThreshold) ++j;
                clipRuns[size_t(c)].add(p + i, p + j);
                i = j;
            }
        }

        if (mag > silenceThreshold) {
            if (p < firstLoud) {
                int64_t i = 0;
                while (!(std::fabs(x[i]) > silenceThreshold)) ++i;
                firstLoud = std::min(firstLoud, p + i);
            }
            if (p + n - 1 > lastLoud) {
                int64_t i = n - 1;
                while (!(std::fabs(x[i]) > silenceThreshold)) --i;
                lastLoud = std::max(lastLoud, p + i);
            }
        }

        truePeakRun(c, x, n, mag);

        if (bucket >= 0) {
            float& hi = wfMax[size_t(c)][size_t(bucket)];
            float& lo = wfMin[size_t(c)][size_t(bucket)];
            hi = std::max(hi, st.max);
            lo = std::min(lo, st.min);
        }
    }
}

void StreamAnalyzer::weightRun(const float* const* channelData, int64_t offset, int64_t n, int64_t segment) {
    // Channels are filtered in pairs, an odd one alone; channels left out of the sum (weight 0) are
    // not filtered at all.
    auto run = [&](int first, int second) {
        double e0 = 0, e1 = 0;
        if (second >= 0)
            LoudnessKernels::kWeightPair(*biquad, delay[size_t(first)], delay[size_t(second)],
                                         channelData[first] + offset, channelData[second] + offset, n, e0, e1);
        else
            LoudnessKernels::kWeightOne(*biquad, delay[size_t(first)], channelData[first] + offset, n, e0);
        if (segment < 0) return;
        segEnergy[size_t(first)][size_t(segment)] += e0;
        if (second >= 0) segEnergy[size_t(second)][size_t(segment)] += e1;
    };
    int pending = -1;
    for (int c = 0; c < channels; ++c) {
        if (weights[size_t(c)] <= 0) continue;
        if (pending < 0) {
            pending = c;
        } else {
            run(pending, c);
            pending = -1;
        }
    }
    if (pending >= 0) run(pending, -1);
}

void StreamAnalyzer::truePeakRun(int c, const float* samples, int64_t n, float magnitude) {
    auto& tail = tails[size_t(c)];
    float tailMagnitude = 0;
    for (float v : tail) tailMagnitude = std::max(tailMagnitude, std::fabs(v));
    // No interpolated value can exceed the largest input magnitude times the kernel's absolute sum;
    // when that bound cannot raise the peak the run is skipped (with room for rounding).
    const float largest = std::max(magnitude, tailMagnitude);
    if (!(double(largest * kernelBound * 1.0001f) <= truePeak)) {
        std::copy(tail.begin(), tail.end(), ext.begin());
        std::copy(samples, samples + n, ext.begin() + 11);
        // truePeak is always a largest float, so it is exact as a float floor.
        const float raised = LoudnessKernels::interpolatedPeak(ext.data(), n, kernels, float(truePeak), largest);
        truePeak = std::max(truePeak, double(raised));
    }
    if (n >= 11) {
        std::copy(samples + n - 11, samples + n, tail.begin());
    } else {
        std::copy(tail.begin() + n, tail.end(), tail.begin());
        std::copy(samples, samples + n, tail.end() - n);
    }
}

std::optional<LoudnessResult> StreamAnalyzer::finish() const {
    if (framesDone <= 0) return std::nullopt;
    LoudnessResult r;

    // Mean square per segment, weighted over the channels that count, kept as prefix sums so that
    // every window's mean square is one difference. Only segments that audio reached count: a file
    // that ends before its header says ends its series there.
    const int64_t segments = segReached;
    std::vector<double> P(size_t(segments) + 1, 0.0);
    for (int64_t m = 0; m < segments; ++m) {
        double z = 0;
        for (int c = 0; c < channels; ++c)
            if (weights[size_t(c)] > 0) z += weights[size_t(c)] * segEnergy[size_t(c)][size_t(m)] / double(seg);
        P[size_t(m) + 1] = P[size_t(m)] + z;
    }
    // 400 ms momentary and 3 s short-term windows in whole segments (one window for short files).
    const int64_t W = segments > 3 ? 4 : segments;
    const int64_t S = segments > 3 ? std::min<int64_t>(segments, 30) : segments;
    const int64_t momentaryCount = segments - W + 1, shortTermCount = segments - S + 1;
    auto M = [&](int64_t k) { return (P[size_t(k + W)] - P[size_t(k)]) / double(W); };
    auto T = [&](int64_t j) { return (P[size_t(j + S)] - P[size_t(j)]) / double(S); };

    // BS.1770-4 gating over the momentary windows: absolute −70 LUFS, then relative −10 LU, both strict.
    {
        double sum = 0;
        int64_t count = 0;
        for (int64_t k = 0; k < momentaryCount; ++k)
            if (const double q = M(k); loudnessOf(q) > -70.0) sum += q, ++count;
        if (count > 0) {
            const double gate = loudnessOf(sum / double(count)) - 10.0;
            double gated = 0;
            int64_t n = 0;
            for (int64_t k = 0; k < momentaryCount; ++k)
                if (const double q = M(k), l = loudnessOf(q); l > -70.0 && l > gate) gated += q, ++n;
            if (n > 0) r.integrated = loudnessOf(gated / double(n));
        }
    }

    // EBU Tech 3342 loudness range over the short-term windows: absolute −70 LUFS, relative −20 LU,
    // then the 10th to the 95th percentile.
    {
        double sum = 0;
        int64_t count = 0;
        for (int64_t j = 0; j < shortTermCount; ++j)
            if (const double q = T(j); loudnessOf(q) > -70.0) sum += q, ++count;
        if (count >= 2) {
            const double gate = loudnessOf(sum / double(count)) - 20.0;
            std::vector<double> v;
            for (int64_t j = 0; j < shortTermCount; ++j)
                if (const double l = loudnessOf(T(j)); l > -70.0 && l > gate) v.push_back(l);
            std::sort(v.begin(), v.end());
            if (v.size() >= 2) r.lra = percentile(v, 0.95) - percentile(v, 0.10);
        }
    }

    // The series (silence as -90), their maxima, and the first loudest momentary window.
    r.momentary.reserve(size_t(momentaryCount));
    int64_t loudest = 0;
    for (int64_t k = 0; k < momentaryCount; ++k) {
        const double l = loudnessOf(M(k));
        if (l > r.momentaryMax) r.momentaryMax = l, loudest = k;
        r.momentary.push_back(std::isfinite(l) ? float(l) : -90.0f);
    }
    r.shortTerm.reserve(size_t(shortTermCount));
    int64_t loudestShortTerm = 0;
    for (int64_t j = 0; j < shortTermCount; ++j) {
        const double l = loudnessOf(T(j));
        if (l > r.shortTermMax) r.shortTermMax = l, loudestShortTerm = j;
        r.shortTerm.push_back(std::isfinite(l) ? float(l) : -90.0f);
    }
    r.loudestTime = double(loudest * seg) / fs;
    r.shortTermMaxTime = double(loudestShortTerm * seg) / fs;

    r.truePeakDB = decibels(std::max(peak, truePeak));
    r.samplePeakDB = decibels(peak);
    const double meanSquare = sumSquares / (double(channels) * double(framesDone));
    r.rmsDB = meanSquare > 0 ? decibels(std::sqrt(meanSquare)) : LoudnessResult::minusInfinity;
    for (int c = 0; c < channels; ++c)
        r.dcOffset = std::max(r.dcOffset, std::fabs(dcSums[size_t(c)] / double(framesDone)));
    r.clippedSamples = clipped;
    r.clipRuns.resize(clipRuns.size());
    for (size_t c = 0; c < clipRuns.size(); ++c) {
        r.clipRunCount += clipRuns[c].count();
        for (const ClipRunList::Run& run : clipRuns[c].runs())
            r.clipRuns[c].push_back({double(run.start) / fs, double(run.end) / fs});
    }

    r.silenceHead = firstLoud != std::numeric_limits<int64_t>::max() ? double(firstLoud) / fs : 0.0;
    r.silenceTail = lastLoud >= 0 ? double(framesDone - lastLoud - 1) / fs : 0.0;
    r.duration = double(framesDone) / fs;
    r.hopSeconds = double(seg) / fs;
    return r;
}

std::vector<WaveformChannel> StreamAnalyzer::waveform(double maxGain) const {
    std::vector<WaveformChannel> out;
    if (channels == 0) return out;
    const int64_t filled = std::min(framesDone / bucketSize, buckets);
    double h = 0;
    for (int c = 0; c < channels; ++c)
        for (int64_t k = 0; k < filled; ++k)
            h = std::max({h, std::fabs(double(wfMax[size_t(c)][size_t(k)])), std::fabs(double(wfMin[size_t(c)][size_t(k)]))});
    const double gain = h > 0.000001 ? std::min(maxGain, 1.0 / h) : 1.0;
    out.reserve(size_t(channels));
    for (int c = 0; c < channels; ++c) {
        std::vector<double> hi(size_t(buckets), 0.0), lo(size_t(buckets), 0.0);
        for (int64_t k = 0; k < filled; ++k) {
            hi[size_t(k)] = std::clamp(double(wfMax[size_t(c)][size_t(k)]) * gain, -1.0, 1.0);
            lo[size_t(k)] = std::clamp(double(wfMin[size_t(c)][size_t(k)]) * gain, -1.0, 1.0);
        }
        out.push_back({std::move(hi), std::move(lo)});
    }
    return out;
}

} // namespace quorvel
