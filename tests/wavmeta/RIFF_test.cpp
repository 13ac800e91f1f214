// The chunk walk and chunk reads over hand-built RIFF files.

#include <algorithm>
#include <string_view>

#include <gtest/gtest.h>

#include "support/Fixtures.h"
#include "wavmeta/RIFF.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

TEST(RIFFScan, RejectsEverythingButRiffWave) {
    TempDir dir;
    struct Case { const char* name; Bytes bytes; };
    const Case cases[] = {
        {"rf64", {'R', 'F', '6', '4', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'd', 's', '6', '4', 0, 0, 0, 0}},
        {"rifx", {'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 0, 0, 0, 0}},
        {"aiff", {'F', 'O', 'R', 'M', 0, 0, 0, 0, 'A', 'I', 'F', 'F', 'C', 'O', 'M', 'M', 0, 0, 0, 0}},
        {"short", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V'}},
        {"empty", {}},
    };
    for (const auto& c : cases) {
        writeBytes(dir.file(c.name), c.bytes);
        EXPECT_FALSE(RIFF::scan(dir.file(c.name))) << c.name;
        EXPECT_FALSE(RIFF::read(dir.file(c.name), "fmt ", 100)) << c.name;
    }
    EXPECT_FALSE(RIFF::scan(dir.file("missing.wav")));
    EXPECT_FALSE(RIFF::scan(dir.path().string())) << "a folder is not a RIFF file";
}

TEST(RIFFScan, SizeThresholdPadBytesAndIds) {
    TempDir dir;
    // 20 bytes: one header fits; 19 bytes: too small to list anything.
    Bytes twenty{'R', 'I', 'F', 'F', 12, 0, 0, 0, 'W', 'A', 'V', 'E', 'J', 'U', 'N', 'K', 0, 0, 0, 0};
    writeBytes(dir.file("20.wav"), twenty);
    auto c20 = RIFF::scan(dir.file("20.wav"));
    ASSERT_TRUE(c20);
    ASSERT_EQ(c20->size(), 1u);
    EXPECT_EQ((*c20)[0].dataOffset, 20u);
    twenty.pop_back();
    writeBytes(dir.file("19.wav"), twenty);
    auto c19 = RIFF::scan(dir.file("19.wav"));
    ASSERT_TRUE(c19);
    EXPECT_TRUE(c19->empty());

    // A 3-byte chunk is followed by a pad byte: the next header is at 24, not 23.
    writeRiff(dir.file("odd.wav"), {{"abc ", {1, 2, 3}}, {"\xE9tag", {9, 9}}, {"data", {0, 0}}});
    auto odd = RIFF::scan(dir.file("odd.wav"));
    ASSERT_TRUE(odd);
    ASSERT_EQ(odd->size(), 3u);
    EXPECT_EQ((*odd)[0].size, 3u);
    EXPECT_EQ((*odd)[1].dataOffset, 32u) << "header at 24";
    EXPECT_EQ((*odd)[1].id, "????") << "a byte above 0x7F is not ASCII";
    EXPECT_EQ((*odd)[2].id, "data");
}

TEST(RIFFScan, TruncatedFilesListWhatTheyHold) {
    TempDir dir;
    // Last chunk declares more than the file holds: listed with its declared size, then the walk ends.
    writeRiff(dir.file("trunc.wav"), {{"fmt ", fmtChunk(1, 48000, 16, false)}, {"data", Bytes(100), 1000000}});
    auto chunks = RIFF::scan(dir.file("trunc.wav"));
    ASSERT_TRUE(chunks);
    ASSERT_EQ(chunks->size(), 2u);
    EXPECT_EQ((*chunks)[1].size, 1000000u);
    auto data = RIFF::read(dir.file("trunc.wav"), "data", 2000000);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->size(), 100u) << "a read returns what the file holds";

    // Truncated inside a chunk header: the chunks before it survive.
    Bytes b = readBytes(dir.file("trunc.wav"));
    b.resize(12 + 8 + 16 + 5);
    writeBytes(dir.file("header.wav"), b);
    chunks = RIFF::scan(dir.file("header.wav"));
    ASSERT_TRUE(chunks);
    ASSERT_EQ(chunks->size(), 1u);
    EXPECT_EQ((*chunks)[0].id, "fmt ");
}

TEST(RIFFRead, MatchesIdsWithoutCaseAndHonoursTheLimit) {
    TempDir dir;
    const std::string path = dir.file("x.wav");
    writeRiff(path, {{"fmt ", fmtChunk(1, 48000, 16, false)}, {"iXML", {'<', 'a', '/', '>'}}, {"bext", Bytes(602, 7)},
                     {"data", Bytes(4)}});
    for (const char* id : {"IXML", "ixml", "iXML"}) {
        auto x = RIFF::read(path, id, 8'000'000);
        ASSERT_TRUE(x) << id;
        EXPECT_EQ(x->size(), 4u);
    }
    EXPECT_TRUE(RIFF::read(path, "bext", 602));
    EXPECT_FALSE(RIFF::read(path, "bext", 601)) << "larger than the limit is not read at all";
    EXPECT_FALSE(RIFF::read(path, "LIST", 8'000'000));
}

TEST(RIFFRead, ChunkLargerThanTheLimitIsSkippedNotReadInPart) {
    TempDir dir;
    const std::string path = dir.file("big.wav");
    // Declared sizes only: the file itself stays tiny.
    writeRiff(path, {{"bext", Bytes(16), 8'000'001}});
    EXPECT_FALSE(RIFF::read(path, "bext", 8'000'000));
    writeRiff(path, {{"bext", Bytes(16), 8'000'000}});
    auto got = RIFF::read(path, "bext", 8'000'000);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), 16u);
}

TEST(RIFFScan, AFileOfCountlessEmptyChunksEndsTheWalk) {
    TempDir dir;
    // 4 MB of zeros after the header: half a million empty chunks. The walk stops at its cap.
    Bytes b(4'000'012, 0);
    const std::string_view header("RIFF\0\0\0\0WAVE", 12);
    std::copy(header.begin(), header.end(), b.begin());
    writeBytes(dir.file("zeros.wav"), b);
    auto chunks = RIFF::scan(dir.file("zeros.wav"));
    ASSERT_TRUE(chunks);
    EXPECT_EQ(chunks->size(), RIFF::maxChunks);
}

} // namespace
