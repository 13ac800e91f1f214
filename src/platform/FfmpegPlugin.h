#pragma once
// The FFmpeg parts of the engine (the MPEG-4 reader and writer, and the lossless MPEG-4 cut) live in a
// small shared library of their own, libquorvel_ffmpeg.so, opened on first use: FFmpeg brings well over
// a hundred libraries with it, and most runs (a WAV analysed, `--version`) never need one of them.
//
// The library exports one C function, quorvel_ffmpeg_api, returning this table. It is built from the
// same sources as the program, so the table's C++ types match; the version guards against a stale copy.

#include <memory>
#include <optional>
#include <string>

#include "export/ExportTypes.h"
#include "platform/AudioFile.h"
#include "platform/AudioFileWriter.h"

namespace quorvel::detail {

struct FfmpegApi {
    static constexpr int kVersion = 1;
    int version = kVersion;
    std::unique_ptr<AudioFileReader> (*openReader)(const std::string& path, std::string* error) = nullptr;
    std::unique_ptr<AudioFileWriter> (*openWriter)(const std::string& path, const WriterSettings& settings,
                                                   std::string* error) = nullptr;
    std::optional<ExportError> (*passthrough)(const std::string& source, const std::string& dest, double start,
                                              double end) = nullptr;
};

inline constexpr const char* kFfmpegLibrary = "libquorvel_ffmpeg.so";
inline constexpr const char* kFfmpegEntry = "quorvel_ffmpeg_api";

// The table, loading the library on the first call (thread-safe); null when it cannot be loaded, with
// the reason in error when given.
const FfmpegApi* ffmpegApi(std::string* error = nullptr);

} // namespace quorvel::detail
