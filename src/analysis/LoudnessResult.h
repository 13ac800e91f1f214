#pragma once
// Provisional copy of the loudness meter's result record, so that the verdict builds before the meter
// lands; the meter's own header replaces it.

#include <cstdint>
#include <optional>
#include <vector>

namespace quorvel {

struct LoudnessResult {
    std::optional<double> integrated;
    double lra = 0;
    double shortTermMax = 0;
    double momentaryMax = 0;
    double truePeakDB = 0;
    double samplePeakDB = 0;
    double rmsDB = 0;
    double dcOffset = 0;
    int64_t clippedSamples = 0;
    std::vector<float> momentary;
    std::vector<float> shortTerm;
    double loudestTime = 0;
    double silenceHead = 0;
    double silenceTail = 0;
    double duration = 0;
    double hopSeconds = 0.1;
};

} // namespace quorvel
