// Taking a filing back: the log every filing writes, and undo putting the file and the bytes of its
// Description and note back exactly, refusing what it must not do.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <regex>

#include "naming/Filer.h"
#include "naming/FilingLog.h"
#include "naming/Settings.h"
#include "support/Fixtures.h"
#include "support/ScopedEnv.h"
#include "wavmeta/RIFF.h"

namespace fs = std::filesystem;
using namespace quorvel;
using quorvel::test::Bytes;
using quorvel::test::TempDir;

namespace {

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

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
    ASSERT_EQ(undoError(Filer::undo(std::nullopt)), "");

    struct stat st {};
    ASSERT_EQ(::stat(FilingLog::path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 2u);
    const auto filing = nlohmann::json::parse(lines[0]);
    EXPECT_TRUE(std::regex_match(filing["time"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
    EXPECT_EQ(filing["old_path"], source);
    EXPECT_EQ(filing["new_path"], filed);
    EXPECT_EQ(filing["bext_description"], nlohmann::json({{"base64", "Q2Fm6Q=="}})) << "not UTF-8: its bytes";
    EXPECT_EQ(filing["ixml_note"], "n\xC3\xB6");
    const auto undo = nlohmann::json::parse(lines[1]);
    EXPECT_EQ(undo["undo"], filing["id"]);

    // A line cut short by a crash is passed over; the lines around it still count.
    std::ofstream(FilingLog::path(), std::ios::app) << "{\"id\":\"x\",\"old_pa";
    const std::string second = file(wav("b.wav"));
    const auto filings = FilingLog::read();
    ASSERT_EQ(filings.size(), 2u);
    EXPECT_TRUE(filings[0].undone);
    EXPECT_EQ(filings[1].newPath, second);
    EXPECT_FALSE(filings[1].undone);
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

TEST_F(FilingUndo, OtherFormatsMoveBackUntouched) {
    const std::string source = (home.path() / "inbox" / "clip.mp3").string();
    test::writeBytes(source, Bytes(1000, 0x55));
    file(source);
    ASSERT_EQ(undoError(Filer::undo(std::nullopt)), "");
    EXPECT_EQ(test::readBytes(source), Bytes(1000, 0x55));
}

} // namespace
