// FFmpeg side of the writer: AAC in an MPEG-4 audio file (.m4a through the "ipod" muxer, .mp4
// through "mp4"). The encoder's priming is recorded in the file's edit list by the muxer, so the
// file decodes to exactly the frames that were written.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
}

#include <cmath>
#include <memory>

#include "ffmpeg/FfmpegSupport.h"
#include "platform/AudioFileWriter.h"

namespace quorvel::detail {

namespace {

// Encodes planar float audio to AAC and muxes it. It must be made by open, fed by any number of
// write calls, and finished by exactly one close; after close, write and close fail.
class FfmpegWriter final : public AudioFileWriter {
public:
    // On failure returns nullptr with the reason in error, and removes the output file only when
    // start had already created it.
    static std::unique_ptr<FfmpegWriter> open(const std::string& path, const WriterSettings& s, std::string* error) {
        auto w = std::unique_ptr<FfmpegWriter>(new FfmpegWriter(s));
        std::string why;
        if (!w->start(path, why)) {
            if (error) *error = why;
            // The name was free (exclusive create), so what is there now is ours to remove.
            if (w->created_) ::unlink(path.c_str());
            return nullptr;
        }
        return w;
    }

    // The FIFO regroups buffers of any length into the encoder's fixed frame size. For example,
    // with frame_size 1024 and 3000 frames written, two frames are encoded and 952 samples wait
    // for the next write or for close. A zero-length buffer succeeds without touching anything.
    bool write(const AudioBuffer& buffer, std::string* error) override {
        if (closed_) return fail(error, "The file is closed");
        if (buffer.channels() != settings_.channels) return fail(error, "buffer has the wrong channel count");
        if (buffer.frameLength <= 0) return true;
        std::vector<void*> planes(size_t(settings_.channels));
        // The FIFO reads from these pointers only; the cast matches its void** interface.
        for (int c = 0; c < settings_.channels; ++c) planes[size_t(c)] = const_cast<float*>(buffer.channel(c));
        if (av_audio_fifo_write(fifo_.get(), planes.data(), int(buffer.frameLength)) < buffer.frameLength)
            return fail(error, "Out of memory");
        std::string why;
        while (av_audio_fifo_size(fifo_.get()) >= enc_->frame_size)
            if (!encodeFrame(enc_->frame_size, why)) return fail(error, why);
        return true;
    }

    // Steps are ordered: the leftover partial frame, then an encoder flush, then the held last
    // packet with its exact duration, then the trailer, then the I/O flush and file close. closed_
    // is set first, so a failed close cannot be retried.
    bool close(std::string* error) override {
        if (closed_) return fail(error, "The file is closed");
        closed_ = true;
        std::string why;
        bool ok = true;
        if (int rest = av_audio_fifo_size(fifo_.get()); rest > 0) ok = encodeFrame(rest, why);
        if (ok) ok = drain(nullptr, why);
        if (ok && hasHeld_) {
            // The encoder's last packet duration is only approximately the samples left; the file's
            // length (and its edit list) must be exactly what was written.
            if (nextPts_ > held_->pts) held_->duration = nextPts_ - held_->pts;
            ok = writeHeld(why);
        }
        if (ok) {
            int rc = av_write_trailer(mux_.get());
            if (rc < 0) { ok = false; why = file_.failed() ? file_.message() : avError(rc); }
        }
        if (ok) {
            avio_flush(io_.get());
            // A file failure is left to file_.close below, which reports the file's own message.
            if (io_->error < 0 && !file_.failed()) { ok = false; why = avError(io_->error); }
        }
        // Runs even after an earlier failure, but its message replaces the error only when nothing
        // failed before.
        if (!file_.close() && ok) { ok = false; why = file_.message(); }
        if (!ok) return fail(error, why);
        return true;
    }

private:
    explicit FfmpegWriter(const WriterSettings& s) { settings_ = s; }

    static bool fail(std::string* error, const std::string& why) {
        if (error) *error = why;
        return false;
    }

    // Encoder, muxer and stream are all set up before the file is created, so most failures leave
    // nothing on disk. avcodec_open2 must come before the parameters are copied to the stream,
    // since it fixes frame_size and the global header data.
    bool start(const std::string& path, std::string& why) {
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!codec) { why = "No AAC encoder is available"; return false; }
        const std::string container = containerForExtension(path);
        const AVOutputFormat* ofmt = av_guess_format(container == "mp4" ? "mp4" : "ipod", nullptr, nullptr);
        if (!ofmt) { why = "No MPEG-4 muxer is available"; return false; }

        enc_.reset(avcodec_alloc_context3(codec));
        if (!enc_) { why = "Out of memory"; return false; }
        const int sr = int(std::lround(settings_.sampleRate));
        enc_->sample_fmt = AV_SAMPLE_FMT_FLTP;
        enc_->sample_rate = sr;
        av_channel_layout_default(&enc_->ch_layout, settings_.channels);
        // Default: 256000 for mono or stereo, otherwise 64000 per channel; 6 channels give 384000.
        enc_->bit_rate = settings_.bitRate.value_or(settings_.channels < 3 ? 256000 : settings_.channels * 64000);
        // A time base of one sample makes pts a sample count, which is what nextPts_ advances by.
        enc_->time_base = AVRational{1, sr};
        // MP4 keeps codec configuration in the header, so the encoder must put it in extradata
        // instead of in-stream.
        if (ofmt->flags & AVFMT_GLOBALHEADER) enc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (int rc = avcodec_open2(enc_.get(), codec, nullptr); rc < 0) {
            why = "The AAC encoder can't take " + std::to_string(sr) + " Hz, " + std::to_string(settings_.channels) +
                  " ch (" + avError(rc) + ")";
            return false;
        }

