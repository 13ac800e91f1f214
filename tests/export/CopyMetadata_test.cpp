// What a copy keeps of its source's production metadata, read back by means of this file's own and,
// where the format has them, by independent tools: a cut moves every timecode the file states by the
// same count of samples, and the source stays byte for byte as it was.

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "analysis/NativeAnalyzer.h"
#include "export/Exporter.h"
#include "support/Fixtures.h"
#include "wavmeta/BextData.h"
#include "wavmeta/FlacForeign.h"
#include "wavmeta/RIFF.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

constexpr int rate = 48000;
constexpr uint64_t tenAm = 10ull * 3600 * rate; // 10:00:00:00 in samples

// An iXML document as recorders write it: stamps in SPEED (at twice the file's rate, as a 96 kHz
// recorder delivering 48 kHz files states them), the bext mirror in BEXT, a note, track names.
std::string ixmlOf(uint64_t stampAt96k, uint64_t reference) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<BWFXML>\r\n\t<IXML_VERSION>2.10</IXML_VERSION>\r\n"
           "\t<NOTE>Boom  op &amp; plant</NOTE>\r\n"
           "\t<SPEED><TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>" + std::to_string(stampAt96k >> 32) +
           "</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI><TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>" +
           std::to_string(stampAt96k & 0xFFFFFFFF) +
           "</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO><TIMESTAMP_SAMPLE_RATE>96000</TIMESTAMP_SAMPLE_RATE></SPEED>\r\n"
           "\t<BEXT><BWF_TIME_REFERENCE_LOW>" + std::to_string(reference & 0xFFFFFFFF) +
           "</BWF_TIME_REFERENCE_LOW><BWF_TIME_REFERENCE_HIGH>" + std::to_string(reference >> 32) +
           "</BWF_TIME_REFERENCE_HIGH></BEXT>\r\n"
           "\t<TRACK_LIST><TRACK><NAME>Boom</NAME></TRACK></TRACK_LIST>\r\n</BWFXML>\r\n";
}

uint64_t element(const std::string& doc, const std::string& name) {
    std::smatch m;
    if (!std::regex_search(doc, m, std::regex("<" + name + ">([0-9]+)</" + name + ">"))) return UINT64_MAX;
    return std::stoull(m[1]);
}

const std::string description = "Door slam, int. | UCS:DOORWood/OPEN | QUALITY:GOOD";

Bytes bextOf(uint64_t reference) {
    Bytes b = bextRecord(description, "Recorder", reference);
    const std::string date = "2024-05-01";
    std::copy(date.begin(), date.end(), b.begin() + 320);
    return b;
}

Bytes info() {
    Bytes b = {'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 5, 0, 0, 0, 'D', 'o', 'o', 'r', 0, 0,
               'I', 'C', 'O', 'P', 7, 0, 0, 0, '(', 'c', ')', ' ', 'U', 's', 0, 0};
    return b;
}

// Twelve seconds of quiet stereo noise with bext (10:00:00:00), the iXML above, a LIST/INFO title
// and, after the audio, a vendor chunk of odd size.
std::string bwf(const TempDir& dir, const std::string& name) {
    const std::string path = dir.file(name);
    const std::string ixml = ixmlOf(2 * tenAm, tenAm);
    const Channels audio = {whiteNoise(0.1f, 12 * rate, 1), whiteNoise(0.1f, 12 * rate, 2)};
    writeRiff(path, {{"fmt ", fmtChunk(2, rate, 24, false)},
                     {"bext", bextOf(tenAm)},
                     {"iXML", Bytes(ixml.begin(), ixml.end())},
                     {"LIST", info()},
                     {"data", pcmData(audio, 24, false)},
                     {"ZZZZ", {'a', 'f', 't', 'e', 'r'}}});
    return path;
}

constexpr uint64_t moved = tenAm + uint64_t(2.5 * rate);

struct RawChunk {
    std::string id;
    Bytes data;
};

