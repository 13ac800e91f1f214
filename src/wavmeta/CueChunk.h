#pragma once
// Cue points of a WAVE file: the `cue ` chunk (a count, then 24-byte points) and the labels that a
// LIST chunk of type "adtl" gives them ("labl" sub-chunks: a cue id, then NUL-terminated text).
// Both are outside input: a count larger than the chunk holds, a sub-chunk size past the end or text
// without its NUL never read beyond the bytes given.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace quorvel::CueChunk {

struct Point {
    uint32_t id = 0;
    uint32_t sampleOffset = 0; // frames into the data chunk
    bool operator==(const Point&) const = default;
};

// More cue points than any session carries; the rest of a larger chunk is not read.
inline constexpr size_t maxPoints = 10000;

// The points of a `cue ` chunk's data, in stored order; only as many as the data holds, whatever
// its count says.
std::vector<Point> parsePoints(std::span<const uint8_t> data);

// The "labl" texts of a LIST chunk's data by cue id; empty unless the list type is "adtl". A later
// label of the same id does not replace the first.
std::map<uint32_t, std::string> parseLabels(std::span<const uint8_t> data);

} // namespace quorvel::CueChunk
