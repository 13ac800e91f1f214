#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/FileFaults.h"
#include "support/Fixtures.h"
#include "wavmeta/FileHandle.h"
#include "wavmeta/RIFF.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::Chunk;
using test::readBytes;

// Files of the folder whose names are those of our temporary files.
size_t temporaries(const test::TempDir& dir) {
    size_t n = 0;
    for (auto& e : fs::directory_iterator(dir.path())) {
        const std::string name = e.path().filename().string();
        n += name.starts_with(".bq") || name.ends_with(".bqtmp");
    }
    return n;
}

// The id of a process that has ended.
pid_t goneProcess() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 31 + (i >> 8));
    return b;
}

struct ParsedChunk {
    std::string id;
    Bytes data;
    bool operator==(const ParsedChunk&) const = default;
};
std::ostream& operator<<(std::ostream& o, const ParsedChunk& c) { return o << c.id << "(" << c.data.size() << ")"; }

// A strict walk of a whole RIFF/WAVE file: the RIFF size is the length minus 8, every chunk lies
// inside the file, every odd chunk is followed by a zero pad byte, and the last chunk ends the file.
std::vector<ParsedChunk> strictChunks(const std::string& path) {
    const Bytes f = readBytes(path);
    std::vector<ParsedChunk> out;
    EXPECT_GE(f.size(), 12u);
    if (f.size() < 12) return out;
    EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(f.begin() + 8, f.begin() + 12), "WAVE");
    EXPECT_EQ(readU32le(f, 4), f.size() - 8) << "RIFF size";
    size_t at = 12;
    while (at < f.size()) {
        EXPECT_LE(at + 8, f.size()) << "chunk header past the end";
        if (at + 8 > f.size()) break;
        const size_t size = readU32le(f, at + 4);
        EXPECT_LE(at + 8 + size + (size & 1), f.size()) << "chunk past the end";
        if (at + 8 + size + (size & 1) > f.size()) break;
        out.push_back({std::string(f.begin() + long(at), f.begin() + long(at) + 4),
                       Bytes(f.begin() + long(at) + 8, f.begin() + long(at + 8 + size))});
        if (size & 1) {
            EXPECT_EQ(f[at + 8 + size], 0) << "pad byte of " << out.back().id;
        }
        at += 8 + size + (size & 1);
    }
    return out;
}

std::vector<ParsedChunk> parsed(const std::vector<Chunk>& chunks) {
    std::vector<ParsedChunk> out;
    for (const auto& c : chunks) out.push_back({c.id, c.data});
    return out;
}

const Bytes fmt = test::fmtChunk(1, 48000, 16, false);
const Bytes audio = pattern(4001, 7); // odd: a pad byte follows
const Bytes oldBext = test::bextRecord("old", "Recorder", 0);
const Bytes newBext = test::bextRecord("new", "Quorvel", 0);
const Bytes list = bytesOf("INFOx");         // odd
const Bytes ixml = bytesOf("<BWFXML/>");     // odd
const Bytes otherIxml = bytesOf("<BWFXML><NOTE>n</NOTE></BWFXML>");

struct LayoutCase {
    const char* name;
    std::vector<Chunk> before;
    std::map<std::string, Bytes> replacements;
    std::vector<Chunk> after;
};

class RewriteLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(RewriteLayout, PlacesChunksAndCopiesTheRestByteForByte) {
    const LayoutCase& c = GetParam();
    test::TempDir dir;
    const std::string path = dir.file("Take 1.wav");
    test::writeRiff(path, c.before);
    std::string why;
    ASSERT_TRUE(RIFF::rewrite(path, c.replacements, &why)) << why;
    EXPECT_EQ(strictChunks(path), parsed(c.after));
    EXPECT_FALSE(fs::exists(path + ".bqtmp") || temporaries(dir));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RewriteLayout,
    testing::Values(
        LayoutCase{"NewChunkGoesBeforeData", {{"fmt ", fmt}, {"data", audio}}, {{"bext", newBext}},
                   {{"fmt ", fmt}, {"bext", newBext}, {"data", audio}}},
        LayoutCase{"ChunkBeforeDataReplacedInPlace",
                   {{"fmt ", fmt}, {"bext", oldBext}, {"LIST", list}, {"data", audio}}, {{"bext", newBext}},
                   {{"fmt ", fmt}, {"bext", newBext}, {"LIST", list}, {"data", audio}}},
        LayoutCase{"ChunkAfterDataStaysAndNewOneGoesBeforeData",
                   {{"fmt ", fmt}, {"data", audio}, {"bext", oldBext}}, {{"bext", newBext}},
                   {{"fmt ", fmt}, {"bext", newBext}, {"data", audio}, {"bext", oldBext}}},
        LayoutCase{"NoDataChunkAppendsAtTheEnd", {{"fmt ", fmt}, {"LIST", list}}, {{"bext", newBext}},
                   {{"fmt ", fmt}, {"LIST", list}, {"bext", newBext}}},
        LayoutCase{"IdsMatchIgnoringCaseAndTakeTheNewSpelling",
                   {{"fmt ", fmt}, {"ixml", otherIxml}, {"data", audio}}, {{"iXML", ixml}},
                   {{"fmt ", fmt}, {"iXML", ixml}, {"data", audio}}},
        LayoutCase{"SeveralReplacements", {{"fmt ", fmt}, {"data", audio}}, {{"bext", newBext}, {"iXML", ixml}},
                   {{"fmt ", fmt}, {"bext", newBext}, {"iXML", ixml}, {"data", audio}}},
        LayoutCase{"NonAsciiIdKeepsItsBytes",
                   {{"fmt ", fmt}, {"\xA0zz\xFF", list}, {"data", audio}}, {{"bext", newBext}},
                   {{"fmt ", fmt}, {"\xA0zz\xFF", list}, {"bext", newBext}, {"data", audio}}},
        LayoutCase{"EmptyChunkAndNoReplacement", {{"fmt ", fmt}, {"junk", {}}, {"data", audio}}, {},
                   {{"fmt ", fmt}, {"junk", {}}, {"data", audio}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Rewrite, RepairsTheRiffSizeAndKeepsPermissions) {
    test::TempDir dir;
    const std::string path = dir.file("a.wav");
    test::writeRiff(path, {{"fmt ", fmt}, {"data", audio}});
    Bytes f = readBytes(path);
    writeU32le(f, 4, 12345); // a wrong size from some other writer
    test::writeBytes(path, f);
    ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
    ASSERT_TRUE(RIFF::rewrite(path, {{"bext", newBext}}));
    strictChunks(path);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
}

TEST(Rewrite, ThroughASymbolicLinkRewritesTheFileAndKeepsTheLink) {
    test::TempDir dir;
    fs::create_directory(dir.path() / "library");
    const std::string real = (dir.path() / "library" / "rain.wav").string();
    test::writeRiff(real, {{"fmt ", fmt}, {"data", audio}});
    const std::string link = dir.file("rain.wav");
    fs::create_symlink("library/rain.wav", link);

    ASSERT_TRUE(RIFF::rewrite(link, {{"bext", newBext}}));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), "library/rain.wav");
    EXPECT_EQ(strictChunks(real).size(), 3u);
    EXPECT_FALSE(fs::exists(real + ".bqtmp"));
    EXPECT_FALSE(fs::exists(link + ".bqtmp"));
}

TEST(Rewrite, RemovesTheStaleTemporariesOfItsFolderOnly) {
    test::TempDir dir;
    const std::string path = dir.file("a.wav");
    test::writeRiff(path, {{"fmt ", fmt}, {"data", audio}});
    const std::string dead = std::to_string(goneProcess());
    const std::string live = std::to_string(::getpid());
    // Left by killed processes: an earlier version's visible one (quiet for an hour), and ours.
    const std::string here = machineTag();
    const std::vector<std::string> stale = {"a.wav.bqtmp", ".bqtmp-" + dead + "-" + here + "89abcdef",
                                            ".bqpart-" + dead + "-" + here + "89abcdef.wav",
                                            ".bqtrim-" + dead + "-" + here + "76543210.wav"};
    // Still someone's: a live writer's, an earlier version's that changed just now, one written from
    // another machine into a shared folder (its process id means nothing here), and a user's own file.
    const std::string elsewhere = here == "00000000" ? "11111111" : "00000000";
    const std::vector<std::string> kept = {".bqtmp-" + live + "-" + here + "89abcdef", "b.wav.bqtmp",
                                           ".bqpart-" + dead + "-" + elsewhere + "89abcdef.wav", "notes.bqtmp.txt"};
    for (const auto& n : stale) test::writeBytes(dir.file(n), pattern(100, 1));
    for (const auto& n : kept) test::writeBytes(dir.file(n), pattern(100, 1));
    const struct timespec hourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.file("a.wav.bqtmp").c_str(), hourAgo, 0), 0);

    ASSERT_TRUE(RIFF::rewrite(path, {{"bext", newBext}}));
    EXPECT_EQ(strictChunks(path).size(), 3u);
    for (const auto& n : stale) EXPECT_FALSE(fs::exists(dir.file(n))) << n;
    for (const auto& n : kept) EXPECT_TRUE(fs::exists(dir.file(n))) << n;
}

