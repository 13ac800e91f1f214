#pragma once
// The streaming loudness accumulator: fed a file's decoded blocks in order, it keeps only running
// sums (K-weighted energy per 100 ms segment, peaks, sums for RMS and DC, silence bounds, the
// waveform bucket tables) and derives every figure of LoudnessResult from them at the end.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "analysis/Analysis.h"
#include "analysis/ClipRuns.h"
#include "analysis/LoudnessResult.h"

namespace quorvel {

class StreamAnalyzer {
public:
    // totalFrames is the expected length (at least 1 is used); waveformBuckets must be at least 1.
    StreamAnalyzer(double sampleRate, int channelCount, int64_t totalFrames, int64_t waveformBuckets);

    // One pointer per channel (at least channelCount of them), each to `frames` samples.
    void feed(const float* const* channelData, int64_t frames);

    // Absent when no frame was fed. Reads the state only, so it may be called more than once.
    std::optional<LoudnessResult> finish() const;

    // One envelope per channel: the loudest peak so far at full height, magnified at most maxGain
    // times; buckets not yet completely covered are flat. May be called at any time while feeding.
    std::vector<WaveformChannel> waveform(double maxGain) const;

    int64_t framesFed() const { return framesDone; }
    int64_t expectedFrames() const { return total; }
    int64_t segmentFrames() const { return seg; }

private:
    using Biquads = std::array<double, 10>; // b0, b1, b2, a1, a2 of the shelf, then of the high-pass
    static Biquads kWeightingCoefficients(double sampleRate);

    // Frames [offset, offset + n) of the current block lie in one segment and one bucket.
    void feedRun(const float* const* channelData, int64_t offset, int64_t n);
    void weightRun(const float* const* channelData, int64_t offset, int64_t n, int64_t segment);
    void truePeakRun(int c, const float* samples, int64_t n, float magnitude);

    double fs;
    int channels;
    int64_t total;
    std::vector<double> weights;             // per channel; 0 leaves a channel out (LFE)
    int64_t seg;                             // frames per segment (hop), 100 ms normally
    int64_t nSeg;                            // whole segments in total
    int64_t segReached = 0;                  // segments audio has reached so far (the tables' size)
    std::optional<Biquads> biquad;           // absent when the rate gives no usable filter
    std::vector<std::array<double, 6>> delay; // per channel: x[n-1], x[n-2], y[n-1], y[n-2], z[n-1], z[n-2]
    std::vector<std::vector<double>> segEnergy; // per counted channel and segment reached: sum of squared K-weighted samples
    int64_t framesDone = 0;
    double peak = 0;                         // largest absolute sample
    double sumSquares = 0;                   // unweighted, all channels
    std::vector<double> dcSums;              // per channel: sum of samples
    int64_t clipped = 0;                     // samples with magnitude >= 0.9999
    std::vector<ClipRunList> clipRuns;       // per channel: where the clipped samples lie
    int64_t firstLoud;                       // first frame above silenceThreshold (any channel)
    int64_t lastLoud = -1;                   // last frame above silenceThreshold (any channel)
    static constexpr float silenceThreshold = 0.001f;
    std::array<std::array<float, 12>, 3> kernels; // true-peak interpolators, phases 1/4, 2/4, 3/4
    float kernelBound;                       // largest sum of |tap| over the three kernels
    std::vector<std::array<float, 11>> tails; // per channel: the last 11 samples fed
    double truePeak = 0;                     // largest absolute interpolated value
    int64_t buckets;
    int64_t bucketSize;                      // frames per waveform bucket
    std::vector<std::vector<float>> wfMax;   // per channel and bucket
    std::vector<std::vector<float>> wfMin;
    std::vector<float> ext;                  // scratch: 11 tail samples + one run of a channel
};

} // namespace quorvel
