// Taking a filing back: the log every filing writes, and undo putting the file and the bytes of its
// Description and note back exactly, refusing what it must not do.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <cstring>
#include <functional>

#include "analysis/NativeAnalyzer.h"
#include "cli/Commands.h"
#include "naming/Filer.h"
#include "naming/FilingLog.h"
#include "naming/Settings.h"
#include "support/FileFaults.h"
#include "support/Fixtures.h"
#include "support/ScopedEnv.h"
#include "wavmeta/BextData.h"
#include "wavmeta/RIFF.h"
#include "wavmeta/FormatTagWriter.h"
#include "wavmeta/FormatTags.h"
#include "wavmeta/WavTagWriter.h"

namespace fs = std::filesystem;
using namespace quorvel;
using quorvel::test::Bytes;
using quorvel::test::TempDir;

namespace {

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Writes `byte` over the first byte of the file's bext Description in place and puts its times back:
// a change that only the hash of its tags can see. `was` receives the byte that was there.
void pokeDescriptionKeepingTimes(const std::string& path, char byte, char* was = nullptr) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    const auto chunks = RIFF::scan(path);
    ASSERT_TRUE(chunks);
    uint64_t description = 0;
    for (const auto& chunk : *chunks)
        if (chunk.id == "bext") description = chunk.dataOffset;
    ASSERT_NE(description, 0u);
    const int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    if (was) {
        ASSERT_EQ(::pread(fd, was, 1, off_t(description)), 1);
    }
    ASSERT_EQ(::pwrite(fd, &byte, 1, off_t(description)), 1);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);
}

class FilingUndo : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("HOME", home.path().string());
        ASSERT_TRUE(Settings::save("library_root", home.file("Library")));
        ASSERT_TRUE(Settings::save("creator_id", "rn"));
        fs::create_directories(home.path() / "inbox");
    }
    std::string wav(const std::string& name, const std::vector<test::Chunk>& extra = {}) {
        const std::string p = (home.path() / "inbox" / name).string();
        test::writeWav(p, {test::sine(440, 0.5, 48000, 4800)}, 48000, 16, false, extra);
        return p;
    }
    std::string file(const std::string& path, const std::string& name = "AMB_Wind.wav") {
        UCSCandidate c;
        c.category = "AMB";
        c.subcategory = "Wind";
        c.suggestedName = name;
        UCSSuggestionResult s;
        s.contentType = "ambience";
        s.description = "Wind in pines.";
        s.keywords = {"wind", "pines"};
        s.candidates = {c};
        std::string logProblem;
        auto r = Filer::file(path, c, s, "good", false, &logProblem);
        EXPECT_EQ(logProblem, "");
        if (auto* e = std::get_if<Filer::FilingError>(&r)) {
            ADD_FAILURE() << e->message;
            return {};
        }
        return std::get<std::string>(r);
    }
    static std::string undoError(const std::variant<Filer::Undone, Filer::FilingError>& r) {
        if (auto* e = std::get_if<Filer::FilingError>(&r)) return e->message;
        return {};
    }
    // The hidden names in the old folder and in the library folder the tests file into.
    std::vector<std::string> hiddenNames() {
        std::vector<std::string> names;
        for (const fs::path& folder : {home.path() / "inbox", home.path() / "Library/AMB/Wind"}) {
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(folder, ec))
                if (entry.path().filename().string().starts_with(".")) names.push_back(entry.path().string());
        }
        return names;
    }
    // The bubble's rating write, as the app makes it.
    static void rate(const std::string& path, const char* rating = "UNUSABLE") {
        const WavTagWriter::WriteWatch watch = Filer::keepFilingUndoable();
        std::string why;
        EXPECT_TRUE(WavTagWriter::setTags(path, {{"QUALITY", rating}}, std::nullopt, &why, nullptr, &watch)) << why;
    }
    size_t retaggedLines() {
        size_t n = 0;
        for (const std::string& l : logLines()) n += nlohmann::json::parse(l).contains("retagged");
        return n;
    }
    std::vector<std::string> logLines() {
        std::ifstream in(FilingLog::path());
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    TempDir home;
    test::ScopedEnv env;
};

