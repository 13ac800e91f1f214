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

// RF64 and BW64: 0xFFFFFFFF size fields take their sizes from ds64 (the data chunk's, or a table
// entry's), so the walk finds the chunks after a data chunk of any size. scan still takes RIFF only.
TEST(RIFFScanWave, Rf64SizesComeFromDs64) {
    TempDir dir;
    const Bytes fmt = fmtChunk(1, 48000, 16, false), audio(301, 5), big(40, 6), tail{1, 2, 3};
    for (const char* magic : {"RF64", "BW64"}) {
        const std::string path = dir.file(std::string(magic) + ".wav");
        writeRf64(path, {{"fmt ", fmt}, {"LIST", big}, {"data", audio}, {"zzzz", tail}}, 150, magic, -1, {"LIST"});
        const auto wave = RIFF::scanWave(path);
        ASSERT_TRUE(wave) << magic;
        EXPECT_EQ(wave->form, RIFF::Form::rf64);
        EXPECT_EQ(wave->sampleCount, 150u);
        std::vector<std::pair<std::string, uint64_t>> got;
        for (const auto& c : wave->chunks) got.emplace_back(c.id, c.size);
        EXPECT_EQ(got, (std::vector<std::pair<std::string, uint64_t>>{
                           {"ds64", 40}, {"fmt ", 16}, {"LIST", 40}, {"data", 301}, {"zzzz", 3}}))
            << magic;
        EXPECT_EQ(wave->chunks[4].dataOffset + 3 + 1, readBytes(path).size()) << "the pad byte after the odd data";
        EXPECT_FALSE(RIFF::scan(path)) << magic;
        EXPECT_EQ(RIFF::damage(wave->chunks, readBytes(path).size()), "");
    }
    writeWav(dir.file("riff.wav"), {sine(440, 0.5, 48000, 10)}, 48000);
    const auto riff = RIFF::scanWave(dir.file("riff.wav"));
    ASSERT_TRUE(riff);
    EXPECT_EQ(riff->form, RIFF::Form::riff);
    EXPECT_EQ(riff->chunks.size(), 2u);
}

// A ds64 data size that disagrees with the file: the data chunk is listed with it and reaches past the
// end (nothing after it can be found); absurd sizes end the walk instead of wrapping the offset.
TEST(RIFFScanWave, Ds64SizesThatDisagreeWithTheFile) {
    TempDir dir;
    const Bytes fmt = fmtChunk(1, 48000, 16, false);
    struct Case { const char* name; int64_t ds64Data; bool endsAtData; };
    const Case cases[] = {
        {"larger than the file", 10'000, true},
        {"largest 63-bit size", INT64_MAX, true},
        {"smaller: the walk lands in the audio", 2, false},
    };
    for (const auto& c : cases) {
        const std::string path = dir.file("damaged.wav");
        writeRf64(path, {{"fmt ", fmt}, {"data", Bytes(200, 0)}, {"bext", Bytes(602, 1)}}, 100, "RF64", c.ds64Data);
        const auto wave = RIFF::scanWave(path);
        ASSERT_TRUE(wave) << c.name;
        ASSERT_GE(wave->chunks.size(), 3u) << c.name;
        EXPECT_EQ(wave->chunks.size() == 3, c.endsAtData) << c.name;
        EXPECT_EQ(wave->chunks[2].size, uint64_t(c.ds64Data)) << c.name;
        EXPECT_EQ(RIFF::damage(wave->chunks, readBytes(path).size()),
                  "its \"data\" chunk is cut short: the file ends early") << c.name;
    }
    // ds64 too short to hold its sizes: the markers stay, and reach past the end.
    writeBytes(dir.file("short-ds64.wav"), {'R', 'F', '6', '4', 0xFF, 0xFF, 0xFF, 0xFF, 'W', 'A', 'V', 'E', 'd', 's', '6',
                                           '4', 4, 0, 0, 0, 0, 0, 0, 0, 'd', 'a', 't', 'a', 0xFF, 0xFF, 0xFF, 0xFF, 1, 2});
    const auto shortDs64 = RIFF::scanWave(dir.file("short-ds64.wav"));
    ASSERT_TRUE(shortDs64);
    ASSERT_EQ(shortDs64->chunks.size(), 2u);
    EXPECT_EQ(shortDs64->chunks[1].size, 0xFFFFFFFFu);
}

// Ids with control bytes (the zeros of silence after a data chunk whose size was never written) are
// listed as "????", and damage names the chunk whose size led the walk there.
TEST(RIFFScan, UnreadableIdsAndTheChunkTheyFollow) {
    TempDir dir;
    Bytes audio(400, 0);
    audio.insert(audio.end(), {0, 0, 0, 0, 0x10, 0x27, 0, 0, 7, 7}); // an "id" of zeros, size 10000
    writeRiff(dir.file("unfinished.wav"), {{"fmt ", fmtChunk(1, 48000, 16, false)}, {"data", audio, 0}});
    const auto chunks = RIFF::scan(dir.file("unfinished.wav"));
    ASSERT_TRUE(chunks);
    ASSERT_EQ(chunks->size(), 2u + 51u);
    EXPECT_EQ(chunks->back().id, "????");
    EXPECT_EQ(chunks->back().size, 10000u);
    EXPECT_EQ(RIFF::damage(*chunks, readBytes(dir.file("unfinished.wav")).size()),
              "its \"data\" chunk is cut short: the file ends early");

    writeRiff(dir.file("cut.wav"), {{"fmt ", fmtChunk(1, 48000, 16, false)}, {"data", Bytes(10), 1000}});
    EXPECT_EQ(RIFF::damage(*RIFF::scan(dir.file("cut.wav")), readBytes(dir.file("cut.wav")).size()),
              "its \"data\" chunk is cut short: the file ends early");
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
