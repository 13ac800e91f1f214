// The export and trim verbs as other tools call them: the printed report, messages on stderr as they
// stand, exit statuses, and what a process killed in the middle of a cut leaves behind.

#include <gtest/gtest.h>

#include <filesystem>

#include "support/Fixtures.h"

using namespace quorvel::test;
namespace fs = std::filesystem;

namespace {

struct Run {
    int status;
    std::string out, err;
};

Run quorvel(const TempDir& dir, const std::string& args, const std::string& prefix = "") {
    const std::string errFile = dir.file("stderr.txt");
    auto r = runCommand(prefix + shellQuote(QUORVEL_BINARY) + " " + args + " 2>" + shellQuote(errFile));
    Bytes e = readBytes(errFile);
    fs::remove(errFile);
    return {r.status, r.out, std::string(e.begin(), e.end())};
}

TEST(ExportCli, PrintsTheReport) {
    TempDir dir;
    writeWav(dir.file("a.wav"), {whiteNoise(0.5, 48000), whiteNoise(0.5, 48000, 2)}, 48000, 24);
    auto r = quorvel(dir, "export " + shellQuote(dir.file("a.wav")) + " " + shellQuote(dir.file("b.flac")) +
                              " --start 0.25 --end=0.75 --format flac");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "path: " + dir.file("b.flac") + "\nrange: 0.250 – 0.750 s\nduration: 0.500 s\n"
                     "verified duration: 0.500 s\ndetail: FLAC 24-bit · 48000 Hz · 2 ch\n");
    EXPECT_EQ(r.err, "");

    auto t = quorvel(dir, "trim " + shellQuote(dir.file("b.flac")) + " --start 0.1 --end 0.2");
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_NE(t.out.find("verified duration: 0.100 s\n"), std::string::npos) << t.out;
}

