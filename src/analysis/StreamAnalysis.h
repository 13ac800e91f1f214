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
// With an arena, its block is the decode buffer (see AnalysisArena).
std::optional<std::pair<std::optional<LoudnessResult>, std::vector<WaveformChannel>>>
run(const std::string& path, const Progress& progress = {}, const Cancelled& cancelled = {},
    AnalysisArena* arena = nullptr);

} // namespace quorvel::StreamAnalysis
