#pragma once
// The rating of one file — "good", "needs_polishing" or "unusable" — with the reasons for it, from
// the metadata analysis and, once they exist, the loudness result and the acoustic descriptors.

#include <optional>
#include <string>
#include <vector>

#include "analysis/AcousticFeatures.h"
#include "analysis/Analysis.h"
#include "analysis/LoudnessResult.h"

namespace quorvel {

struct QualityVerdict {
    std::string rating;               // "good", "needs_polishing" or "unusable"
    std::vector<std::string> reasons; // in rule order

    // Pure and synchronous. A missing loudness result or missing features switch their rules off;
    // durations, rates and the clip ratio's frame count come from the analysis, not the loudness.
    static QualityVerdict evaluate(const Analysis& analysis, const std::optional<LoudnessResult>& loudness,
                                   const std::optional<AcousticFeatures>& features);
};

} // namespace quorvel