TEST(ExportCli, ErrorsAndUsage) {
    TempDir dir;
    writeWav(dir.file("a.wav"), {whiteNoise(0.5, 4800)}, 48000, 16);
    fs::create_directory(dir.file("folder"));
    // A recording whose data size was never written: its silence reads as chunks of zero bytes.
    Bytes unfinished(2000, 0);
    unfinished.insert(unfinished.end(), {0, 0, 0, 0, 0x10, 0x27, 0, 0, 1, 2, 3, 4});
    writeRiff(dir.file("unfinished.wav"), {{"fmt ", fmtChunk(1, 48000, 16, false)}, {"data", unfinished, 0}});
    const std::string a = shellQuote(dir.file("a.wav")), b = shellQuote(dir.file("b.wav"));
    const std::string folder = shellQuote(dir.file("folder"));
    // Errors name the verb and the file they are about, as every verb's do.
    auto about = [&](const std::string& verb, const std::string& name, const std::string& message) {
        return "quorvel " + verb + ": " + dir.file(name) + ": " + message + "\n";
    };
    struct Case {
        std::string args;
        int status;
        std::string err; // whole stderr, or its first line for usage errors
    } cases[] = {
        {"export " + a + " " + b + " --start 0.05 --end 0.055", 1, about("export", "a.wav", "The selected range is empty")},
        {"export " + a + " " + a + " --start 0 --end 1", 1, about("export", "a.wav", "Refusing to overwrite the original")},
        {"export " + b + " " + a + " --start 0 --end 1", 1, about("export", "b.wav", "No such file or directory")},
        {"trim " + a + " --start 1 --end 0", 1, about("trim", "a.wav", "The selected range is empty")},
        {"export " + a + " " + folder + " --start 0 --end 1", 1, about("export", "folder", "A folder already exists at that path")},
        {"trim " + shellQuote(dir.file("unfinished.wav")) + " --start 0 --end 1", 1,
         about("trim", "unfinished.wav", "its \"data\" chunk is cut short: the file ends early")},
        // A name that would not say what is written, whatever --format asks for, is a usage error.
        {"export " + a + " " + shellQuote(dir.file("b.aif")) + " --start 0 --end 1 --format wav", 2,
         "quorvel export: WAV audio can't be written into a .aif file — name the copy .wav"},
        {"export " + a + " " + b + " --start 0 --end 1 --format aiff", 2,
         "quorvel export: AIFF audio can't be written into a .wav file — name the copy .aif"},
        {"export " + a + " " + shellQuote(dir.file("b.caf")) + " --start 0 --end 1 --format aiff", 2,
         "quorvel export: AIFF audio can't be written into a .caf file — name the copy .aif"},
        {"export " + a + " " + shellQuote(dir.file("b.flac")) + " --start 0 --end 1 --format wav", 2,
         "quorvel export: WAV audio can't be written into a .flac file — name the copy .wav"},
        {"export " + a + " " + shellQuote(dir.file("b")) + " --start 0 --end 1", 2,
         "quorvel export: The copy's name needs an extension: name it .wav"},
        {"export " + a + " " + b + " --start 0", 2, "quorvel export: --start and --end are required"},
        {"export " + a + " " + b + " --start x --end 1", 2, "quorvel export: --start needs a time in seconds"},
        {"export " + a + " " + b + " --start 0 --end 1 --format ogg", 2,
         "quorvel export: --format needs one of same, wav, aiff, flac, m4a"},
        {"export " + a + " --start 0 --end 1", 2, "Usage: quorvel export SRC DEST --start S --end E [--format same|wav|aiff|flac|m4a]"},
        {"trim " + a + " --start 0 --end 1 --format wav", 2, "quorvel trim: unknown option --format"},
    };
    for (const auto& c : cases) {
        auto r = quorvel(dir, c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        if (c.status == 1) EXPECT_EQ(r.err, c.err) << c.args;
        else EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.err) << c.args;
        EXPECT_EQ(r.out, "") << c.args;
    }
    EXPECT_FALSE(fs::exists(dir.file("b.wav")));
    EXPECT_FALSE(fs::exists(dir.file("b.aif")));
    EXPECT_FALSE(fs::exists(dir.file("b")));

    // A missing file reads the same in every verb that reads one.
    const std::string missing = shellQuote(dir.file("missing.wav"));
    for (const std::string& args : {"analyze " + missing, "export " + missing + " " + b + " --start 0 --end 1",
                                    "trim " + missing + " --start 0 --end 1"}) {
        auto r = quorvel(dir, args);
        EXPECT_EQ(r.status, 1) << args;
        const std::string verb = args.substr(0, args.find(' '));
        EXPECT_EQ(r.err, "quorvel " + verb + ": " + dir.file("missing.wav") + ": No such file or directory\n") << args;
    }
}

// A process killed while writing (here by the file size limit's signal) leaves no file under the
// destination's name, and the source as it was.
TEST(ExportCli, KilledMidWayLeavesNoDestination) {
    TempDir dir;
    writeWav(dir.file("a.wav"), {whiteNoise(0.5, 96000), whiteNoise(0.5, 96000, 2)}, 48000, 24);
    const Bytes original = readBytes(dir.file("a.wav"));
    for (const char* ext : {"wav", "flac", "m4a"}) {
        const std::string dest = dir.file(std::string("cut.") + ext);
        auto r = quorvel(dir, "export " + shellQuote(dir.file("a.wav")) + " " + shellQuote(dest) +
                                  " --start 0 --end 2 --format " + ext,
                         "ulimit -f 64; exec "); // 32 KiB in sh's 512-byte blocks; SIGXFSZ kills
        EXPECT_NE(r.status, 0) << ext;
        EXPECT_FALSE(fs::exists(dest)) << ext;
    }
    EXPECT_EQ(readBytes(dir.file("a.wav")), original);

    auto t = quorvel(dir, "trim " + shellQuote(dir.file("a.wav")) + " --start 0.1 --end 1.9", "ulimit -f 64; exec ");
    EXPECT_NE(t.status, 0);
    EXPECT_EQ(readBytes(dir.file("a.wav")), original);
}

} // namespace