// The chunks of a RIFF/WAVE file by a walk of this file's own.
std::vector<RawChunk> walk(const Bytes& file) {
    std::vector<RawChunk> out;
    for (size_t at = 12; at + 8 <= file.size();) {
        const size_t n = size_t(file[at + 4]) | size_t(file[at + 5]) << 8 | size_t(file[at + 6]) << 16 | size_t(file[at + 7]) << 24;
        if (at + 8 + n > file.size()) break;
        out.push_back({std::string(file.begin() + long(at), file.begin() + long(at) + 4),
                       Bytes(file.begin() + long(at) + 8, file.begin() + long(at + 8 + n))});
        at += 8 + n + (n & 1);
    }
    return out;
}

std::vector<std::string> ids(const std::vector<RawChunk>& chunks) {
    std::vector<std::string> out;
    for (const auto& c : chunks) out.push_back(c.id);
    return out;
}

const Bytes& chunkData(const std::vector<RawChunk>& chunks, const std::string& id) {
    static const Bytes none;
    for (const auto& c : chunks)
        if (c.id == id) return c.data;
    return none;
}

nlohmann::json ffprobeTags(const std::string& path) {
    const auto r = runCommand("ffprobe -v error -show_entries format_tags -of json " + shellQuote(path));
    EXPECT_EQ(r.status, 0) << path;
    return nlohmann::json::parse(r.out, nullptr, false)["format"]["tags"];
}

TEST(CopyMetadata, WavCutsKeepOneTimecode) {
    TempDir dir;
    const std::string source = bwf(dir, "take.wav");
    const Bytes original = readBytes(source);
    const std::string ixmlBefore = ixmlOf(2 * tenAm, tenAm);

    auto copy = Exporter::exportFile(source, dir.file("copy.wav"), 2.5, 10.0, ExportFormat::same);
    ASSERT_TRUE(copy) << copy.error().message;
    EXPECT_EQ(readBytes(source), original);

    for (const std::string& path : {dir.file("copy.wav"), [&] {
             // A trim in place takes the same way.
             const std::string trimmed = bwf(dir, "trim.wav");
             auto r = Exporter::trimInPlace(trimmed, 2.5, 10.0);
             EXPECT_TRUE(r) << r.error().message;
             return trimmed;
         }()}) {
        SCOPED_TRACE(path);
        const auto bext = RIFF::read(path, "bext", 8000000);
        const auto ixml = RIFF::read(path, "iXML", 8000000);
        ASSERT_TRUE(bext && ixml);
        const std::string doc(ixml->begin(), ixml->end());
        EXPECT_EQ(BextData(*bext).timeReference, moved);
        EXPECT_EQ(element(doc, "BWF_TIME_REFERENCE_LOW") | element(doc, "BWF_TIME_REFERENCE_HIGH") << 32, moved);
        const uint64_t stamp = element(doc, "TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO") |
                               element(doc, "TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI") << 32;
        EXPECT_EQ(stamp, 2 * moved) << "the iXML stamp counts at 96 kHz";
        // Everything else as stored: the document with its numbers put back is the source's.
        EXPECT_EQ(ixmlOf(stamp, moved), doc);
    }
}

