// The entry points of libquorvel_ffmpeg.so: the tables of the FFmpeg-backed operations it holds, one
// for the audio file layer and one for the exporter.

#include "export/Passthrough.h"
#include "platform/FfmpegPlugin.h"

#define QUORVEL_FFMPEG_ENTRY extern "C" __attribute__((visibility("default")))

QUORVEL_FFMPEG_ENTRY const quorvel::detail::FfmpegApi* quorvel_ffmpeg_api() {
    static const quorvel::detail::FfmpegApi api{quorvel::detail::FfmpegApi::kVersion, &quorvel::detail::openWithFfmpeg,
                                                &quorvel::detail::openFfmpegWriter};
    return &api;
}

QUORVEL_FFMPEG_ENTRY const quorvel::detail::PassthroughApi* quorvel_ffmpeg_passthrough() {
    static const quorvel::detail::PassthroughApi api{quorvel::detail::PassthroughApi::kVersion,
                                                     &quorvel::Exporter::passthrough};
    return &api;
}
