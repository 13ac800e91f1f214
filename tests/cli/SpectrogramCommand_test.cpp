// `quorvel spectrogram`: one PNG per channel of exactly the asked size, holding the renderer's
// pixels, checked by an independent PNG reader; exit codes for failures and usage.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "analysis/SpectrogramRenderer.h"
#include "support/Fixtures.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

std::string cli(const std::string& args) { return std::string(QUORVEL_BINARY) + " " + args + " 2>&1"; }

// Reads a PNG with Python's zlib: checks the signature and every chunk CRC, inflates the IDAT data,
// undoes filter type 0 and writes the raw RGBA rows to rawPath. Prints "width height".
const char* kPngReader = R"PY(
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
assert data[:8] == b'\x89PNG\r\n\x1a\n', 'signature'
pos, idat, ihdr, end = 8, b'', None, False
while pos < len(data):
    n, kind = struct.unpack('>I4s', data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + n]
    crc, = struct.unpack('>I', data[pos + 8 + n:pos + 12 + n])
    assert zlib.crc32(kind + body) == crc, 'crc of ' + kind.decode()
    if kind == b'IHDR': ihdr = struct.unpack('>IIBBBBB', body)
    if kind == b'IDAT': idat += body
    if kind == b'IEND': end = True
    pos += 12 + n
w, h, depth, colour, comp, filt, inter = ihdr
assert end and (depth, colour, comp, filt, inter) == (8, 6, 0, 0, 0), 'header'
raw = zlib.decompress(idat)
assert len(raw) == h * (4 * w + 1), 'size'
rows = b''.join(raw[y * (4 * w + 1) + 1:(y + 1) * (4 * w + 1)] for y in range(h))
assert all(raw[y * (4 * w + 1)] == 0 for y in range(h)), 'filter'
open(sys.argv[2], 'wb').write(rows)
print(w, h)
)PY";

} // namespace

TEST(SpectrogramCommand, WritesOnePngPerChannelWithTheRenderersPixels) {
    if (!haveTool("python3")) GTEST_SKIP() << "python3 not installed";
    TempDir dir;
    const std::string wav = dir.file("stereo.wav");
    writeWav(wav, {sine(1000, 0.5, 48000, 48000), whiteNoise(0.3, 48000)}, 48000);
    writeBytes(dir.file("reader.py"), Bytes(kPngReader, kPngReader + std::strlen(kPngReader)));

    const std::string prefix = dir.file("out dir/sound");
    std::filesystem::create_directory(dir.file("out dir"));
    const auto r = runCommand(cli("spectrogram " + shellQuote(wav) + " --width 37 --height 23 --out " + shellQuote(prefix)));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, prefix + "-1.png\n" + prefix + "-2.png\n");
    EXPECT_FALSE(std::filesystem::exists(prefix + "-3.png"));

    const auto images = SpectrogramRenderer::renderAll(wav, 37, 23, 2048, [] { return false; });
    ASSERT_EQ(images.size(), 2u);
    for (int c = 0; c < 2; ++c) {
        const std::string png = prefix + "-" + std::to_string(c + 1) + ".png", raw = dir.file("raw");
        const auto read = runCommand("python3 " + shellQuote(dir.file("reader.py")) + " " + shellQuote(png) + " " +
                                     shellQuote(raw) + " 2>&1");
        ASSERT_EQ(read.status, 0) << read.out;
        EXPECT_EQ(read.out, "37 23\n");
        EXPECT_EQ(readBytes(raw), images[size_t(c)].rgba) << "channel " << c + 1;
    }
}

TEST(SpectrogramCommand, ExitCodes) {
    TempDir dir;
    const std::string wav = dir.file("a.wav"), tiny = dir.file("tiny.wav");
    writeWav(wav, {whiteNoise(0.3, 10000)}, 48000);
    writeWav(tiny, {whiteNoise(0.3, 2048)}, 48000);
    writeBytes(dir.file("junk.wav"), Bytes(4000, 1));
    const std::string out = " --out " + shellQuote(dir.file("o"));
    struct Case {
        std::string args;
        int status;
    };
    const Case cases[] = {
        {shellQuote(wav) + " --width 10 --height 10" + out, 0},
        {shellQuote(wav) + " --width=10 --height=10" + out, 0},
        {shellQuote(dir.file("missing.wav")) + " --width 10 --height 10" + out, 1},
        {shellQuote(dir.file("junk.wav")) + " --width 10 --height 10" + out, 1},
        {shellQuote(tiny) + " --width 10 --height 10" + out, 1},
        {shellQuote(wav) + " --width 10 --height 10 --out " + shellQuote(dir.file("no/such/folder/o")), 1},
        {shellQuote(wav) + " --width 10 --height 10", 2},
        {shellQuote(wav) + " --width 0 --height 10" + out, 2},
        {shellQuote(wav) + " --width 10x --height 10" + out, 2},
        {shellQuote(wav) + " --width 100000 --height 10" + out, 2},
        {shellQuote(wav) + " --width 10 --height" + out, 2},
        {"--width 10 --height 10" + out, 2},
        {shellQuote(wav) + " " + shellQuote(wav) + " --width 10 --height 10" + out, 2},
        {shellQuote(wav) + " --width 10 --height 10 --colour red" + out, 2},
    };
    for (const auto& c : cases) {
        const auto r = runCommand(cli("spectrogram " + c.args));
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
        if (c.status != 0) {
            EXPECT_NE(r.out.find("quorvel spectrogram"), std::string::npos) << r.out;
        }
    }
}

TEST(SpectrogramCommand, MemoryDoesNotGrowWithTheChannelCount) {
    if (!haveTool("/usr/bin/time")) GTEST_SKIP() << "/usr/bin/time not installed";
    TempDir dir;
    // 32 channels at 1024 × 512: every image and column spectrum held at once takes about 200 MB.
    Channels ch;
    for (uint32_t c = 0; c < 32; ++c) ch.push_back(whiteNoise(0.3, 12000, c + 1));
    const std::string wav = dir.file("many.wav");
    writeWav(wav, ch, 48000);
    const std::string rss = dir.file("rss.txt");
    // No quarantine under the address sanitizer: freed images would otherwise count as held.
    const auto r = runCommand("ASAN_OPTIONS=quarantine_size_mb=0:detect_leaks=0 /usr/bin/time -f %M -o " + shellQuote(rss) + " " +
                              cli("spectrogram " + shellQuote(wav) + " --width 1024 --height 512 --out " +
                                  shellQuote(dir.file("many"))));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(std::filesystem::exists(dir.file("many-32.png")));
    const Bytes kb = readBytes(rss);
#if defined(__SANITIZE_ADDRESS__)
    const long limitKb = 200 * 1024; // the sanitizer's shadow memory and allocator add their share
#else
    const long limitKb = 160 * 1024;
#endif
    EXPECT_LT(std::stol(std::string(kb.begin(), kb.end())), limitKb) << "peak resident set in KB";
}
