// libsndfile side of the audio file layer.

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/AudioFile.h"
#include "platform/BufferedFile.h"
#include "platform/PcmDecode.h"
#include "platform/SndfileLayout.h"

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
                    (endian == SF_ENDIAN_FILE && (major == SF_FORMAT_AIFF || major == SF_FORMAT_AU || major == SF_FORMAT_CAF));
}

struct SndfileCloser {
    void operator()(SNDFILE* f) const { sf_close(f); }
};

// How plain PCM or float samples are stored, for reading them as raw bytes: libsndfile converts such
// data in small pieces with one system call each, which costs more than the conversion itself.
struct RawLayout {
    int bytes;         // per sample: 2, 3 or 4
    bool isFloat;      // 32-bit IEEE float rather than integer
    bool littleEndian; // byte order in the file
};

std::optional<RawLayout> rawLayout(SNDFILE* file, const SF_INFO& info) {
    switch (info.format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_W64:
    case SF_FORMAT_RF64:
    case SF_FORMAT_AIFF:
    case SF_FORMAT_CAF: break;
    default: return std::nullopt;
    }
    RawLayout r{};
    switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_16: r = {2, false, false}; break;
    case SF_FORMAT_PCM_24: r = {3, false, false}; break;
    case SF_FORMAT_PCM_32: r = {4, false, false}; break;
    case SF_FORMAT_FLOAT: r = {4, true, false}; break;
    default: return std::nullopt;
    }
    const bool swap = sf_command(file, SFC_RAW_DATA_NEEDS_ENDSWAP, nullptr, 0) == SF_TRUE;
    r.littleEndian = (std::endian::native == std::endian::little) != swap;
    return r;
}

// One stored sample as libsndfile's normalised float read gives it: integers scaled by 2^-(bits-1)
// (exact for 16 and 24 bits, 32-bit integers rounded to float first), floats as they are.
template <int Bytes, bool IsFloat, bool Little>
inline float decodeSample(const unsigned char* p) {
    uint32_t u = 0;
    for (int k = 0; k < Bytes; ++k) u |= uint32_t(p[Little ? k : Bytes - 1 - k]) << (8 * (k + 4 - Bytes));
    if constexpr (IsFloat) {
        return std::bit_cast<float>(u);
    } else {
        // u holds the sample in its top bits, so every width scales by 2^-31.
        return float(int32_t(u)) * (1.0f / 2147483648.0f);
    }
}

template <int Bytes, bool IsFloat, bool Little>
void spreadRaw(const unsigned char* src, int64_t frames, int channels, float* const* dst) {
    if (channels == 2) {
        float* left = dst[0];
        float* right = dst[1];
        for (int64_t i = 0; i < frames; ++i, src += 2 * Bytes) {
            left[i] = decodeSample<Bytes, IsFloat, Little>(src);
            right[i] = decodeSample<Bytes, IsFloat, Little>(src + Bytes);
        }
        return;
    }
    for (int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c, src += Bytes) dst[c][i] = decodeSample<Bytes, IsFloat, Little>(src);
}

template <bool Little>
void spreadRaw(const RawLayout& layout, const unsigned char* src, int64_t frames, int channels, float* const* dst) {
    if (layout.isFloat) return spreadRaw<4, true, Little>(src, frames, channels, dst);
    switch (layout.bytes) {
    case 2: return spreadRaw<2, false, Little>(src, frames, channels, dst);
    case 3:
        if constexpr (Little) return PcmDecode::spread24le(src, frames, channels, dst);
        else return spreadRaw<3, false, Little>(src, frames, channels, dst);
    default: return spreadRaw<4, false, Little>(src, frames, channels, dst);
    }
}