TEST(CopyMetadata, FlacCopyGivesTheSourcesChunksBackThroughTheFlacTool) {
    TempDir dir;
    const std::string source = bwf(dir, "take.wav");
    const Bytes original = readBytes(source);
    auto copy = Exporter::exportFile(source, dir.file("copy.flac"), 2.5, 10.0, ExportFormat::flac);
    ASSERT_TRUE(copy) << copy.error().message;
    EXPECT_TRUE(copy->warnings.empty());
    EXPECT_EQ(readBytes(source), original);

    // Our own reading of the riff blocks, as analyze and the bubble see the copy.
    const auto meta = NativeAnalyzer::metadata(dir.file("copy.flac"));
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->first.bext->description, description);
    EXPECT_EQ(meta->first.bext->timecode, "10:00:02:12");
    EXPECT_EQ(meta->first.flags->missing_timecode, false);
    ASSERT_TRUE(meta->first.ixmp);
    EXPECT_EQ(meta->first.ixmp->note, "Boom  op & plant");
    EXPECT_EQ(meta->second.ucs, "DOORWood/OPEN");

    if (!haveTool("flac") || !haveTool("metaflac")) GTEST_SKIP() << "flac is not installed";
    const std::string back = dir.file("back.wav");
    const auto decoded = runCommand("flac -s -d --keep-foreign-metadata -o " + shellQuote(back) + " " +
                                    shellQuote(dir.file("copy.flac")) + " 2>&1");
    ASSERT_EQ(decoded.status, 0) << decoded.out;
    const auto before = walk(original), after = walk(readBytes(back));
    EXPECT_EQ(ids(after), (std::vector<std::string>{"fmt ", "bext", "iXML", "LIST", "data", "ZZZZ"}));
    // The tool writes a fmt chunk of its own choice of form; what it describes is the source's.
    ASSERT_GE(chunkData(after, "fmt ").size(), 16u);
    EXPECT_TRUE(std::equal(chunkData(before, "fmt ").begin() + 2, chunkData(before, "fmt ").begin() + 16,
                           chunkData(after, "fmt ").begin() + 2));
    EXPECT_EQ(chunkData(after, "LIST"), chunkData(before, "LIST"));
    EXPECT_EQ(chunkData(after, "ZZZZ"), chunkData(before, "ZZZZ"));
    const std::string ixml(chunkData(after, "iXML").begin(), chunkData(after, "iXML").end());
    EXPECT_EQ(ixml, ixmlOf(2 * moved, moved));
    const BextData bext(chunkData(after, "bext"));
    EXPECT_EQ(bext.timeReference, moved);
    EXPECT_EQ(bext.description, description);
    // The audio of the range, sample for sample.
    const Bytes& data = chunkData(after, "data");
    const Bytes& all = chunkData(before, "data");
    ASSERT_EQ(data.size(), size_t(7.5 * rate) * 6);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), all.begin() + long(2.5 * rate) * 6));

    // A cut of the FLAC copy moves them again.
    auto again = Exporter::exportFile(dir.file("copy.flac"), dir.file("again.flac"), 1.0, 3.0, ExportFormat::same);
    ASSERT_TRUE(again) << again.error().message;
    ASSERT_EQ(runCommand("flac -s -d --keep-foreign-metadata -o " + shellQuote(dir.file("again.wav")) + " " +
                         shellQuote(dir.file("again.flac")) + " 2>&1").status, 0);
    const auto twice = walk(readBytes(dir.file("again.wav")));
    EXPECT_EQ(ids(twice), (std::vector<std::string>{"fmt ", "bext", "iXML", "LIST", "data", "ZZZZ"}));
    const uint64_t movedTwice = moved + rate;
    EXPECT_EQ(BextData(chunkData(twice, "bext")).timeReference, movedTwice);
    EXPECT_EQ(std::string(chunkData(twice, "iXML").begin(), chunkData(twice, "iXML").end()),
              ixmlOf(2 * movedTwice, movedTwice));
    EXPECT_EQ(chunkData(twice, "LIST"), chunkData(before, "LIST"));

    const auto tags = runCommand("metaflac --export-tags-to=- " + shellQuote(dir.file("copy.flac")));
    EXPECT_EQ(tags.out, "DESCRIPTION=Door slam, int.\nORIGINATOR=Recorder\nDATE=2024-05-01\n"
                        "TIME_REFERENCE=" + std::to_string(moved) + "\nUCS=DOORWood/OPEN\nQUALITY=GOOD\n"
                        "COMMENT=Boom  op & plant\n");
}

