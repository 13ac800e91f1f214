#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/Cli.h"
#include "support/FileFaults.h"
#include "support/Fixtures.h"
#include "wavmeta/RIFF.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::shellQuote;

const std::string dash = "\xE2\x80\x94";

struct Outcome {
    int status;
    std::string err;
};

// Runs the quorvel binary; returns its exit status and what it wrote on stderr.
Outcome tagProcess(const std::string& args) {
    auto r = test::runCommand(std::string(QUORVEL_BINARY) + " tag " + args + " 2>&1 >/dev/null");
    return {r.status, r.out};
}

// Runs the verb in this process (the same code as the binary, without a process start each time).
Outcome tag(std::vector<std::string> args) {
    args.insert(args.begin(), "tag");
    std::ostringstream out, err;
    const int status = cli::run(args, out, err);
    EXPECT_EQ(out.str(), "");
    return {status, err.str()};
}

test::Bytes audio() { return test::pcmData({test::sine(440, 0.5, 48000, 4800)}, 16, false); }

std::string makeWav(const test::TempDir& dir, const std::vector<test::Chunk>& extra = {}) {
    const std::string path = dir.file("Take 1.wav");
    test::writeWav(path, {test::sine(440, 0.5, 48000, 4800)}, 48000, 16, false, extra);
    return path;
}

// Independent readers: FFmpeg for the bext description, Python's minidom (expat) for the iXML note.
std::string ffprobeDescription(const std::string& path) {
    return test::runCommand("ffprobe -v error -show_entries format_tags=comment -of default=nw=1:nk=1 " +
                            shellQuote(path))
        .out;
}

std::string minidomNote(const std::string& path) {
    const std::string script = R"PY(
import struct, sys, xml.dom.minidom
d = open(sys.argv[1], 'rb').read()
assert d[:4] == b'RIFF' and d[8:12] == b'WAVE' and struct.unpack('<I', d[4:8])[0] == len(d) - 8
o = 12
while o + 8 <= len(d):
    n = struct.unpack('<I', d[o + 4:o + 8])[0]
    if d[o:o + 4] == b'iXML':
        root = xml.dom.minidom.parseString(d[o + 8:o + 8 + n].split(b'\0')[0]).documentElement
        note = [c for c in root.childNodes if c.nodeType == c.ELEMENT_NODE and c.tagName == 'NOTE'][0]
        sys.stdout.buffer.write(''.join(t.data for t in note.childNodes).encode('utf-8'))
        break
    o += 8 + n + (n & 1)
)PY";
    return test::runCommand("python3 -c " + shellQuote(script) + " " + shellQuote(path)).out;
}

