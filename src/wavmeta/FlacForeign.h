#pragma once
// The chunks of a WAV file kept inside a FLAC file, in the layout the reference `flac` tool writes with
// --keep-foreign-metadata (so that `flac -d --keep-foreign-metadata` gives the WAV back with them):
// APPLICATION metadata blocks of id "riff", one per piece, in file order — the 12-byte RIFF header
// ("RIFF", the WAV's size − 8, "WAVE"), then each chunk before the audio whole (header, data, pad byte),
// `fmt ` among them, then the 8-byte header of the data chunk (its data is the FLAC audio), then each
// chunk after the audio. A FLAC metadata block holds at most 2^24 − 1 bytes, so a chunk larger than
// maxChunkSize cannot be stored this way.
//
// Also the Vorbis comments of a FLAC copy: the fields players show, written into the same block
// write through libFLAC's metadata interface.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "wavmeta/ByteOrder.h"

namespace quorvel::FlacForeign {

// The largest chunk data that fits one block with its application id, chunk header and pad byte.
inline constexpr uint64_t maxChunkSize = (1u << 24) - 1 - 4 - 8 - 1;
// Reading stops past this much chunk data in all, so a file of many large blocks cannot exhaust memory.
inline constexpr uint64_t maxTotalSize = 64ull * 1024 * 1024;

struct Chunk {
    std::string id; // four bytes
    Bytes data;
    bool afterData = false; // stored after the data chunk's header
};

// The WAV a FLAC file stands for: its fmt chunk, the chunks around the audio and the audio's size in
// bytes as a WAV would store it.
struct Riff {
    Bytes fmt;
    std::vector<Chunk> before, after;
    uint64_t dataSize = 0;
};

// A WAVE_FORMAT_PCM fmt chunk for up to two channels of up to 16 bits, else WAVE_FORMAT_EXTENSIBLE
// with the given channel mask (the usual speaker layout of the channel count when 0).
Bytes fmtChunk(int channels, int sampleRate, int bitsPerSample, uint32_t channelMask = 0);

// Whether the WAV that `riff` stands for can be described by RIFF's 32-bit sizes (RF64 layouts are not
// written).
bool fitsRiff(const Riff& riff);

// Adds to the FLAC file at path the riff blocks of `riff` (none when absent) and the Vorbis comments
// (name, value), each replacing the fields of its name. False, with the reason in failure, when the
// layout does not fit RIFF's 32-bit sizes or the file cannot be rewritten.
bool write(const std::string& path, const std::optional<Riff>& riff,
           const std::vector<std::pair<std::string, std::string>>& comments, std::string* failure);

// The chunks kept in the riff blocks of the FLAC file at path, data chunk and RIFF header excepted,
// in file order; an empty list when it has none. Absent, with the reason in problem, when the file
// cannot be read as FLAC or its riff blocks do not form a RIFF/WAVE layout (a block shorter than the
// chunk it states, a missing header, more than maxTotalSize).
std::optional<std::vector<Chunk>> read(const std::string& path, std::string* problem);

} // namespace quorvel::FlacForeign
