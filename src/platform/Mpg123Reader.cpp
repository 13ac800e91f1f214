// MPEG audio side of the audio file layer. libmpg123 is set up as libsndfile sets it up for MP3
// (gapless, 32-bit float output, no resampling, no stitched-stream guessing), so lengths, positions
// and samples are those libsndfile delivers; the decoder's own console messages are switched off.

#include <mpg123.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/AudioFile.h"
#include "platform/BufferedFile.h"

namespace quorvel::detail {

namespace {

struct HandleCloser {
    void operator()(mpg123_handle* h) const {
        mpg123_close(h);
        mpg123_delete(h);
    }
};

// The file starts like MPEG audio: an optional ID3v2 tag, then a plausible frame header (sync,
// no reserved version, layer, bit rate or sample rate). statedFrames tells whether that first frame is
// a Xing/Info frame carrying a frame count, the header whose promise checkEnd() holds the file to.
bool looksLikeMpeg(BufferedFile& f, bool& statedFrames) {
    statedFrames = false;
    uint8_t h[48];
    if (f.seek(0, SEEK_SET) != 0 || f.read(h, 10) != 10) return false;
    int64_t at = 0;
    if (std::memcmp(h, "ID3", 3) == 0) {
        if ((h[6] | h[7] | h[8] | h[9]) & 0x80) return false;
        const int64_t size = int64_t(h[6]) << 21 | int64_t(h[7]) << 14 | int64_t(h[8]) << 7 | int64_t(h[9]);
        at = 10 + size + ((h[5] & 0x10) ? 10 : 0);
    }
    const int64_t got = f.seek(at, SEEK_SET) == at ? f.read(h, sizeof h) : 0;
    if (got < 4) return false;
    const int version = (h[1] >> 3) & 3, layer = (h[1] >> 1) & 3;
    if (!(h[0] == 0xFF && (h[1] & 0xE0) == 0xE0 && version != 1 && layer != 0 && (h[2] >> 4) != 15 &&
          ((h[2] >> 2) & 3) != 3))
        return false;
    // Layer III side information: 32 or 17 bytes (MPEG-1 stereo or mono), 17 or 9 (MPEG-2 and 2.5).
    const bool mono = (h[3] >> 6) == 3;
    const int64_t tag = 4 + (version == 3 ? (mono ? 17 : 32) : (mono ? 9 : 17));
    statedFrames = layer == 1 && got >= tag + 8 &&
                   (!std::memcmp(h + tag, "Xing", 4) || !std::memcmp(h + tag, "Info", 4)) && (h[tag + 7] & 1);
    return true;
}

class Mpg123Reader final : public AudioFileReader {
public:
    static std::unique_ptr<AudioFileReader> open(const std::string& path, std::string* error) {
        auto io = BufferedFile::open(path);
        bool statedFrames = false;
        if (!io || !looksLikeMpeg(*io, statedFrames) || io->seek(0, SEEK_SET) != 0) return nullptr;
        static std::once_flag initialised;
        std::call_once(initialised, [] { mpg123_init(); });

        int rc = MPG123_OK;
        std::unique_ptr<mpg123_handle, HandleCloser> mh(mpg123_new(nullptr, &rc));
        if (!mh) {
            if (error) *error = mpg123_plain_strerror(rc);
            return nullptr;
        }
        auto fail = [&](const char* why) -> std::unique_ptr<AudioFileReader> {
            if (error) *error = why ? why : mpg123_strerror(mh.get());
            return nullptr;
        };
        mpg123_replace_reader_handle(mh.get(), readCallback, seekCallback, nullptr);
        mpg123_param(mh.get(), MPG123_REMOVE_FLAGS, MPG123_AUTO_RESAMPLE, 0.0);
        mpg123_param(mh.get(), MPG123_ADD_FLAGS,
                     MPG123_FORCE_FLOAT | MPG123_GAPLESS | MPG123_NO_FRANKENSTEIN | MPG123_QUIET, 0.0);
        if (mpg123_open_handle(mh.get(), io.get()) != MPG123_OK) return fail(nullptr);

        long rate = 0;
        int channels = 0, encoding = 0;
        if (mpg123_getformat(mh.get(), &rate, &channels, &encoding) != MPG123_OK) return fail(nullptr);
        if (rate < 1 || channels < 1) return fail("no audio stream");
        if (encoding != MPG123_ENC_FLOAT_32 && mpg123_format(mh.get(), rate, channels, MPG123_ENC_FLOAT_32) != MPG123_OK)
            return fail(nullptr);
        off_t length = mpg123_length(mh.get());
        if (length <= 0) {
            if (mpg123_scan(mh.get()) != MPG123_OK) return fail(nullptr);
            length = mpg123_length(mh.get());
        }
        if (length < 0) return fail("the length of the stream is unknown");

        auto r = std::unique_ptr<Mpg123Reader>(new Mpg123Reader(std::move(io), std::move(mh)));
        r->format_.sampleRate = double(rate);
        r->format_.channels = channels;
        r->format_.codec = "mp3";
        r->length_ = int64_t(length);
        if (!r->checkEnd(statedFrames)) return fail(nullptr);
        return r;
    }

