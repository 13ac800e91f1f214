// FFmpeg side of the audio file layer: MPEG-4 audio and whatever libsndfile cannot read.
//
// Length and positions are counted in decoded frames after the decoder has dropped the encoder's
// priming and padding (FFmpeg applies the container's skip-samples and edit lists), so that the
// length equals the number of frames a full read delivers.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>

#include "ffmpeg/FfmpegSupport.h"
#include "platform/AudioFile.h"
#include "platform/BufferedFile.h"

namespace quorvel::detail {

namespace {

bool losslessCodec(AVCodecID id) {
    const AVCodecDescriptor* d = avcodec_descriptor_get(id);
    return d && (d->props & AV_CODEC_PROP_LOSSLESS) && !(d->props & AV_CODEC_PROP_LOSSY);
}

class FfmpegReader final : public AudioFileReader {
public:
    static std::unique_ptr<FfmpegReader> open(const std::string& path, std::string* error) {
        auto r = std::unique_ptr<FfmpegReader>(new FfmpegReader(path));
        std::string err;
        if (!r->openDecoder(err)) {
            if (error) *error = err;
            return nullptr;
        }
        if (!r->measureLength(err)) {
            if (error) *error = err;
            return nullptr;
        }
        return r;
    }

    bool setFramePosition(int64_t frame) override {
        frame = std::clamp<int64_t>(frame, 0, length_);
        if (frame == position_) return true;
        if (frame < decodedPosition() || frame - decodedPosition() > format_.sampleRate * 30) {
            // Back to the start and decode forward: exact for every codec, and rare (the analyses
            // read in order). Long forward jumps are rare too, but use the same path to stay exact.
            if (!rewind()) return false;
        }
        std::string err;
        while (decodedPosition() + int64_t(pendingFrames()) <= frame) {
            dropPending();
            if (!decodeMore(err)) return false;
            if (eof_ && pendingFrames() == 0) break;
        }
        // Discard the head of the pending block up to the wanted frame.
        int64_t skip = frame - decodedPosition();
        consume(size_t(std::max<int64_t>(skip, 0)), nullptr, 0);
        position_ = frame;
        return true;
    }

    bool read(AudioBuffer& buffer, int64_t frames, std::string* error) override {
        buffer.frameLength = 0;
        if (buffer.channels() != format_.channels) {
            if (error) *error = "buffer has the wrong channel count";
            return false;
        }
        frames = std::min(frames, buffer.capacity());
        int64_t done = 0;
        std::string err;
        while (done < frames) {
            if (pendingFrames() == 0) {
                if (eof_) break;
                if (!decodeMore(err)) {
                    if (error) *error = err;
                    done = std::min(done, std::max<int64_t>(length_ - position_, 0));
                    buffer.frameLength = done;
                    position_ += done;
                    return done > 0; // report what was read; the next call reports the error
                }
                continue;
            }
            size_t n = std::min<size_t>(pendingFrames(), size_t(frames - done));
            consume(n, &buffer, size_t(done));
            done += int64_t(n);
        }
        // The length is exact by construction, but never hand out frames past it.
        if (position_ + done > length_) done = std::max<int64_t>(length_ - position_, 0);
        buffer.frameLength = done;
        position_ += done;
        return true;
    }

private:
    explicit FfmpegReader(std::string path) : path_(std::move(path)) {}

    // Files are read through our own buffered file, whose length is learned once: FFmpeg's file
    // protocol asks the system for the size again at every chunk of a WAV header. Only a regular file
    // opens: FFmpeg is never handed a path it would open itself, and wait on if it is a FIFO.
    bool openInput(AVFormatContext*& fc, std::string& err) {
        file_ = BufferedFile::open(path_, &err);
        if (!file_) return false;
        constexpr int bufferSize = 1 << 16;
        auto* buffer = static_cast<uint8_t*>(av_malloc(bufferSize));
        if (!buffer) { err = "out of memory"; return false; }
        auto read = [](void* self, uint8_t* buf, int size) -> int {
            const int64_t n = static_cast<BufferedFile*>(self)->read(buf, size);
            return n > 0 ? int(n) : AVERROR_EOF;
        };
        auto seek = [](void* self, int64_t offset, int whence) -> int64_t {
            auto* f = static_cast<BufferedFile*>(self);
            if (whence & AVSEEK_SIZE) return f->length();
            return f->seek(offset, whence & ~AVSEEK_FORCE);
        };
        input_.reset(avio_alloc_context(buffer, bufferSize, 0, file_.get(), read, nullptr, seek));
        if (!input_) { av_free(buffer); err = "out of memory"; return false; }
        fc = avformat_alloc_context();
        if (!fc) { err = "out of memory"; return false; }
        fc->pb = input_.get();
        fc->flags |= AVFMT_FLAG_CUSTOM_IO;
        // The path still names the input, so that formats recognised by their extension are found.
        const int rc = avformat_open_input(&fc, path_.c_str(), nullptr, nullptr);
        if (rc < 0) { err = avError(rc); return false; }
        return true;
    }

