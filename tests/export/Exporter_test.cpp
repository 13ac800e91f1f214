// The exporter end to end on generated files: frame-exact lossless cuts read back sample by sample,
// the writer settings, AAC and passthrough checked by ffprobe, FLAC by the flac tool, metadata
// carry-over, verification warnings, the error texts, and trim in place with its failure paths.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>

#include "export/Exporter.h"
#include "export/MP3Trimmer.h"
#include "platform/AudioFile.h"
#include "support/FileFaults.h"
#include "support/Fixtures.h"
#include "platform/RewriteGuard.h"
#include "wavmeta/BextData.h"
#include "wavmeta/RIFF.h"

using namespace quorvel;
using namespace quorvel::test;
namespace fs = std::filesystem;

namespace {

// Reads a whole file back as one float vector per channel, in blocks of 8192 frames. A file that
// can't be opened yields no channels at all, so callers' size assertions fail instead of indexing
// into nothing.
Channels readAll(const std::string& path) {
    auto r = AudioFileReader::open(path);
    if (!r) return {};
    Channels out(size_t(r->channelCount()));
    AudioBuffer buf(r->channelCount(), 8192);
    // The loop ends either when read reports failure or when a block comes back with zero frames,
    // which is the end of the file.
    while (r->read(buf, 8192) && buf.frameLength > 0)
        for (int c = 0; c < r->channelCount(); ++c)
            out[size_t(c)].insert(out[size_t(c)].end(), buf.channel(c), buf.channel(c) + buf.frameLength);
    return out;
}

// The set of entry names directly in the folder, not recursive. Comparing it before and after a
// call shows whether a destination or some other stray file was left behind.
std::set<std::string> names(const TempDir& dir) {
    std::set<std::string> n;
    for (auto& e : fs::directory_iterator(dir.path())) n.insert(e.path().filename().string());
    return n;
}

// Counts entries whose names begin with ".bq", the prefix of the exporter's temporaries
// (".bqpart-" and ".bqtrim-" in the stale-temporary test). The bool from starts_with adds 0 or 1
// to the count.
size_t trimLeftovers(const TempDir& dir) {
    size_t n = 0;
    for (auto& e : fs::directory_iterator(dir.path())) n += e.path().filename().string().starts_with(".bq");
    return n;
}

// Each channel gets its own seed (c + 7), so channels differ from one another but are the same on
// every run.
Channels noise(int channels, int64_t frames, double amplitude = 0.5) {
    Channels ch;
    for (int c = 0; c < channels; ++c) ch.push_back(whiteNoise(amplitude, frames, uint32_t(c + 7)));
    return ch;
}

// The first audio stream's properties as ffprobe reports them (codec_name, channels, duration, bit_rate).
std::map<std::string, std::string> probe(const std::string& path) {
    // "-of default=nw=1" prints bare key=value lines with no section wrappers. They are split at
    // the first '=' into the map. A key that ffprobe does not report reads back as an empty string
    // through operator[].
    auto r = runCommand("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,channels,duration,bit_rate "
                        "-of default=nw=1 " + shellQuote(path));
    std::map<std::string, std::string> out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (auto eq = line.find('='); eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    return out;
}

// --- Lossless cuts ------------------------------------------------------------------------------

struct LosslessCase {
    // Also becomes the instance's test name through the name generator of the instantiation below.
    const char* name;
    const char* srcExt;  // wav, or a format made from the WAV by sox
    int bits;
    bool isFloat;
    ExportFormat format;
    const char* destExt;
    const char* detail;  // expected format line
    double tolerance;    // sample difference allowed (0 = bit-exact)
};

// Each LosslessCase is one source format, bit depth and target run through the same cut and
// read-back.
class LosslessCut : public ::testing::TestWithParam<LosslessCase> {};

TEST_P(LosslessCut, LengthAndSamplesMatchTheSourceRange) {
    const auto& c = GetParam();
    TempDir dir;
    const int sr = 48000;
    Channels sig = noise(2, sr);
    if (c.isFloat) sig[0][30000] = 1.5f; // an over: must clip in integer targets, never wrap
    const std::string wav = dir.file("src.wav");
    // Integer 32-bit sources skip writeWav and get raw random bytes: sr frames × 2 channels × 4
    // bytes = sr × 8 bytes.
    if (c.bits == 32 && !c.isFloat) {
        // Full 32-bit integers: every bit below the top 24 set at random.
        Bytes data(size_t(sr) * 8);
        std::mt19937 rng(5);
        for (auto& b : data) b = uint8_t(rng());
        writeRiff(wav, {{"fmt ", fmtChunk(2, sr, 32, false)}, {"data", data}});
    } else {
        writeWav(wav, sig, sr, c.bits, c.isFloat);
    }
    // Any source extension other than wav is made from the WAV by sox. Without sox those cases are
    // skipped, not failed.
    std::string src = wav;
    if (std::string(c.srcExt) != "wav") {
        if (!haveTool("sox")) GTEST_SKIP() << "sox not installed";
        src = dir.file(std::string("src.") + c.srcExt);
        ASSERT_EQ(runCommand("sox " + shellQuote(wav) + " " + shellQuote(src)).status, 0);
    }
    const std::string dest = dir.file(std::string("sub/cut.") + c.destExt); // folder made on the way
    std::vector<double> progress;
    // Records every progress fraction. The report must be non-empty and end at exactly 1.0.
    auto r = Exporter::exportFile(src, dest, 0.2301, 0.7, c.format, [&](double f) { progress.push_back(f); });
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(r->warnings.empty()) << r->warnings[0];
    EXPECT_EQ(r->detail, c.detail);
    EXPECT_DOUBLE_EQ(r->requestedStart, 0.2301);
    EXPECT_DOUBLE_EQ(r->requestedEnd, 0.7);
    ASSERT_FALSE(progress.empty());
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);

    // Casting truncates: 0.2301 × 48000 = 11044.8 becomes 11044. The copy must therefore start on
    // the floor of the start time and hold 33600 − 11044 = 22556 frames.
    const int64_t first = int64_t(0.2301 * sr), last = int64_t(0.7 * sr); // 11044, 33600
    Channels in = readAll(src), out = readAll(dest);
    ASSERT_EQ(out.size(), 2u);
    ASSERT_EQ(int64_t(out[0].size()), last - first);
    for (int ch = 0; ch < 2; ++ch) {
        // Tracks the largest absolute sample difference per channel. The one float over in channel
        // 0 is skipped, because integer targets clip it by design; it is checked on its own below.
        double worst = 0;
        for (int64_t i = 0; i < last - first; ++i)
            if (!(c.isFloat && ch == 0 && first + i == 30000))
                worst = std::max(worst, double(std::fabs(out[size_t(ch)][size_t(i)] - in[size_t(ch)][size_t(first + i)])));
        EXPECT_LE(worst, c.tolerance) << "channel " << ch;
    }
    // With a WAV source and a WAV target, the data bytes must match. frameBytes is 2 channels ×
    // bits / 8, so 24-bit gives 6, and the slice runs from byte first × 6 to last × 6.
    if (std::string(c.srcExt) == "wav" && std::string(c.destExt) == "wav") {
        // Like to like: the very sample bytes (32-bit integers would not survive a float path).
        auto a = RIFF::read(src, "data", 1 << 30), b = RIFF::read(dest, "data", 1 << 30);
        ASSERT_TRUE(a && b);
        const size_t frameBytes = size_t(2 * c.bits / 8);
        EXPECT_TRUE(*b == Bytes(a->begin() + long(size_t(first) * frameBytes), a->begin() + long(size_t(last) * frameBytes)));
        // RIFF::read returns nothing when the chunk is absent, so a falsy result means no PEAK
        // chunk was written.
        EXPECT_FALSE(RIFF::read(dest, "PEAK", 1000)) << "no peak chunk (it would not describe copied bytes)";
    }
    // The over at source frame 30000 lies inside the range and sits at copy index 30000 − 11044 =
    // 18956.
    const float over = out[0][size_t(30000 - first)];
    if (c.isFloat) {
        // A float WAV keeps 1.5 as stored. A 24-bit integer target clips to its largest value,
        // 8388607 / 8388608, just below 1.
        EXPECT_FLOAT_EQ(over, std::string(c.destExt) == "wav" ? 1.5f : 8388607.0f / 8388608);
    }
    // count() gives 1 if "sub" is listed and exists() adds 1, so 2 means the missing folder in the
    // destination path was created.
    EXPECT_EQ(names(dir).count("sub") + fs::exists(dir.file("sub")), 2u);
    // The new folder must hold only the copy, with no temporary left beside it.
    for (auto& e : fs::directory_iterator(dir.file("sub"))) EXPECT_EQ(e.path().filename(), fs::path(dest).filename());
}

// For float_aiff, the tolerance of 0.6 / 8388608 allows the half-step rounding of 24-bit
// quantisation with a little margin. Every other case must be bit-exact.
INSTANTIATE_TEST_SUITE_P(
    Formats, LosslessCut,
    ::testing::Values(
        LosslessCase{"wav16_same", "wav", 16, false, ExportFormat::same, "wav", "WAV 16-bit · 48000 Hz · 2 ch", 0},
        LosslessCase{"wav24_aiff", "wav", 24, false, ExportFormat::aiff, "aif", "AIF 24-bit · 48000 Hz · 2 ch", 0},
        LosslessCase{"wav24_flac", "wav", 24, false, ExportFormat::flac, "flac", "FLAC 24-bit · 48000 Hz · 2 ch", 0},
        LosslessCase{"wav8_flac", "wav", 8, false, ExportFormat::flac, "flac", "FLAC 8-bit · 48000 Hz · 2 ch", 0},
        LosslessCase{"float_wav", "wav", 32, true, ExportFormat::wav, "wav", "WAV 32-bit · 48000 Hz · 2 ch", 0},
        LosslessCase{"int32_same", "wav", 32, false, ExportFormat::same, "wav", "WAV 32-bit · 48000 Hz · 2 ch", 0},
        LosslessCase{"float_aiff", "wav", 32, true, ExportFormat::aiff, "aif", "AIF 24-bit · 48000 Hz · 2 ch", 0.6 / 8388608},
        LosslessCase{"aiff16_same", "aiff", 16, false, ExportFormat::same, "aiff", "AIFF 16-bit · 48000 Hz · 2 ch", 0},
        LosslessCase{"flac24_same", "flac", 24, false, ExportFormat::same, "flac", "FLAC 24-bit · 48000 Hz · 2 ch", 0},
        LosslessCase{"caf24_same", "caf", 24, false, ExportFormat::same, "caf", "CAF 24-bit · 48000 Hz · 2 ch", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// "flac -t" decodes the file and checks it without writing output; status 0 means the stream is
// valid.
TEST(Exporter, FlacIsAcceptedByTheReferenceDecoder) {
    if (!haveTool("flac")) GTEST_SKIP() << "flac not installed";
    TempDir dir;
    writeWav(dir.file("a.wav"), noise(2, 44100), 44100, 24);
    ASSERT_TRUE(Exporter::exportFile(dir.file("a.wav"), dir.file("a.flac"), 0.1, 0.9, ExportFormat::flac));
    EXPECT_EQ(runCommand("flac -s -t " + shellQuote(dir.file("a.flac")) + " 2>&1").status, 0);
}

// The range −3 … 99 s is clamped to the file. 24000 frames at 48 kHz gives 0 … 0.5 s, and the
// report states the clamped bounds, not the requested ones.
TEST(Exporter, RangeOutsideTheFileCutsTheWholeFile) {
    TempDir dir;
    writeWav(dir.file("a.wav"), noise(1, 24000), 48000, 16);
    auto r = Exporter::exportFile(dir.file("a.wav"), dir.file("b.wav"), -3, 99, ExportFormat::same);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->requestedStart, 0);
    EXPECT_DOUBLE_EQ(r->requestedEnd, 0.5);
    EXPECT_DOUBLE_EQ(r->verifiedDuration, 0.5);
    EXPECT_EQ(readAll(dir.file("b.wav")), readAll(dir.file("a.wav")));
}

// --- AAC and passthrough ------------------------------------------------------------------------

TEST(Exporter, AacBitRateFollowsTheChannelCount) {
    if (!haveTool("ffprobe")) GTEST_SKIP() << "ffprobe not installed";
    // Expected AAC bit rate: 256 kbit/s for stereo and 384 kbit/s for six channels.
    struct Case { int channels; int bitRate; } cases[] = {{2, 256000}, {6, 384000}};
    for (auto c : cases) {
        TempDir dir;
        writeWav(dir.file("a.wav"), noise(c.channels, 2 * 44100, 0.7), 44100, 16);
        auto r = Exporter::exportFile(dir.file("a.wav"), dir.file("a.m4a"), 0.25, 1.75, ExportFormat::m4a);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_TRUE(r->warnings.empty()) << r->warnings[0];
        EXPECT_EQ(r->detail, "M4A · 44100 Hz · " + std::to_string(c.channels) + " ch");
        auto p = probe(dir.file("a.m4a"));
        EXPECT_EQ(p["codec_name"], "aac");
        EXPECT_EQ(p["channels"], std::to_string(c.channels));
        // The cut 0.25 … 1.75 s must probe as 1.5 s to within a millisecond.
        EXPECT_NEAR(std::stod(p["duration"]), 1.5, 0.001);
        // Independent noise per channel makes the encoder spend its whole budget.
        EXPECT_NEAR(std::stod(p["bit_rate"]), c.bitRate, c.bitRate * 0.1) << c.channels;
    }
}

TEST(Exporter, PassthroughCopiesPacketsFromTheRange) {
    if (!haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    TempDir dir;
    writeWav(dir.file("a.wav"), noise(2, 3 * 48000, 0.3), 48000, 16);
    // One ffmpeg run writes both inputs: an ALAC .m4a, and an AAC .mp4 with perceptual noise
    // substitution off.
    ASSERT_EQ(runCommand("ffmpeg -loglevel error -i " + shellQuote(dir.file("a.wav")) + " -c:a alac " +
                         shellQuote(dir.file("lossless.m4a")) + " -c:a aac -aac_pns 0 -b:a 128k " + shellQuote(dir.file("lossy.mp4")))
                  .status, 0);

    // Apple Lossless: the copy decodes to exactly the source's samples of the range.
    auto r = Exporter::exportFile(dir.file("lossless.m4a"), dir.file("cut.m4a"), 1.0, 2.5, ExportFormat::same);
    ASSERT_TRUE(r) << r.error().message;
    // The note shows the packets were copied rather than decoded and encoded again.
    EXPECT_EQ(r->notes, std::vector<std::string>{"Passthrough cut — no re-encode"});
    EXPECT_TRUE(r->warnings.empty()) << r->warnings[0];
    EXPECT_EQ(probe(dir.file("cut.m4a"))["codec_name"], "alac");
    Channels in = readAll(dir.file("a.wav")), out = readAll(dir.file("cut.m4a"));
    // 1.0 … 2.5 s at 48 kHz is 72000 frames. Channel 1 of the copy must equal the WAV from frame
    // 48000 onward.
    ASSERT_EQ(out[0].size(), size_t(72000));
    EXPECT_TRUE(std::equal(out[1].begin(), out[1].end(), in[1].begin() + 48000));

    // AAC (an .mp4 source is written as M4A): same packets, the pre-roll hidden by the edit list, so
    // the copy decodes to the very samples of the source (noise substitution is off: its random
    // generator would differ between the two decodes).
    r = Exporter::exportFile(dir.file("lossy.mp4"), dir.file("cut2.m4a"), 1.0, 2.5, ExportFormat::same);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(r->warnings.empty()) << r->warnings[0];
    auto p = probe(dir.file("cut2.m4a"));
    EXPECT_EQ(p["codec_name"], "aac");
    EXPECT_NEAR(std::stod(p["duration"]), 1.5, 0.001);
    Channels whole = readAll(dir.file("lossy.mp4")), cut = readAll(dir.file("cut2.m4a"));
    ASSERT_EQ(cut[0].size(), size_t(72000));
    // Counts the leading samples of channel 0 that match the whole file's decode from 1 s on. Any
    // mismatch stops the count short of the copy's length and prints the first differing pair.
    size_t firstDiff = 0;
    while (firstDiff < cut[0].size() && cut[0][firstDiff] == whole[0][48000 + firstDiff]) ++firstDiff;
    EXPECT_EQ(firstDiff, cut[0].size()) << cut[0][firstDiff] << " " << whole[0][48000 + firstDiff];
}

// --- Settings -----------------------------------------------------------------------------------

TEST(Exporter, WriterSettingsTable) {
    // Checks Exporter::settings without writing anything. The inputs are a float stereo 48 kHz
    // reader and an 8-bit six-channel 44.1 kHz reader.
    TempDir dir;
    writeWav(dir.file("f.wav"), noise(2, 100), 48000, 32, true);
    writeWav(dir.file("b8.wav"), noise(6, 100), 44100, 8);
    auto f = AudioFileReader::open(dir.file("f.wav"));
    auto b8 = AudioFileReader::open(dir.file("b8.wav"));
    ASSERT_TRUE(f && b8);
    using F = ExportFormat;
    using K = SourceKind;
    const auto pcm = AudioFormatID::linearPCM;
    struct Case {
        const char* name;
        const AudioFileReader& in;
        F format;
        K kind;
        // By the case names, the fields are format, rate, channels, bits, float, big-endian and
        // AAC bit rate. AAC leaves bits empty, and PCM leaves the bit rate empty.
        WriterSettings want;
    } cases[] = {
        {"float stays float in WAV", *f, F::wav, K::pcm, {pcm, 48000, 2, 32, true, false, {}}},
        {"float to 24-bit big-endian AIFF", *f, F::aiff, K::pcm, {pcm, 48000, 2, 24, false, true, {}}},
        {"float to 24-bit FLAC", *f, F::flac, K::pcm, {AudioFormatID::flac, 48000, 2, 24, false, false, {}}},
        {"stereo AAC at 256 kbit/s", *f, F::m4a, K::pcm, {AudioFormatID::mpeg4AAC, 48000, 2, {}, false, false, 256000}},
        {"same keeps the PCM source's own", *f, F::same, K::pcm, {pcm, 48000, 2, 32, true, false, {}}},
        {"same for other sources is 24-bit PCM", *f, F::same, K::other, {pcm, 48000, 2, 24, false, false, {}}},
        {"8-bit keeps its depth in AIFF", *b8, F::aiff, K::pcm, {pcm, 44100, 6, 8, false, true, {}}},
        {"8-bit keeps its depth in FLAC", *b8, F::flac, K::pcm, {AudioFormatID::flac, 44100, 6, 8, false, false, {}}},
        {"six channels of AAC at 384 kbit/s", *b8, F::m4a, K::pcm, {AudioFormatID::mpeg4AAC, 44100, 6, {}, false, false, 384000}},
    };
    // The source kind is passed separately from the reader. This is why the same float reader
    // gives 32-bit float for a PCM kind but 24-bit integer PCM for any other kind.
    for (const auto& c : cases) EXPECT_EQ(Exporter::settings(c.format, c.in, c.kind), c.want) << c.name;
}

TEST(Exporter, KindsExtensionsAndUniquePaths) {
    // Kind comes from a format name string; an empty name falls to other.
    EXPECT_EQ(Exporter::kind("BWAV"), SourceKind::pcm);
    EXPECT_EQ(Exporter::kind("alac"), SourceKind::mpeg4);
    EXPECT_EQ(Exporter::kind(""), SourceKind::other);
    // With "same", the output keeps the source's own extension in lower case, maps mp4 to m4a, and
    // falls back to wav for a format it can't cut. An explicit aiff target is named "aif".
    EXPECT_EQ(Exporter::outputExtension("/a/Take.AIFF", ExportFormat::same), "aiff");
    EXPECT_EQ(Exporter::outputExtension("/a/take.mp4", ExportFormat::same), "m4a");
    EXPECT_EQ(Exporter::outputExtension("/a/take.ogg", ExportFormat::same), "wav");
    EXPECT_EQ(Exporter::outputExtension("/a/take.mp3", ExportFormat::aiff), "aif");

    const std::string id = Exporter::newUUID();
    // Upper-case hex in version-4 form: the third group starts with 4, and the fourth with one of
    // 8, 9, A or B.
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}"))) << id;
    EXPECT_NE(id, Exporter::newUUID());

    TempDir dir;
    // A free path is returned unchanged. With take.wav and take-2.wav both taken, numbering
    // continues at take-3.
    EXPECT_EQ(Exporter::uniquePath(dir.file("take.wav")), dir.file("take.wav"));
    writeBytes(dir.file("take.wav"), {1});
    writeBytes(dir.file("take-2.wav"), {1});
    EXPECT_EQ(Exporter::uniquePath(dir.file("take.wav")), dir.file("take-3.wav"));
}

TEST(Exporter, OtherFormatsAreSavedAsWavUnderTheRequestedName) {
    if (!haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    TempDir dir;
    writeWav(dir.file("a.wav"), noise(2, 48000), 48000, 16);
    ASSERT_EQ(runCommand("ffmpeg -loglevel error -i " + shellQuote(dir.file("a.wav")) + " -c:a libvorbis " +
                         shellQuote(dir.file("a.ogg"))).status, 0);
    // A name that says Ogg would not hold what is written: refused, with the name to use.
    auto named = Exporter::exportFile(dir.file("a.ogg"), dir.file("b.ogg"), 0.25, 0.75, ExportFormat::same);
    // Refused before anything is written: b.ogg must not exist afterwards.
    ASSERT_FALSE(named);
    EXPECT_EQ(named.error().message, "WAV audio can't be written into a .ogg file — name the copy .wav");
    EXPECT_FALSE(fs::exists(dir.file("b.ogg")));
    auto r = Exporter::exportFile(dir.file("a.ogg"), dir.file("b.wav"), 0.25, 0.75, ExportFormat::same);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->notes, std::vector<std::string>{"Original format can't be cut directly — saved as WAV"});
    EXPECT_EQ(r->detail, "WAV 24-bit · 48000 Hz · 2 ch");
    Bytes b = readBytes(dir.file("b.wav"));
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");

    // Trimmed in place it would become a WAV under the .ogg name: refused, the file untouched.
    const Bytes ogg = readBytes(dir.file("a.ogg"));
    // Refused, since replacing an Ogg in place with WAV bytes would leave a WAV under the .ogg
    // name. The source bytes must be unchanged and no temporary left.
    auto trimmed = Exporter::trimInPlace(dir.file("a.ogg"), 0.25, 0.75);
    ASSERT_FALSE(trimmed);
    EXPECT_EQ(trimmed.error().message, "This format can't be trimmed in place — use Save Copy… (it is saved as WAV)");
    EXPECT_EQ(readBytes(dir.file("a.ogg")), ogg);
    EXPECT_EQ(trimLeftovers(dir), 0u);
}

// --- Metadata carry-over ------------------------------------------------------------------------

TEST(Exporter, WavCopyCarriesBextWithMovedTimeReferenceAndIxml) {
    TempDir dir;
    const std::string ixml = "<BWFXML><SCENE>12</SCENE><TAKE>3</TAKE></BWFXML>";
    // The iXML is stored under the lower-case id "ixml"; the copy's chunk list below shows it
    // written as "iXML".
    writeWav(dir.file("a.bwf"), noise(2, 4 * 48000), 48000, 24, false,
             {{"bext", bextRecord("Door slam", "Recorder", 48000)}, {"ixml", Bytes(ixml.begin(), ixml.end())}});
    auto r = Exporter::exportFile(dir.file("a.bwf"), dir.file("b.wav"), 2.5, 3.0, ExportFormat::same);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(r->warnings.empty()) << r->warnings[0];

    auto bext = RIFF::read(dir.file("b.wav"), "bext", 8000000);
    ASSERT_TRUE(bext);
    BextData parsed(*bext);
    EXPECT_EQ(parsed.timeReference, 168000u); // 48000 + 2.5 s × 48000
    EXPECT_EQ(parsed.description, "Door slam");
    auto chunks = RIFF::scan(dir.file("b.wav"));
    ASSERT_TRUE(chunks);
    std::vector<std::string> ids;
    for (auto& c : *chunks) ids.push_back(c.id);
    // The copy keeps the chunk order fmt, bext, iXML, data.
    EXPECT_EQ(ids, (std::vector<std::string>{"fmt ", "bext", "iXML", "data"}));
    auto copied = RIFF::read(dir.file("b.wav"), "iXML", 8000000);
    EXPECT_EQ(std::string(copied->begin(), copied->end()), ixml);
    // Copies in other containers hold what those can: CopyMetadata_test.
}

// --- Verification -------------------------------------------------------------------------------

TEST(Verification, WarningsInOrder) {
    TempDir dir;
    // Two mono 16-bit samples give 4 data bytes after a 44-byte header, 48 bytes in all.
    writeWav(dir.file("tiny.wav"), {std::vector<float>(2, 0.1f)}, 48000, 16); // 44 + 4 bytes
    writeWav(dir.file("mono44.wav"), noise(1, 44100), 44100, 16);
    writeBytes(dir.file("junk.wav"), Bytes(500, 7));
    struct Case {
        const char* file;
        double expected;
        std::vector<std::string> warnings;
    } cases[] = {
        {"missing.wav", 1, {"The file is not on disk at the expected path"}},
        {"junk.wav", 1, {"The saved file could not be reopened"}},
        {"tiny.wav", 1, {"Length is 0.000 s but 1.000 s was expected", "Channel count changed (2 → 1)", "The file looks empty (48 bytes)"}},
        {"mono44.wav", 1, {"Channel count changed (2 → 1)", "Sample rate changed (48000 → 44100)"}},
        {"mono44.wav", 1.0 + 0.5 / 48000 + 0.002, {"Channel count changed (2 → 1)", "Sample rate changed (48000 → 44100)"}},
        {"mono44.wav", 1.1, {"Length is 1.000 s but 1.100 s was expected", "Channel count changed (2 → 1)",
                             "Sample rate changed (48000 → 44100)"}},
    };
    for (const auto& c : cases) {
        // The arguments are the expected length, a tolerance of 2/48000 + 0.002 s, the expected
        // rate and channel count, and whether the rate is compared. Warnings come in a fixed
        // order: length, channels, rate, empty file.
        auto v = Exporter::verify(dir.file(c.file), c.expected, 2.0 / 48000 + 0.002, 48000, 2, true);
        EXPECT_EQ(v.warnings, c.warnings) << c.file << " " << c.expected;
    }
    // Expecting one channel and not comparing rates, the 44.1 kHz mono file passes clean and its
    // detail line is still reported.
    auto ok = Exporter::verify(dir.file("mono44.wav"), 1.0, 0.08, 48000, 1, false); // AAC: rate not compared
    EXPECT_TRUE(ok.warnings.empty());
    EXPECT_EQ(ok.detail, "WAV 16-bit · 44100 Hz · 1 ch");
    EXPECT_DOUBLE_EQ(ok.verifiedDuration, 1.0);
    // Warnings are joined with "; " after a fixed prefix.
    EXPECT_EQ(Exporter::notAppliedMessage({"A", "B"}), "Not applied — verification failed: A; B");
}

// --- Errors -------------------------------------------------------------------------------------

TEST(ExporterErrors, ExactTextsAndNothingWrittenOrLeftBehind) {
    TempDir dir;
    writeWav(dir.file("a.wav"), noise(2, 48000), 48000, 16);
    writeBytes(dir.file("text.wav"), Bytes(1000, 'x'));
    writeBytes(dir.file("taken.wav"), {1, 2, 3});
    fs::create_directory(dir.file("sub"));
    // A file symlink, a directory symlink back to the folder, and a hard link all reach a.wav. The
    // overwrite refusal must see through each of them.
    fs::create_symlink(dir.file("a.wav"), dir.file("link.wav"));
    fs::create_directory_symlink(dir.path(), dir.file("sub/up"));
    fs::create_hard_link(dir.file("a.wav"), dir.file("hard.wav"));
    bool layer2 = false;
    if (haveTool("ffmpeg"))
        layer2 = runCommand("ffmpeg -loglevel error -f lavfi -i sine=d=1 -c:a mp2 -f mp2 " + shellQuote(dir.file("l2.mp3"))).status == 0;
    const Bytes original = readBytes(dir.file("a.wav"));
    const auto before = names(dir);

    struct Case {
        std::string source, dest;
        double start, end;
        std::string message;
    } cases[] = {
        {dir.file("missing.wav"), dir.file("x.wav"), 0, 1, "Can't read the source file"},
        {dir.file("text.wav"), dir.file("x.wav"), 0, 1, "Can't read the source file"},
        {dir.file("a.wav"), dir.file("x.wav"), 0.6, 0.4, "The selected range is empty"},
        {dir.file("a.wav"), dir.file("x.wav"), 0.5, 0.505, "The selected range is empty"},
        {dir.file("a.wav"), dir.file("x.wav"), 2.0, 3.0, "The selected range is empty"},
        {dir.file("a.wav"), dir.path().string() + "/./a.wav", 0, 1, "Refusing to overwrite the original"},
        {dir.file("a.wav"), dir.file("sub/../a.wav"), 0, 1, "Refusing to overwrite the original"},
        {dir.file("a.wav"), dir.file("link.wav"), 0, 1, "Refusing to overwrite the original"},
        {dir.file("a.wav"), dir.file("sub/up/a.wav"), 0, 1, "Refusing to overwrite the original"},
        {dir.file("link.wav"), dir.file("hard.wav"), 0, 1, "Refusing to overwrite the original"},
        {dir.file("a.wav"), dir.file("taken.wav"), 0, 1, "A file already exists at that path"},
        {dir.file("a.wav"), dir.file("b.flac"), 0, 1, "Linear PCM audio can't be written into a .flac file — name the copy .wav"},
        {dir.file("a.wav"), dir.file("sub"), 0, 1, "A folder already exists at that path"},
        {dir.file("a.wav"), dir.file("noextension"), 0, 1, "The copy's name needs an extension: name it .wav"},
    };
    // Every case is a refusal with the exact text and an error path set. Nothing may appear in the
    // folder and the source must be unchanged.
    for (const auto& c : cases) {
        auto r = Exporter::exportFile(c.source, c.dest, c.start, c.end, ExportFormat::same);
        ASSERT_FALSE(r) << c.dest;
        EXPECT_EQ(r.error().message, c.message) << c.source << " → " << c.dest;
        EXPECT_FALSE(r.error().path.empty()) << "the error names the file it is about: " << c.message;
    }
    // A Layer II stream is not MPEG Layer III frames, so the frame reader rejects it.
    if (layer2) {
        auto r = Exporter::exportFile(dir.file("l2.mp3"), dir.file("x.mp3"), 0, 1, ExportFormat::same);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "Couldn't read the MP3 frames");
    }
    EXPECT_EQ(readBytes(dir.file("a.wav")), original);
    // The listing taken before the cases must be unchanged: no copy and no hidden partial file.
    EXPECT_EQ(names(dir), before) << "no destination and no hidden partial file";
}

// The disk fills up (file size limit in a child process) part-way through the cut, or only for the
// last bytes, which the encoders write when the file is closed (FLAC's last frame, M4A's index).
TEST(ExporterErrors, WriteFailureLeavesNoDestination) {
    TempDir dir;
    writeWav(dir.file("a.wav"), noise(2, 2 * 48000), 48000, 24);
    const Bytes original = readBytes(dir.file("a.wav"));
    struct Case { const char* ext; ExportFormat format; } cases[] = {
        {"wav", ExportFormat::wav}, {"flac", ExportFormat::flac}, {"m4a", ExportFormat::m4a}, {"aif", ExportFormat::aiff}};
    for (auto c : cases) {
        const std::string dest = dir.file(std::string("cut.") + c.ext);
        // A successful export first measures the full size of the target. That file is removed so
        // the limited runs start from the same folder.
        ASSERT_TRUE(Exporter::exportFile(dir.file("a.wav"), dest, 0.25, 1.75, c.format)) << c.ext;
        const uint64_t full = readBytes(dest).size();
        fs::remove(dest);
        // full/3 fails part-way through the audio. full − 16 fails only on the bytes written when
        // the file is closed.
        for (uint64_t limit : {full / 3, full - 16}) {
            auto status = runInChild([&] {
                auto r = Exporter::exportFile(dir.file("a.wav"), dest, 0.25, 1.75, c.format);
                // The child maps the outcome to a status: 0 success, 1 the expected "File too
                // large", 2 any other error.
                return r ? 0 : r.error().message == "File too large" ? 1 : 2;
            }, limit);
            EXPECT_EQ(status, 1) << c.ext << " limited to " << limit << " of " << full << " bytes";
            EXPECT_FALSE(fs::exists(dest)) << c.ext;
        }
    }
    // Only the source may remain; the measuring copies were removed at each step.
    EXPECT_EQ(names(dir), std::set<std::string>{"a.wav"});
    EXPECT_EQ(readBytes(dir.file("a.wav")), original);
}

// --- Trim in place ------------------------------------------------------------------------------


TEST(TrimInPlace, ShortensTheFileThroughItsLinkAndKeepsItsMetadata) {
    TempDir dir;
    Channels sig = noise(2, 2 * 48000);
    writeWav(dir.file("take.wav"), sig, 48000, 24, false, {{"bext", bextRecord("Rain", "", 1000)}});
    ::chmod(dir.file("take.wav").c_str(), 0640);
    // The link target is relative; the trim goes through shown.wav to take.wav.
    fs::create_symlink("take.wav", dir.file("shown.wav"));

    auto r = Exporter::trimInPlace(dir.file("shown.wav"), 0.5, 1.25);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->path, dir.file("shown.wav"));
    EXPECT_DOUBLE_EQ(r->verifiedDuration, 0.75);
    EXPECT_EQ(r->detail, "WAV 24-bit · 48000 Hz · 2 ch");
    // The link must remain a link: the file it points to is replaced, not the link itself.
    EXPECT_TRUE(fs::is_symlink(dir.file("shown.wav")));
    Channels out = readAll(dir.file("take.wav"));
    // 0.5 … 1.25 s at 48 kHz is 0.75 s, 36000 frames. The first kept sample is source frame 24000.
    ASSERT_EQ(out[0].size(), 36000u);
    EXPECT_NEAR(out[1][0], sig[1][24000], 1e-7);
    // The bext time reference moves by the 24000 frames cut from the front.
    EXPECT_EQ(BextData(*RIFF::read(dir.file("take.wav"), "bext", 8000000)).timeReference, 1000u + 24000u);
    struct stat st {};
    ::stat(dir.file("take.wav").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(trimLeftovers(dir), 0u);
}

TEST(TrimInPlace, Mp3IsCutOnFrameBoundaries) {
    if (!haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    TempDir dir;
    ASSERT_EQ(runCommand("ffmpeg -loglevel error -f lavfi -i anoisesrc=d=2:a=0.3:r=44100 -c:a libmp3lame -b:a 128k " +
                         shellQuote(dir.file("a.mp3"))).status, 0);
    auto r = Exporter::trimInPlace(dir.file("a.mp3"), 0.5, 1.0);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->notes.size(), 1u);
    // At 1152 samples per frame and 44.1 kHz, 0.5 s and 1.0 s fall in frames 19 and 38 (22050/1152
    // ≈ 19.1 and 44100/1152 ≈ 38.3). Whole frames 19 to 38 are kept: 20.
    EXPECT_EQ(MP3Trimmer::scanFrames(readBytes(dir.file("a.mp3"))).frames.size(), 20u); // frames 19…38
    EXPECT_EQ(trimLeftovers(dir), 0u);
}

TEST(TrimInPlace, FailuresLeaveTheFileByteIdenticalAndNoTemporaryFile) {
    TempDir dir;
    writeWav(dir.file("take.wav"), noise(2, 48000), 48000, 16);
    const Bytes original = readBytes(dir.file("take.wav"));

    // A range of 0.005 s is reported as empty, and nothing is touched.
    auto empty = Exporter::trimInPlace(dir.file("take.wav"), 0.5, 0.505);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message, "The selected range is empty");

    // The source holds 192000 data bytes and the trimmed copy about 153600, far above the 32 KiB
    // file size limit, so writing fails inside the child.
    auto full = runInChild([&] { return Exporter::trimInPlace(dir.file("take.wav"), 0.1, 0.9) ? 0 : 1; }, 32 * 1024);
    EXPECT_EQ(full, 1) << "disk full while writing";

    {
        // If the file can't be made immutable on this system, locked.ok() is false and this check
        // is skipped.
        ImmutableFile locked(dir.file("take.wav"));
        if (locked.ok()) {
            auto swap = Exporter::trimInPlace(dir.file("take.wav"), 0.1, 0.9);
            ASSERT_FALSE(swap);
            EXPECT_EQ(swap.error().message, "The file is read-only");
        }
    }
    EXPECT_EQ(readBytes(dir.file("take.wav")), original);
    EXPECT_EQ(trimLeftovers(dir), 0u);

    // A stream whose second half changes rate: the cut verifies badly and is not applied.
    if (!haveTool("ffmpeg")) return;
    // Each stream is written without a Xing frame or ID3v2 tag, so the two byte sequences
    // concatenate into one plain run of frames.
    for (const char* rate : {"44100", "48000"})
        ASSERT_EQ(runCommand(std::string("ffmpeg -loglevel error -f lavfi -i anoisesrc=d=1:a=0.3:r=") + rate +
                             " -c:a libmp3lame -b:a 128k -write_xing 0 -id3v2_version 0 " +
                             shellQuote(dir.file(std::string("part") + rate + ".mp3"))).status, 0);
    Bytes joined = readBytes(dir.file("part44100.mp3")), tail = readBytes(dir.file("part48000.mp3"));
    joined.insert(joined.end(), tail.begin(), tail.end());
    writeBytes(dir.file("joined.mp3"), joined);
    // The range 1.2 … 1.8 s reaches past the join at 1 s into the 48 kHz frames. Verification
    // reports the rate change and the file is kept as it was.
    auto bad = Exporter::trimInPlace(dir.file("joined.mp3"), 1.2, 1.8);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().message.starts_with("Not applied — verification failed: ")) << bad.error().message;
    EXPECT_NE(bad.error().message.find("Sample rate changed (44100 → 48000)"), std::string::npos) << bad.error().message;
    EXPECT_EQ(readBytes(dir.file("joined.mp3")), joined);
    EXPECT_EQ(trimLeftovers(dir), 0u);
}

} // namespace

