// Writes a 48 kHz stereo 24-bit Broadcast Wave file with bext and iXML chunks before the audio.
//   make_bwf PATH BYTES
// The audio is a quiet tone for the first few seconds; a large file is then extended to BYTES with
// a sparse tail (the metadata benchmarks never decode it).

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// These write the value least significant byte first, one byte at a time, whatever the host's byte
// order.
void put32(std::vector<uint8_t>& b, uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i))); }
void put16(std::vector<uint8_t>& b, uint16_t v) { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); }
void chunk(std::vector<uint8_t>& b, const char* id, const std::vector<uint8_t>& d) {
    b.insert(b.end(), id, id + 4);
    put32(b, uint32_t(d.size()));
    b.insert(b.end(), d.begin(), d.end());
    if (d.size() & 1) b.push_back(0);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_bwf PATH BYTES\n");
        return 2;
    }
    // This is the size of the whole file, not of the audio.
    const uint64_t total = std::strtoull(argv[2], nullptr, 10);
    std::vector<uint8_t> fmt;
    // The fields are PCM, 2 channels, 48,000 Hz, 288,000 bytes per second, 6-byte frames and 24
    // bits.
    put16(fmt, 1); put16(fmt, 2); put32(fmt, 48000); put32(fmt, 48000 * 6); put16(fmt, 6); put16(fmt, 24);
    std::vector<uint8_t> bext(602, 0);
    const char* desc = "Gravel footsteps, close | UCS:FOOTSTEP/Gravel | QUALITY:GOOD";
    // The text is copied without a terminator. The zero fill ends it, as long as it stays under
    // the 256 bytes before the originator.
    std::memcpy(bext.data(), desc, std::strlen(desc));
    std::memcpy(bext.data() + 256, "Field Recorder", 14);
    const uint64_t tref = 48000ull * 3600;
    // The 64-bit time reference, 48,000 × 3600 = 172,800,000, goes in low byte first at offset
    // 338.
    for (int i = 0; i < 8; ++i) bext[338 + i] = uint8_t(tref >> (8 * i));
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><BWFXML><SCENE>12A</SCENE><TAKE>3</TAKE>"
                      "<NOTE>Boom op on set</NOTE><TRACK_LIST><TRACK><NAME>Boom</NAME><INTERLEAVE_INDEX>1</INTERLEAVE_INDEX>"
                      "</TRACK><TRACK><NAME>Lav</NAME><INTERLEAVE_INDEX>2</INTERLEAVE_INDEX></TRACK></TRACK_LIST></BWFXML>";
    std::vector<uint8_t> head;
    head.insert(head.end(), {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'});
    chunk(head, "fmt ", fmt);
    chunk(head, "bext", bext);
    chunk(head, "iXML", std::vector<uint8_t>(xml.begin(), xml.end()));
    // The requested size, minus the header built so far and the 8 bytes of the data chunk's
    // header, is rounded down to whole frames. A size too small for that falls back to 28,800
    // bytes, which is 4800 frames or 0.1 s.
    uint64_t dataBytes = total > head.size() + 8 ? (total - head.size() - 8) / 6 * 6 : 6 * 4800;
    // 0xFFFFFFF0 is a multiple of 6, so this cap stays whole frames while still fitting the 32-bit
    // data size.
    if (dataBytes > 0xFFFFFFF0ull) dataBytes = 0xFFFFFFF0ull / 6 * 6;
    head.insert(head.end(), {'d', 'a', 't', 'a'});
    put32(head, uint32_t(dataBytes));
    const uint32_t riff = uint32_t(head.size() - 8 + dataBytes);
    for (int i = 0; i < 4; ++i) head[4 + size_t(i)] = uint8_t(riff >> (8 * i));

    int fd = ::open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) { std::perror(argv[1]); return 1; }
    bool ok = ::write(fd, head.data(), head.size()) == ssize_t(head.size());
    // The tone covers at most 5 s, which is 240,000 frames or 1,440,000 bytes. A shorter data
    // chunk gets a shorter tone.
    const uint64_t toneFrames = std::min<uint64_t>(dataBytes / 6, 48000 * 5);
    std::vector<uint8_t> audio;
    audio.reserve(size_t(toneFrames) * 6);
    for (uint64_t i = 0; i < toneFrames; ++i) {
        // The tone is 440 Hz at a quarter of 24-bit full scale.
        const int32_t v = int32_t(std::lround(0.25 * 8388607 * std::sin(2 * M_PI * 440 * double(i) / 48000)));
        // Both channels get the same sample, three bytes low first. The unsigned cast keeps the
        // two's-complement bytes of negative values.
        for (int c = 0; c < 2; ++c) for (int k = 0; k < 3; ++k) audio.push_back(uint8_t(uint32_t(v) >> (8 * k)));
    }
    ok = ok && ::write(fd, audio.data(), audio.size()) == ssize_t(audio.size());
    // Extending the file to its declared length leaves the rest of the audio unwritten, and it
    // reads back as zeros.
    ok = ok && ::ftruncate(fd, off_t(head.size() + dataBytes)) == 0;
    // The close runs even after a failed write, and its result still counts.
    ok = (::close(fd) == 0) && ok;
    if (!ok) { std::perror(argv[1]); return 1; }
    return 0;
}
