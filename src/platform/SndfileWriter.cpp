// libsndfile side of the writer: WAV (RF64 past 4 GB), AIFF, CAF, Wave64 and FLAC.
//
// Integer targets are quantised here, not by libsndfile: its float-to-integer scale (2^(n-1) - 1) is
// not the inverse of its integer-to-float read scale (2^(n-1)), so a file read and written back
// would lose its top code and shift every large sample by one step. Rounding with the read scale and
// clipping at the limits makes a read/write round trip bit-exact for every depth up to 24 bits.

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "platform/AudioFileWriter.h"
#include "platform/OutputFile.h"
#include "platform/SndfileLayout.h"

namespace quorvel::detail {

namespace {

sf_count_t vioLength(void* user) { return static_cast<OutputFile*>(user)->length(); }
sf_count_t vioSeek(sf_count_t offset, int whence, void* user) {
    return static_cast<OutputFile*>(user)->seek(offset, whence);
}
sf_count_t vioRead(void* ptr, sf_count_t count, void* user) {
    return static_cast<OutputFile*>(user)->read(ptr, size_t(count));
}
sf_count_t vioWrite(const void* ptr, sf_count_t count, void* user) {
    return static_cast<OutputFile*>(user)->write(ptr, size_t(count)) ? count : 0;
}
sf_count_t vioTell(void* user) { return static_cast<OutputFile*>(user)->tell(); }

// Integer bits the sample format stores, 0 for float formats.
int integerBits(int subformat) {
    switch (subformat) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: return 8;
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_ALAC_16: return 16;
    case SF_FORMAT_ALAC_20: return 20;
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_ALAC_24: return 24;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_ALAC_32: return 32;
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW: return 16; // companded from 16-bit linear
    default: return 0;
    }
}

// libsndfile format code for the settings in the container; 0 when there is none.
int sndfileFormat(const std::string& container, const WriterSettings& s, bool rf64) {
    const int depth = s.bitDepth.value_or(24);
    int major = 0;
    if (container == "wav") major = rf64 ? SF_FORMAT_RF64 : SF_FORMAT_WAV;
    else if (container == "aiff") major = SF_FORMAT_AIFF;
    else if (container == "caf") major = SF_FORMAT_CAF;
    else if (container == "w64") major = SF_FORMAT_W64;
    else if (container == "flac") major = SF_FORMAT_FLAC;
    else return 0;

    int sub = 0;
    switch (s.formatID) {
    case AudioFormatID::linearPCM:
        if (s.isFloat) sub = depth > 32 ? SF_FORMAT_DOUBLE : SF_FORMAT_FLOAT;
        // 8-bit WAV and Wave64 data is unsigned by definition; AIFF and CAF store it signed.
        else if (depth <= 8) sub = (major == SF_FORMAT_RF64 || major == SF_FORMAT_W64) ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_S8;
        else if (depth <= 16) sub = SF_FORMAT_PCM_16;
        else if (depth <= 24) sub = SF_FORMAT_PCM_24; // 20-bit sources are stored in 24
        else sub = SF_FORMAT_PCM_32;
        break;
    case AudioFormatID::uLaw: sub = SF_FORMAT_ULAW; break;
    case AudioFormatID::aLaw: sub = SF_FORMAT_ALAW; break;
    case AudioFormatID::flac: sub = depth <= 8 ? SF_FORMAT_PCM_S8 : depth <= 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24; break;
    case AudioFormatID::appleLossless:
        sub = depth <= 16 ? SF_FORMAT_ALAC_16 : depth <= 20 ? SF_FORMAT_ALAC_20 : depth <= 24 ? SF_FORMAT_ALAC_24 : SF_FORMAT_ALAC_32;
        break;
    case AudioFormatID::mpeg4AAC: return 0;
    }
    // AIFF and CAF are big-endian by default (plain "AIFF", not AIFC 'in24'); little-endian data
    // makes an AIFC 'sowt' or a little-endian CAF.
    int endian = SF_ENDIAN_FILE;
    if ((major == SF_FORMAT_AIFF || major == SF_FORMAT_CAF) && !s.isBigEndian) endian = SF_ENDIAN_LITTLE;
    if (sub == SF_FORMAT_PCM_S8 || sub == SF_FORMAT_PCM_U8 || sub == SF_FORMAT_ULAW || sub == SF_FORMAT_ALAW ||
        major == SF_FORMAT_FLAC || sub >= SF_FORMAT_ALAC_16)
        endian = SF_ENDIAN_FILE; // single bytes and codecs have no byte order to choose
    return major | sub | endian;
}

struct SndfileCloser {
    void operator()(SNDFILE* f) const { sf_close(f); }
};

class SndfileWriter final : public AudioFileWriter {
public:
    SndfileWriter(std::unique_ptr<OutputFile> file, SNDFILE* sf, int format, const WriterSettings& s)
        : file_(std::move(file)), sf_(sf), bits_(integerBits(format & SF_FORMAT_SUBMASK)),
          layout_(sndfilePcmLayout(format)) {
        settings_ = s;
    }

