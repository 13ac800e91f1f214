// Writes a large WAV for the benchmarks: fmt, bext and iXML before a data chunk of the requested
// size (pseudo-random 24-bit stereo samples), streamed so that memory stays small.
// Usage: make_big_wav PATH DATA_BYTES

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <algorithm>

#include "wavmeta/ByteOrder.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_big_wav PATH DATA_BYTES\n");
        return 2;
    }
    // The count is rounded down to whole frames, so a request of 1000 bytes becomes 996. An
    // argument that isn't a number parses as 0, which gives an empty data chunk and skips the
    // write loop.
    const uint64_t dataBytes = std::strtoull(argv[2], nullptr, 10) / 6 * 6; // whole stereo 24-bit frames
    using quorvel::Bytes;
    Bytes fmt;
    // Each of the first and last words holds two 16-bit fmt fields, with the first field in the
    // low half. The words are: format 1 and 2 channels; the rate; 288,000 bytes per second; then
    // block align 6 and 24 bits.
    for (uint32_t v : {uint32_t(1) | 2u << 16, 48000u, 48000u * 6, 6u | 24u << 16}) quorvel::appendU32le(fmt, v);
    Bytes bext(640, 0); // description, originator, time reference 01:00:00:00 at 48 kHz
    const std::string description = "Rain on tin roof | Take 3", originator = "Recorder";
    std::copy(description.begin(), description.end(), bext.begin());
    std::copy(originator.begin(), originator.end(), bext.begin() + 256);
    // 172,800,000 is 48,000 × 3600, the sample count of one hour, written at bext offset 338.
    quorvel::writeU32le(bext, 338, 172'800'000);
    const std::string ixml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<BWFXML>\n  <SCENE>12</SCENE>\n  <TAKE>3</TAKE>\n"
                             "  <NOTE>Boom op on set</NOTE>\n</BWFXML>\n";

    // Bytes 4 to 7 are left zero until the total size is known, further down.
    Bytes head{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    auto chunk = [&](const char* id, const Bytes& data) {
        head.insert(head.end(), id, id + 4);
        quorvel::appendU32le(head, uint32_t(data.size()));
        head.insert(head.end(), data.begin(), data.end());
        // An odd-sized chunk gets one pad byte. The size field written above still counts only the
        // data.
        if (data.size() & 1) head.push_back(0);
    };
    chunk("fmt ", fmt);
    chunk("bext", bext);
    chunk("iXML", Bytes(ixml.begin(), ixml.end()));
    head.insert(head.end(), {'d', 'a', 't', 'a'});
    quorvel::appendU32le(head, uint32_t(dataBytes));
    const uint64_t total = head.size() + dataBytes;
    // The RIFF size field counts everything after its first 8 bytes and must fit in 32 bits.
    if (total - 8 > UINT32_MAX) {
        std::fprintf(stderr, "make_big_wav: too large for a RIFF file\n");
        return 1;
    }
    quorvel::writeU32le(head, 4, uint32_t(total - 8));

    std::FILE* f = std::fopen(argv[1], "wb");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    std::fwrite(head.data(), 1, head.size(), f);
    std::vector<uint64_t> block(1 << 19); // 4 MiB
    // Every run starts from the same seed, so every run writes the same bytes.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (uint64_t left = dataBytes; left > 0;) {
        for (auto& w : block) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            w = state;
        }
        // The last pass writes only what is left: with 996 bytes requested, 996 of the block's 4
        // MiB.
        const size_t n = size_t(std::min<uint64_t>(left, block.size() * 8));
        if (std::fwrite(block.data(), 1, n, f) != n) {
            std::perror(argv[1]);
            return 1;
        }
        left -= n;
    }
    // Writes are buffered, so a failure can first show up when the file is closed.
    return std::fclose(f) == 0 ? 0 : 1;
}