// For each channel in WAV order, the channel that holds it in Vorbis order (3 to 8 channels):
// 3 L C R, 4 L R Ls Rs, 5 L C R Ls Rs, 6 L C R Ls Rs LFE, 7 L C R Ls Rs Cs LFE, 8 L C R Ls Rs Lb Rb LFE.
std::vector<int> vorbisToWav(int channels) {
    switch (channels) {
    case 3: return {0, 2, 1};
    case 4: return {0, 1, 2, 3};
    case 5: return {0, 2, 1, 3, 4};
    case 6: return {0, 2, 1, 5, 3, 4};
    case 7: return {0, 2, 1, 6, 5, 3, 4};
    default: return {0, 2, 1, 7, 5, 6, 3, 4};
    }
}

SF_VIRTUAL_IO virtualIo() {
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void* self) -> sf_count_t { return static_cast<BufferedFile*>(self)->length(); };
    io.seek = [](sf_count_t offset, int whence, void* self) -> sf_count_t {
        return static_cast<BufferedFile*>(self)->seek(offset, whence);
    };
    io.read = [](void* ptr, sf_count_t count, void* self) -> sf_count_t {
        return static_cast<BufferedFile*>(self)->read(static_cast<unsigned char*>(ptr), count);
    };
    io.write = [](const void*, sf_count_t, void*) -> sf_count_t { return 0; };
    io.tell = [](void* self) -> sf_count_t { return static_cast<BufferedFile*>(self)->position(); };
    return io;
}

