#pragma once
// The loudness pass over one file: decodes it once in large blocks, feeds a StreamAnalyzer, reports
// progress with partial waveforms, and stops at a block boundary when asked to.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/Analysis.h"
#include "analysis/LoudnessResult.h"

namespace quorvel {
struct AnalysisArena;
}

namespace quorvel::StreamAnalysis {

// Another reader of the decoded audio, fed the very blocks the meter gets in the same pass, so that a
// file that needs both is decoded once (the catalog's audio hash). Called on the calling thread; it
// keeps its own state and never looks into the meter's.
class BlockConsumer {
public:
    virtual ~BlockConsumer() = default;
    // Before the first block: the decoding format.
    virtual void begin(double sampleRate, int channels) = 0;
    // Each decoded block in file order: one array of `frames` samples per channel.
    virtual void consume(const float* const* channels, int64_t frames) = 0;
    // After the last block. complete is false when a read error ended the decode early: the blocks
    // then cover only part of the file. Not called for a pass that is cancelled or cannot start.
    virtual void end(bool complete) = 0;
};

// Fraction done (0…1) and the waveforms so far.
using Progress = std::function<void(double fraction, const std::vector<WaveformChannel>& waveforms)>;
// True when the caller wants the pass to stop.
using Cancelled = std::function<bool()>;

inline constexpr int64_t blockFrames = 524'288;
inline constexpr int waveformBuckets = 2000;
inline constexpr double waveformMaxGain = 20;
inline constexpr double progressInterval = 0.12; // s between progress reports, at most one per interval

// Absent when the file cannot be opened or decoded, or when cancelled. Otherwise the figures (absent
// when no frame was decoded) and the final waveforms. A read error ends the pass early; the figures
// then cover what was read. Synchronous; progress and cancelled are called on the calling thread
// (either may be empty).
// With an arena, its block is the decode buffer (see AnalysisArena). With a consumer, it gets every
// block the decoder delivers, including any the decoder delivers past the file's stated length (which
// the meter does not take), so that it sees the whole stream as a plain read to the end would.
std::optional<std::pair<std::optional<LoudnessResult>, std::vector<WaveformChannel>>>
run(const std::string& path, const Progress& progress = {}, const Cancelled& cancelled = {},
    AnalysisArena* arena = nullptr, BlockConsumer* consumer = nullptr);

} // namespace quorvel::StreamAnalysis
