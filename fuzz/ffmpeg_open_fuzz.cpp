// The audio file layer's FFmpeg path over arbitrary bytes in a file named .m4a: opening, reading to
// the end (or a bound) and seeking must never crash, read out of bounds or leak, whatever the bytes.
// A reader that opens must keep its promises: reads stay within the buffer and never pass the length.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/AudioFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/quorvel-ffmpeg-fuzz-" + std::to_string(::getpid()) + ".m4a";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) break;
        done += size_t(n);
    }
    ::close(fd);

    auto reader = quorvel::AudioFileReader::open(path);
    if (reader) {
        const int channels = reader->channelCount();
        if (channels < 1 || reader->length() < 0) std::abort();
        if (channels <= 64) {
            quorvel::AudioBuffer buffer(channels, 4096);
            int64_t total = 0;
            // Bounded: a hostile header may describe hours of audio in a few bytes.
            for (int i = 0; i < 64 && reader->read(buffer, 4096) && buffer.frameLength > 0; ++i) {
                if (buffer.frameLength > 4096) std::abort();
                total += buffer.frameLength;
            }
            if (total > reader->length()) std::abort();
            if (reader->setFramePosition(reader->length() / 2)) reader->read(buffer, 1024);
        }
    }
    ::unlink(path.c_str());
    return 0;
}