    bool setFramePosition(int64_t frame) override {
        frame = std::clamp<int64_t>(frame, 0, length_);
        if (frame == position_) return true;
        if (mpg123_seek(mh_.get(), off_t(frame), SEEK_SET) < 0) return false;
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
        int64_t done = 0;
        while (done < frames) {
            const int64_t want = std::min<int64_t>(frames - done, std::max(8192 / channels, 1));
            int64_t got = 0;
            if (!decode(want, got, error)) {
                if (done == 0) return false;
                break; // hand out what was read; the next call reports the error
            }
            for (int c = 0; c < channels; ++c) {
                float* dst = buffer.channel(c) + done;
                for (int64_t i = 0; i < got; ++i) dst[i] = scratch_[size_t(i * channels + c)];
            }
            done += got;
            if (got < want) break;
        }
        if (done < frames && io_->readError() != 0) {
            if (error) *error = std::string("read error: ") + std::strerror(io_->readError());
            if (done == 0) return false;
        }
        buffer.frameLength = done;
        position_ += done;
        return true;
    }

private:
    Mpg123Reader(std::unique_ptr<BufferedFile> io, std::unique_ptr<mpg123_handle, HandleCloser> mh)
        : io_(std::move(io)), mh_(std::move(mh)) {}

    static ssize_t readCallback(void* self, void* buffer, size_t bytes) {
        return ssize_t(static_cast<BufferedFile*>(self)->read(static_cast<unsigned char*>(buffer), int64_t(bytes)));
    }
    static off_t seekCallback(void* self, off_t offset, int whence) {
        return off_t(static_cast<BufferedFile*>(self)->seek(int64_t(offset), whence));
    }

    // Decodes up to `frames` interleaved frames into scratch_; got receives the count (0 at the end).
    bool decode(int64_t frames, int64_t& got, std::string* error) {
        const size_t frameBytes = sizeof(float) * size_t(format_.channels);
        scratch_.resize(size_t(frames) * size_t(format_.channels));
        size_t bytes = 0;
        const int rc = mpg123_read(mh_.get(), reinterpret_cast<unsigned char*>(scratch_.data()), size_t(frames) * frameBytes, &bytes);
        got = int64_t(bytes / frameBytes);
        if (rc == MPG123_OK || rc == MPG123_DONE) return true;
        if (error) *error = rc == MPG123_NEW_FORMAT ? "the stream changes its format" : mpg123_strerror(mh_.get());
        return false;
    }

    // A frame count stated by a Xing/Info header is a promise: when the last frame it implies cannot
    // be reached the file has been cut short, and the length becomes what a scan of the frames that
    // are there finds. Estimated lengths (no such count) are left as libsndfile reports them.
    // Ends with the read position at the start; false when that fails.
    bool checkEnd(bool statedFrames) {
        if (statedFrames && length_ > 0) {
            int64_t got = 0;
            if (mpg123_seek(mh_.get(), off_t(length_ - 1), SEEK_SET) < 0 || !decode(1, got, nullptr) || got < 1) {
                endsEarly_ = true;
                if (mpg123_seek(mh_.get(), 0, SEEK_SET) < 0 || mpg123_scan(mh_.get()) != MPG123_OK) return false;
                if (const off_t scanned = mpg123_length(mh_.get()); scanned >= 0 && scanned < length_) length_ = int64_t(scanned);
            }
        }
        return mpg123_seek(mh_.get(), 0, SEEK_SET) == 0;
    }

    std::unique_ptr<BufferedFile> io_; // outlives mh_, which reads through it
    std::unique_ptr<mpg123_handle, HandleCloser> mh_;
    std::vector<float> scratch_;
};

} // namespace

std::unique_ptr<AudioFileReader> openWithMpg123(const std::string& path, std::string* error) {
    return Mpg123Reader::open(path, error);
}

} // namespace quorvel::detail
