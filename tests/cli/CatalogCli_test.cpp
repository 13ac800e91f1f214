// index, search and dupes as a user runs them: a small library indexed, found by words and facts,
// its copies grouped, and the catalog's own troubles (a damaged file, usage errors) told plainly. The
// verbs that change files (file, undo-file, tag, trim) keep the catalog's rows of those files current.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "support/Fixtures.h"

using namespace quorvel::test;
using Json = nlohmann::json;

namespace {

ProcessOutcome run(const TempDir& dir, const std::string& args) {
    return runCommandWithErrors("env HOME=" + shellQuote(dir.file("home")) + " " + shellQuote(QUORVEL_BINARY) + " " + args,
                                dir.file("stderr.txt"));
}

// Bytes this process and the children it has waited for have read (the kernel adds a reaped child's
// reads to its parent's), from /proc/self/io.
uint64_t bytesRead() {
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

std::vector<Json> lines(const std::string& text) {
    std::vector<Json> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
    return out;
}

// Two WAVs of one sound (one described, one not) and another sound.
void makeLibrary(const TempDir& dir) {
    std::filesystem::create_directories(dir.file("home"));
    std::filesystem::create_directories(dir.file("lib/DOORS"));
    const Channels sound{sine(440, 0.3, 48000, 48000), sine(660, 0.3, 48000, 48000)};
    writeWav(dir.file("lib/DOORS/DOOR_Wood_Creak.wav"), sound, 48000, 16, false,
             {{"bext", bextRecord("Old wooden door creaks | UCS: DOORS/WOOD", "Quorvel", 0)}});
    writeWav(dir.file("lib/copy.wav"), sound, 48000);
    writeWav(dir.file("lib/rain.wav"), {whiteNoise(0.1, 96000)}, 48000);
}

} // namespace

TEST(CatalogCli, IndexSearchAndDupesOverALibrary) {
    TempDir dir;
    makeLibrary(dir);
    const std::string lib = shellQuote(dir.file("lib"));

    ProcessOutcome r = run(dir, "index --jobs 2 " + lib);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "3 files: 3 read, 0 unchanged, 0 moved, 0 removed, 0 unreadable\n");
    EXPECT_TRUE(std::filesystem::exists(dir.file("home/.quorvel/catalog.db")));
    r = run(dir, "index " + lib);
    EXPECT_EQ(r.out, "3 files: 0 read, 3 unchanged, 0 moved, 0 removed, 0 unreadable\n");

    r = run(dir, "search doorwood --json");
    ASSERT_EQ(r.status, 0) << r.err;
    auto rows = lines(r.out);
    ASSERT_EQ(rows.size(), 1u) << r.out;
    EXPECT_EQ(rows[0]["path"], dir.file("lib/DOORS/DOOR_Wood_Creak.wav"));
    EXPECT_EQ(rows[0]["ucs_catid"], "DOORWood");
    EXPECT_EQ(rows[0]["channels"], 2);
    EXPECT_TRUE(rows[0].contains("integrated_lufs"));

    // Query syntax is words; filters narrow, sorts order.
    EXPECT_EQ(run(dir, "search '\"NEAR(' -- -door 'OR' '*'").status, 0);
    r = run(dir, "search --channels 1 --duration 1.5.. --json");
    rows = lines(r.out);
    ASSERT_EQ(rows.size(), 1u) << r.out << r.err;
    EXPECT_EQ(rows[0]["path"], dir.file("lib/rain.wav"));
    r = run(dir, "search --sort loudness --limit 2 --csv");
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;

    r = run(dir, "dupes --json");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto groups = lines(r.out);
    ASSERT_EQ(groups.size(), 1u) << r.out;
    ASSERT_EQ(groups[0]["files"].size(), 2u);
    EXPECT_EQ(groups[0]["files"][0]["path"], dir.file("lib/DOORS/DOOR_Wood_Creak.wav"));
    EXPECT_EQ(groups[0]["files"][1]["path"], dir.file("lib/copy.wav"));
}