class SndfileReader final : public AudioFileReader {
public:
    SndfileReader(std::unique_ptr<BufferedFile> io, SNDFILE* file, const SF_INFO& info)
        : io_(std::move(io)), file_(file), layout_(sndfilePcmLayout(info.format)) {
        format_.sampleRate = info.samplerate;
        format_.channels = info.channels;
        describe(info.format, format_);
        length_ = std::max<sf_count_t>(info.frames, 0);
        seekable_ = info.seekable != 0;
        raw_ = rawLayout(file, info);
        // libsndfile's Vorbis seek lands on the right frame but decodes the first block there without
        // the block it overlaps with, so up to half a block comes out wrong. Seeking one largest
        // Vorbis block (8192 frames) early and decoding up to the target gives the samples a straight
        // read gives.
        if ((info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_VORBIS) preroll_ = 8192;
        // Vorbis and Opus (mapping family 1) store 3 to 8 channels in their own order, which libsndfile
        // hands on unchanged; every other reader delivers the WAV order, and so does this one.
        channelMap_.resize(size_t(std::max(info.channels, 0)));
        for (size_t c = 0; c < channelMap_.size(); ++c) channelMap_[c] = int(c);
        const int sub = info.format & SF_FORMAT_SUBMASK;
        if ((sub == SF_FORMAT_VORBIS || sub == SF_FORMAT_OPUS) && info.channels >= 3 && info.channels <= 8)
            channelMap_ = vorbisToWav(info.channels);
    }

    bool setFramePosition(int64_t frame) override {
        frame = std::clamp<int64_t>(frame, 0, length_);
        if (frame == position_) return true;
        if (!seekable_) return false;
        if (preroll_ == 0) {
            if (sf_seek(file_.get(), frame, SEEK_SET) < 0) return false;
            position_ = frame;
            return true;
        }
        // Close ahead: decoding on is cheaper than a seek and keeps the decoder's state.
        if (frame < position_ || frame - position_ > preroll_) {
            const int64_t from = std::max<int64_t>(frame - preroll_, 0);
            if (sf_seek(file_.get(), from, SEEK_SET) < 0) return false;
            position_ = from;
        }
        return skipTo(frame);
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
        if (raw_) {
            got = readRaw(buffer, frames);
        } else if (channels == 1) {
            got = sf_readf_float(file_.get(), buffer.channel(0), frames);
        } else {
            got = readDeinterleaved(buffer, frames);
        }
        if (got < 0 || (got == 0 && sf_error(file_.get()) != SF_ERR_NO_ERROR && position_ < length_)) {
            if (error) *error = sf_strerror(file_.get());
            return false;
        }
        if (got < frames && failedReading(error)) return false;
        buffer.frameLength = got;
        position_ += got;
        return true;
    }

    std::optional<PcmLayout> pcmLayout() const override { return layout_; }
    void setEndsEarly(bool value) { endsEarly_ = value; }

    int64_t readRaw(uint8_t* bytes, int64_t frames, std::string* error) override {
        if (!layout_) return AudioFileReader::readRaw(bytes, frames, error);
        const int64_t frameBytes = int64_t(layout_->bytesPerSample) * format_.channels;
        frames = std::clamp<int64_t>(frames, 0, length_ - position_);
        if (frames == 0) return 0;
        const sf_count_t got = sf_read_raw(file_.get(), bytes, frames * frameBytes);
        if (got < 0 || (got == 0 && sf_error(file_.get()) != SF_ERR_NO_ERROR)) {
            if (error) *error = sf_strerror(file_.get());
            return -1;
        }
        if (got < frames * frameBytes && failedReading(error)) return -1;
        position_ += got / frameBytes;
        return got / frameBytes;
    }

private:
    // Decodes and drops the frames between the read position and frame.
    bool skipTo(int64_t frame) {
        const int channels = format_.channels;
        const sf_count_t piece = std::max<sf_count_t>(8192 / channels, 1);
        scratch_.resize(size_t(piece) * size_t(channels));
        while (position_ < frame) {
            const sf_count_t got = sf_readf_float(file_.get(), scratch_.data(), std::min<sf_count_t>(piece, frame - position_));
            if (got <= 0) return false;
            position_ += got;
        }
        return true;
    }

    // True when the file itself failed to read, which libsndfile would report as the end of the data.
    bool failedReading(std::string* error) const {
        if (!io_ || io_->readError() == 0) return false;
        if (error) *error = std::string("read error: ") + std::strerror(io_->readError());
        return true;
    }

    // Reads stored PCM or float frames as bytes in large pieces and converts them into the channels;
    // returns the frames read, or a negative count on error before any frame.
    sf_count_t readRaw(AudioBuffer& buffer, sf_count_t frames) {
        const int channels = format_.channels;
        const sf_count_t width = sf_count_t(raw_->bytes) * channels;
        const sf_count_t piece = std::max<sf_count_t>((256 * 1024) / width, 1);
        std::vector<unsigned char>& bytes = buffer.readScratch;
        if (bytes.size() < size_t(piece * width)) bytes.resize(size_t(piece * width));
        std::vector<float*> dst(static_cast<size_t>(channels));
        sf_count_t done = 0;
        while (done < frames) {
            const sf_count_t want = std::min(piece, frames - done);
            const sf_count_t read = sf_read_raw(file_.get(), bytes.data(), want * width);
            if (read < 0) return done > 0 ? done : read;
            const sf_count_t got = read / width;
            if (got <= 0) break;
            for (int c = 0; c < channels; ++c) dst[size_t(c)] = buffer.channel(c) + done;
            if (raw_->littleEndian) spreadRaw<true>(*raw_, bytes.data(), got, channels, dst.data());
            else spreadRaw<false>(*raw_, bytes.data(), got, channels, dst.data());
            done += got;
            if (got < want) break;
        }
        return done;
    }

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
                    const int from = channelMap_[size_t(c)];
                    for (sf_count_t i = 0; i < got; ++i) dst[i] = src[i * channels + from];
                }
            }
            done += got;
            if (got < want) break;
        }
        return done;
    }

    std::unique_ptr<BufferedFile> io_; // outlives file_, which reads through it
    std::unique_ptr<SNDFILE, SndfileCloser> file_;
    std::optional<PcmLayout> layout_;
    bool seekable_ = false;
    int64_t preroll_ = 0; // frames decoded before a seek target, for codecs whose seek needs them
    std::optional<RawLayout> raw_;
    std::vector<int> channelMap_; // WAV-order channel c is stored channel channelMap_[c]
    std::vector<float> scratch_;
};

