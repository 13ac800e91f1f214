#pragma once
// The write side of the audio file layer: create a file from a settings record and append 32-bit
// float, non-interleaved buffers to it. The file is complete only when close() has succeeded.
//
// The container follows the path's extension: wav/bwf/bwav → WAV (RF64 past 4 GB), aif/aiff/aifc →
// AIFF, caf → CAF, w64 → Wave64, flac → FLAC, m4a/mp4/m4b/aac → MPEG-4 audio. An extension the layer
// does not know takes the natural container of the settings' format: WAV for linear PCM, FLAC for
// FLAC, M4A for AAC. WAV, AIFF, CAF, W64 and FLAC are written through libsndfile, AAC through FFmpeg's
// encoder and MP4 muxer.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/AudioFile.h"

namespace quorvel {

enum class AudioFormatID { linearPCM, uLaw, aLaw, flac, appleLossless, mpeg4AAC };

// What the file stores; the input is always 32-bit float, non-interleaved.
struct WriterSettings {
    AudioFormatID formatID = AudioFormatID::linearPCM;
    double sampleRate = 0;
    int channels = 0;
    std::optional<int> bitDepth; // linear PCM, FLAC, Apple Lossless: bits per sample
    bool isFloat = false;        // linear PCM only
    bool isBigEndian = false;    // linear PCM in AIFF and CAF; WAV and W64 are little-endian by definition
    std::optional<int> bitRate;  // AAC: bits per second

    bool operator==(const WriterSettings&) const = default;
};

class AudioFileWriter {
public:
    // Creates path (which must not exist yet) for writing; nullptr when the settings cannot be
    // written into that container, or the file cannot be created (error receives why).
    // expectedFrames, when known, lets a WAV that fits in 4 GB be written as plain RIFF/WAVE from the
    // start; larger or unknown lengths are written as RF64, downgraded at close when small enough.
    static std::unique_ptr<AudioFileWriter> open(const std::string& path, const WriterSettings& settings,
                                                 std::string* error = nullptr,
                                                 std::optional<int64_t> expectedFrames = std::nullopt);

    // A writer dropped without close() stops where it is; the file is then incomplete.
    virtual ~AudioFileWriter() = default;

    // Appends buffer.frameLength frames; the buffer must have the settings' channel count.
    virtual bool write(const AudioBuffer& buffer, std::string* error = nullptr) = 0;

    // The stored sample layout when the file takes plain interleaved linear PCM; absent otherwise.
    virtual std::optional<PcmLayout> pcmLayout() const { return std::nullopt; }
    // Appends `frames` frames of sample bytes in pcmLayout() unchanged.
    virtual bool writeRaw(const uint8_t* bytes, int64_t frames, std::string* error = nullptr) {
        (void)bytes, (void)frames;
        if (error) *error = "no raw sample access";
        return false;
    }

    // Finishes the file (encoder flush, headers, trailer) and closes it. False when any write since
    // open failed or the final writes fail — a disk that fills up at the end is an error here.
    virtual bool close(std::string* error = nullptr) = 0;

    const WriterSettings& settings() const { return settings_; }

protected:
    WriterSettings settings_;
};

namespace detail {
// The container a path's extension selects, lower-cased; empty when the extension is unknown.
// Inline: libquorvel_ffmpeg.so uses it too, and it links nothing of the program.
inline std::string containerForExtension(const std::string& path) {
    std::string ext;
    if (auto dot = path.find_last_of("./"); dot != std::string::npos && path[dot] == '.') ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (ext == "wav" || ext == "bwf" || ext == "bwav") return "wav";
    if (ext == "aif" || ext == "aiff" || ext == "aifc") return "aiff";
    if (ext == "caf" || ext == "w64" || ext == "flac") return ext;
    if (ext == "m4a" || ext == "m4b") return "m4a";
    if (ext == "mp4") return "mp4";
    return {};
}
std::unique_ptr<AudioFileWriter> openSndfileWriter(const std::string& path, const std::string& container,
                                                   const WriterSettings& settings, std::optional<int64_t> expectedFrames,
                                                   std::string* error);
std::unique_ptr<AudioFileWriter> openFfmpegWriter(const std::string& path, const WriterSettings& settings,
                                                  std::string* error);
} // namespace detail

} // namespace quorvel