        AVFormatContext* oc = nullptr;
        if (int rc = avformat_alloc_output_context2(&oc, ofmt, nullptr, nullptr); rc < 0 || !oc) {
            why = avError(rc);
            return false;
        }
        mux_.reset(oc);
        AVStream* st = avformat_new_stream(oc, nullptr);
        if (!st) { why = "Out of memory"; return false; }
        // Only a request; the muxer may change the stream's time base in avformat_write_header,
        // which is why writeHeld rescales.
        st->time_base = enc_->time_base;
        if (int rc = avcodec_parameters_from_context(st->codecpar, enc_.get()); rc < 0) { why = avError(rc); return false; }

        if (!file_.create(path, &why)) return false;
        created_ = true;
        io_ = makeOutputIo(file_);
        if (!io_) { why = "Out of memory"; return false; }
        oc->pb = io_.get();
        // Tells libavformat that pb is the caller's, so freeing the muxer leaves io_ to its own
        // owner.
        oc->flags |= AVFMT_FLAG_CUSTOM_IO;
        // Edit list durations are counted in the movie time scale: at the default 1/1000 s the
        // length would be rounded to the millisecond, so count in samples.
        AVDictionary* options = nullptr;
        av_dict_set_int(&options, "movie_timescale", sr, 0);
        int rc = avformat_write_header(oc, &options);
        av_dict_free(&options);
        if (rc < 0) {
            why = file_.failed() ? file_.message() : avError(rc);
            return false;
        }
        stream_ = st;

        // The initial capacity of four frames is not a limit; av_audio_fifo_write grows the FIFO
        // as needed.
        fifo_.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, settings_.channels, enc_->frame_size * 4));
        frame_.reset(av_frame_alloc());
        packet_.reset(av_packet_alloc());
        if (!fifo_ || !frame_ || !packet_) { why = "Out of memory"; return false; }
        return true;
    }

    // Every call gets a fresh buffer from av_frame_get_buffer after unref, since the encoder may
    // still hold a reference to the previous one. pts is the count of samples sent before this
    // frame.
    bool encodeFrame(int samples, std::string& why) {
        AVFrame* f = frame_.get();
        av_frame_unref(f);
        f->nb_samples = samples;
        f->format = enc_->sample_fmt;
        f->sample_rate = enc_->sample_rate;
        if (int rc = av_channel_layout_copy(&f->ch_layout, &enc_->ch_layout); rc < 0) { why = avError(rc); return false; }
        if (int rc = av_frame_get_buffer(f, 0); rc < 0) { why = avError(rc); return false; }
        if (av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(f->data), samples) < samples) {
            why = "Out of memory";
            return false;
        }
        f->pts = nextPts_;
        nextPts_ += samples;
        return drain(f, why);
    }

    // Sends frame (nullptr: end of stream) and writes every packet the encoder has ready, holding
    // back the newest one until the next arrives (the last one's duration is set at close).
    bool drain(AVFrame* frame, std::string& why) {
        int rc = avcodec_send_frame(enc_.get(), frame);
        if (rc < 0) { why = avError(rc); return false; }
        for (;;) {
            rc = avcodec_receive_packet(enc_.get(), packet_.get());
            // EAGAIN means the encoder wants more input; EOF comes only after the flush sent by
            // close.
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
            if (rc < 0) { why = avError(rc); return false; }
            // The previously held packet is written before the new one takes its place, so at most
            // one packet is ever held back.
            if (held_ && !writeHeld(why)) return false;
            if (!held_) held_.reset(av_packet_alloc());
            if (!held_) { why = "Out of memory"; return false; }
            av_packet_move_ref(held_.get(), packet_.get());
            hasHeld_ = true;
        }
    }

    // hasHeld_ is cleared before writing, so a packet whose write failed is not written again by
    // close. file_.failed is checked even when rc is not negative, since a write through the
    // custom I/O can fail without the muxer reporting it.
    bool writeHeld(std::string& why) {
        if (!hasHeld_) return true;
        hasHeld_ = false;
        held_->stream_index = stream_->index;
        av_packet_rescale_ts(held_.get(), enc_->time_base, stream_->time_base);
        int rc = av_write_frame(mux_.get(), held_.get());
        av_packet_unref(held_.get());
        if (rc < 0 || file_.failed()) {
            why = file_.failed() ? file_.message() : avError(rc);
            return false;
        }
        return true;
    }

    OutputFile file_;
    bool created_ = false;
    bool closed_ = false;
    std::unique_ptr<AVCodecContext, CodecCloser> enc_;
    // The muxer is freed before the I/O context it writes through (members die in reverse order).
    std::unique_ptr<AVIOContext, IoCloser> io_;
    std::unique_ptr<AVFormatContext, MuxerCloser> mux_;
    std::unique_ptr<AVAudioFifo, FifoCloser> fifo_;
    std::unique_ptr<AVFrame, FrameCloser> frame_;
    std::unique_ptr<AVPacket, PacketCloser> packet_;
    std::unique_ptr<AVPacket, PacketCloser> held_;
    // Says whether held_ carries a packet; held_ itself stays allocated once made.
    bool hasHeld_ = false;
    AVStream* stream_ = nullptr;
    // Samples handed to the encoder so far, in the encoder's 1/sample-rate time base.
    int64_t nextPts_ = 0;
};

} // namespace

std::unique_ptr<AudioFileWriter> openFfmpegWriter(const std::string& path, const WriterSettings& settings,
                                                  std::string* error) {
    // Silences FFmpeg's logging for the whole process, not only for this writer.
    av_log_set_level(AV_LOG_QUIET);
    return FfmpegWriter::open(path, settings, error);
}

} // namespace quorvel::detail