    bool openDecoder(std::string& err) {
        AVFormatContext* fc = nullptr;
        if (!openInput(fc, err)) return false;
        fmt_.reset(fc);
        int rc = 0;
        if ((rc = avformat_find_stream_info(fc, nullptr)) < 0) { err = avError(rc); return false; }
        const AVCodec* codec = nullptr;
        stream_ = av_find_best_stream(fc, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (stream_ < 0 || !codec) { err = "no audio stream"; return false; }
        AVStream* st = fc->streams[stream_];
        for (unsigned i = 0; i < fc->nb_streams; ++i)
            if (int(i) != stream_) fc->streams[i]->discard = AVDISCARD_ALL;

        AVCodecContext* cc = avcodec_alloc_context3(codec);
        if (!cc) { err = "out of memory"; return false; }
        dec_.reset(cc);
        if ((rc = avcodec_parameters_to_context(cc, st->codecpar)) < 0) { err = avError(rc); return false; }
        cc->pkt_timebase = st->time_base;
        if ((rc = avcodec_open2(cc, codec, nullptr)) < 0) { err = avError(rc); return false; }
        if (cc->sample_rate <= 0 || cc->ch_layout.nb_channels <= 0) { err = "no audio stream"; return false; }

        format_.sampleRate = cc->sample_rate;
        format_.channels = cc->ch_layout.nb_channels;
        const AVCodecParameters* par = st->codecpar;
        format_.codec = avcodec_get_name(par->codec_id);
        if (format_.codec == "mp3float" || format_.codec == "mp3") format_.codec = "mp3";
        if (losslessCodec(par->codec_id)) {
            int bits = par->bits_per_raw_sample > 0 ? par->bits_per_raw_sample : par->bits_per_coded_sample;
            if (bits > 0) {
                format_.pcmBitDepth = bits;
                format_.bitsPerChannel = bits;
            }
            const AVSampleFormat sf = AVSampleFormat(par->format);
            format_.isFloat = sf == AV_SAMPLE_FMT_FLT || sf == AV_SAMPLE_FMT_FLTP || sf == AV_SAMPLE_FMT_DBL ||
                              sf == AV_SAMPLE_FMT_DBLP;
        }

        SwrContext* swr = nullptr;
        // The copy frees what the destination holds first, so it must start out empty.
        AVChannelLayout layout{};
        if ((rc = av_channel_layout_copy(&layout, &cc->ch_layout)) < 0) { err = avError(rc); return false; }
        rc = swr_alloc_set_opts2(&swr, &layout, AV_SAMPLE_FMT_FLTP, cc->sample_rate, &layout, cc->sample_fmt,
                                 cc->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&layout);
        if (rc < 0 || !swr) { err = "can't convert samples"; return false; }
        swr_.reset(swr);
        if ((rc = swr_init(swr)) < 0) { err = avError(rc); return false; }

        frame_.reset(av_frame_alloc());
        packet_.reset(av_packet_alloc());
        if (!frame_ || !packet_) { err = "out of memory"; return false; }
        pending_.assign(size_t(format_.channels), {});
        return true;
    }

    // The exact length is what the decoder delivers. Containers that state their duration in
    // samples (with the priming and padding in their edit list) are trusted only when a decode of
    // the first packet confirms the codec can be read; anything else is counted by decoding once.
    bool measureLength(std::string& err) {
        AVStream* st = fmt_->streams[stream_];
        // Always make sure at least the start decodes: a file that can't is not audio to us.
        if (!decodeMore(err)) return false;
        if (pendingFrames() == 0 && eof_) { length_ = 0; return rewind(); }

        int64_t frames = -1;
        if (st->duration > 0 && st->duration != AV_NOPTS_VALUE && sameGrid(st)) {
            frames = av_rescale_q(st->duration, st->time_base, AVRational{1, int(format_.sampleRate)});
            // The mov demuxer reports the edit-list duration with priming already excluded.
            if (!usesEditList()) frames = -1;
        }
        if (frames < 0) {
            int64_t total = 0;
            while (true) {
                total += int64_t(pendingFrames());
                dropPending();
                if (eof_) break;
                if (!decodeMore(err)) return false;
            }
            frames = total;
        }
        length_ = frames;
        return rewind();
    }

    bool sameGrid(const AVStream* st) const {
        return st->time_base.num == 1 && st->time_base.den == int(format_.sampleRate);
    }
    bool usesEditList() const {
        const char* name = fmt_->iformat ? fmt_->iformat->name : "";
        return std::strstr(name, "mov") || std::strstr(name, "mp4");
    }

    bool rewind() {
        avcodec_flush_buffers(dec_.get());
        // Back to the first packet of the stream, not to time 0: with an edit list the packets before
        // time 0 are the decoder's pre-roll, and skipping them corrupts the first decoded samples.
        int64_t first = 0;
        if (const AVIndexEntry* e = avformat_index_get_entry(fmt_->streams[stream_], 0)) first = std::min<int64_t>(e->timestamp, 0);
        int rc = avformat_seek_file(fmt_.get(), stream_, INT64_MIN, first, first, AVSEEK_FLAG_BACKWARD);
        if (rc < 0) rc = av_seek_frame(fmt_.get(), stream_, 0, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_BYTE);
        if (rc < 0) return false;
        // Re-open the decoder state so priming samples are skipped again from the start.
        const AVCodec* codec = dec_->codec;
        AVCodecContext* cc = avcodec_alloc_context3(codec);
        if (!cc) return false;
        std::unique_ptr<AVCodecContext, CodecCloser> fresh(cc);
        if (avcodec_parameters_to_context(cc, fmt_->streams[stream_]->codecpar) < 0) return false;
        cc->pkt_timebase = fmt_->streams[stream_]->time_base;
        if (avcodec_open2(cc, codec, nullptr) < 0) return false;
        dec_ = std::move(fresh);
        swr_init(swr_.get());
        dropPending();
        pendingStart_ = 0;
        consumedTotal_ = 0;
        eof_ = false;
        flushed_ = false;
        position_ = 0;
        return true;
    }

    // Decodes at least one more frame into the pending queue (or reaches the end). False on error.
    bool decodeMore(std::string& err) {
        while (true) {
            int rc = avcodec_receive_frame(dec_.get(), frame_.get());
            if (rc == 0) {
                appendFrame();
                av_frame_unref(frame_.get());
                return true;
            }
            if (rc == AVERROR_EOF) { eof_ = true; return true; }
            if (rc != AVERROR(EAGAIN)) { err = avError(rc); return false; }
            if (flushed_) { eof_ = true; return true; }
            rc = av_read_frame(fmt_.get(), packet_.get());
            if (rc == AVERROR_EOF) {
                avcodec_send_packet(dec_.get(), nullptr);
                flushed_ = true;
                continue;
            }
            if (rc < 0) { err = avError(rc); return false; }
            if (packet_->stream_index == stream_) {
                rc = avcodec_send_packet(dec_.get(), packet_.get());
                // A damaged packet is skipped; the decoder resynchronises on the next one.
                if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_INVALIDDATA) {
                    av_packet_unref(packet_.get());
                    err = avError(rc);
                    return false;
                }
            }
            av_packet_unref(packet_.get());
        }
    }