TEST(Rewrite, IsExclusiveWhileAnotherHoldsTheFile) {
    test::TempDir dir;
    const std::string path = dir.file("a.wav");
    test::writeRiff(path, {{"fmt ", fmt}, {"data", audio}});
    const Bytes original = readBytes(path);
    {
        std::string why;
        auto held = RewriteLock::acquire(path, &why);
        ASSERT_TRUE(held) << why;
        EXPECT_FALSE(RIFF::rewrite(path, {{"bext", newBext}}, &why));
        EXPECT_EQ(why, "another program is rewriting this file");
        EXPECT_EQ(readBytes(path), original);
    }
    EXPECT_TRUE(RIFF::rewrite(path, {{"bext", newBext}}));
}

// Two rewrites of one large file started together: one of them runs, the other is refused; the file
// is always the finished result of the one that ran, never a mix or a truncated copy.
TEST(Rewrite, ConcurrentRewritesNeverLoseOrCutTheFile) {
    test::TempDir dir;
    const std::string path = dir.file("a.wav");
    test::writeRiff(path, {{"fmt ", fmt}, {"data", pattern(8 << 20, 5)}});
    const uint64_t size = readBytes(path).size();
    for (int round = 0; round < 3; ++round) {
        pid_t pids[2];
        for (int k = 0; k < 2; ++k) {
            pids[k] = ::fork();
            if (pids[k] == 0)
                ::_exit(RIFF::rewrite(path, {{k ? "iXML" : "bext", k ? ixml : newBext}}) ? 0 : 1);
        }
        int ok = 0;
        for (pid_t pid : pids) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            ok += WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        EXPECT_GE(ok, 1);
        const auto chunks = strictChunks(path); // a whole, well-formed file
        EXPECT_GE(readBytes(path).size(), size);
        EXPECT_EQ(chunks.back().data.size(), size_t(8 << 20));
        EXPECT_EQ(temporaries(dir), 0u);
    }
}

TEST(Rewrite, NamesNearTheLengthLimitCanBeRewritten) {
    test::TempDir dir;
    const std::string path = dir.file(std::string(251, 'n') + ".wav"); // 255 bytes, the most a name may have
    test::writeRiff(path, {{"fmt ", fmt}, {"data", audio}});
    std::string why;
    ASSERT_TRUE(RIFF::rewrite(path, {{"bext", newBext}}, &why)) << why;
    EXPECT_EQ(strictChunks(path).size(), 3u);
    EXPECT_EQ(temporaries(dir), 0u);
}