// True when the file's data chunk (RIFF/RIFX/RF64/BW64 "data", AIFF/AIFC "SSND") declares more bytes
// than the file holds after it. Walks the chunk headers once, through the buffered file.
bool dataChunkPastEnd(BufferedFile& f) {
    const int64_t length = f.length();
    uint8_t h[16];
    if (f.seek(0, SEEK_SET) != 0 || f.read(h, 12) != 12) return false;
    const bool riff = !std::memcmp(h, "RIFF", 4) || !std::memcmp(h, "RIFX", 4);
    const bool rf64 = !std::memcmp(h, "RF64", 4) || !std::memcmp(h, "BW64", 4);
    const bool wave = (riff || rf64) && !std::memcmp(h + 8, "WAVE", 4);
    const bool aiff = !std::memcmp(h, "FORM", 4) && (!std::memcmp(h + 8, "AIFF", 4) || !std::memcmp(h + 8, "AIFC", 4));
    if (!wave && !aiff) return false;
    const bool little = std::memcmp(h, "RIFX", 4) != 0 && !aiff;
    auto u32 = [little](const uint8_t* p) {
        return little ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
                      : uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24;
    };
    std::optional<uint64_t> ds64Data; // the 64-bit data size of an RF64 file
    for (int64_t at = 12; at <= length - 8;) {
        if (f.seek(at, SEEK_SET) != at || f.read(h, 8) != 8) return false;
        const uint64_t size = u32(h + 4);
        const uint64_t room = uint64_t(length - (at + 8));
        if (rf64 && !std::memcmp(h, "ds64", 4) && size >= 16 && f.read(h, 16) == 16) {
            uint64_t v = 0;
            for (int k = 7; k >= 0; --k) v = v << 8 | h[8 + k];
            ds64Data = v;
        }
        if (wave && !std::memcmp(h, "data", 4)) return (size == 0xFFFFFFFF && ds64Data ? *ds64Data : size) > room;
        if (aiff && !std::memcmp(h, "SSND", 4)) return size > room;
        if (size + (size & 1) >= room) return false;
        at += 8 + int64_t(size + (size & 1));
    }
    return false;
}

} // namespace

std::unique_ptr<AudioFileReader> openWithSndfile(const std::string& path, std::string* error) {
    SF_INFO info{};
    std::string why;
    auto io = BufferedFile::open(path, &why);
    if (!io) {
        if (error) *error = why;
        return nullptr;
    }
    SF_VIRTUAL_IO callbacks = virtualIo();
    const bool cutShort = dataChunkPastEnd(*io);
    io->seek(0, SEEK_SET);
    SNDFILE* f = sf_open_virtual(&callbacks, SFM_READ, &info, io.get());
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
    const int major = info.format & SF_FORMAT_TYPEMASK;
    bool endsEarly = cutShort;
    if (io && major == SF_FORMAT_FLAC && info.frames > 0) {
        // The stated sample count must be reachable: seek a second handle to the last frame (a
        // failed seek can leave a FLAC decoder unusable, so the reader's own handle is not risked).
        SF_INFO probeInfo{};
        if (auto probeIo = BufferedFile::open(path)) {
            SF_VIRTUAL_IO probeCallbacks = virtualIo();
            if (SNDFILE* p = sf_open_virtual(&probeCallbacks, SFM_READ, &probeInfo, probeIo.get())) {
                std::vector<float> frame(size_t(std::max(probeInfo.channels, 1)));
                endsEarly = sf_seek(p, probeInfo.frames - 1, SEEK_SET) < 0 || sf_readf_float(p, frame.data(), 1) != 1;
                sf_close(p);
            }
        }
    }
    auto reader = std::make_unique<SndfileReader>(std::move(io), f, info);
    reader->setEndsEarly(endsEarly);
    return reader;
}

} // namespace quorvel::detail
