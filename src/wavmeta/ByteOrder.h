#pragma once
// Explicit byte-order readers and writers over byte spans; callers check bounds first.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quorvel {

using Bytes = std::vector<uint8_t>;

inline uint16_t readU16le(std::span<const uint8_t> b, size_t off) {
    return uint16_t(b[off] | (b[off + 1] << 8));
}
inline int16_t readI16le(std::span<const uint8_t> b, size_t off) { return int16_t(readU16le(b, off)); }
inline uint32_t readU32le(std::span<const uint8_t> b, size_t off) {
    return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 | uint32_t(b[off + 3]) << 24;
}
inline uint64_t readU64le(std::span<const uint8_t> b, size_t off) {
    return uint64_t(readU32le(b, off)) | uint64_t(readU32le(b, off + 4)) << 32;
}
inline uint32_t readU32be(std::span<const uint8_t> b, size_t off) {
    return uint32_t(b[off]) << 24 | uint32_t(b[off + 1]) << 16 | uint32_t(b[off + 2]) << 8 | uint32_t(b[off + 3]);
}
inline void writeU32le(std::span<uint8_t> b, size_t off, uint32_t v) {
    b[off] = uint8_t(v);
    b[off + 1] = uint8_t(v >> 8);
    b[off + 2] = uint8_t(v >> 16);
    b[off + 3] = uint8_t(v >> 24);
}
inline void writeU64le(std::span<uint8_t> b, size_t off, uint64_t v) {
    writeU32le(b, off, uint32_t(v));
    writeU32le(b, off + 4, uint32_t(v >> 32));
}
inline void appendU32le(Bytes& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 24));
}

} // namespace quorvel
