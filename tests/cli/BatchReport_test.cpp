// `quorvel analyze -r` over folder trees: CSV read back by a real CSV reader and compared with
// `analyze --json` of each file, the metadata pass alone, and the progress line only on a terminal.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "support/Fixtures.h"

namespace fs = std::filesystem;
using namespace quorvel::test;
using Json = nlohmann::json;

namespace {

// The binary path is quoted here, unlike in the single-file tests.
std::string quorvel(const std::string& args) { return shellQuote(QUORVEL_BINARY) + " " + args; }

// Python's csv module reads the CSV from the file and prints its rows as JSON.
Json csvRows(const std::string& csvFile) {
    // strict=True makes the reader raise on malformed quoting, which turns a bad CSV into a
    // nonzero status. newline='' keeps CR and LF inside quoted fields as data.
    const auto r = runCommand("/usr/bin/python3 -c " +
                              shellQuote("import csv, json, sys\n"
                                         "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                                         "    print(json.dumps(list(csv.reader(f, strict=True))))") +
                              " " + shellQuote(csvFile));
    EXPECT_EQ(r.status, 0);
    return Json::parse(r.out);
}

// Every leaf of a JSON object under its dot-joined key, lists as their JSON text.
void flatten(const Json& j, const std::string& prefix, std::map<std::string, Json>& out) {
    // Nested objects recurse with dotted keys; arrays and scalars are stored whole. For example
    // {"analysis":{"audio":{"channels":2}}} becomes "analysis.audio.channels" → 2.
    for (const auto& [k, v] : j.items()) {
        const std::string key = prefix.empty() ? k : prefix + "." + k;
        if (v.is_object()) flatten(v, key, out);
        else out[key] = v;
    }
}

// Gives the text a CSV cell should hold for a JSON value: empty for null, raw text for strings,
// and JSON text for numbers, booleans and arrays.
std::string cell(const Json& v) {
    if (v.is_null()) return "";
    if (v.is_string()) return v.get<std::string>();
    return v.dump();
}

class BatchReport : public ::testing::Test {
protected:
    void SetUp() override {
        // Odd names: commas, quotes, a line break, a CR, non-ASCII; a sub-folder; a link loop; files
        // that are not audio by name; one that is audio by name only.
        const fs::path t = tree();
        // The folder name carries a comma and double quotes, so every path beneath it needs CSV
        // quoting.
        fs::create_directories(t / "sub, \"deep\"" / "deeper");
        fs::create_directories(t / "empty");
        // The description mixes a comma, quotes and a CR LF pair, all of which must survive a CSV
        // round trip.
        wav(t / "b, \"quoted\".wav", 0.3, {{"bext", bextRecord("Rain, \"heavy\"\r\non tin", "Rec", 48000)}});
        // The name holds a line feed and an upper-case extension, which still counts as audio.
        wav(t / "a\nline break.WAV", 0.8);
        // The name holds UTF-8 "é" and a bare CR, and uses the .bwf extension.
        wav(t / "sub, \"deep\"" / "caf\xC3\xA9\rcr.bwf", 0.5);
        wav(t / "sub, \"deep\"" / "deeper" / "z.wav", 0.2);
        // notes.txt never appears in the report, while broken.mp3 is listed and becomes the one
        // error row.
        writeBytes((t / "notes.txt").string(), Bytes(10, 'x'));
        writeBytes((t / "broken.mp3").string(), Bytes(300, 'z'));
        // "loop" points back to tree, so a walk that followed it would meet every file twice.
        fs::create_directory_symlink("..", t / "sub, \"deep\"" / "loop");
    }
    fs::path tree() const { return dir.path() / "tree"; }
    // Each file is 12000 frames at 8000 Hz, 1.5 s of 16-bit stereo with the right channel at half
    // amplitude.
    static void wav(const fs::path& p, double amplitude, const std::vector<Chunk>& extra = {}) {
        writeWav(p.string(), {sine(440, amplitude, 8000, 12000), sine(660, amplitude / 2, 8000, 12000)}, 8000, 16,
                 false, extra);
    }
    // The five reported files in byte order of full path. "b," sorts before "broken" because ','
    // precedes 'r', and "caf…" before the "deeper" folder.
    std::vector<std::string> expectedPaths() const {
        const fs::path t = tree();
        return {(t / "a\nline break.WAV").string(), (t / "b, \"quoted\".wav").string(), (t / "broken.mp3").string(),
                (t / "sub, \"deep\"" / "caf\xC3\xA9\rcr.bwf").string(),
                (t / "sub, \"deep\"" / "deeper" / "z.wav").string()};
    }
    CommandResult run(const std::string& args, const std::string& outFile) {
        // Every run overwrites err.txt, so errText reflects only the last command.
        return runCommand(quorvel(args) + " >" + shellQuote(outFile) + " 2>" + shellQuote(dir.file("err.txt")));
    }
    std::string errText() const {
        std::ifstream e(dir.file("err.txt"));
        return std::string(std::istreambuf_iterator<char>(e), {});
    }
    TempDir dir;
};

TEST_F(BatchReport, CsvRowsReadBackAsTheJsonOfEachFile) {
    const std::string csv = dir.file("report.csv");
    const auto r = run("analyze -r --csv " + shellQuote(tree().string()), csv);
    EXPECT_EQ(r.status, 1) << "one unreadable file";
    // stderr is redirected to a file here, so the text "files" from a progress line must be
    // absent.
    EXPECT_EQ(errText().find("files"), std::string::npos) << "no progress line off a terminal: " << errText();

    const Json rows = csvRows(csv);
    // One header row plus one row for each of the five files.
    ASSERT_EQ(rows.size(), 6u) << rows.dump();
    const Json& header = rows[0];
    std::vector<std::string> paths;
    for (size_t i = 1; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), header.size());
        std::map<std::string, std::string> row;
        // Builds a column-name-to-text map so each row can be compared with that file's own JSON.
        for (size_t c = 0; c < header.size(); ++c) row[header[c]] = rows[i][c];
        const std::string path = row["path"];
        paths.push_back(path);
        SCOPED_TRACE(path);

        // "--" ends options, so the path is read only as a file.
        const auto one = runCommand(quorvel("analyze --json -- " + shellQuote(path)) + " 2>/dev/null");
        std::map<std::string, Json> leaves;
        flatten(Json::parse(one.out), "", leaves);
        // Every JSON leaf must have a column whose cell equals cell(value).
        for (const auto& [key, value] : leaves) {
            ASSERT_TRUE(row.contains(key)) << "a column for every key: " << key;
            EXPECT_EQ(row[key], cell(value)) << key;
        }
        // Columns this file's JSON lacks, such as analysis fields on the error row, must be empty.
        for (const auto& [key, text] : row) {
            if (!leaves.contains(key)) { EXPECT_EQ(text, "") << key; }
        }
    }
    EXPECT_EQ(paths, expectedPaths()) << "sorted, each file once (the loop is not walked twice)";

