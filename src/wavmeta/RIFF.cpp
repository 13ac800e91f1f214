#include "wavmeta/RIFF.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "wavmeta/FileHandle.h"
#include "wavmeta/Text.h"

namespace quorvel::RIFF {

namespace {

std::string chunkId(const uint8_t* b) {
    for (int i = 0; i < 4; ++i)
        if (b[i] > 0x7F) return "????";
    return std::string(reinterpret_cast<const char*>(b), 4);
}

} // namespace

std::optional<std::vector<ChunkInfo>> scan(const std::string& path) {
    FileHandle f = FileHandle::openRead(path);
    if (!f.valid()) return std::nullopt;
    uint8_t head[12];
    if (f.preadFully(head, 12, 0) != 12) return std::nullopt;
    if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) return std::nullopt;

    struct stat st {};
    if (::fstat(f.fd(), &st) != 0 || st.st_size < 20) return std::vector<ChunkInfo>{};
    const uint64_t fileSize = uint64_t(st.st_size);

    std::vector<ChunkInfo> chunks;
    uint64_t offset = 12;
    while (offset + 8 <= fileSize && chunks.size() < maxChunks) {
        uint8_t h[8];
        if (f.preadFully(h, 8, offset) != 8) break;
        const uint64_t size = readU32le(h, 4);
        chunks.push_back({chunkId(h), offset + 8, size});
        offset += 8 + size + (size & 1);
    }
    return chunks;
}

std::optional<Bytes> read(const std::string& path, const std::string& chunk, uint64_t maxBytes) {
    auto chunks = scan(path);
    if (!chunks) return std::nullopt;
    const std::string wanted = text::asciiLower(chunk);
    for (const auto& c : *chunks) {
        if (text::asciiLower(c.id) != wanted) continue;
        if (c.size > maxBytes) return std::nullopt;
        FileHandle f = FileHandle::openRead(path);
        if (!f.valid()) return std::nullopt;
        Bytes data(c.size);
        long long n = f.preadFully(data.data(), data.size(), c.dataOffset);
        if (n < 0) return std::nullopt;
        data.resize(size_t(n));
        return data;
    }
    return std::nullopt;
}

} // namespace quorvel::RIFF
