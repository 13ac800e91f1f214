#pragma once
// Conversion of stored 24-bit little-endian PCM (the commonest recording format) into non-interleaved
// 32-bit float, as libsndfile's normalised reading gives it: each sample × 2^-23, exactly. On
// processors with SSSE3 (chosen at run time; builds target the x86-64 baseline) four samples are
// converted by one byte shuffle, one integer-to-float conversion and one multiply.

#include <cstdint>

namespace quorvel::PcmDecode {

// frames × channels samples of 3 bytes from src, frame-interleaved, into dst[c][0 ..< frames].
void spread24le(const unsigned char* src, int64_t frames, int channels, float* const* dst);

// True when the shuffling build runs on this processor (and has not been turned off).
bool usesShuffle();
// Tests turn the shuffling build off to compare it with the plain loop.
void allowShuffle(bool allowed);

} // namespace quorvel::PcmDecode
