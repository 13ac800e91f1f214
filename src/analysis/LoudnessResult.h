#pragma once
// The figures of one loudness pass over a file: ITU-R BS.1770-4 integrated loudness, EBU Tech 3342
// loudness range, the momentary and short-term series, peaks, RMS, DC, clipping and silence.

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace quorvel {

// A run of consecutive clipped samples (magnitude >= 0.9999) of one channel, in seconds: from the
// first clipped sample to the end of the last. Runs closer together than the meter's merge gap may
// be joined (see ClipRunList).
struct ClipRun {
    double start = 0, end = 0;
    bool operator==(const ClipRun&) const = default;
};

struct LoudnessResult {
    static constexpr double minusInfinity = -std::numeric_limits<double>::infinity();

    std::optional<double> integrated;   // LUFS; absent when no window passes the gates
    double lra = 0;                     // LU; 0 when fewer than two short-term windows qualify
    double shortTermMax = minusInfinity; // LUFS
    double momentaryMax = minusInfinity; // LUFS
    double truePeakDB = minusInfinity;  // dBTP: the larger of sample peak and interpolated peak
    double samplePeakDB = minusInfinity; // dBFS
    double rmsDB = minusInfinity;       // dBFS, unweighted, all samples of all channels
    double dcOffset = 0;                // largest per-channel mean, absolute linear value
    int64_t clippedSamples = 0;         // samples (all channels) with magnitude >= 0.9999
    int64_t clipRunCount = 0;           // runs of consecutive clipped samples, all channels, none merged
    std::vector<std::vector<ClipRun>> clipRuns; // per channel, in time order; bounded, see ClipRunList
    std::vector<float> momentary;       // LUFS per hop, 400 ms windows; -90 for silence
    std::vector<float> shortTerm;       // LUFS per hop, 3 s windows; -90 for silence
    double loudestTime = 0;             // s: start of the loudest momentary window
    double shortTermMaxTime = 0;        // s: start of the (first) loudest short-term window
    double silenceHead = 0;             // s before the first sample above 0.001 (any channel)
    double silenceTail = 0;             // s after the last sample above 0.001 (any channel)
    double duration = 0;                // s: frames fed / sample rate
    double hopSeconds = 0.1;            // s between successive series entries

    // Entry i of momentary and shortTerm describes the window that starts at i × hopSeconds.
};

} // namespace quorvel