// The loudness pass, the descriptors' excerpt and the audio hash share one decode: a full index reads
// a long file about once, where a second decode for the hash read it twice.
TEST(CatalogCli, IndexDecodesEachFileOnce) {
    TempDir dir;
    std::filesystem::create_directories(dir.file("home"));
    std::filesystem::create_directories(dir.file("lib"));
    const int64_t frames = 48000 * 40;
    writeWav(dir.file("lib/long.wav"), {sine(440, 0.3, 48000, frames), sine(550, 0.3, 48000, frames)}, 48000);
    writeWav(dir.file("lib/copy.wav"), {sine(440, 0.3, 48000, frames), sine(550, 0.3, 48000, frames)}, 48000);
    const auto size = double(std::filesystem::file_size(dir.file("lib/long.wav")));
    ASSERT_GT(bytesRead(), 0u) << "no /proc/self/io";

    const uint64_t before = bytesRead();
    const ProcessOutcome r = run(dir, "index " + shellQuote(dir.file("lib")));
    const double read = double(bytesRead() - before);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_LT(read, 2 * 1.5 * size) << "read " << read << " bytes of two files of " << size;
    // The hash taken in the pass is stored: the copy is found.
    EXPECT_EQ(lines(run(dir, "dupes --json").out).size(), 1u);
}

TEST(CatalogCli, DamagedCatalogIsRebuiltWithAMessage) {
    TempDir dir;
    makeLibrary(dir);
    std::filesystem::create_directories(dir.file("home/.quorvel"));
    writeBytes(dir.file("home/.quorvel/catalog.db"), Bytes(4096, 'Z'));
    const ProcessOutcome r = run(dir, "index --only metadata " + shellQuote(dir.file("lib")));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("kept it as " + dir.file("home/.quorvel/catalog.db.corrupt-")), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "3 files: 3 read, 0 unchanged, 0 moved, 0 removed, 0 unreadable\n");
}

