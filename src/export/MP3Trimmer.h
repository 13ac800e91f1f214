#pragma once
// Cuts an MPEG audio Layer III file on frame boundaries without decoding: the leading ID3v2 tag is
// kept, then the whole frames that cover the requested range; a Xing/Info frame and an ID3v1 tag are
// dropped.

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "export/ExportTypes.h"

namespace quorvel::MP3Trimmer {

struct Frame {
    int64_t offset; // byte position of the frame header in the file
    int64_t length; // bytes of the whole frame, header included
};

struct Result {
    double actualStart;   // seconds: start of the first kept frame
    double actualEnd;     // seconds: end of the last kept frame
    double frameDuration; // seconds per frame
};

// What one pass over the file's bytes finds.
struct FrameScan {
    size_t tagLength = 0;       // leading ID3v2 tag bytes to keep (0 without one)
    std::vector<Frame> frames;  // audio frames in file order (no Xing/Info frame)
    int sampleRate = 0;         // of the last valid header; 0 when none was found
    int samplesPerFrame = 0;    // 1152 for MPEG-1, 576 for MPEG-2 and 2.5
};

// Pure scan over a whole file's bytes.
FrameScan scanFrames(std::span<const uint8_t> file);

// Kept frames [first, end) of n frames for a range in seconds: rounds outward, at least one frame.
std::pair<int64_t, int64_t> frameRange(int64_t n, double frameDuration, double start, double end);

// Writes the cut of source to dest, which must not exist. start and end are seconds, already clamped
// to the file and at least 0.01 s apart.
ExportResult<Result> trim(const std::string& source, const std::string& dest, double start, double end);

} // namespace quorvel::MP3Trimmer
