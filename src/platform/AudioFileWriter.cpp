#include "platform/AudioFileWriter.h"

#include <algorithm>
#include <cctype>

namespace quorvel {

namespace {

const char* formatName(AudioFormatID id) {
    switch (id) {
    case AudioFormatID::linearPCM: return "Linear PCM";
    case AudioFormatID::uLaw: return "µ-law";
    case AudioFormatID::aLaw: return "A-law";
    case AudioFormatID::flac: return "FLAC";
    case AudioFormatID::appleLossless: return "Apple Lossless";
    case AudioFormatID::mpeg4AAC: return "AAC";
    }
    return "This";
}

// Whether a container can hold the format, and the one it falls back to for unknown extensions.
bool holds(const std::string& container, AudioFormatID id) {
    switch (id) {
    case AudioFormatID::linearPCM:
    case AudioFormatID::uLaw:
    case AudioFormatID::aLaw: return container == "wav" || container == "aiff" || container == "caf" || container == "w64";
    case AudioFormatID::flac: return container == "flac";
    case AudioFormatID::appleLossless: return container == "caf";
    case AudioFormatID::mpeg4AAC: return container == "m4a" || container == "mp4";
    }
    return false;
}

std::string naturalContainer(AudioFormatID id) {
    switch (id) {
    case AudioFormatID::flac: return "flac";
    case AudioFormatID::appleLossless: return "caf";
    case AudioFormatID::mpeg4AAC: return "m4a";
    default: return "wav";
    }
}

} // namespace

std::unique_ptr<AudioFileWriter> AudioFileWriter::open(const std::string& path, const WriterSettings& settings,
                                                       std::string* error, std::optional<int64_t> expectedFrames) {
    auto fail = [&](std::string why) -> std::unique_ptr<AudioFileWriter> {
        if (error) *error = std::move(why);
        return nullptr;
    };
    if (settings.channels < 1 || settings.sampleRate < 1 || settings.sampleRate > 1e7)
        return fail("Unsupported sample rate or channel count");
    std::string container = detail::containerForExtension(path);
    if (container.empty()) container = naturalContainer(settings.formatID);
    if (!holds(container, settings.formatID))
        return fail(std::string(formatName(settings.formatID)) + " audio can't be written into a ." +
                    (container == "aiff" ? "aif" : container) + " file");
    if (settings.formatID == AudioFormatID::mpeg4AAC) return detail::openFfmpegWriter(path, settings, error);
    return detail::openSndfileWriter(path, container, settings, expectedFrames, error);
}

} // namespace quorvel