TEST(CopyMetadata, AiffAndM4aCopiesCarryWhatTheirContainersHold) {
    TempDir dir;
    const std::string source = bwf(dir, "take.wav");
    const Bytes original = readBytes(source);
    for (const auto& [name, format] : {std::pair{"copy.aif", ExportFormat::aiff}, std::pair{"copy.m4a", ExportFormat::m4a}}) {
        auto copy = Exporter::exportFile(source, dir.file(name), 2.5, 10.0, format);
        ASSERT_TRUE(copy) << copy.error().message;
        EXPECT_TRUE(copy->warnings.empty()) << name;
    }
    EXPECT_EQ(readBytes(source), original);
    if (!haveTool("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";

    // AIFF: its own text chunks (which ffprobe reads as title, author, comment, copyright) and an
    // ID3 chunk with the rest.
    auto aiff = ffprobeTags(dir.file("copy.aif"));
    EXPECT_EQ(aiff["title"], "Door");
    EXPECT_EQ(aiff["author"], "Recorder");
    EXPECT_EQ(aiff["copyright"], "(c) Us");
    EXPECT_EQ(aiff["DESCRIPTION"], "Door slam, int.");
    EXPECT_EQ(aiff["TIME_REFERENCE"], std::to_string(moved));
    EXPECT_EQ(aiff["UCS"], "DOORWood/OPEN");
    EXPECT_EQ(aiff["QUALITY"], "GOOD");
    EXPECT_EQ(aiff["date"], "2024-05-01");

    auto m4a = ffprobeTags(dir.file("copy.m4a"));
    EXPECT_EQ(m4a["description"], "Door slam, int.");
    EXPECT_EQ(m4a["comment"], "Boom  op & plant");
    EXPECT_EQ(m4a["date"], "2024-05-01");
    EXPECT_EQ(m4a["TIME_REFERENCE"], std::to_string(moved));
    EXPECT_EQ(m4a["UCS"], "DOORWood/OPEN");
    EXPECT_EQ(m4a["iXML"], ixmlOf(2 * moved, moved));
}

// A FLAC of a sound library, tagged by the flac tools: its vendor fields, ten thousand more comments
// and one of 10 MB come through in a FLAC copy (the same format) and in AIFF and M4A copies.
TEST(CopyMetadata, CopiesOfOtherFormatsKeepTheirTags) {
    if (!haveTool("metaflac") || !haveTool("ffprobe")) GTEST_SKIP() << "metaflac or ffprobe is not installed";
    TempDir dir;
    writeWav(dir.file("plain.wav"), {sine(440, 0.1, rate, 3 * rate)}, rate, 16);
    ASSERT_TRUE(Exporter::exportFile(dir.file("plain.wav"), dir.file("lib.flac"), 0, 3, ExportFormat::flac));
    // Tagged through libFLAC (metaflac refuses a value this long).
    std::vector<std::pair<std::string, std::string>> tags = {
        {"DESCRIPTION", "Crowd walla, distant"}, {"KEYWORDS", "crowd, walla"}, {"LIBRARY", "Acme SFX"}, {"CATEGORY", "CROWDS"}};
    for (int i = 0; i < 10000; ++i) tags.emplace_back(std::string("X").append(std::to_string(i)), "v");
    tags.emplace_back("BIG", std::string(10 << 20, 'a'));
    std::string why;
    ASSERT_TRUE(FlacForeign::write(dir.file("lib.flac"), std::nullopt, tags, &why)) << why;
    const Bytes original = readBytes(dir.file("lib.flac"));

    for (const auto& [name, format] : {std::pair{"copy.flac", ExportFormat::same}, std::pair{"copy.aif", ExportFormat::aiff},
                                       std::pair{"copy.m4a", ExportFormat::m4a}}) {
        SCOPED_TRACE(name);
        auto copy = Exporter::exportFile(dir.file("lib.flac"), dir.file(name), 0.5, 2.5, format);
        ASSERT_TRUE(copy) << copy.error().message;
        EXPECT_TRUE(copy->warnings.empty());
        nlohmann::json tags;
        if (format == ExportFormat::same) {
            // ffprobe shows a FLAC's DESCRIPTION as its comment; metaflac lists the fields as stored.
            const auto r = runCommand("metaflac --export-tags-to=- " + shellQuote(dir.file(name)));
            ASSERT_EQ(r.status, 0);
            std::istringstream lines(r.out);
            for (std::string line; std::getline(lines, line);)
                if (const auto eq = line.find('='); eq != std::string::npos) tags[line.substr(0, eq)] = line.substr(eq + 1);
        } else {
            tags = ffprobeTags(dir.file(name));
        }
        EXPECT_EQ(tags["DESCRIPTION"], "Crowd walla, distant");
        EXPECT_EQ(tags["KEYWORDS"], "crowd, walla");
        EXPECT_EQ(tags["LIBRARY"], "Acme SFX");
        EXPECT_EQ(tags["CATEGORY"], "CROWDS");
        EXPECT_EQ(tags["X9999"], "v");
        EXPECT_EQ(tags["BIG"].get<std::string>().size(), size_t(10 << 20));
    }
    EXPECT_EQ(readBytes(dir.file("lib.flac")), original);
}

} // namespace
