#pragma once
// The FFmpeg parts of the engine (the MPEG-4 reader and writer, and the lossless MPEG-4 cut) live in a
// small shared library of their own, libquorvel_ffmpeg.so (the sources in src/ffmpeg/), opened on first
// use: FFmpeg brings well over a hundred libraries with it, and most runs (a WAV analysed, `--version`)
// never need one of them.
//
// The library exports one C function per layer that calls into it, each returning a table of that
// layer's operations: quorvel_ffmpeg_api (reading and writing, below) and quorvel_ffmpeg_passthrough
// (the exporter's cut, export/Passthrough.h). It is built from the same sources as the program, so the
// tables' C++ types match; their versions guard against a stale copy.

#include <memory>
#include <string>

#include "platform/AudioFile.h"
#include "platform/AudioFileWriter.h"

namespace quorvel::detail {

struct FfmpegApi {
    static constexpr int kVersion = 2;
    int version = kVersion;
    std::unique_ptr<AudioFileReader> (*openReader)(const std::string& path, std::string* error) = nullptr;
    std::unique_ptr<AudioFileWriter> (*openWriter)(const std::string& path, const WriterSettings& settings,
                                                   std::string* error) = nullptr;
};

inline constexpr const char* kFfmpegLibrary = "libquorvel_ffmpeg.so";
inline constexpr const char* kFfmpegEntry = "quorvel_ffmpeg_api";

// The library's C function called name, loading the library on the first call (thread-safe); null
// when the library cannot be loaded or lacks the function, with the reason in error when given.
void* ffmpegEntry(const char* name, std::string* error = nullptr);

// The reading and writing table; null when it cannot be had, with the reason in error when given.
const FfmpegApi* ffmpegApi(std::string* error = nullptr);

// The message when the library is there but a table is not the one this program was built with.
std::string ffmpegMismatch();

} // namespace quorvel::detail
