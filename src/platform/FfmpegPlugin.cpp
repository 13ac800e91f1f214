// The entry point of libquorvel_ffmpeg.so: the table of the FFmpeg-backed operations it holds.

#include "platform/FfmpegPlugin.h"

#include "export/Passthrough.h"

extern "C" __attribute__((visibility("default"))) const quorvel::detail::FfmpegApi* quorvel_ffmpeg_api() {
    static const quorvel::detail::FfmpegApi api{quorvel::detail::FfmpegApi::kVersion, &quorvel::detail::openWithFfmpeg,
                                                &quorvel::detail::openFfmpegWriter, &quorvel::Exporter::passthrough};
    return &api;
}
