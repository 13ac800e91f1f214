/*
 * Copies one audio stream's compressed packets, without decoding, from a source file into an
 * MPEG-4 file made by the "ipod" muxer, keeping only a time range. passthrough creates a Copier,
 * runs it and marks it succeeded only when run returns no error. The destructor then closes the
 * output and removes it unless the copy succeeded. Anything that fails before the output header is
 * written is reported as a file that cannot be passed through; failures after it use the file's
 * own message or a generic export error.
 */
#include "export/Passthrough.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <unistd.h>

#include <cmath>
#include <memory>

#include "ffmpeg/FfmpegSupport.h"

namespace quorvel::Exporter {

namespace {

using namespace detail; // FFmpeg owners and the output context

const char* const cantPassthrough = "This file can't be exported without re-encoding";
const char* const exportFailed = "Export failed";

bool lossy(AVCodecID id) {
    const AVCodecDescriptor* d = avcodec_descriptor_get(id);
    // A codec with no descriptor counts as lossy, so it also gets pre-roll.
    return !d || (d->props & AV_CODEC_PROP_LOSSY);
}

class Copier {
public:
    std::optional<ExportError> run(const std::string& source, const std::string& dest, double start, double end) {
        av_log_set_level(AV_LOG_QUIET);
        // Everything up to the output's header decides whether a stream copy can be made at all.
        AVFormatContext* ic = nullptr;
        if (avformat_open_input(&ic, source.c_str(), nullptr, nullptr) < 0) return ExportError{cantPassthrough};
        in_.reset(ic);
        if (avformat_find_stream_info(ic, nullptr) < 0) return ExportError{cantPassthrough};
        const int index = av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (index < 0) return ExportError{cantPassthrough};
        AVStream* ist = ic->streams[index];
        const AVOutputFormat* ofmt = av_guess_format("ipod", nullptr, nullptr);
        // avformat_query_codec returns 1 only when the muxer can store this codec.
        if (!ofmt || avformat_query_codec(ofmt, ist->codecpar->codec_id, FF_COMPLIANCE_NORMAL) != 1)
            return ExportError{cantPassthrough};

        AVFormatContext* oc = nullptr;
        if (avformat_alloc_output_context2(&oc, ofmt, nullptr, nullptr) < 0 || !oc) return ExportError{cantPassthrough};
        out_.reset(oc);
        AVStream* ost = avformat_new_stream(oc, nullptr);
        if (!ost || avcodec_parameters_copy(ost->codecpar, ist->codecpar) < 0) return ExportError{cantPassthrough};
        // Zero lets the MPEG-4 muxer choose its own tag, since the source container's tag may not
        // be valid there.
        ost->codecpar->codec_tag = 0;
        ost->time_base = ist->time_base;
        av_dict_copy(&oc->metadata, ic->metadata, 0);
        av_dict_copy(&ost->metadata, ist->metadata, 0);

        std::string why;
        if (!file_.create(dest, &why)) return ExportError{why};
        created_ = true;
        io_ = detail::makeOutputIo(file_);
        if (!io_) return fail("Out of memory");
        oc->pb = io_.get();
        oc->flags |= AVFMT_FLAG_CUSTOM_IO;
        // Edit list durations in samples, not milliseconds (the default movie time scale).
        AVDictionary* options = nullptr;
        if (ist->codecpar->sample_rate > 0) av_dict_set_int(&options, "movie_timescale", ist->codecpar->sample_rate, 0);
        const int rc = avformat_write_header(oc, &options);
        av_dict_free(&options);
        if (rc < 0) return fail(file_.failed() ? file_.message() : cantPassthrough);

        // Range in the stream's time base; lossy codecs get two packets of pre-roll before it.
        const AVRational tb = ist->time_base;
        // Seconds to stream ticks. For example, a time base of 1/44100 and a start of 1.5 give
        // 66150.
        const int64_t startTs = llrint(start * tb.den / tb.num);
        const int64_t endTs = llrint(end * tb.den / tb.num);
        int64_t preroll = 0;
        if (lossy(ist->codecpar->codec_id)) {
            const int frame = ist->codecpar->frame_size > 0 ? ist->codecpar->frame_size : 2048;
            // Two frames as ticks. For example, frame size 1024 at 48000 Hz with a 1/48000 time
            // base gives 2048. max(…, 1) keeps the denominator from being zero when the sample
            // rate is unknown.
            preroll = av_rescale_q(2 * frame, AVRational{1, std::max(ist->codecpar->sample_rate, 1)}, tb);
        }
        // No seek when the pre-roll start is at or before zero; reading then starts at the
        // beginning.
        if (startTs - preroll > 0) avformat_seek_file(ic, index, INT64_MIN, startTs - preroll, startTs - preroll, 0);

        std::unique_ptr<AVPacket, PacketCloser> pkt(av_packet_alloc());
        if (!pkt) return fail("Out of memory");
        int64_t written = 0;
        for (;;) {
            int rc = av_read_frame(ic, pkt.get());
            if (rc == AVERROR_EOF) break;
            if (rc < 0) return fail(exportFailed);
            if (pkt->stream_index != index) { av_packet_unref(pkt.get()); continue; }
            const int64_t pts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
            if (pts == AV_NOPTS_VALUE) { av_packet_unref(pkt.get()); continue; }
            if (pts >= endTs) { av_packet_unref(pkt.get()); break; }
            // Packets that end at or before the pre-roll start are dropped; a packet overlapping
            // it is kept whole.
            if (pts + pkt->duration <= startTs - preroll) { av_packet_unref(pkt.get()); continue; }
            // The last packet is shortened to end at the range's end; the muxer's edit list takes
            // the pre-roll before the start (negative times) off the front.
            if (pts + pkt->duration > endTs) pkt->duration = endTs - pts;
            pkt->pts = pts - startTs;
            // Both times are shifted so the range start becomes 0, leaving pre-roll packets with
            // negative times.
            pkt->dts = (pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pts) - startTs;
            pkt->stream_index = ost->index;
            // The source byte position means nothing in the new file.
            pkt->pos = -1;
            // Packets the demuxer marked to be discarded are still written, since the edit list
            // decides what is played.
            pkt->flags &= ~AV_PKT_FLAG_DISCARD;
            av_packet_rescale_ts(pkt.get(), tb, ost->time_base);
            rc = av_write_frame(oc, pkt.get());
            av_packet_unref(pkt.get());
            if (rc < 0) return fail(file_.failed() ? file_.message() : exportFailed);
            ++written;
        }
        // An empty range is an error, and the destructor then removes the file.
        if (written == 0) return fail(exportFailed);
        if (av_write_trailer(oc) < 0) return fail(file_.failed() ? file_.message() : exportFailed);
        avio_flush(io_.get());
        if (!file_.close()) return fail(file_.message());
        if (io_->error < 0) return fail(exportFailed);
        return std::nullopt;
    }

    // Frees the muxer before the I/O it writes through, then the input.
    ~Copier() {
        out_.reset();
        io_.reset();
        file_.close();
        if (!ok_ && created_) ::unlink(dest_.c_str());
    }

    void setDest(const std::string& dest) { dest_ = dest; }
    void succeeded() { ok_ = true; }

private:
    std::optional<ExportError> fail(const std::string& why) { return ExportError{why}; }

    std::unique_ptr<AVFormatContext, InputCloser> in_;
    detail::OutputFile file_;
    std::unique_ptr<AVIOContext, IoCloser> io_;
    std::unique_ptr<AVFormatContext, MuxerCloser> out_;
    std::string dest_;
    bool created_ = false;
    bool ok_ = false;
};

} // namespace

// setDest must come before run, since the destructor removes the file by the stored name.
std::optional<ExportError> passthrough(const std::string& source, const std::string& dest, double start, double end) {
    Copier copier;
    copier.setDest(dest);
    auto error = copier.run(source, dest, start, end);
    if (!error) copier.succeeded();
    return error;
}

} // namespace quorvel::Exporter