// After filing and undo the file is back, byte for byte: its Description and note as they were, a
// bext or iXML chunk that the filing added gone again.
TEST_F(FilingUndo, PutsBackThePathAndTheExactMetadataBytes) {
    // (White space outside the root element is not kept by any write of the document.)
    const std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><BWFXML><SCENE>12</SCENE>\r\n";
    struct Case {
        const char* what;
        std::vector<test::Chunk> chunks;
    } cases[] = {
        {"no bext, no iXML", {}},
        {"non-ASCII description and note",
         {{"bext", test::bextRecord("Caf\xC3\xA9 \xE2\x80\x94 take 1 | UCS:OLD/THING", "Rec", 5)},
          {"iXML", bytesOf(doc + "<NOTE>Pluie &amp; vent \xC3\xBC\xE2\x80\x94 [Quorvel AI] old</NOTE></BWFXML>")}}},
        {"empty description, empty note",
         {{"bext", test::bextRecord("", "", 0)}, {"iXML", bytesOf(doc + "<NOTE></NOTE></BWFXML>")}}},
        {"Latin-1 bytes, 256 bytes without an end, a note of CDATA and a comment",
         {{"bext", test::bextRecord("Caf\xE9" + std::string(252, 'x'), "", 0)},
          {"iXML", bytesOf(doc + "<NOTE>a<![CDATA[<b>]]><!-- c --> d</NOTE></BWFXML>")}}},
        {"iXML without a NOTE", {{"iXML", bytesOf(doc + "<TAKE>3</TAKE></BWFXML>")}}},
        {"iXML that is not well-formed", {{"iXML", bytesOf("<BWFXML><NOTE>open")}}},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string source = wav("take " + std::to_string(i++) + ".wav", c.chunks);
        const Bytes before = test::readBytes(source);
        const std::string filed = file(source);
        ASSERT_NE(test::readBytes(filed), before) << "the filing wrote its tags";

        auto r = Filer::undo(std::nullopt);
        ASSERT_EQ(undoError(r), "");
        EXPECT_EQ(std::get<Filer::Undone>(r).from, filed);
        EXPECT_EQ(std::get<Filer::Undone>(r).to, source);
        EXPECT_FALSE(fs::exists(filed));
        EXPECT_EQ(test::readBytes(source), before);
    }
}

// A note whose document is written back in another form elsewhere (single-quoted attributes, padding
// after the document) still gets the note's exact bytes back.
TEST_F(FilingUndo, TheNoteIsExactWhereTheDocumentIsRewritten) {
    const std::string note = "Line 1\r\nLine 2 &lt;&#x263A;&gt; \xE6\x97\xA5";
    Bytes ixml = bytesOf("<BWFXML a='x'><NOTE>" + note + "</NOTE></BWFXML>");
    ixml.resize(ixml.size() + 64, 0);
    const std::string source = wav("padded.wav", {{"iXML", ixml}});
    file(source);
    ASSERT_EQ(undoError(Filer::undo(std::nullopt)), "");
    const auto back = RIFF::read(source, "iXML", 1 << 20);
    ASSERT_TRUE(back);
    const std::string text(back->begin(), back->end());
    EXPECT_NE(text.find("<NOTE>" + note + "</NOTE>"), std::string::npos) << text;
}