TEST(TagCommand, WritesEveryTagThatIndependentReadersSee) {
    test::TempDir dir;
    const std::string path = makeWav(dir, {{"iXML", test::Bytes{'<', 'B', 'W', 'F', 'X', 'M', 'L', '>', '<', 'N', 'O', 'T', 'E', '>',
                                                             'B', 'o', 'o', 'm', '<', '/', 'N', 'O', 'T', 'E', '>', '<', '/',
                                                             'B', 'W', 'F', 'X', 'M', 'L', '>'}}});
    const Outcome r = tagProcess(shellQuote(path) + " --ucs AMB/Forest --quality needs_polishing --type sfx" +
                             " --ai-note 'Wind in dry grass' --keywords 'wind, grass,,rustle'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(*RIFF::read(path, "data", 8'000'000), audio());
    EXPECT_FALSE(fs::exists(path + ".bqtmp"));

    if (test::haveTool("ffprobe")) {
        EXPECT_EQ(ffprobeDescription(path), "UCS:AMB/Forest | QUALITY:NEEDS_POLISHING | TYPE:SFX\n");
    }
    if (test::haveTool("python3")) {
        EXPECT_EQ(minidomNote(path), "Boom [Quorvel AI] Wind in dry grass " + dash + " Keywords: wind, grass, rustle");
    }

    // The analyze verb reads the same tags back.
    const auto json = test::runCommand(std::string(QUORVEL_BINARY) + " analyze --json " + shellQuote(path)).out;
    EXPECT_NE(json.find(R"("tags":{"ucs":"AMB/Forest","quality":"needs_polishing","content_type":"sfx","ai_description":"Wind in dry grass","keywords":["wind","grass","rustle"]})"),
              std::string::npos)
        << json;
}

// What the note does not own stays byte for byte as written, references included; and a name at the
// length limit leaves no room for a temporary name made by appending to it.
TEST(TagCommand, KeepsTheDocumentsOwnReferencesAndTagsNamesAtTheLengthLimit) {
    test::TempDir dir;
    const std::string doc = R"(<?xml version="1.0"?><!DOCTYPE BWFXML [<!ENTITY x "ex">]>)"
                            R"(<BWFXML><SCENE a='say "hi"'>a &x; b &amp; c &#65;</SCENE><NOTE>Boom &amp; pole</NOTE></BWFXML>)";
    const std::string path = dir.file(std::string(251, 'n') + ".wav");
    test::writeWav(path, {test::sine(440, 0.5, 48000, 480)}, 48000, 16, false,
                   {{"iXML", test::Bytes(doc.begin(), doc.end())}});
    const Outcome r = tag({path, "--ai-note", "Rain & <wind>", "--quality", "good"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto ixml = RIFF::read(path, "iXML", 8'000'000);
    ASSERT_TRUE(ixml);
    EXPECT_EQ(std::string(ixml->begin(), ixml->end()),
              R"(<?xml version="1.0"?><!DOCTYPE BWFXML [<!ENTITY x "ex">]>)"
              R"(<BWFXML><SCENE a="say &quot;hi&quot;">a &x; b &amp; c &#65;</SCENE>)"
              "<NOTE>Boom &amp; pole [Quorvel AI] Rain &amp; &lt;wind&gt;</NOTE></BWFXML>");
    for (auto& e : fs::directory_iterator(dir.path())) EXPECT_EQ(e.path(), fs::path(path)) << "left behind";
}

TEST(TagCommand, UsageErrorsExitTwoAndWriteNothing) {
    test::TempDir dir;
    const std::string path = makeWav(dir);
    const test::Bytes original = test::readBytes(path);
    const std::string& f = path;
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{}, "no FILE"},
        {{f}, "nothing to write"},
        {{f, "--keywords", "a,b"}, "--keywords belongs to the AI note; give --ai-note with it"},
        {{f, "--quality", "good", "--keywords=a,b"}, "give --ai-note"},
        {{f, "--quality"}, "--quality needs a value"},
        {{f, "--quality", ""}, "--quality needs a non-empty value"},
        {{f, "--ucs", "AMB|Forest"}, "may not contain \"|\""},
        {{f, "--color", "red"}, "unknown option --color"},
        {{f, f, "--quality", "good"}, "exactly one FILE"},
        {{f, "--quality", "great"}, "--quality must be good, needs_polishing or unusable"},
        {{f, "--quality", "good-ish"}, "--quality must be good, needs_polishing or unusable"},
    };
    for (const auto& [args, message] : cases) {
        const Outcome r = tag(args);
        EXPECT_EQ(r.status, 2) << message;
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Usage: quorvel tag FILE"), std::string::npos) << message;
    }
    EXPECT_EQ(test::readBytes(path), original);
}

TEST(TagCommand, QualityIsOneOfTheThreeRatingsInAnyCase) {
    test::TempDir dir;
    const std::string path = makeWav(dir);
    ASSERT_EQ(tag({path, "--quality", "Needs_Polishing"}).status, 0);
    if (test::haveTool("ffprobe")) {
        EXPECT_EQ(ffprobeDescription(path), "QUALITY:NEEDS_POLISHING\n");
    }
}

TEST(TagCommand, FailuresExitOneWithTheReasonAndLeaveTheFileUntouched) {
    test::TempDir dir;
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        std::string message; // after "quorvel tag: FILE: "
    } cases[] = {
        {"text", [](auto& p) { test::writeBytes(p, {'h', 'i', '\n'}); }, "not a RIFF/WAVE file " + dash + " nothing written"},
        {"rf64", [](auto& p) { test::writeRiff(p, {{"ds64", test::Bytes(28, 0)}}, "WAVE", "RF64"); },
         "an RF64 file; only RIFF/WAVE files can be tagged " + dash + " nothing written"},
        {"aiff", [](auto& p) { test::writeRiff(p, {{"COMM", test::Bytes(18, 0)}}, "AIFF", "FORM"); },
         "not a RIFF/WAVE file " + dash + " nothing written"},
        {"truncated",
         [](auto& p) { test::writeRiff(p, {{"fmt ", test::fmtChunk(1, 48000, 16, false)}, {"data", audio(), 20000}}); },
         "writing QUALITY failed: its \"data\" chunk is cut short: the file ends early " + dash + " nothing written"},
        // A rename needs no write permission on the file: without a check of its own a read-only
        // file would be replaced all the same (and root is not stopped by the bits).
        {"read-only",
         [](auto& p) {
             test::writeWav(p, {test::sine(440, 0.5, 48000, 480)}, 48000);
             fs::permissions(p, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         },
         "The file is read-only " + dash + " nothing written"},
        {"fifo", [](auto& p) { ::mkfifo(p.c_str(), 0644); }, "Not a regular file " + dash + " nothing written"},
    };
    for (const auto& c : cases) {
        const std::string path = dir.file(std::string(c.name) + ".wav");
        c.make(path);
        const test::Bytes original = fs::is_fifo(path) ? test::Bytes{} : test::readBytes(path);
        const Outcome r = tag({path, "--quality", "good"});
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err.rfind("quorvel tag: " + path + ": " + c.message, 0), 0u) << r.err;
        if (!fs::is_fifo(path)) {
            EXPECT_EQ(test::readBytes(path), original) << c.name;
        }
        EXPECT_FALSE(fs::is_regular_file(path + ".bqtmp")) << c.name;
    }
    // Another program rewriting the file: said, and nothing written.
    {
        const std::string path = makeWav(dir);
        const test::Bytes original = test::readBytes(path);
        std::string why;
        auto held = RewriteLock::acquire(path, &why);
        ASSERT_TRUE(held) << why;
        const Outcome r = tag({path, "--ucs", "AMB/Forest"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "quorvel tag: " + path + ": another program is rewriting this file " + dash + " nothing written\n");
        EXPECT_EQ(test::readBytes(path), original);
    }
    // Through the binary: the message and the status reach the shell as they are.
    const Outcome missing = tagProcess(shellQuote(dir.file("missing.wav")) + " --quality good");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "quorvel tag: " + dir.file("missing.wav") + ": No such file or directory " + dash + " nothing written\n");
}

