#pragma once
// The audio file layer: open any supported file, learn its stored format, and decode it to 32-bit
// float, non-interleaved frames at its own sample rate and channel count.
//
// WAV/BWF/W64/AIFF/AIFC/CAF/FLAC/Ogg are read through libsndfile, MPEG audio (MP3, MP2) through
// libmpg123 as libsndfile would read it, but without the decoder's console messages; MPEG-4 (m4a, mp4,
// alac, aac) and anything those refuse are read through FFmpeg. A file no library can decode fails to
// open.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// The format the file stores its audio in (not the decoding format).
struct StoredFormat {
    double sampleRate = 0;
    int channels = 0;
    std::optional<int> pcmBitDepth; // linear PCM and lossless codecs: bits per sample
    bool isFloat = false;           // samples stored as floating point
    bool isBigEndian = false;
    int bitsPerChannel = 0;         // 0 for compressed formats
    std::string codec;              // "pcm", "float", "flac", "alac", "mp3", "vorbis", "opus", "aac", …
};

// How plain linear PCM samples lie in a file's data: interleaved, this many bytes each. Two files
// with the same layout can exchange sample bytes unchanged.
struct PcmLayout {
    int bytesPerSample = 0;
    bool isFloat = false;
    bool isBigEndian = false;
    bool isUnsigned = false; // 8-bit WAV data
    bool operator==(const PcmLayout&) const = default;
};

// Non-interleaved 32-bit float frames: one contiguous array per channel. Samples beyond
// frameLength are unspecified.
class AudioBuffer {
public:
    AudioBuffer(int channels, int64_t capacity);

    int channels() const { return int(pointers_.size()); }
    int64_t capacity() const { return capacity_; }
    int64_t frameLength = 0;

    float* channel(int c) { return pointers_[size_t(c)]; }
    const float* channel(int c) const { return pointers_[size_t(c)]; }
    // One pointer per channel, as the analysis loops take them.
    const std::vector<float*>& channelPointers() { return pointers_; }

    // Makes the buffer hold `channels` channels of at least `capacity` frames, keeping its memory
    // where it is large enough: a buffer reused from file to file allocates only when a file needs
    // more channels or frames than any before it. frameLength becomes 0.
    void reshape(int channels, int64_t capacity);

    // Room for the decoders' conversion of stored bytes, kept with the buffer for the same reason.
    std::vector<unsigned char> readScratch;

private:
    int64_t capacity_;
    // Left uninitialised: a buffer is always filled by a read before it is looked at, and zeroing
    // megabytes for every file shows up when thousands of short files are analysed.
    std::vector<std::unique_ptr<float[]>> data_;
    std::vector<float*> pointers_;
};

class AudioFileReader {
public:
    virtual ~AudioFileReader() = default;

    // Opens path for reading; nullptr when no library can decode it. error, when given, receives why.
    static std::unique_ptr<AudioFileReader> open(const std::string& path, std::string* error = nullptr);

    const StoredFormat& fileFormat() const { return format_; }
    // Decoding format: 32-bit float, non-interleaved, same rate and channel count as stored.
    double sampleRate() const { return format_.sampleRate; }
    int channelCount() const { return format_.channels; }
    // Exact length in frames, as the decoder delivers them (encoder delay and padding removed).
    int64_t length() const { return length_; }

    // True when the file's own header promises more audio than the file holds: a WAV or AIFF whose
    // data chunk runs past the end of the file, a FLAC whose stated sample count cannot be reached, an
    // MP3 whose Xing/Info frame count cannot be reached. length() is then at most what the header
    // promises; a full read may deliver fewer frames.
    bool endsEarly() const { return endsEarly_; }

    int64_t framePosition() const { return position_; }
    // Sets the read position (clamped to 0…length); false when the file cannot seek there.
    virtual bool setFramePosition(int64_t frame) = 0;

    // Reads up to min(frames, buffer.capacity()) frames at the read position into buffer and
    // advances the position; buffer.frameLength becomes the count (0 at the end). False on a read
    // error (error receives the message). The buffer must have the file's channel count.
    virtual bool read(AudioBuffer& buffer, int64_t frames, std::string* error = nullptr) = 0;

    // The stored sample layout when the data is plain interleaved linear PCM; absent otherwise.
    virtual std::optional<PcmLayout> pcmLayout() const { return std::nullopt; }
    // Reads up to `frames` frames of stored sample bytes at the read position into `bytes` (room for
    // frames × channels × bytesPerSample) and advances the position; the count read, -1 on an error
    // or when the file has no pcmLayout().
    virtual int64_t readRaw(uint8_t* bytes, int64_t frames, std::string* error = nullptr) {
        (void)bytes, (void)frames;
        if (error) *error = "no raw sample access";
        return -1;
    }

protected:
    StoredFormat format_;
    int64_t length_ = 0;
    int64_t position_ = 0;
    bool endsEarly_ = false;
};

namespace detail {
std::unique_ptr<AudioFileReader> openWithSndfile(const std::string& path, std::string* error);
std::unique_ptr<AudioFileReader> openWithFfmpeg(const std::string& path, std::string* error);
// MPEG audio (Layer I–III) through libmpg123; nullptr when the file does not start like MPEG audio.
std::unique_ptr<AudioFileReader> openWithMpg123(const std::string& path, std::string* error);
} // namespace detail

} // namespace quorvel
