#pragma once
// The Broadcast Wave `bext` record (EBU Tech 3285 v2 layout), decoded for reading and kept whole
// in `raw` so that writers can change single fields and keep every other byte.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "wavmeta/ByteOrder.h"

namespace quorvel {

struct BextData {
    // Byte offsets of the fields the system uses (little-endian integers).
    static constexpr size_t descriptionOffset = 0, descriptionSize = 256;
    static constexpr size_t originatorOffset = 256, originatorSize = 32;
    static constexpr size_t timeReferenceOffset = 338; // low 32 bits, then high 32 bits at 342
    static constexpr size_t loudnessValueOffset = 412; // signed 16-bit, LUFS × 100
    static constexpr size_t fixedSize = 602;           // up to CodingHistory

    std::string description;
    std::string originator;
    uint64_t timeReference = 0;        // samples since midnight
    std::optional<double> loudnessLUFS;
    Bytes raw;

    BextData() = default;
    explicit BextData(std::span<const uint8_t> raw);

    // hours:minutes:seconds:frames of the time reference; hours are not wrapped.
    std::string timecode(double sampleRate, double fps) const;

    // Chunk data with the Description field set (UTF-8, at most 255 bytes, zero padded).
    static Bytes withDescription(const std::optional<Bytes>& data, const std::string& description);
    // Chunk data with TimeReferenceLow/High set; data shorter than 346 bytes comes back unchanged.
    static Bytes withTimeReference(const Bytes& data, uint64_t samples);
};

} // namespace quorvel