TEST(TagCommand, AFailedLaterWriteSaysWhatWasWrittenBefore) {
    test::TempDir dir;
    const std::string path = makeWav(dir);
    // Room for the UCS rewrite (a 602-byte bext record and its header) but not for the iXML after it.
    const uint64_t limit = fs::file_size(path) + 8 + 602;
    std::string errors = dir.file("stderr.txt");
    const auto status = test::runInChild(
        [&] {
            std::ostringstream out, err;
            const int rc = cli::run({"tag", path, "--ucs", "AMB/Forest", "--ai-note", "Wind"}, out, err);
            std::ofstream(errors) << err.str();
            return rc;
        },
        limit);
    EXPECT_EQ(status, 1);
    std::ifstream in(errors);
    const std::string message((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(message, "quorvel tag: " + path + ": writing the AI note failed: cannot write the temporary file: File too large " +
                           dash + " the file keeps what was written before (UCS)\n");
    EXPECT_EQ(fs::file_size(path), limit);
    EXPECT_FALSE(fs::exists(path + ".bqtmp"));
}


// MP3, FLAC, M4A, Ogg and Opus files take the same tags in their own tag, in one rewrite, and
// analyze shows them both as the system's tags and under the format's own names.
TEST(TagCommand, OtherFormatsKeepTheTagsInTheirOwnTag) {
    if (!test::haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    test::TempDir dir;
    const std::string mp3 = dir.file("take.mp3");
    ASSERT_EQ(test::runCommand("ffmpeg -nostdin -loglevel error -f lavfi -i sine=d=1 -c:a libmp3lame " + shellQuote(mp3)).status, 0);
    const Outcome r = tagProcess(shellQuote(mp3) + " --ucs AMB/Forest --quality Good --ai-note 'Wind' --keywords 'a, b'");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto json = test::runCommand(std::string(QUORVEL_BINARY) + " analyze --json " + shellQuote(mp3)).out;
    EXPECT_NE(json.find(R"("TXXX:UCS":["AMB/Forest"])"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("tags":{"ucs":"AMB/Forest","quality":"good","ai_description":"Wind","keywords":["a","b"]})"),
              std::string::npos)
        << json;

    // The loudness fields are bext's: refused before anything is written.
    const auto before = test::readBytes(mp3);
    const Outcome loud = tag({mp3, "--quality", "unusable", "--write-loudness"});
    EXPECT_EQ(loud.status, 1);
    EXPECT_NE(loud.err.find("the loudness fields belong to WAV files " + dash + " nothing written"), std::string::npos) << loud.err;
    EXPECT_EQ(test::readBytes(mp3), before);

    const std::string fake = dir.file("fake.flac");
    test::writeBytes(fake, {'h', 'i', '\n'});
    const Outcome bad = tag({fake, "--quality", "good"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("not a valid .flac file) " + dash + " nothing written"), std::string::npos) << bad.err;
    EXPECT_EQ(test::readBytes(fake), (test::Bytes{'h', 'i', '\n'}));
}

} // namespace
} // namespace quorvel
