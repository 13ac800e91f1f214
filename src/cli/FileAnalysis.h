#pragma once
// Everything the command line learns about one file, in the app's order: metadata, the loudness
// pass, the descriptors of the 4 s excerpt centred on the loudest moment, and the verdict.

#include <optional>
#include <string>
#include <variant>

#include "analysis/AcousticFeatures.h"
#include "analysis/AnalysisArena.h"
#include "analysis/Analysis.h"
#include "analysis/LoudnessResult.h"
#include "analysis/QualityVerdict.h"
#include "analysis/StreamAnalysis.h"
#include "wavmeta/FileTags.h"

namespace quorvel::cli {

struct FileAnalysis {
    Analysis analysis;
    FileTags tags;
    bool decoded = false;                    // the loudness pass read the audio
    std::optional<LoudnessResult> loudness;  // absent when no frame was decoded
    std::optional<AcousticFeatures> features;
    QualityVerdict verdict;
};

// Keeps the descriptors' transform plans in the user's cache ($XDG_CACHE_HOME or ~/.cache, then
// quorvel/fftw-wisdom), so that a process analysing a few short files does not spend most of its time
// planning them. For verbs that analyse audio; call once before the first file.
void rememberTransformPlans();

// The analysis, or the message saying why the file cannot be read. With metadataOnly the loudness
// pass and the descriptors are skipped (the verdict then rests on the metadata alone).
// With an arena, the large buffers come from it (one arena per thread that analyses many files).
// With a consumer, the loudness pass hands it every block it decodes (nothing with metadataOnly).
std::variant<FileAnalysis, std::string> analyzeFile(const std::string& path, bool metadataOnly = false,
                                                    AnalysisArena* arena = nullptr,
                                                    StreamAnalysis::BlockConsumer* consumer = nullptr);

} // namespace quorvel::cli
