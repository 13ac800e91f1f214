// The lossless MPEG-4 cut runs inside libquorvel_ffmpeg.so (see platform/FfmpegPlugin.h).

#include "export/Passthrough.h"
#include "platform/FfmpegPlugin.h"

namespace quorvel::Exporter {

std::optional<ExportError> passthrough(const std::string& source, const std::string& dest, double start, double end) {
    std::string why;
    const detail::FfmpegApi* api = detail::ffmpegApi(&why);
    if (!api) return ExportError{why};
    return api->passthrough(source, dest, start, end);
}

} // namespace quorvel::Exporter
