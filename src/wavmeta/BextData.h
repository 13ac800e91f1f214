#pragma once
// The Broadcast Wave `bext` record (EBU Tech 3285 v2 layout), decoded for reading and kept whole
// in `raw` so that writers can change single fields and keep every other byte.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "wavmeta/ByteOrder.h"

namespace quorvel {

struct BextData {
    // Byte offsets of the fields the system uses (little-endian integers).
    static constexpr size_t descriptionOffset = 0, descriptionSize = 256;
    static constexpr size_t originatorOffset = 256, originatorSize = 32;
    static constexpr size_t timeReferenceOffset = 338; // low 32 bits, then high 32 bits at 342
    static constexpr size_t versionOffset = 346;       // unsigned 16-bit
    static constexpr size_t loudnessValueOffset = 412; // signed 16-bit, LUFS × 100
    static constexpr size_t loudnessFieldsEnd = 422;   // the five loudness fields of version 2 end here
    static constexpr size_t fixedSize = 602;           // up to CodingHistory
    // What a version 2 record stores in a loudness field that holds no value.
    static constexpr int16_t loudnessUnset = 0x7FFF;

    // The five loudness fields of a version 2 record (offsets 412 to 420), each a signed 16-bit
    // number in hundredths: LUFS, LU, dBTP, LUFS, LUFS.
    struct Loudness {
        int16_t value = loudnessUnset;        // integrated loudness
        int16_t range = loudnessUnset;        // loudness range
        int16_t maxTruePeak = loudnessUnset;  // highest true peak
        int16_t maxMomentary = loudnessUnset; // highest momentary loudness
        int16_t maxShortTerm = loudnessUnset; // highest short-term loudness
        bool operator==(const Loudness&) const = default;
    };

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

    // The Version field; 0 when the record is too short to hold it.
    static uint16_t version(std::span<const uint8_t> data);
    // The five loudness fields as stored; absent when the record is shorter than version 2's fields.
    static std::optional<Loudness> loudness(std::span<const uint8_t> data);
    // True for a record of version 2 or later of which at least one loudness field holds a value:
    // figures that describe the audio, and so must be measured again when the audio changes.
    static bool carriesLoudness(std::span<const uint8_t> data);
    // Chunk data (a new record when absent) with the five loudness fields set and the version raised
    // to 2 when it was lower; data shorter than 602 bytes is first extended with zero bytes.
    static Bytes withLoudness(const std::optional<Bytes>& data, const Loudness& values);

    // The CodingHistory text: the bytes after the fixed fields up to the first zero byte.
    static std::string codingHistory(std::span<const uint8_t> data);
    // Chunk data with `line` (which ends in CR LF) appended to the CodingHistory. What the history
    // holds stays as it is; the zero bytes that padded it are dropped, and a last line without its
    // line end gets CR LF first, so the new line stands on its own.
    static Bytes withCodingHistoryLine(const Bytes& data, std::string_view line);
    // One CodingHistory line in the form of EBU R 98, ended by CR LF:
    // "A=PCM,F=48000,W=24,M=stereo,T=<software>; <note>". `algorithm` is "PCM" for linear PCM;
    // W= is left out without a word length. R 98 names modes for one and two channels only (mono,
    // stereo); for more, M= is left out and the text says how many channels the file has. Commas,
    // which separate the line's fields, never reach the text: they become semicolons.
    static std::string codingHistoryLine(std::string_view algorithm, int64_t sampleRate, std::optional<int> wordLength,
                                         int channels, std::string_view software, std::string_view note);
};

} // namespace quorvel