    std::optional<PcmLayout> pcmLayout() const override { return layout_; }

    bool writeRaw(const uint8_t* bytes, int64_t frames, std::string* error) override {
        if (!sf_ || !layout_) return fail(error, "no raw sample access");
        const sf_count_t n = frames * layout_->bytesPerSample * settings_.channels;
        if (n <= 0) return true;
        if (sf_write_raw(sf_.get(), bytes, n) != n || file_->failed()) {
            std::string why = file_->failed() ? file_->message() : sf_strerror(sf_.get());
            abandon();
            return fail(error, why);
        }
        return true;
    }

    bool write(const AudioBuffer& buffer, std::string* error) override {
        const int ch = settings_.channels;
        if (!sf_) return fail(error, "The file is closed");
        if (buffer.channels() != ch) return fail(error, "buffer has the wrong channel count");
        const int64_t n = buffer.frameLength;
        if (n <= 0) return true;
        sf_count_t written;
        if (bits_ == 0) {
            floats_.resize(size_t(n) * size_t(ch));
            for (int c = 0; c < ch; ++c) {
                const float* src = buffer.channel(c);
                for (int64_t i = 0; i < n; ++i) floats_[size_t(i * ch + c)] = src[i];
            }
            written = sf_writef_float(sf_.get(), floats_.data(), n);
        } else {
            ints_.resize(size_t(n) * size_t(ch));
            const double scale = std::ldexp(1.0, bits_ - 1);
            const double lo = -scale, hi = scale - 1;
            const int shift = 32 - bits_;
            for (int c = 0; c < ch; ++c) {
                const float* src = buffer.channel(c);
                for (int64_t i = 0; i < n; ++i) {
                    double q = std::nearbyint(double(src[i]) * scale);
                    q = std::isnan(q) ? 0.0 : std::clamp(q, lo, hi);
                    // Left-aligned 32-bit container, as libsndfile's integer interface expects.
                    ints_[size_t(i * ch + c)] = int32_t(uint32_t(int64_t(q)) << shift);
                }
            }
            written = sf_writef_int(sf_.get(), ints_.data(), n);
        }
        if (written != n || file_->failed()) {
            std::string why = file_->failed() ? file_->message() : sf_strerror(sf_.get());
            abandon();
            return fail(error, why);
        }
        return true;
    }

    bool close(std::string* error) override {
        if (!sf_) return fail(error, file_ && file_->failed() ? file_->message() : "The file is closed");
        int rc = sf_close(sf_.release());
        bool ok = file_->close();
        if (!ok) return fail(error, file_->message());
        if (rc != 0) return fail(error, sf_error_number(rc));
        return true;
    }

private:
    static bool fail(std::string* error, const std::string& why) {
        if (error) *error = why;
        return false;
    }
    void abandon() {
        sf_.reset();
        file_->close();
    }

    std::unique_ptr<OutputFile> file_;
    std::unique_ptr<SNDFILE, SndfileCloser> sf_;
    int bits_; // integer bits quantised here, 0 when libsndfile takes floats
    std::optional<PcmLayout> layout_;
    std::vector<float> floats_;
    std::vector<int32_t> ints_;
};

} // namespace

std::unique_ptr<AudioFileWriter> openSndfileWriter(const std::string& path, const std::string& container,
                                                   const WriterSettings& settings, std::optional<int64_t> expectedFrames,
                                                   std::string* error) {
    SF_INFO info{};
    info.samplerate = int(std::lround(settings.sampleRate));
    info.channels = settings.channels;
    // Plain RIFF/WAVE when the data surely fits its 32-bit sizes; otherwise RF64, which libsndfile
    // turns back into plain RIFF/WAVE at close when it did fit after all.
    bool rf64 = true;
    if (expectedFrames) {
        const double bytes = double(*expectedFrames) * settings.channels * std::max(settings.bitDepth.value_or(32), 8) / 8;
        rf64 = bytes > double(0xFFFFFFFFu) - (1 << 20);
    }
    info.format = sndfileFormat(container, settings, rf64);
    if (info.format == 0 || !sf_format_check(&info)) {
        if (error) *error = "This format can't be written into a ." + container + " file";
        return nullptr;
    }
    auto file = std::make_unique<OutputFile>();
    if (!file->create(path, error)) return nullptr;

    SF_VIRTUAL_IO vio{vioLength, vioSeek, vioRead, vioWrite, vioTell};
    SNDFILE* sf = sf_open_virtual(&vio, SFM_WRITE, &info, file.get());
    if (!sf) {
        if (error) *error = file->failed() ? file->message() : sf_strerror(nullptr);
        file->close();
        ::unlink(path.c_str()); // we created it a moment ago and nothing else has it
        return nullptr;
    }
    // Out-of-range float input clips at full scale instead of wrapping around.
    sf_command(sf, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // No PEAK chunk: its values would be wrong for sample bytes copied unchanged.
    sf_command(sf, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RF64)
        sf_command(sf, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE); // plain RIFF/WAVE below 4 GB
    return std::make_unique<SndfileWriter>(std::move(file), sf, info.format, settings);
}

} // namespace quorvel::detail
