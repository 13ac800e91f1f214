// Reading the WAV chunks kept in a FLAC file's riff blocks, from files assembled here block by block
// so that each can lie: a bounded, clear refusal instead of a crash or a huge allocation.

#include <gtest/gtest.h>

#include <string>

#include "support/Fixtures.h"
#include "wavmeta/FlacForeign.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

struct Block {
    int type;
    Bytes data;
    int64_t declared = -1; // when >= 0, the length stated instead of data.size()
};

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes riffPiece(const std::string& s, uint32_t statedSize, const std::string& data = "") {
    Bytes b = bytes("riff" + s);
    appendU32le(b, statedSize);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// "fLaC", a STREAMINFO of 16-bit stereo 48 kHz, then the blocks (the last one flagged).
Bytes flac(const std::vector<Block>& blocks) {
    Bytes f = bytes("fLaC");
    Bytes info = {0x10, 0x00, 0x10, 0x00, 0, 0, 0, 0, 0, 0, 0x0B, 0xB8, 0x02, 0xF0, 0, 0, 0, 0};
    info.resize(34, 0);
    std::vector<Block> all = {{0, info}};
    all.insert(all.end(), blocks.begin(), blocks.end());
    for (size_t i = 0; i < all.size(); ++i) {
        const uint32_t n = uint32_t(all[i].declared >= 0 ? all[i].declared : int64_t(all[i].data.size()));
        f.push_back(uint8_t(all[i].type | (i + 1 == all.size() ? 0x80 : 0)));
        f.push_back(uint8_t(n >> 16));
        f.push_back(uint8_t(n >> 8));
        f.push_back(uint8_t(n));
        f.insert(f.end(), all[i].data.begin(), all[i].data.end());
    }
    return f;
}

Bytes header() {
    Bytes b = bytes("riffRIFF");
    appendU32le(b, 1000);
    b.insert(b.end(), {'W', 'A', 'V', 'E'});
    return b;
}

TEST(FlacForeign, ReadsTheKeptChunks) {
    TempDir dir;
    writeBytes(dir.file("a.flac"), flac({{4, Bytes(8, 0)},
                                         {2, header()},
                                         {2, riffPiece("fmt ", 4, "abcd")},
                                         {2, riffPiece("bext", 3, "xyz\0")},
                                         {2, bytes("seekAPP-OTHER")},
                                         {2, riffPiece("data", 900)},
                                         {2, riffPiece("ZZZZ", 1, "q\0")},
                                         {1, Bytes(16, 0)}}));
    std::string problem;
    const auto chunks = FlacForeign::read(dir.file("a.flac"), &problem);
    ASSERT_TRUE(chunks) << problem;
    ASSERT_EQ(chunks->size(), 3u);
    EXPECT_EQ((*chunks)[0].id, "fmt ");
    EXPECT_EQ((*chunks)[1].id, "bext");
    EXPECT_EQ((*chunks)[1].data, bytes("xyz"));
    EXPECT_EQ((*chunks)[2].id, "ZZZZ");

    writeBytes(dir.file("plain.flac"), flac({{1, Bytes(16, 0)}}));
    const auto none = FlacForeign::read(dir.file("plain.flac"), &problem);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST(FlacForeign, RefusesBlocksThatLie) {
    struct Case {
        const char* name;
        std::vector<Block> blocks;
        const char* problem; // a part of the message
    } cases[] = {
        {"chunk larger than its block", {{2, header()}, {2, riffPiece("bext", 5000000, "short")}, {2, riffPiece("data", 0)}},
         "shorter than the chunk it states"},
        {"block longer than the file", {{2, header()}, {2, riffPiece("bext", 4, "abcd"), 0xFFFFFF}}, "cut short"},
        {"no RIFF header", {{2, riffPiece("bext", 4, "abcd")}, {2, riffPiece("data", 0)}}, "RIFF/WAVE header"},
        {"no data chunk", {{2, header()}, {2, riffPiece("bext", 4, "abcd")}}, "no data chunk"},
        {"piece shorter than a chunk header", {{2, header()}, {2, bytes("riffab")}}, "shorter than a chunk header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeBytes(dir.file("a.flac"), flac(c.blocks));
        std::string problem;
        EXPECT_FALSE(FlacForeign::read(dir.file("a.flac"), &problem));
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
    TempDir dir;
    writeBytes(dir.file("a.flac"), bytes("RIFF....WAVE"));
    std::string problem;
    EXPECT_FALSE(FlacForeign::read(dir.file("a.flac"), &problem));
    EXPECT_EQ(problem, "not a readable FLAC file");
}

TEST(FlacForeign, WritesNoRiffLayoutPastRiffSizes) {
    FlacForeign::Riff riff{FlacForeign::fmtChunk(2, 48000, 24), {{"bext", Bytes(602, 0)}}, {}, 0};
    // "WAVE", fmt (8 + 40), data header, bext (8 + 602): 670 bytes besides the audio.
    riff.dataSize = uint64_t(UINT32_MAX) - 671;
    EXPECT_TRUE(FlacForeign::fitsRiff(riff));
    riff.dataSize += 2;
    EXPECT_FALSE(FlacForeign::fitsRiff(riff));
}

} // namespace