    // The same bytes with two jobs.
    const std::string two = dir.file("two.csv");
    EXPECT_EQ(run("analyze -r --csv --jobs 2 " + shellQuote(tree().string()), two).status, 1);
    // Parallel workers must not change a single byte of the report.
    EXPECT_EQ(readBytes(two), readBytes(csv));
}

TEST_F(BatchReport, TextsThatStartLikeAFormulaAreQuotedUnlessRaw) {
    // Names and bext fields as a third-party sound pack may carry them.
    const fs::path packs = dir.path() / "pack";
    fs::create_directories(packs);
    // Fields start with '=', '+' and '@', characters a spreadsheet may read as a formula.
    wav(packs / "=HYPERLINK(\"http-x\").wav", 0.5, {{"bext", bextRecord("+cmd|' /C calc'!A0", "@SUM(1)", 0)}});
    // A leading tab before '=', and a description starting with '-'.
    wav(packs / "\t=1+1.wav", 0.5, {{"bext", bextRecord("-2+3", "plain", 0)}});
    wav(packs / "\r=1+1.wav", 0.5);
    struct Case {
        const char* option;
        bool quoted;
    };
    // With --csv such cells gain a leading apostrophe; with --csv-raw they are written as is.
    for (const Case c : {Case{"--csv", true}, Case{"--csv-raw", false}}) {
        SCOPED_TRACE(c.option);
        const std::string csv = dir.file("pack.csv");
        ASSERT_EQ(run(std::string("analyze -r ") + c.option + " " + shellQuote(packs.string()), csv).status, 0) << errText();
        const Json rows = csvRows(csv);
        // Three files plus the header; no file here is unreadable, so the status is 0.
        ASSERT_EQ(rows.size(), 4u);
        std::vector<std::map<std::string, std::string>> files; // in path order: tab, CR, "="
        for (size_t i = 1; i < rows.size(); ++i) {
            std::map<std::string, std::string> row;
            for (size_t k = 0; k < rows[0].size(); ++k) row[rows[0][k]] = rows[i][k];
            files.push_back(row);
        }
        const std::string q = c.quoted ? "'" : "";
        // Tab (0x09) sorts before CR (0x0D), which sorts before '=' (0x3D), which sets this row
        // order.
        EXPECT_EQ(files[0]["analysis.file.name"], q + "\t=1+1.wav");
        EXPECT_EQ(files[0]["analysis.bext.description"], q + "-2+3");
        // "plain" starts with no formula character and is never prefixed.
        EXPECT_EQ(files[0]["analysis.bext.originator"], "plain");
        EXPECT_EQ(files[1]["analysis.file.name"], q + "\r=1+1.wav");
        EXPECT_EQ(files[2]["analysis.file.name"], q + "=HYPERLINK(\"http-x\").wav");
        EXPECT_EQ(files[2]["analysis.bext.description"], q + "+cmd|' /C calc'!A0");
        EXPECT_EQ(files[2]["analysis.bext.originator"], q + "@SUM(1)");
        for (const auto& row : files) {
            // Absolute paths begin with '/', so they are never prefixed.
            EXPECT_EQ(row.at("path").front(), '/');
            // Numbers are ours and stay numbers, negative ones too.
            const std::string lufs = row.at("loudness.integrated");
            // Integrated loudness is negative here, yet as a number it carries no apostrophe and
            // still parses with std::stod.
            EXPECT_EQ(lufs.front(), '-') << lufs;
            EXPECT_NO_THROW((void)std::stod(lufs)) << lufs;
        }
    }
}