    void appendFrame() {
        const int n = frame_->nb_samples;
        if (n <= 0) return;
        const int channels = format_.channels;
        std::vector<std::vector<float>> planes(size_t(channels), std::vector<float>(size_t(n) + 64));
        std::vector<uint8_t*> out(static_cast<size_t>(channels));
        for (int c = 0; c < channels; ++c) out[size_t(c)] = reinterpret_cast<uint8_t*>(planes[size_t(c)].data());
        int got = swr_convert(swr_.get(), out.data(), n + 64, const_cast<const uint8_t**>(frame_->extended_data), n);
        if (got <= 0) return;
        for (int c = 0; c < channels; ++c) {
            auto& q = pending_[size_t(c)];
            q.insert(q.end(), planes[size_t(c)].begin(), planes[size_t(c)].begin() + got);
        }
    }

    size_t pendingFrames() const { return pending_.empty() ? 0 : pending_[0].size() - pendingStart_; }
    int64_t decodedPosition() const { return consumedTotal_; }

    void dropPending() {
        consumedTotal_ += int64_t(pendingFrames());
        for (auto& q : pending_) q.clear();
        pendingStart_ = 0;
    }

    // Moves n pending frames into buffer at offset (or drops them when buffer is null).
    void consume(size_t n, AudioBuffer* buffer, size_t offset) {
        n = std::min(n, pendingFrames());
        if (buffer)
            for (int c = 0; c < format_.channels; ++c)
                std::memcpy(buffer->channel(c) + offset, pending_[size_t(c)].data() + pendingStart_, n * sizeof(float));
        pendingStart_ += n;
        consumedTotal_ += int64_t(n);
        if (pendingStart_ == (pending_.empty() ? 0 : pending_[0].size())) {
            for (auto& q : pending_) q.clear();
            pendingStart_ = 0;
        }
    }

    std::string path_;
    std::unique_ptr<BufferedFile> file_;                  // outlives input_, which reads from it
    std::unique_ptr<AVIOContext, IoCloser> input_;        // outlives fmt_, which reads through it
    std::unique_ptr<AVFormatContext, InputCloser> fmt_;
    std::unique_ptr<AVCodecContext, CodecCloser> dec_;
    std::unique_ptr<SwrContext, SwrCloser> swr_;
    std::unique_ptr<AVFrame, FrameCloser> frame_;
    std::unique_ptr<AVPacket, PacketCloser> packet_;
    int stream_ = -1;
    std::vector<std::vector<float>> pending_; // decoded frames not yet handed out, per channel
    size_t pendingStart_ = 0;
    int64_t consumedTotal_ = 0;               // frames handed out or skipped since the start
    bool eof_ = false;
    bool flushed_ = false;
};

} // namespace

std::unique_ptr<AudioFileReader> openWithFfmpeg(const std::string& path, std::string* error) {
    av_log_set_level(AV_LOG_QUIET);
    return FfmpegReader::open(path, error);
}

} // namespace quorvel::detail
