#pragma once
// The excerpt the acoustic descriptors are computed on: four seconds of the decoded file centred on
// a chosen time, slid inside the file at either end (the whole file when it is shorter).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

struct Excerpt {
    std::vector<std::vector<float>> channels; // one vector per channel, all the same length
    double sampleRate = 0;
    int64_t startFrame = 0;                   // where the excerpt begins in the file
};

// Absent when the file cannot be opened or read, or has 4096 frames or fewer. A non-finite centre
// counts as the start (NaN, −∞) or the end (+∞) of the file.
std::optional<Excerpt> readExcerpt(const std::string& path, double centerSeconds);

class AudioBuffer;
// The same excerpt read into `into` through `block`, both reused as they are where large enough (the
// arena's way, see AnalysisArena); false where the other form answers absent, `into` then unspecified.
bool readExcerpt(const std::string& path, double centerSeconds, Excerpt& into, AudioBuffer& block);

} // namespace quorvel