TEST_F(FilingUndo, LogLinesAreOwnerOnlyJsonWithTheOldState) {
    const std::string source =
        wav("a.wav", {{"bext", test::bextRecord("Caf\xE9", "", 0)}, {"iXML", bytesOf("<BWFXML><NOTE>n\xC3\xB6</NOTE></BWFXML>")}});
    const std::string filed = file(source);
    struct stat filedStat {};
    ASSERT_EQ(::stat(filed.c_str(), &filedStat), 0);
    ASSERT_EQ(undoError(Filer::undo(std::nullopt)), "");

    struct stat st {};
    ASSERT_EQ(::stat(FilingLog::path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 3u);
    const auto filing = nlohmann::json::parse(lines[0]);
    EXPECT_TRUE(std::regex_match(filing["time"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
    EXPECT_EQ(filing["old_path"], source);
    EXPECT_EQ(filing["new_path"], filed);
    EXPECT_EQ(filing["bext_description"], nlohmann::json({{"base64", "Q2Fm6Q=="}})) << "not UTF-8: its bytes";
    EXPECT_EQ(filing["ixml_note"], "n\xC3\xB6");
    EXPECT_FALSE(filing.contains("format_tags")) << "that is for the other formats";
    // The filed file as the filing left it.
    const auto& identity = filing["file"];
    EXPECT_EQ(identity["device"], uint64_t(filedStat.st_dev));
    EXPECT_EQ(identity["inode"], uint64_t(filedStat.st_ino));
    EXPECT_EQ(identity["size"], uint64_t(filedStat.st_size));
    EXPECT_EQ(identity["mtime_ns"], int64_t(filedStat.st_mtim.tv_sec) * 1'000'000'000 + filedStat.st_mtim.tv_nsec);
    EXPECT_TRUE(std::regex_match(identity["tags_hash"].get<std::string>(), std::regex("[0-9a-f]{16}")));
    // The undo says what it takes back before it changes anything, then that it is done.
    const auto started = nlohmann::json::parse(lines[1]);
    EXPECT_EQ(started["undo_started"], filing["id"]);
    EXPECT_EQ(started["source"], identity);
    EXPECT_EQ(started["placed"]["size"], test::readBytes(source).size());
    const auto undo = nlohmann::json::parse(lines[2]);
    EXPECT_EQ(undo["undo"], filing["id"]);

    // A line cut short by a crash is passed over; the lines around it still count.
    std::ofstream(FilingLog::path(), std::ios::app) << "{\"id\":\"x\",\"old_pa";
    const std::string second = file(wav("b.wav"));
    const auto last = FilingLog::latest();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->newPath, second);
    EXPECT_FALSE(last->undone);
    const auto first = FilingLog::latest([&](const FilingLog::Entry& e) { return e.oldPath == source; });
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->undone);
}

TEST_F(FilingUndo, RefusesWhatItMustNotDo) {
    EXPECT_EQ(undoError(Filer::undo(std::nullopt)), "There is no filing to undo.");

    const std::string source = wav("a.wav");
    const std::string filed = file(source);
    const Bytes filedBytes = test::readBytes(filed);

    // The old place is taken: nothing moves, nothing is written, the filing stays undoable.
    test::writeBytes(source, Bytes(10, 'z'));
    auto r = Filer::undo(std::nullopt);
    EXPECT_NE(undoError(r).find("is taken by another file"), std::string::npos) << undoError(r);
    EXPECT_EQ(test::readBytes(source), Bytes(10, 'z'));
    EXPECT_EQ(test::readBytes(filed), filedBytes);
    EXPECT_EQ(Filer::lastUndoablePath(), filed);

    // Free again: undone; a second undo of the same filing is refused.
    fs::remove(source);
    ASSERT_EQ(undoError(Filer::undo(std::nullopt)), "");
    EXPECT_FALSE(Filer::lastUndoablePath());
    EXPECT_NE(undoError(Filer::undo(std::nullopt)).find("was undone already"), std::string::npos);
    EXPECT_NE(undoError(Filer::undo(filed)).find("was undone already"), std::string::npos);

    // A path where no filing put a file; a filed file that is gone.
    EXPECT_NE(undoError(Filer::undo(source)).find("is not where a logged filing put a file"), std::string::npos);
    const std::string again = file(source);
    fs::remove(again);
    EXPECT_NE(undoError(Filer::undo(std::nullopt)).find("is no longer there"), std::string::npos);
}

TEST_F(FilingUndo, APathUndoesThatFilingAndTheOldFolderIsMadeAgain) {
    const std::string a = wav("a.wav"), b = wav("b.wav");
    const std::string filedA = file(a, "AMB_One.wav");
    const std::string filedB = file(b, "AMB_Two.wav");
    const Bytes original = [&] {
        test::writeWav(home.file("ref.wav"), {test::sine(440, 0.5, 48000, 4800)}, 48000);
        return test::readBytes(home.file("ref.wav"));
    }();

    // Not the last filing, named by a relative path.
    fs::remove_all(home.path() / "inbox");
    const fs::path cwd = fs::current_path();
    fs::current_path(home.file("Library"));
    auto r = Filer::undo("AMB/Wind/AMB_One_RN.wav");
    fs::current_path(cwd);
    ASSERT_EQ(undoError(r), "");
    EXPECT_EQ(test::readBytes(a), original) << "back, with the folder made again";
    EXPECT_TRUE(fs::exists(filedB));

    // The last filing is still B's.
    ASSERT_EQ(undoError(Filer::undo(std::nullopt)), "");
    EXPECT_EQ(test::readBytes(b), original);
    (void)filedA;
}

// A file filed again where it stands keeps its place; undoing that filing puts back the tags the
// first filing wrote.
TEST_F(FilingUndo, ARefilingInPlaceIsUndoneInPlace) {
    const std::string filed = file(wav("a.wav"));
    const Bytes first = test::readBytes(filed);
    UCSCandidate c;
    c.category = "AMB";
    c.subcategory = "Wind";
    c.suggestedName = "AMB_Wind.wav";
    std::string logProblem;
    auto again = Filer::file(filed, c, std::nullopt, "unusable", true, &logProblem);
    ASSERT_EQ(std::get<std::string>(again), filed);
    ASSERT_NE(test::readBytes(filed), first);

    auto r = Filer::undo(std::nullopt);
    ASSERT_EQ(undoError(r), "");
    EXPECT_EQ(std::get<Filer::Undone>(r).to, filed);
    EXPECT_EQ(test::readBytes(filed), first);
    EXPECT_EQ(hiddenNames(), std::vector<std::string>());
}

TEST_F(FilingUndo, OtherFormatsMoveBackUntouched) {
    const std::string source = (home.path() / "inbox" / "clip.aiff").string();
    test::writeBytes(source, Bytes(1000, 0x55));
    file(source);
    ASSERT_EQ(undoError(Filer::undo(std::nullopt)), "");
    EXPECT_EQ(test::readBytes(source), Bytes(1000, 0x55));
}

// Undo acts only on the file the filing left at its path. Whatever else stands there now is refused:
// nothing moves, nothing is written, and the filing stays undoable for when the file is back.
TEST_F(FilingUndo, ActsOnlyOnTheFileTheFilingLeft) {
    const std::string source = wav("a.wav", {{"bext", test::bextRecord("Original take", "", 0)}});
    const Bytes original = test::readBytes(source);
    const std::string filed = file(source);
    const std::string aside = home.file("aside.wav");
    const std::string outside = home.file("outside.wav");
    test::writeWav(outside, {test::sine(880, 0.5, 48000, 4800)}, 48000, 16, false,
                   {{"bext", test::bextRecord("Someone else's", "", 0)}});
    const Bytes outsideBytes = test::readBytes(outside);

    struct Case {
        const char* what;
        std::function<void()> put; // puts something else at the filed path
        const char* refusal;
    } cases[] = {
        {"another sound", [&] { fs::copy_file(outside, filed); }, "has changed since it was filed"},
        {"a link to a file outside the library", [&] { fs::create_symlink(outside, filed); }, "is now a symbolic link"},
        {"a folder", [&] { fs::create_directories(fs::path(filed) / "inside"); }, "is now a folder"},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(filed.c_str(), 0600), 0); }, "is now a special file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::rename(filed, aside);
        c.put();
        const std::string refusal = undoError(Filer::undo(std::nullopt));
        EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
        EXPECT_NE(refusal.find("nothing was changed"), std::string::npos) << refusal;
        EXPECT_FALSE(fs::exists(fs::symlink_status(source)));
        EXPECT_EQ(test::readBytes(outside), outsideBytes);
        EXPECT_EQ(Filer::lastUndoablePath(), filed);
        fs::remove_all(filed);
        fs::rename(aside, filed);
    }

    // The filed file itself, its Description edited in place and its time of change put back: only
    // the hash of its tags tells.
    char was = 0;
    ASSERT_NO_FATAL_FAILURE(pokeDescriptionKeepingTimes(filed, 'u', &was));
    const std::string refusal = undoError(Filer::undo(std::nullopt));
    EXPECT_NE(refusal.find("has changed since it was filed"), std::string::npos) << refusal;
    EXPECT_FALSE(fs::exists(source));

    ASSERT_NO_FATAL_FAILURE(pokeDescriptionKeepingTimes(filed, was));
    ASSERT_EQ(undoError(Filer::undo(std::nullopt)), "");
    EXPECT_EQ(test::readBytes(source), original);
}

// A filing logged by an earlier version has no identity: undo then wants a regular file that still
// carries the tags the filing wrote.
TEST_F(FilingUndo, AFilingLoggedWithoutIdentityNeedsItsTagsInTheFile) {
    const std::string source = wav("old.wav");
    const Bytes original = test::readBytes(source);
    const std::string filed = file(source);
    auto line = nlohmann::json::parse(logLines().at(0));
    line.erase("file");
    test::writeBytes(FilingLog::path(), bytesOf(line.dump() + "\n"));

    const std::string aside = home.file("aside.wav");
    fs::rename(filed, aside);
    test::writeWav(filed, {test::sine(880, 0.5, 48000, 4800)}, 48000);
    EXPECT_NE(undoError(Filer::undo(std::nullopt)).find("has changed since it was filed"), std::string::npos);
    fs::remove(filed);
    fs::create_symlink(aside, filed);
    EXPECT_NE(undoError(Filer::undo(std::nullopt)).find("is now a symbolic link"), std::string::npos);
    fs::remove(filed);
    EXPECT_FALSE(fs::exists(source));

    fs::rename(aside, filed);
    ASSERT_EQ(undoError(Filer::undo(std::nullopt)), "");
    EXPECT_EQ(test::readBytes(source), original);
}

// An undo killed at any step leaves the filed file or the copy with the old metadata in place, and
// the next undo finishes it: the file ends at its old path with its Description and note exactly as
// before, and no hidden copy is left in either folder.
TEST_F(FilingUndo, AnUndoKilledAtAnyStepIsFinishedByTheNext) {
    const struct Case {
        const char* step;
        bool copying; // the road across file systems
    } cases[] = {
        {"staged", false}, {"restored", false}, {"logged", false}, {"placed", false}, {"removed", false},
        {"copying", true}, {"staged", true},    {"restored", true}, {"logged", true}, {"placed", true},
        {"removed", true},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.step) + (c.copying ? ", copying" : ""));
        const std::string source = wav("take " + std::to_string(i++) + ".wav",
                                       {{"bext", test::bextRecord("Caf\xE9 original", "Rec", 5)},
                                        {"iXML", bytesOf("<BWFXML><NOTE>my own note</NOTE></BWFXML>")}});
        const Bytes before = test::readBytes(source);
        const std::string filed = file(source);

        const auto exited = test::runInChild([&] {
            Filer::seams::copyAlways = c.copying;
            Filer::seams::atStep = [&](std::string_view step) {
                if (step == c.step) ::raise(SIGKILL);
            };
            Filer::undo(std::nullopt);
            return 0;
        });
        ASSERT_FALSE(exited) << "the undo never reached the step";

        ASSERT_EQ(undoError(Filer::undo(std::nullopt)), "");
        EXPECT_EQ(test::readBytes(source), before);
        EXPECT_FALSE(fs::exists(filed));
        EXPECT_EQ(hiddenNames(), std::vector<std::string>());
        EXPECT_NE(undoError(Filer::undo(std::nullopt)).find("was undone already"), std::string::npos);
    }
}

