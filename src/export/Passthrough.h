#pragma once
// Lossless cut of MPEG-4 audio: the audio stream's packets are copied, not re-encoded, into a new
// M4A file. Two packets before the start are kept as decoder pre-roll for lossy codecs (the MDCT
// overlap needs one; some decoders want a second), and the file's edit list hides them, so the copy
// decodes to the source's own samples from the first one asked for.

#include <optional>
#include <string>

#include "export/ExportTypes.h"

namespace quorvel::Exporter {

// Copies the range [start, end] seconds of source's audio into dest (which must not exist).
// Errors: "This file can't be exported without re-encoding" when the stream can't be copied into
// M4A, "Export failed" when the copy ends unsuccessfully without a system error of its own.
std::optional<ExportError> passthrough(const std::string& source, const std::string& dest, double start, double end);

} // namespace quorvel::Exporter

namespace quorvel::detail {

// The cut's table in libquorvel_ffmpeg.so (see platform/FfmpegPlugin.h), returned by its C function
// kPassthroughEntry.
struct PassthroughApi {
    static constexpr int kVersion = 1;
    int version = kVersion;
    std::optional<ExportError> (*passthrough)(const std::string& source, const std::string& dest, double start,
                                              double end) = nullptr;
};

inline constexpr const char* kPassthroughEntry = "quorvel_ffmpeg_passthrough";

} // namespace quorvel::detail