// Every refusal leaves the file byte-identical and no temporary file behind.
struct FailureCase {
    const char* name;
    std::function<void(const std::string& path)> make;
    std::map<std::string, Bytes> replacements{{"bext", newBext}};
    const char* why = nullptr; // the reason, where it matters
};

class RewriteFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(RewriteFailure, LeavesTheFileUntouched) {
    test::TempDir dir;
    const std::string path = dir.file("a.wav");
    GetParam().make(path);
    const Bytes original = readBytes(path);
    std::string why;
    EXPECT_FALSE(RIFF::rewrite(path, GetParam().replacements, &why));
    EXPECT_FALSE(why.empty());
    if (GetParam().why) {
        EXPECT_EQ(why, GetParam().why);
    }
    EXPECT_EQ(readBytes(path), original);
    EXPECT_EQ(temporaries(dir), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RewriteFailure,
    testing::Values(
        FailureCase{"Aiff", [](auto& p) { test::writeRiff(p, {{"COMM", pattern(18, 1)}}, "AIFF", "FORM"); }},
        FailureCase{"Rf64", [](auto& p) { test::writeRiff(p, {{"ds64", pattern(28, 1)}, {"data", audio}}, "WAVE", "RF64"); }},
        FailureCase{"ShorterThanAHeader", [](auto& p) { test::writeBytes(p, bytesOf("RIFF\4\0\0\0WA")); }},
        FailureCase{"TruncatedLastChunk",
                    [](auto& p) { test::writeRiff(p, {{"fmt ", fmt}, {"data", audio, int64_t(audio.size()) + 1000}}); },
                    {{"bext", newBext}}, "its \"data\" chunk is cut short: the file ends early"},
        // The size of the data chunk was never written: the walk goes on through the audio, whose
        // zeros read as ids, until a "chunk" runs past the end. The message names the data chunk.
        FailureCase{"DataSizeNeverWritten",
                    [](auto& p) {
                        Bytes samples(64, 0);
                        samples.insert(samples.end(), {0, 0, 0, 0, 0xFF, 0x7F, 0, 0, 3, 4});
                        test::writeRiff(p, {{"fmt ", fmt}, {"data", samples, 0}});
                    },
                    {{"bext", newBext}}, "its \"data\" chunk is cut short: the file ends early"},
        FailureCase{"TruncatedChunkAfterData",
                    [](auto& p) { test::writeRiff(p, {{"fmt ", fmt}, {"data", audio}, {"bext", oldBext, 900}}); }},
        FailureCase{"ReadOnly", // a rename would replace it all the same; root too is refused
                    [](auto& p) {
                        test::writeRiff(p, {{"fmt ", fmt}, {"data", audio}});
                        ::chmod(p.c_str(), 0444);
                    }},
        FailureCase{"SameIdTwice", [](auto& p) { test::writeRiff(p, {{"fmt ", fmt}, {"data", audio}}); },
                    {{"bext", newBext}, {"BEXT", oldBext}}},
        FailureCase{"IdNotFourCharacters", [](auto& p) { test::writeRiff(p, {{"fmt ", fmt}, {"data", audio}}); },
                    {{"bxt", newBext}}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Carried chunks into a copy of either form ---------------------------------------------------

struct Rf64File {
    std::string magic;
    uint32_t sizeField = 0, dataField = 0, tableLength = 0;
    uint64_t riffSize = 0, dataSize = 0, sampleCount = 0;
    std::vector<ParsedChunk> chunks; // ds64 first; data with its ds64 size
};

// A strict reader of the RF64 form, independent of the code under test: "RF64", 0xFFFFFFFF, "WAVE",
// ds64 as the first chunk, the data chunk's size field 0xFFFFFFFF and its size taken from ds64,
// odd chunks padded with a zero byte, and the last chunk ending the file.
Rf64File strictRf64(const std::string& path) {
    const Bytes f = readBytes(path);
    Rf64File r;
    if (f.size() < 12 + 8 + 28) {
        ADD_FAILURE() << "too short for RF64";
        return r;
    }
    r.magic.assign(f.begin(), f.begin() + 4);
    r.sizeField = readU32le(f, 4);
    EXPECT_EQ(std::string(f.begin() + 8, f.begin() + 16), "WAVEds64");
    r.riffSize = readU64le(f, 20);
    r.dataSize = readU64le(f, 28);
    r.sampleCount = readU64le(f, 36);
    r.tableLength = readU32le(f, 44);
    size_t at = 12;
    while (at < f.size()) {
        EXPECT_LE(at + 8, f.size()) << "chunk header past the end";
        if (at + 8 > f.size()) break;
        const std::string id(f.begin() + long(at), f.begin() + long(at) + 4);
        uint64_t size = readU32le(f, at + 4);
        if (id == "data") {
            r.dataField = uint32_t(size);
            size = r.dataSize;
        }
        EXPECT_LE(at + 8 + size + (size & 1), f.size()) << id << " past the end";
        if (at + 8 + size + (size & 1) > f.size()) break;
        r.chunks.push_back({id, Bytes(f.begin() + long(at) + 8, f.begin() + long(at + 8 + size))});
        if (size & 1) {
            EXPECT_EQ(f[at + 8 + size], 0) << "pad byte of " << id;
        }
        at += 8 + size + (size & 1);
    }
    EXPECT_EQ(r.riffSize, f.size() - 8) << "the file's size in ds64";
    return r;
}

std::vector<std::string> ids(const std::vector<ParsedChunk>& chunks) {
    std::vector<std::string> out;
    for (const auto& c : chunks) out.push_back(c.id);
    return out;
}

// A copy that RIFF can hold is written as RIFF, whichever form it had; one that it cannot becomes RF64
// with ds64 first and the data chunk's size in it. Here the RIFF limit is lowered so that a small file
// shows the large file's layout.
TEST(RewriteWithCarried, BecomesRf64OnlyWhenRiffCannotHoldIt) {
    test::TempDir dir;
    const std::string other = dir.file("source.wav");
    const Bytes streamed = pattern(3001, 3); // carried from another file as stored, odd
    test::writeRiff(other, {{"fmt ", fmt}, {"ABCD", streamed}, {"data", audio}});
    const auto otherChunks = RIFF::scan(other).value();
    const FileHandle in = FileHandle::openRead(other);
    std::vector<RIFF::CarriedChunk> carried(3);
    carried[0].id = "bext";
    carried[0].data = newBext;
    carried[1].id = "ABCD";
    carried[1].fromFd = in.fd();
    carried[1].offset = otherChunks[1].dataOffset;
    carried[1].size = streamed.size();
    carried[2].id = "zzzz";
    carried[2].data = ixml;
    carried[2].afterData = true;
    const std::vector<ParsedChunk> expected{{"fmt ", fmt}, {"bext", newBext}, {"ABCD", streamed}, {"data", audio}, {"zzzz", ixml}};

    struct Case {
        const char* name;
        bool rf64Copy;
        uint64_t riffLimit;
        bool rf64Result;
        uint64_t sampleCount; // in the result's ds64
    };
    const Case cases[] = {
        {"RF64 copy that RIFF holds", true, RIFF::maxRiffFileSize, false, 0},
        {"RF64 copy that RIFF cannot hold", true, 2000, true, 1999}, // the copy's own count is kept
        {"RIFF copy that RIFF cannot hold", false, 2000, true, 2000}, // 4001 bytes of 16-bit mono
    };
    for (const auto& c : cases) {
        const std::string copy = dir.file("copy.wav");
        if (c.rf64Copy) test::writeRf64(copy, {{"fmt ", fmt}, {"data", audio}}, 1999);
        else test::writeRiff(copy, {{"fmt ", fmt}, {"data", audio}});
        std::string why;
        ASSERT_TRUE(RIFF::rewriteWithCarried(copy, carried, &why, c.riffLimit)) << c.name << ": " << why;
        if (!c.rf64Result) {
            EXPECT_EQ(strictChunks(copy), expected) << c.name;
            continue;
        }
        const Rf64File r = strictRf64(copy);
        EXPECT_EQ(r.magic, "RF64") << c.name;
        EXPECT_EQ(r.sizeField, 0xFFFFFFFFu) << c.name;
        EXPECT_EQ(r.dataField, 0xFFFFFFFFu) << c.name;
        EXPECT_EQ(r.dataSize, audio.size()) << c.name;
        EXPECT_EQ(r.sampleCount, c.sampleCount) << c.name;
        EXPECT_EQ(r.tableLength, 0u) << c.name;
        ASSERT_EQ(ids(r.chunks), (std::vector<std::string>{"ds64", "fmt ", "bext", "ABCD", "data", "zzzz"})) << c.name;
        EXPECT_EQ(std::vector<ParsedChunk>(r.chunks.begin() + 1, r.chunks.end()), expected) << c.name;
        if (test::haveTool("ffprobe")) {
            auto probe = test::runCommand("ffprobe -v error -show_entries stream=duration_ts -of csv=p=0 " +
                                          test::shellQuote(copy));
            EXPECT_EQ(probe.out, "2000\n") << c.name << ": frames of the data size in ds64";
        }
        EXPECT_EQ(temporaries(dir), 0u);
    }
}

TEST(Rewrite, UnwritableFolderLeavesTheFileUntouched) {
    if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
    test::TempDir dir;
    const std::string path = dir.file("a.wav");
    test::writeRiff(path, {{"fmt ", fmt}, {"data", audio}});
    const Bytes original = readBytes(path);
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(RIFF::rewrite(path, {{"bext", newBext}}));
    fs::permissions(dir.path(), fs::perms::owner_all);
    EXPECT_EQ(readBytes(path), original);
    EXPECT_FALSE(fs::exists(path + ".bqtmp") || temporaries(dir));
}

TEST(Rewrite, WriteFailingPartWayLeavesTheFileUntouched) {
    test::TempDir dir;
    const std::string path = dir.file("a.wav");
    test::writeRiff(path, {{"fmt ", fmt}, {"data", pattern(3 << 20, 3)}});
    const Bytes original = readBytes(path);
    // The temporary file may not grow past 1 MiB: the copy fails in its first piece of audio.
    const auto result = test::runInChild(
        [&] {
            std::string why;
            const bool ok = RIFF::rewrite(path, {{"bext", newBext}}, &why);
            return ok ? 0 : why.find("File too large") != std::string::npos ? 1 : 2;
        },
        uint64_t(1) << 20);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(readBytes(path), original);
    EXPECT_FALSE(fs::exists(path + ".bqtmp") || temporaries(dir));
}

TEST(Rewrite, FailedSwapLeavesTheFileUntouched) {
    test::TempDir dir;
    const std::string path = dir.file("a.wav");
    test::writeRiff(path, {{"fmt ", fmt}, {"data", audio}});
    const Bytes original = readBytes(path);
    {
        test::ImmutableFile pinned(path);
        if (!pinned.ok()) GTEST_SKIP() << "cannot make a file immutable here";
        std::string why;
        EXPECT_FALSE(RIFF::rewrite(path, {{"bext", newBext}}, &why));
        EXPECT_EQ(why, "The file is read-only"); // it cannot be opened for writing
    }
    EXPECT_EQ(readBytes(path), original);
    EXPECT_FALSE(fs::exists(path + ".bqtmp") || temporaries(dir));
}

TEST(Rewrite, RefusesAResultBeyondTheRiffSizeLimit) {
    test::TempDir dir;
    const std::string path = dir.file("huge.wav");
    // A sparse file whose data chunk fills the 32-bit RIFF size exactly: 12 + 8 + 16 + 8 + size = 2^32 + 7.
    const uint64_t dataSize = RIFF::maxRiffFileSize - 1 - (12 + 8 + 16 + 8);
    test::writeRiff(path, {{"fmt ", fmt}, {"data", {}, int64_t(dataSize)}});
    fs::resize_file(path, RIFF::maxRiffFileSize - 1);
    ASSERT_EQ(fs::file_size(path), RIFF::maxRiffFileSize - 1);

    std::string why;
    EXPECT_FALSE(RIFF::rewrite(path, {{"bext", newBext}}, &why));
    EXPECT_NE(why.find("4 GiB"), std::string::npos) << why;
    EXPECT_EQ(fs::file_size(path), RIFF::maxRiffFileSize - 1);
    EXPECT_FALSE(fs::exists(path + ".bqtmp") || temporaries(dir));
}

// True when two files hold the same bytes (streamed, for files too large to hold twice in memory).
bool sameContent(const std::string& a, const std::string& b) {
    if (fs::file_size(a) != fs::file_size(b)) return false;
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    std::vector<char> ba(1 << 22), bb(1 << 22);
    while (fa && fb) {
        fa.read(ba.data(), std::streamsize(ba.size()));
        fb.read(bb.data(), std::streamsize(bb.size()));
        if (fa.gcount() != fb.gcount() || !std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin())) return false;
    }
    return true;
}

// A WAV of fmt, the old bext and `audioSize` bytes of audio, the audio written piece by piece.
void writeLargeWav(const std::string& path, uint32_t audioSize) {
    test::writeRiff(path, {{"fmt ", fmt}, {"bext", oldBext}, {"data", {}, int64_t(audioSize)}});
    std::ofstream f(path, std::ios::binary | std::ios::app);
    const Bytes piece = pattern(1 << 20, 9);
    for (uint32_t left = audioSize; left > 0;) {
        const uint32_t n = std::min<uint32_t>(left, uint32_t(piece.size()));
        f.write(reinterpret_cast<const char*>(piece.data()), std::streamsize(n));
        left -= n;
    }
    ASSERT_TRUE(f.good());
}

// Overlapping rewrites are the callers' fault, but the one that loses its temporary file to the
// other must not swap in or remove the other's file.
// A process killed at any moment of a rewrite leaves either the original or the complete new file.
TEST(Rewrite, KilledAtAnyMomentLeavesTheOriginalOrTheFinishedFile) {
    test::TempDir dir;
    const std::string path = dir.file("big.wav"), original = dir.file("original.wav"), finished = dir.file("finished.wav");
    writeLargeWav(original, 64 << 20);
    fs::copy_file(original, finished);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(RIFF::rewrite(finished, {{"bext", newBext}}));
    const auto duration = std::chrono::steady_clock::now() - start;

    fs::copy_file(original, path);
    int interrupted = 0;
    for (double fraction : {0.0, 0.05, 0.15, 0.3, 0.5, 0.7, 0.85, 0.95, 1.2}) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) ::_exit(RIFF::rewrite(path, {{"bext", newBext}}) ? 0 : 1);
        std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::microseconds>(duration * fraction));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (WIFSIGNALED(status)) ++interrupted;
        if (sameContent(path, original)) continue;
        ASSERT_TRUE(sameContent(path, finished)) << "killed at " << fraction << " of a rewrite: neither original nor finished";
        fs::copy_file(original, path, fs::copy_options::overwrite_existing); // start again from the original
    }
    EXPECT_GT(interrupted, 0);
    // The copy has no name while it is written, so a killed rewrite leaves nothing behind.
    EXPECT_EQ(temporaries(dir), 0u);
    ASSERT_TRUE(RIFF::rewrite(path, {{"bext", newBext}}));
    EXPECT_TRUE(sameContent(path, finished));
}

} // namespace
} // namespace quorvel
