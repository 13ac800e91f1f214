// What a copy keeps of its source's production metadata, read back by means of this file's own and,
// where the format has them, by independent tools: a cut moves every timecode the file states by the
// same count of samples, and the source stays byte for byte as it was.

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

#include "export/Exporter.h"
#include "support/Fixtures.h"
#include "wavmeta/BextData.h"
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

// Twelve seconds of quiet stereo noise with bext (10:00:00:00) and the iXML above.
std::string bwf(const TempDir& dir, const std::string& name) {
    const std::string path = dir.file(name);
    const std::string ixml = ixmlOf(2 * tenAm, tenAm);
    writeWav(path, {whiteNoise(0.1f, 12 * rate, 1), whiteNoise(0.1f, 12 * rate, 2)}, rate, 24, false,
             {{"bext", bextRecord("Door slam, int.", "Recorder", tenAm)},
              {"iXML", Bytes(ixml.begin(), ixml.end())}});
    return path;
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
        const uint64_t moved = tenAm + uint64_t(2.5 * rate);
        EXPECT_EQ(BextData(*bext).timeReference, moved);
        EXPECT_EQ(element(doc, "BWF_TIME_REFERENCE_LOW") | element(doc, "BWF_TIME_REFERENCE_HIGH") << 32, moved);
        const uint64_t stamp = element(doc, "TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO") |
                               element(doc, "TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI") << 32;
        EXPECT_EQ(stamp, 2 * moved) << "the iXML stamp counts at 96 kHz";
        // Everything else as stored: the document with its numbers put back is the source's.
        EXPECT_EQ(ixmlOf(stamp, moved), doc);
    }
}

} // namespace