TEST_F(BatchReport, MetadataOnlyHasTheMetadataAndNoMeasurements) {
    const std::string full = dir.file("full.jsonl"), meta = dir.file("meta.jsonl");
    // Both runs exit 1 because of broken.mp3.
    EXPECT_EQ(run("analyze -r --json " + shellQuote(tree().string()), full).status, 1);
    EXPECT_EQ(run("analyze -r --json --only metadata " + shellQuote(tree().string()), meta).status, 1);
    std::ifstream f(full), m(meta);
    size_t n = 0;
    // Lines are compared in pairs and the loop stops at the shorter file; n then confirms that
    // five pairs were read.
    for (std::string a, b; std::getline(f, a) && std::getline(m, b); ++n) {
        const Json withAudio = Json::parse(a), alone = Json::parse(b);
        SCOPED_TRACE(alone["path"].get<std::string>());
        EXPECT_EQ(alone["path"], withAudio["path"]);
        // A file that failed with full analysis must fail in the metadata-only run too.
        if (withAudio.contains("error")) {
            EXPECT_TRUE(alone.contains("error"));
            continue;
        }
        EXPECT_EQ(alone["analysis"], withAudio["analysis"]);
        EXPECT_EQ(alone["tags"], withAudio["tags"]);
        for (const char* measured : {"loudness", "features", "verdict"}) EXPECT_FALSE(alone.contains(measured)) << measured;
    }
    EXPECT_EQ(n, 5u);

    const std::string csv = dir.file("meta.csv");
    // Only the header matters here; the exit status is not checked.
    run("analyze -r --csv --only metadata " + shellQuote(tree().string()), csv);
    const Json header = csvRows(csv).at(0);
    EXPECT_NE(std::find(header.begin(), header.end(), "analysis.bext.description"), header.end());
    for (const auto& column : header) EXPECT_FALSE(column.get<std::string>().starts_with("loudness.")) << column;
}

