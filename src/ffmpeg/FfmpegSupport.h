#pragma once
// Shared pieces of the FFmpeg readers and writers: owners for FFmpeg's objects, its error text, and
// an output context that writes through our own OutputFile (so files are created exclusively and
// every write is checked).

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
}

#include <memory>
#include <string>

#include "platform/OutputFile.h"

namespace quorvel::detail {

inline std::string avError(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

struct InputCloser { void operator()(AVFormatContext* c) const { avformat_close_input(&c); } };
struct MuxerCloser { void operator()(AVFormatContext* c) const { avformat_free_context(c); } };
struct CodecCloser { void operator()(AVCodecContext* c) const { avcodec_free_context(&c); } };
struct FrameCloser { void operator()(AVFrame* f) const { av_frame_free(&f); } };
struct PacketCloser { void operator()(AVPacket* p) const { av_packet_free(&p); } };
struct SwrCloser { void operator()(SwrContext* s) const { swr_free(&s); } };
struct FifoCloser { void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); } };
struct IoCloser {
    void operator()(AVIOContext* io) const {
        if (!io) return;
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};
using OutputIo = std::unique_ptr<AVIOContext, IoCloser>;

// An I/O context writing into file (which must outlive it); null when memory runs out.
inline OutputIo makeOutputIo(OutputFile& file) {
    auto write = [](void* user, uint8_t* buf, int size) -> int {
        return static_cast<OutputFile*>(user)->write(buf, size_t(size)) ? size : AVERROR(EIO);
    };
    auto seek = [](void* user, int64_t offset, int whence) -> int64_t {
        auto* f = static_cast<OutputFile*>(user);
        if (whence & AVSEEK_SIZE) return f->length();
        return f->seek(offset, whence & ~AVSEEK_FORCE);
    };
    constexpr int bufferSize = 1 << 16;
    auto* buffer = static_cast<uint8_t*>(av_malloc(bufferSize));
    if (!buffer) return nullptr;
    OutputIo io(avio_alloc_context(buffer, bufferSize, 1, &file, nullptr, write, seek));
    if (!io) av_free(buffer);
    return io;
}

} // namespace quorvel::detail
