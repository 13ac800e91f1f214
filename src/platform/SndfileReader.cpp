// libsndfile side of the audio file layer.

#include <sndfile.h>

#include <algorithm>
#include <memory>

#include "platform/AudioFile.h"

namespace quorvel::detail {

namespace {

void describe(int format, StoredFormat& f) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: f.pcmBitDepth = 8; f.codec = "pcm"; break;
    case SF_FORMAT_PCM_16: f.pcmBitDepth = 16; f.codec = "pcm"; break;
    case SF_FORMAT_PCM_24: f.pcmBitDepth = 24; f.codec = "pcm"; break;
    case SF_FORMAT_PCM_32: f.pcmBitDepth = 32; f.codec = "pcm"; break;
    case SF_FORMAT_FLOAT: f.pcmBitDepth = 32; f.isFloat = true; f.codec = "float"; break;
    case SF_FORMAT_DOUBLE: f.pcmBitDepth = 64; f.isFloat = true; f.codec = "float"; break;
    case SF_FORMAT_ALAC_16: f.pcmBitDepth = 16; f.codec = "alac"; break;
    case SF_FORMAT_ALAC_20: f.pcmBitDepth = 20; f.codec = "alac"; break;
    case SF_FORMAT_ALAC_24: f.pcmBitDepth = 24; f.codec = "alac"; break;
    case SF_FORMAT_ALAC_32: f.pcmBitDepth = 32; f.codec = "alac"; break;
    case SF_FORMAT_ULAW: f.bitsPerChannel = 8; f.codec = "ulaw"; break;
    case SF_FORMAT_ALAW: f.bitsPerChannel = 8; f.codec = "alaw"; break;
    case SF_FORMAT_VORBIS: f.codec = "vorbis"; break;
    case SF_FORMAT_OPUS: f.codec = "opus"; break;
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III: f.codec = "mp3"; break;
    default: f.codec = "other"; break;
    }
    if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC) f.codec = "flac";
    if (f.pcmBitDepth) f.bitsPerChannel = *f.pcmBitDepth;
    const int endian = format & SF_FORMAT_ENDMASK;
    const int major = format & SF_FORMAT_TYPEMASK;
    f.isBigEndian = endian == SF_ENDIAN_BIG ||
                    (endian == SF_ENDIAN_FILE && (major == SF_FORMAT_AIFF || major == SF_FORMAT_AU));
}

struct SndfileCloser {
    void operator()(SNDFILE* f) const { sf_close(f); }
};

class SndfileReader final : public AudioFileReader {
public:
    SndfileReader(SNDFILE* file, const SF_INFO& info) : file_(file) {
        format_.sampleRate = info.samplerate;
        format_.channels = info.channels;
        describe(info.format, format_);
        length_ = std::max<sf_count_t>(info.frames, 0);
        seekable_ = info.seekable != 0;
    }

    bool setFramePosition(int64_t frame) override {
        frame = std::clamp<int64_t>(frame, 0, length_);
        if (frame == position_) return true;
        if (!seekable_ || sf_seek(file_.get(), frame, SEEK_SET) < 0) return false;
        position_ = frame;
        return true;
    }

    bool read(AudioBuffer& buffer, int64_t frames, std::string* error) override {
        buffer.frameLength = 0;
        const int channels = format_.channels;
        if (buffer.channels() != channels) {
            if (error) *error = "buffer has the wrong channel count";
            return false;
        }
        frames = std::min(frames, buffer.capacity());
        if (frames <= 0) return true;

        sf_count_t got;
        if (channels == 1) {
            got = sf_readf_float(file_.get(), buffer.channel(0), frames);
        } else {
            got = readDeinterleaved(buffer, frames);
        }
        if (got < 0 || (got == 0 && sf_error(file_.get()) != SF_ERR_NO_ERROR && position_ < length_)) {
            if (error) *error = sf_strerror(file_.get());
            return false;
        }
        buffer.frameLength = got;
        position_ += got;
        return true;
    }

private:
    // Reads interleaved frames in pieces small enough to stay in cache and spreads each piece over the
    // channels; returns the frames read, or a negative count on error before any frame.
    sf_count_t readDeinterleaved(AudioBuffer& buffer, sf_count_t frames) {
        const int channels = format_.channels;
        const sf_count_t piece = std::max<sf_count_t>(8192 / channels, 1);
        scratch_.resize(size_t(piece) * size_t(channels));
        sf_count_t done = 0;
        while (done < frames) {
            const sf_count_t want = std::min(piece, frames - done);
            const sf_count_t got = sf_readf_float(file_.get(), scratch_.data(), want);
            if (got <= 0) return done > 0 ? done : got;
            const float* src = scratch_.data();
            if (channels == 2) {
                float* left = buffer.channel(0) + done;
                float* right = buffer.channel(1) + done;
                for (sf_count_t i = 0; i < got; ++i) {
                    left[i] = src[2 * i];
                    right[i] = src[2 * i + 1];
                }
            } else {
                for (int c = 0; c < channels; ++c) {
                    float* dst = buffer.channel(c) + done;
                    for (sf_count_t i = 0; i < got; ++i) dst[i] = src[i * channels + c];
                }
            }
            done += got;
            if (got < want) break;
        }
        return done;
    }

    std::unique_ptr<SNDFILE, SndfileCloser> file_;
    bool seekable_ = false;
    std::vector<float> scratch_;
};

} // namespace

std::unique_ptr<AudioFileReader> openWithSndfile(const std::string& path, std::string* error) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) {
        if (error) *error = sf_strerror(nullptr);
        return nullptr;
    }
    if (info.channels < 1 || info.samplerate < 1) {
        sf_close(f);
        if (error) *error = "no audio stream";
        return nullptr;
    }
    // Full-scale float files are read as they are; integer files map to ±1.0.
    sf_command(f, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    return std::make_unique<SndfileReader>(f, info);
}

} // namespace quorvel::detail