// The partial copy of a move killed across file systems is removed by the next filing into its
// folder, and so is one an earlier version left (".NAME.quorvel-XXXXXX") once it has been quiet for
// ten minutes, as the other temporary names.
TEST_F(FilingUndo, CopiesLeftByAKilledMoveAreRemovedByTheNextFiling) {
    const std::string source = wav("far.wav");
    const auto exited = test::runInChild([&] {
        Filer::seams::copyAlways = true;
        Filer::seams::atStep = [](std::string_view step) {
            if (step == "copying") ::raise(SIGKILL);
        };
        UCSCandidate c;
        c.category = "AMB";
        c.subcategory = "Wind";
        c.suggestedName = "AMB_Wind.wav";
        Filer::file(source, c, std::nullopt, std::nullopt, false);
        return 0;
    });
    ASSERT_FALSE(exited);
    EXPECT_TRUE(fs::exists(source));
    const auto left = hiddenNames();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(fs::path(left[0]).filename().string().starts_with(".bqmove-")) << left[0];

    const std::string earlier = home.file("Library/AMB/Wind/.AMB_Wind_RN.wav.quorvel-a1B2c3");
    test::writeBytes(earlier, Bytes(4096, 1));
    const auto quiet = fs::file_time_type::clock::now() - std::chrono::minutes(11);
    fs::last_write_time(earlier, quiet);

    // A format we do not tag: no tag write sweeps the folder on its way.
    const std::string clip = (home.path() / "inbox" / "clip.aiff").string();
    test::writeBytes(clip, Bytes(1000, 0x55));
    file(clip);
    EXPECT_EQ(hiddenNames(), std::vector<std::string>());
}