namespace {

// --- Every chunk through an edit ----------------------------------------------------------------

Bytes u32s(std::initializer_list<uint32_t> values) {
    // Each value is appended as four little-endian bytes.
    Bytes b;
    for (uint32_t v : values) appendU32le(b, v);
    return b;
}

// cue points (id, position) and smpl loops (start, end) in the layouts of the RIFF registry.
Bytes cueChunk(std::initializer_list<std::pair<uint32_t, uint32_t>> points) {
    // A count word, then six words per point: id, position, the "data" chunk id, two zero offsets,
    // and the sample offset repeated.
    Bytes b = u32s({uint32_t(points.size())});
    for (auto [id, at] : points) {
        Bytes p = u32s({id, at, 0x61746164 /* "data" */, 0, 0, at});
        b.insert(b.end(), p.begin(), p.end());
    }
    return b;
}
Bytes smplChunk(std::initializer_list<std::pair<uint32_t, uint32_t>> loops) {
    // Nine header words, of which the eighth is the loop count and the last declares 4 bytes of
    // sampler data; those are the four bytes appended below. Each loop is six words: an id counted
    // from 1, a zero, start, end and two zeros.
    Bytes b = u32s({0, 0, 20833, 60, 0, 0, 0, uint32_t(loops.size()), 4});
    uint32_t id = 1;
    for (auto [start, end] : loops) {
        Bytes l = u32s({id++, 0, start, end, 0, 0});
        b.insert(b.end(), l.begin(), l.end());
    }
    Bytes samplerData{9, 8, 7, 6};
    b.insert(b.end(), samplerData.begin(), samplerData.end());
    return b;
}

struct Stored {
    std::string id;
    Bytes data;
};
// The chunks of a file other than those describing its audio, in file order.
std::vector<Stored> carriedChunks(const std::string& path) {
    std::vector<Stored> out;
    const auto chunks = RIFF::scan(path);
    for (const auto& c : chunks.value()) {
        if (c.id == "fmt " || c.id == "fact" || c.id == "PEAK") continue;
        out.push_back({c.id, c.id == "data" ? Bytes{} : *RIFF::read(path, c.id, 1u << 30)});
    }
    return out;
}

TEST(TrimInPlace, KeepsEveryChunkAndMovesMarkersAndLoopsWithTheCut) {
    TempDir dir;
    Bytes bigIxml(9'000'001, ' '); // above what the tag writer reads, odd
    const std::string doc = "<BWFXML><SCENE>7</SCENE></BWFXML>";
    std::copy(doc.begin(), doc.end(), bigIxml.begin());
    const Bytes list = {'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 6, 0, 0, 0, 'T', 'i', 't', 'l', 'e', 0};
    const Bytes vendor = {1, 2, 3, 4, 5};
    // Chunks on both sides of data, including an unknown one after it, must all survive in their
    // order.
    writeRiff(dir.file("take.wav"),
              {{"fmt ", fmtChunk(2, 48000, 16, false)},
               {"LIST", list},
               {"bext", bextRecord("Rain", "Rec", 1000)},
               {"cue ", cueChunk({{1, 1000}, {2, 30000}, {3, 72000}})},
               {"smpl", smplChunk({{30000, 40000}, {10000, 50000}})},
               {"ABCD", vendor},
               {"ixml", bigIxml},
               {"data", pcmData(noise(2, 2 * 48000), 16, false)},
               {"zzzz", vendor}});

    auto r = Exporter::trimInPlace(dir.file("take.wav"), 0.5, 1.5); // frames 24000 … 72000
    ASSERT_TRUE(r) << r.error().message;
    const auto chunks = carriedChunks(dir.file("take.wav"));
    std::vector<std::string> ids;
    for (const auto& c : chunks) ids.push_back(c.id);
    // The lower-case "ixml" comes out as "iXML"; every other id is kept as stored.
    EXPECT_EQ(ids, (std::vector<std::string>{"LIST", "bext", "cue ", "smpl", "ABCD", "iXML", "data", "zzzz"}));
    ASSERT_EQ(chunks.size(), 8u);
    EXPECT_EQ(chunks[0].data, list);
    EXPECT_EQ(BextData(chunks[1].data).timeReference, 1000u + 24000u);
    EXPECT_EQ(BextData(chunks[1].data).description, "Rain");
    // The cut starts at frame 24000: point 1 at 1000 is dropped, 30000 becomes 6000, and 72000
    // (exactly the end) becomes 48000.
    EXPECT_EQ(chunks[2].data, cueChunk({{2, 6000}, {3, 48000}})) << "the point before the cut is dropped";
    // Loop 30000…40000 becomes 6000…16000. Loop 10000…50000 starts before the cut and is dropped,
    // leaving one loop with id 1.
    EXPECT_EQ(chunks[3].data, smplChunk({{6000, 16000}})) << "the loop reaching before the cut is dropped";
    EXPECT_EQ(chunks[4].data, vendor);
    // The iXML of more than 9 MB, odd in size, comes through byte for byte.
    EXPECT_EQ(chunks[5].data, bigIxml);
    EXPECT_EQ(chunks[7].data, vendor);
    EXPECT_EQ(trimLeftovers(dir), 0u);
}

TEST(Exporter, CarriesChunksOfAWavWhateverItsName) {
    TempDir dir;
    // The .rec name does not stop the chunks from being carried over, because the file itself is a
    // RIFF/WAVE.
    writeWav(dir.file("take.rec"), noise(1, 48000), 48000, 24, false, {{"bext", bextRecord("Door", "", 5)}});
    auto r = Exporter::exportFile(dir.file("take.rec"), dir.file("copy.wav"), 0.25, 0.75, ExportFormat::same);
    ASSERT_TRUE(r) << r.error().message;
    const auto bext = RIFF::read(dir.file("copy.wav"), "bext", 1 << 20);
    ASSERT_TRUE(bext);
    // 0.25 s at 48 kHz is 12000 frames, added to the stored 5.
    EXPECT_EQ(BextData(*bext).timeReference, 5u + 12000u);
}

// The disk fills up after the audio was written, while the chunks are carried into the copy.
TEST(TrimInPlace, AFailedCarryOverIsAFailedTrimAndAFailedCopy) {
    TempDir dir;
    writeWav(dir.file("take.wav"), noise(2, 48000), 48000, 16, false,
             {{"bext", bextRecord("Rain", "", 0)}, {"iXML", Bytes(2 << 20, ' ')}});
    const Bytes original = readBytes(dir.file("take.wav"));
    // The trimmed audio, 0.8 s × 48000 × 4 bytes = 153600, fits under 1 MiB; the 2 MiB iXML does
    // not.
    const uint64_t limit = 1 << 20; // the trimmed audio fits, the audio with its chunks does not
    auto trimmed = runInChild([&] {
        auto r = Exporter::trimInPlace(dir.file("take.wav"), 0.1, 0.9);
        // A failure in carrying the chunks must be reported with this prefix, and the source stays
        // byte for byte as it was.
        return r ? 0 : r.error().message.starts_with("The file's metadata couldn't be carried into the copy: ") ? 1 : 2;
    }, limit);
    EXPECT_EQ(trimmed, 1);
    EXPECT_EQ(readBytes(dir.file("take.wav")), original);
    auto copied = runInChild([&] {
        auto r = Exporter::exportFile(dir.file("take.wav"), dir.file("copy.wav"), 0.1, 0.9, ExportFormat::wav);
        // The copy's failure must name the copy's path, not the source's.
        return r ? 0 : r.error().path == dir.file("copy.wav") ? 1 : 2;
    }, limit);
    EXPECT_EQ(copied, 1);
    // Neither the trim nor the copy leaves a file or temporary behind.
    EXPECT_EQ(names(dir), std::set<std::string>{"take.wav"});
}

// --- Files that are not to be written -----------------------------------------------------------

TEST(TrimInPlace, RefusesReadOnlyLockedAndNonRegularFiles) {
    TempDir dir;
    writeWav(dir.file("take.wav"), noise(2, 48000), 48000, 16);
    const Bytes original = readBytes(dir.file("take.wav"));

    // Mode 0444 makes the trim refuse; the mode is restored so the lock case below can reach the
    // file.
    ASSERT_EQ(::chmod(dir.file("take.wav").c_str(), 0444), 0);
    auto readOnly = Exporter::trimInPlace(dir.file("take.wav"), 0.1, 0.9);
    ASSERT_FALSE(readOnly);
    EXPECT_EQ(readOnly.error().message, "The file is read-only");
    ASSERT_EQ(::chmod(dir.file("take.wav").c_str(), 0644), 0);

    {
        std::string why;
        // The lock is held until the end of this block, so the trim inside it sees another writer.
        auto held = RewriteLock::acquire(dir.file("take.wav"), &why);
        ASSERT_TRUE(held) << why;
        auto locked = Exporter::trimInPlace(dir.file("take.wav"), 0.1, 0.9);
        ASSERT_FALSE(locked);
        EXPECT_EQ(locked.error().message, "another program is rewriting this file");
    }
    EXPECT_EQ(readBytes(dir.file("take.wav")), original);

    // A FIFO would block the first open for ever: refused at once (the child is stopped by an alarm
    // should it block).
    ASSERT_EQ(::mkfifo(dir.file("pipe.wav").c_str(), 0644), 0);
    // Opening a FIFO for reading blocks until a writer appears. Both calls must refuse before
    // opening it. The alarm kills the child after 30 s, which turns a hang into a nonzero status.
    auto status = runInChild([&] {
        ::alarm(30);
        auto trim = Exporter::trimInPlace(dir.file("pipe.wav"), 0, 1);
        auto copy = Exporter::exportFile(dir.file("pipe.wav"), dir.file("copy.wav"), 0, 1, ExportFormat::same);
        return !trim && trim.error().message == "Not a regular file" && !copy && copy.error().message == "Not a regular file" ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(trimLeftovers(dir), 0u);
}

TEST(Exporter, RemovesStaleTemporariesOfItsFolder) {
    TempDir dir;
    writeWav(dir.file("a.wav"), noise(1, 48000), 48000, 16);
    // The child exits at once and is reaped, so its pid names no running process.
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    // A temporary carrying the dead pid counts as stale and is removed by an export into the
    // folder. One carrying this process's own pid is live and must be left in place.
    const std::string stale = ".bqpart-" + std::to_string(gone) + "-" + machineTag() + "89abcdef.wav";
    const std::string live = ".bqtrim-" + std::to_string(::getpid()) + "-" + machineTag() + "89abcdef.wav";
    writeBytes(dir.file(stale), Bytes(100, 1));
    writeBytes(dir.file(live), Bytes(100, 1));
    ASSERT_TRUE(Exporter::exportFile(dir.file("a.wav"), dir.file("b.wav"), 0, 0.5, ExportFormat::same));
    EXPECT_FALSE(fs::exists(dir.file(stale)));
    EXPECT_TRUE(fs::exists(dir.file(live)));
}

} // namespace