TEST(CatalogCli, UsageErrors) {
    TempDir dir;
    std::filesystem::create_directories(dir.file("home"));
    for (const char* args : {"search --duration 5", "search --lufs ..", "search --sort size", "search --limit 0",
                             "search --json --csv", "search --channels x", "index --jobs 0", "index --only audio",
                             "index --shard 0/2", "index --shard 3/2", "index --shard 1", "index --shard 1/0",
                             "index --shard 1/2x", "dupes --csv", "search --window door", "search --json --window"}) {
        const ProcessOutcome r = run(dir, args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_NE(r.err.find("Usage: quorvel"), std::string::npos) << args << ": " << r.err;
    }
}

namespace {

// The row of the file at path as search --json shows it, or null.
Json rowOf(const TempDir& dir, const std::string& path) {
    const ProcessOutcome r = run(dir, "search --limit 100 --json");
    EXPECT_EQ(r.status, 0) << r.err;
    for (const Json& row : lines(r.out))
        if (row["path"] == path) return row;
    return nullptr;
}

} // namespace

TEST(CatalogCli, FilingUndoTagAndTrimKeepTheRowsOfTheirFilesCurrent) {
    TempDir dir;
    makeLibrary(dir);
    std::filesystem::create_directories(dir.file("in"));
    writeWav(dir.file("in/take.wav"), {sine(440, 0.3, 48000, 48000)}, 48000);
    ASSERT_EQ(run(dir, "settings set library_root " + shellQuote(dir.file("lib"))).status, 0);
    ASSERT_EQ(run(dir, "settings set creator_id rn").status, 0);

    // Without a catalog, changing a file makes none.
    ProcessOutcome r = run(dir, "tag " + shellQuote(dir.file("in/take.wav")) + " --type sfx");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("home/.quorvel/catalog.db")));

    r = run(dir, "index " + shellQuote(dir.file("lib")) + " " + shellQuote(dir.file("in")));
    ASSERT_EQ(r.status, 0) << r.err;
    const Json measured = rowOf(dir, dir.file("in/take.wav"));
    ASSERT_TRUE(measured.contains("integrated_lufs")) << measured;

    // Filed: the row follows with the new tags and keeps what was measured.
    r = run(dir, "file " + shellQuote(dir.file("in/take.wav")) + " --category DOORS --subcategory Wood --suggested-name Slam");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string filed = dir.file("lib/DOORS/Wood/Slam_RN.wav");
    ASSERT_EQ(r.out, filed + "\n");
    EXPECT_TRUE(rowOf(dir, dir.file("in/take.wav")).is_null());
    Json row = rowOf(dir, filed);
    EXPECT_EQ(row["ucs_catid"], "DOORWood") << row;
    EXPECT_EQ(row["integrated_lufs"], measured["integrated_lufs"]);

    // Rated: searched by its new rating.
    r = run(dir, "tag " + shellQuote(filed) + " --quality unusable");
    ASSERT_EQ(r.status, 0) << r.err;
    r = run(dir, "search --rating unusable --json");
    ASSERT_EQ(lines(r.out).size(), 1u) << r.out;
    EXPECT_EQ(lines(r.out)[0]["path"], filed);

    // Trimmed: the new length, and no loudness of the old audio.
    r = run(dir, "trim " + shellQuote(dir.file("lib/rain.wav")) + " --start 0 --end 0.5");
    ASSERT_EQ(r.status, 0) << r.err;
    row = rowOf(dir, dir.file("lib/rain.wav"));
    EXPECT_EQ(row["duration_sec"], 0.5) << row;
    EXPECT_FALSE(row.contains("integrated_lufs")) << row;

    // Undone: the row goes back with the file.
    r = run(dir, "undo-file");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(rowOf(dir, filed).is_null());
    row = rowOf(dir, dir.file("in/take.wav"));
    EXPECT_FALSE(row.contains("ucs_catid")) << row;

    // Every row is current: the next index reads only the trimmed file's audio again.
    r = run(dir, "index " + shellQuote(dir.file("lib")) + " " + shellQuote(dir.file("in")));
    EXPECT_EQ(r.out, "4 files: 1 read, 3 unchanged, 0 moved, 0 removed, 0 unreadable\n");
    EXPECT_TRUE(rowOf(dir, dir.file("lib/rain.wav")).contains("integrated_lufs"));
}

TEST(CatalogCli, ACatalogThatFailsLeavesTheFilingDoneWithAWarning) {
    struct Case {
        const char* what;
        std::function<void(const TempDir&)> breakCatalog;
    } cases[] = {
        {"damaged", [](const TempDir& dir) { writeBytes(dir.file("home/.quorvel/catalog.db"), Bytes(4096, 'Z')); }},
        {"server away",
         [](const TempDir& dir) { ASSERT_EQ(run(dir, "settings set catalog_url postgresql://q@127.0.0.1:1/catalog").status, 0); }},
        {"locked", {}}, // by another process's write, below
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        makeLibrary(dir);
        ASSERT_EQ(run(dir, "settings set library_root " + shellQuote(dir.file("lib"))).status, 0);
        ASSERT_EQ(run(dir, "index --only metadata " + shellQuote(dir.file("lib"))).status, 0);
        if (c.breakCatalog) c.breakCatalog(dir);
        sqlite3* other = nullptr;
        if (!c.breakCatalog) {
            ASSERT_EQ(sqlite3_open(dir.file("home/.quorvel/catalog.db").c_str(), &other), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        }

        const ProcessOutcome r = run(dir, "file " + shellQuote(dir.file("lib/rain.wav")) + " --category RAIN --keep-name");
        sqlite3_close(other);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, dir.file("lib/RAIN/rain.wav") + "\n");
        EXPECT_TRUE(std::filesystem::exists(dir.file("lib/RAIN/rain.wav")));
        EXPECT_TRUE(r.err.starts_with("quorvel file: warning: the catalog was not updated for this file: ")) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // A damaged catalog is left for index to set aside and rebuild.
        EXPECT_TRUE(std::filesystem::exists(dir.file("home/.quorvel/catalog.db")));
    }
}
