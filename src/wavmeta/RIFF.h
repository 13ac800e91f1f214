#pragma once
// RIFF/WAVE chunk access: list the chunks of a file by walking their headers, read one chunk.
// Nothing is cached; every call opens, walks and closes the file.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wavmeta/ByteOrder.h"

namespace quorvel::RIFF {

struct ChunkInfo {
    std::string id;       // four ASCII id bytes, "????" when they are not ASCII
    uint64_t dataOffset;  // first data byte (header offset + 8)
    uint64_t size;        // declared size, without the pad byte
};

// More chunks than any real WAV carries: a walk stops listing here, so that a hostile file of
// millions of empty chunks cannot exhaust memory or time.
inline constexpr size_t maxChunks = 100000;

// The chunks of a RIFF/WAVE file in file order; absent when the file is not a readable RIFF/WAVE
// file, empty when its size cannot be learned or is below 20 bytes.
std::optional<std::vector<ChunkInfo>> scan(const std::string& path);

// The data of the first chunk whose id equals `chunk` ignoring case; absent when the file is not
// RIFF/WAVE, no chunk matches, the declared size exceeds maxBytes, or reading fails.
std::optional<Bytes> read(const std::string& path, const std::string& chunk, uint64_t maxBytes);

} // namespace quorvel::RIFF