// The log is read from its end, a line at a time: a damaged log with a line of half a gigabyte
// neither swells the undo of the filing after it nor that of the filing before it.
TEST_F(FilingUndo, TheLogIsReadFromItsEndInBoundedMemory) {
    const std::string a = wav("a.wav"), b = wav("b.wav");
    const Bytes original = test::readBytes(a);
    const std::string filedA = file(a, "AMB_One.wav");
    {
        const int fd = ::open(FilingLog::path().c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        struct stat st {};
        ASSERT_EQ(::fstat(fd, &st), 0);
        ASSERT_EQ(::ftruncate(fd, st.st_size + (off_t(512) << 20)), 0); // zeros, no line break, no disk
        ::close(fd);
    }
    const std::string filedB = file(b, "AMB_Two.wav");

    const auto kb = [](const char* field) {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with(field)) return std::stol(line.substr(std::strlen(field)));
        return -1L;
    };
    const auto result = test::runInChild([&] {
        std::ofstream("/proc/self/clear_refs") << "5"; // the peak starts afresh
        const long before = kb("VmRSS:");
        if (Filer::lastUndoablePath() != filedB) return 2;
        if (!undoError(Filer::undo(filedA)).empty()) return 3;
        const long grown = kb("VmHWM:") - before;
        std::fprintf(stderr, "peak grew by %ld KB\n", grown);
        return grown < 64 * 1024 ? 0 : 1;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(test::readBytes(a), original);
    EXPECT_EQ(Filer::lastUndoablePath(), filedB);
}

// Our own tag writes after a filing (a rating in the bubble, `tag` with each of its writes, also
// through a link) log the file as they left it, so the filing stays undoable; the undo puts back the
// Description and note from before the filing, taking the later writes to them back with it. The
// loudness fields are not what the filing wrote: they stay as measured.
TEST_F(FilingUndo, OurTagWritesAfterTheFilingKeepItUndoable) {
    const auto tag = [](const std::vector<std::string>& args) {
        std::ostringstream out, err;
        EXPECT_EQ(cli::tagCommand(args, out, err), 0) << err.str();
        EXPECT_EQ(err.str(), "");
    };
    struct Case {
        const char* what;
        std::function<void(const std::string& filed)> write;
        bool exact = true; // the whole file is as it was before the filing
    } cases[] = {
        {"the bubble's rating, twice", [&](const std::string& filed) { rate(filed); rate(filed, "GOOD"); }},
        {"tag with each tag write",
         [&](const std::string& filed) {
             tag({filed, "--ucs", "RAIN/Heavy", "--quality", "unusable", "--type", "sfx", "--ai-note", "Rain."});
         }},
        {"tag through a link",
         [&](const std::string& filed) {
             const std::string link = home.file("link.wav");
             fs::create_symlink(filed, link);
             tag({link, "--quality", "needs_polishing"});
             fs::remove(link);
         }},
        {"tag --write-loudness", [&](const std::string& filed) { tag({filed, "--write-loudness"}); }, false},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string source = wav("take " + std::to_string(i++) + ".wav",
                                       {{"bext", test::bextRecord("Original take", "Rec", 5)},
                                        {"iXML", bytesOf("<BWFXML><NOTE>mine</NOTE></BWFXML>")}});
        const Bytes original = test::readBytes(source);
        const std::string filed = file(source);
        const Bytes asFiled = test::readBytes(filed);
        c.write(filed);
        ASSERT_NE(test::readBytes(filed), asFiled);
        EXPECT_GE(retaggedLines(), 1u);

        ASSERT_EQ(Filer::lastUndoablePath(), filed);
        ASSERT_EQ(undoError(Filer::undo(std::nullopt)), "");
        EXPECT_FALSE(fs::exists(filed));
        if (c.exact) {
            EXPECT_EQ(test::readBytes(source), original);
            continue;
        }
        const auto bext = RIFF::read(source, "bext", 1 << 20);
        ASSERT_TRUE(bext);
        EXPECT_EQ(BextData(*bext).description, "Original take");
        EXPECT_GE(BextData::version(*bext), 2u) << "the loudness stays";
        EXPECT_EQ(RIFF::read(source, "iXML", 1 << 20), bytesOf("<BWFXML><NOTE>mine</NOTE></BWFXML>"));
    }
}

// Every text field of the file's tag as the tag reader reads it, one "name=value" a line.
std::string allTags(const std::string& path) {
    std::string why;
    const auto tags = FormatTags::read(path, &why);
    if (!tags) return "unreadable: " + why;
    std::string out;
    for (const auto& [name, values] : tags->fields)
        for (const auto& value : values) out += name + "=" + value + "\n";
    return out;
}

// An MP3, FLAC, Ogg or M4A file is filed with our tags in its own tag, and undo puts back what they
// replaced: the user's comment, fields that were not there gone again; the same after our own
// later writes (the bubble's rating, `tag`), which the identity check recognises as ours.
TEST_F(FilingUndo, OtherFormatsAreUndoneToTheirOldTags) {
    if (!test::haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    // TagLib renders a tag anew when it saves it (its padding resized, Vorbis field names in capitals),
    // so the bytes of the file are not those before the filing: its tags are, as a reader reads them,
    // and so is its audio.
    const auto decoded = [](const std::string& path) {
        return test::runCommand("ffmpeg -nostdin -loglevel error -i " + test::shellQuote(path) + " -f md5 -").out;
    };
    struct Case {
        const char* ext;
        const char* codec;
    } cases[] = {{"mp3", "libmp3lame"}, {"flac", "flac"}, {"ogg", "libvorbis"}, {"m4a", "aac"}};
    for (const auto& c : cases) {
        for (const bool retag : {false, true}) {
            SCOPED_TRACE(std::string(c.ext) + (retag ? ", rated and tagged after the filing" : ""));
            const std::string source = (home.path() / "inbox" / (std::string("take.") + c.ext)).string();
            ASSERT_EQ(test::runCommand(std::string("ffmpeg -nostdin -loglevel error -f lavfi -i sine=d=1 -c:a ") +
                                       c.codec + " -metadata title='Rain on tin' -metadata comment='Close mic' " +
                                       test::shellQuote(source))
                          .status,
                      0);
            const std::string audio = decoded(source);
            ASSERT_NE(audio, "");
            const std::string tagsBefore = allTags(source);
            ASSERT_NE(tagsBefore.find("Close mic"), std::string::npos) << tagsBefore;
            const std::string filed = file(source, std::string("AMB_Wind.") + c.ext);
            ASSERT_FALSE(filed.empty());
            EXPECT_EQ(NativeAnalyzer::metadata(filed)->second.ucs, "AMB/Wind");

            // What the filing replaced is in its log line: the old comment, the fields that were not there.
            const auto line = nlohmann::json::parse(logLines().back());
            ASSERT_TRUE(line.contains("format_tags")) << line.dump();
            EXPECT_EQ(line["format_tags"]["UCS"], nullptr);
            EXPECT_EQ(line["format_tags"]["QUALITY"], nullptr);
            // (ffmpeg puts the user's comment where the note goes only in an M4A file.)
            ASSERT_TRUE(line["format_tags"].contains("COMMENT"));
            if (c.ext == std::string("m4a")) EXPECT_EQ(line["format_tags"]["COMMENT"], "Close mic");
            EXPECT_TRUE(line["file"].contains("tags_hash"));

            if (retag) {
                const Bytes asFiled = test::readBytes(filed);
                {
                    const WavTagWriter::WriteWatch watch = Filer::keepFilingUndoable();
                    std::string why;
                    ASSERT_TRUE(FormatTagWriter::setTags(filed, {{"QUALITY", "UNUSABLE"}}, std::nullopt, &why, &watch)) << why;
                }
                std::ostringstream out, err;
                EXPECT_EQ(cli::tagCommand({filed, "--ucs", "RAIN/Heavy", "--ai-note", "Rain."}, out, err), 0) << err.str();
                EXPECT_EQ(err.str(), "");
                ASSERT_NE(test::readBytes(filed), asFiled);
                EXPECT_EQ(retaggedLines(), 2u);
            }

            ASSERT_EQ(undoError(Filer::undo(std::nullopt)), "");
            EXPECT_FALSE(fs::exists(filed));
            EXPECT_EQ(allTags(source), tagsBefore);
            EXPECT_EQ(decoded(source), audio);
            EXPECT_EQ(hiddenNames(), std::vector<std::string>());
            fs::remove(source);
            fs::remove(FilingLog::path());
        }
    }
}

// Identity of such a file covers our fields' values: a change by anyone else, even one that keeps
// the file's size and time of change, is not blessed by a later write of ours, and undo refuses.
TEST_F(FilingUndo, AForeignChangeToAnMp3IsNotBlessed) {
    if (!test::haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    struct Case {
        const char* what;
        std::function<void(const std::string& filed)> change;
    } cases[] = {
        {"another program's tag write",
         [](const std::string& filed) { ASSERT_TRUE(FormatTagWriter::setTags(filed, {{"TYPE", "FOREIGN"}}, std::nullopt)); }},
        {"an edit in place with its time of change put back",
         [](const std::string& filed) {
             struct stat st {};
             ASSERT_EQ(::stat(filed.c_str(), &st), 0);
             Bytes bytes = test::readBytes(filed);
             const std::string value = "AMB/Wind";
             const auto at = std::search(bytes.begin(), bytes.end(), value.begin(), value.end());
             ASSERT_NE(at, bytes.end());
             at[4] = 'w';
             const int fd = ::open(filed.c_str(), O_WRONLY);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
             const timespec times[2] = {st.st_atim, st.st_mtim};
             ASSERT_EQ(::futimens(fd, times), 0);
             ::close(fd);
         }},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string source = (home.path() / "inbox" / ("take " + std::to_string(i++) + ".mp3")).string();
        ASSERT_EQ(test::runCommand("ffmpeg -nostdin -loglevel error -f lavfi -i sine=d=1 " + test::shellQuote(source)).status, 0);
        const std::string filed = file(source, "AMB_Wind.mp3");
        ASSERT_FALSE(filed.empty());
        c.change(filed);
        {
            const WavTagWriter::WriteWatch watch = Filer::keepFilingUndoable();
            ASSERT_TRUE(FormatTagWriter::setTags(filed, {{"QUALITY", "GOOD"}}, std::nullopt, nullptr, &watch));
        }
        EXPECT_EQ(retaggedLines(), 0u);
        const std::string refusal = undoError(Filer::undo(std::nullopt));
        EXPECT_NE(refusal.find("has changed since it was filed"), std::string::npos) << refusal;
        EXPECT_FALSE(fs::exists(source));
        EXPECT_TRUE(fs::exists(filed));
    }
}

// The log is searched by the file's name as the log writes it: a name that JSON escapes, or one that
// is not UTF-8 (written as base64), is found as well.
TEST_F(FilingUndo, FiledNamesThatTheLogEscapesAreFound) {
    for (const std::string stem : {"\"\\", "\xE9\xE9"}) { // no letter or digit: the name is kept as it is
        SCOPED_TRACE(stem);
        const std::string source = wav(stem + ".wav");
        const Bytes original = test::readBytes(source);
        UCSCandidate c;
        c.category = "AMB";
        c.subcategory = "Wind";
        auto r = Filer::file(source, c, std::nullopt, "good", /*keepOriginalName=*/true);
        ASSERT_TRUE(std::holds_alternative<std::string>(r));
        const std::string filed = std::get<std::string>(r);
        ASSERT_EQ(fs::path(filed).filename().string(), stem + ".wav");
        rate(filed);
        ASSERT_EQ(undoError(Filer::undo(filed)), "");
        EXPECT_EQ(test::readBytes(source), original);
    }
}

// A change by anyone else after the filing is never blessed by a tag write of ours that follows: the
// write goes in, logs nothing, and the filing stays refused.
TEST_F(FilingUndo, AForeignChangeIsNotBlessedByALaterWriteOfOurs) {
    struct Case {
        const char* what;
        std::function<void(const std::string& filed)> change;
    } cases[] = {
        {"another program's tag write",
         [](const std::string& filed) { ASSERT_TRUE(WavTagWriter::setTag(filed, "TYPE", "FOREIGN")); }},
        {"an edit in place with its time of change put back",
         [](const std::string& filed) { pokeDescriptionKeepingTimes(filed, 'u'); }},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string source = wav("take " + std::to_string(i++) + ".wav");
        const std::string filed = file(source);
        c.change(filed);
        rate(filed);
        EXPECT_EQ(retaggedLines(), 0u);
        const std::string refusal = undoError(Filer::undo(std::nullopt));
        EXPECT_NE(refusal.find("has changed since it was filed"), std::string::npos) << refusal;
        EXPECT_FALSE(fs::exists(source));
        EXPECT_TRUE(fs::exists(filed));
    }
}

// A filing that was undone stays undone: a tag write of ours to a file at its old filed path logs
// nothing, and a retagged line after its undo line (a write that raced the undo) is passed over.
TEST_F(FilingUndo, ARetagOfAnUndoneFilingIsIgnored) {
    const std::string source = wav("a.wav");
    const std::string filed = file(source);
    rate(filed);
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 2u);
    ASSERT_EQ(undoError(Filer::undo(std::nullopt)), "");
    fs::copy_file(source, filed);
    rate(filed);
    EXPECT_EQ(retaggedLines(), 1u) << "nothing logged for an undone filing";

    std::ofstream(FilingLog::path(), std::ios::app) << lines[1] << "\n";
    const auto e = FilingLog::latest();
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->undone);
    EXPECT_EQ(e->identity, FilingLog::filingOf(lines[0])->identity);
    EXPECT_FALSE(Filer::lastUndoablePath());
    EXPECT_NE(undoError(Filer::undo(filed)).find("was undone already"), std::string::npos);
    EXPECT_TRUE(fs::exists(filed));
}

} // namespace
