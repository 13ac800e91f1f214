#pragma once
// A hash of a file's decoded audio: the same sound gives the same hash whatever its container, its
// metadata or its lossless encoding (a WAV and the FLAC made from it agree; so do two WAVs whose bext
// differs). It covers the sample rate, the channel count and every decoded 32-bit float sample in frame
// order; a lossy encoding of the sound decodes to other samples and hashes differently.

#include <optional>
#include <string>

namespace quorvel::catalog {

// 32 lower-case hex digits (two independent 64-bit lanes), or nothing when the file cannot be
// opened or a read fails part way.
std::optional<std::string> audioHash(const std::string& path);

} // namespace quorvel::catalog
