#pragma once
// A hash of a file's decoded audio: the same sound gives the same hash whatever its container, its
// metadata or its lossless encoding (a WAV and the FLAC made from it agree; so do two WAVs whose bext
// differs). It covers the sample rate, the channel count and every decoded 32-bit float sample in frame
// order; a lossy encoding of the sound decodes to other samples and hashes differently.
//
// Stored catalogs keep these values: the same audio must hash to the same text in every version.

#include <cstdint>
#include <optional>
#include <string>

#include "analysis/StreamAnalysis.h"

namespace quorvel::catalog {

// 32 lower-case hex digits (two independent 64-bit lanes), or nothing when the file cannot be
// opened or a read fails part way.
std::optional<std::string> audioHash(const std::string& path);

// The same hash, taken from the blocks another pass decodes: index hands it to the loudness pass so
// that a file is decoded once for both. The result equals audioHash(path) for the file the pass read.
class AudioHasher final : public StreamAnalysis::BlockConsumer {
public:
    void begin(double sampleRate, int channels) override;
    void consume(const float* const* channels, int64_t frames) override;
    void end(bool complete) override;

    // The hash once the pass ended with every frame read; nothing before, after a read error, or for
    // a file without channels.
    const std::optional<std::string>& result() const { return hash; }

private:
    void add(uint64_t v);

    // Two lanes with different multipliers and rotations; each is a multiply–rotate mix per 32-bit
    // word, with a final avalanche, so that a 128-bit value is cheap to compute in a decode loop.
    uint64_t laneA = 0x9E3779B97F4A7C15ull, laneB = 0xC2B2AE3D27D4EB4Full;
    int channelCount = 0;
    uint64_t frames = 0;
    std::optional<std::string> hash;
};

} // namespace quorvel::catalog