// Status 2 covers -r without paths, --json with --csv, --only without -r, and --series with -r
// --csv. An empty folder gives 0 and a missing path gives 1.
TEST_F(BatchReport, UsageAndFileArguments) {
    const std::string out = dir.file("out.txt");
    struct Case {
        std::string args;
        int status;
    } cases[] = {
        {"analyze -r", 2},
        {"analyze -r --json --csv " + shellQuote(tree().string()), 2},
        {"analyze --only loudness " + shellQuote(tree().string()), 2},
        {"analyze -r --csv --series " + shellQuote(tree().string()), 2},
        {"analyze -r --json " + shellQuote((tree() / "empty").string()), 0},
        // A file among the folders stands for itself, whatever its name.
        {"analyze -r --json " + shellQuote((tree() / "sub, \"deep\"" / "deeper").string()) + " " +
             shellQuote((tree() / "b, \"quoted\".wav").string()), 0},
        {"analyze -r --json " + shellQuote(dir.file("missing")), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(run(c.args, out).status, c.status) << errText();
    }
    // "deeper" holds only z.wav (expectedPaths()[4]). The file named after it is b's
    // (expectedPaths()[1]), so output follows argument order, not one sorted list.
    const auto lines = runCommand(quorvel("analyze -r --json --only metadata ") +
                                  shellQuote((tree() / "sub, \"deep\"" / "deeper").string()) + " " +
                                  shellQuote((tree() / "b, \"quoted\".wav").string()))
                           .out;
    std::istringstream in(lines);
    std::vector<std::string> paths;
    for (std::string l; std::getline(in, l);) paths.push_back(Json::parse(l)["path"]);
    EXPECT_EQ(paths, (std::vector<std::string>{expectedPaths()[4], expectedPaths()[1]})) << "in argument order";
}

// On a terminal: a progress line on standard error (Python's pty gives the command one).
TEST_F(BatchReport, ProgressOnATerminal) {
    // The child's stderr is the pty slave and its stdout is discarded. The parent closes its copy
    // of the slave so that reading the master ends, by OSError or an empty read, once the child is
    // gone.
    const auto r = runCommand("/usr/bin/python3 -c " +
                              shellQuote("import os, pty, subprocess, sys\n"
                                         "m, s = pty.openpty()\n"
                                         "p = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=s)\n"
                                         "os.close(s)\n"
                                         "data = b''\n"
                                         "while True:\n"
                                         "    try:\n"
                                         "        chunk = os.read(m, 4096)\n"
                                         "    except OSError:\n"
                                         "        break\n"
                                         "    if not chunk:\n"
                                         "        break\n"
                                         "    data += chunk\n"
                                         "p.wait()\n"
                                         "sys.stdout.write(data.decode('utf-8', 'replace'))") +
                              " " + shellQuote(QUORVEL_BINARY) + " analyze -r --csv --only metadata " +
                              shellQuote(tree().string()));
    // The count runs from 0/5 to 5/5, so broken.mp3 counts among the files found.
    EXPECT_NE(r.out.find("0/5 files"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("5/5 files, "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" left"), std::string::npos) << r.out;
}

} // namespace
