/*
 * Tests the Filer in three parts: sanitize turns free text into name parts, file moves a source
 * from an inbox into the library root under category and subcategory folders with the creator ID
 * added and tags written, and moveNoReplace moves without replacing an existing target. The
 * fixture points HOME at a temporary home before saving library_root and creator_id, so each test
 * files into its own library, and sources are written into an inbox there. Results are read back
 * through NativeAnalyzer metadata and, for compressed formats, through each format's own tools.
 * The failure tests check that the source bytes stay unchanged and the target folder stays empty.
 */
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "analysis/NativeAnalyzer.h"
#include "naming/Filer.h"
#include "naming/Settings.h"
#include "support/FileFaults.h"
#include "support/Fixtures.h"
#include "support/ScopedEnv.h"

namespace fs = std::filesystem;
using namespace quorvel;
using quorvel::test::TempDir;

namespace {

// Outer whitespace is dropped, while each inner space becomes one hyphen, so a run of two spaces
// gives two hyphens. Path separators, dots and other punctuation vanish, so ".." becomes empty and
// "../../etc" keeps only "etc". Invalid UTF-8 bytes are dropped too, and in the emoji case both
// spaces still become hyphens.
TEST(FilerSanitize, KeepsLettersDigitsUnderscoreHyphenAndSpacesAsHyphens) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"Forest Night", "Forest-Night"},
        {"  AMB_Forest  Night-2 ", "AMB_Forest--Night-2"},
        {"My take #1 (final)", "My-take-1-final"},
        {"..", ""},
        {"../../etc", "etc"},
        {"a/b\\c:d*e?f\"g<h>i|j", "abcdefghij"},
        {"\t\n ", ""},
        {"Caf\xC3\xA9 Cafe\xCC\x81", "Caf\xC3\xA9-Cafe\xCC\x81"},                // precomposed and decomposed é
        {"\xE6\x97\xA5\xE6\x9C\xAC \xD9\xA3", "\xE6\x97\xA5\xE6\x9C\xAC-\xD9\xA3"}, // CJK letters, Arabic-Indic digit
        {"drum \xF0\x9F\xA5\x81 hit", "drum--hit"},                                 // emoji dropped
        {"bad\xFF\xC3(utf8", "badutf8"},
    };
    for (const auto& c : cases) EXPECT_EQ(Filer::sanitize(c.in), c.out) << c.in;
}

class FilerTest : public ::testing::Test {
protected:
    // HOME is set before the settings are saved, so settings kept relative to HOME land in this
    // test's temporary home.
    void SetUp() override {
        env.set("HOME", home.path().string());
        ASSERT_TRUE(Settings::save("library_root", root()));
        ASSERT_TRUE(Settings::save("creator_id", "rn"));
        fs::create_directories(inbox());
    }
    std::string root() const { return home.file("Library"); }
    fs::path inbox() const { return home.path() / "inbox"; }
    // The frequency lets a test make sources that share a name but differ in content.
    std::string wav(const std::string& name, double freq = 440) {
        const std::string p = (inbox() / name).string();
        test::writeWav(p, {test::sine(freq, 0.5, 48000, 4800)}, 48000);
        return p;
    }
    static UCSCandidate candidate(std::string category, std::string sub, std::string name) {
        UCSCandidate c;
        c.category = std::move(category);
        c.subcategory = std::move(sub);
        c.suggestedName = std::move(name);
        return c;
    }
    // A FilingError becomes a test failure and an empty path, so later checks on the path fail
    // rather than std::get throwing.
    static std::string filed(const std::variant<std::string, Filer::FilingError>& r) {
        if (auto* e = std::get_if<Filer::FilingError>(&r)) {
            ADD_FAILURE() << e->message;
            return "";
        }
        return std::get<std::string>(r);
    }
    // A failed metadata read is reported, and the test carries on with empty tags.
    static FileTags tagsOf(const std::string& path) {
        auto meta = NativeAnalyzer::metadata(path);
        EXPECT_TRUE(meta) << path;
        return meta ? meta->second : FileTags{};
    }
    // home is declared before env, so it already exists when SetUp sets HOME and is destroyed only
    // after env.
    TempDir home;
    test::ScopedEnv env;
};

TEST_F(FilerTest, FilesUnderCategoryAndSubcategoryWithCreatorIDAndTags) {
    const std::string source = wav("take 1.WAV");
    const auto bytes = test::readBytes(source);
    UCSSuggestionResult suggestion;
    suggestion.contentType = "ambience";
    suggestion.description = "Crickets in a forest at night.";
    suggestion.keywords = {"crickets", "night"};
    const std::string target = filed(Filer::file(
        source, candidate("amb", "Forest Night", "AMB_ForestNight_Crickets_Distant.wav"), suggestion, "good", false));

    // The category is upper-cased, the subcategory sanitised, and the creator ID upper-cased and
    // appended as _RN. The extension comes from the source (.WAV), not from the suggestion (.wav).
    EXPECT_EQ(target, root() + "/AMB/Forest-Night/AMB_ForestNight_Crickets_Distant_RN.WAV");
    EXPECT_FALSE(fs::exists(source));
    ASSERT_TRUE(fs::exists(target));
    const FileTags tags = tagsOf(target);
    EXPECT_EQ(tags.ucs, "amb/Forest Night") << "the service's own text, unsanitised";
    EXPECT_EQ(tags.quality, "good");
    EXPECT_EQ(tags.contentType, "ambience");
    EXPECT_EQ(tags.aiDescription, "Crickets in a forest at night.");
    EXPECT_EQ(tags.keywords, suggestion.keywords);
    // Greater than size − 1 means at least the original size: tagging may add bytes but must not
    // drop any.
    EXPECT_GT(test::readBytes(target).size(), bytes.size() - 1) << "audio kept";
}

TEST_F(FilerTest, WithoutSuggestionOnlyUCSAndQuality) {
    const std::string target =
        filed(Filer::file(wav("a.wav"), candidate("FOLEY", "", "FOLEY_Cloth.wav"), std::nullopt, "needs_polishing", false));
    EXPECT_EQ(target, root() + "/FOLEY/FOLEY_Cloth_RN.wav");
    const FileTags tags = tagsOf(target);
    EXPECT_EQ(tags.ucs, "FOLEY/") << "an empty subcategory leaves the slash";
    EXPECT_EQ(tags.quality, "needs_polishing");
    // Without a suggestion, the content type and description stay unset rather than empty.
    EXPECT_FALSE(tags.contentType);
    EXPECT_FALSE(tags.aiDescription);
}

TEST_F(FilerTest, CollisionsAreNumberedAndRefilingStaysInPlace) {
    const auto c = candidate("DOOR", "Wood", "DOOR_Wood_Slam.wav");
    std::vector<std::string> targets;
    // All three sources share the name x.wav and the same candidate, so the second and third
    // targets get -2 and -3 after the creator ID.
    for (double f : {300.0, 400.0, 500.0}) targets.push_back(filed(Filer::file(wav("x.wav", f), c, std::nullopt, {}, false)));
    const std::string folder = root() + "/DOOR/Wood/";
    EXPECT_EQ(targets, (std::vector<std::string>{folder + "DOOR_Wood_Slam_RN.wav", folder + "DOOR_Wood_Slam_RN-2.wav",
                                                 folder + "DOOR_Wood_Slam_RN-3.wav"}));

    // Filing a file that already sits at its name: no numbered copy, only the tags again.
    for (const std::string& t : {targets[0], targets[1]}) {
        EXPECT_EQ(filed(Filer::file(t, c, std::nullopt, "unusable", false)), t);
        EXPECT_EQ(tagsOf(t).quality, "unusable");
    }
    // Refiling only rewrote tags, so the folder still holds just the three files.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 3);
}

// The fallback name keeps its space, so the old base name is not passed through sanitize the way a
// kept name is.
TEST_F(FilerTest, NamesFallBackToTheOldBaseName) {
    // Only punctuation in the suggestion: the old base name plus the creator ID.
    EXPECT_EQ(filed(Filer::file(wav("Take 7.wav"), candidate("MISC", "", "?!.wav"), std::nullopt, {}, false)),
              root() + "/MISC/Take 7_RN.wav");
    // Keeping the name: sanitised, no creator ID.
    EXPECT_EQ(filed(Filer::file(wav("My take #1 (final).wav"), candidate("MISC", "", "X.wav"), std::nullopt, {}, true)),
              root() + "/MISC/My-take-1-final.wav");
    // No creator ID set: the bare UCS name.
    ASSERT_TRUE(Settings::save("creator_id", ""));
    EXPECT_EQ(filed(Filer::file(wav("b.wav"), candidate("MISC", "", "MISC_Thing.wav"), std::nullopt, {}, false)),
              root() + "/MISC/MISC_Thing.wav");
}

// Bytes of 0x55 are no valid audio, yet they are moved untouched under the new name with the
// source's own extension.
TEST_F(FilerTest, OtherFormatsAreMovedButNotTagged) {
    for (const char* name : {"clip.aiff", "clip.caf"}) {
        SCOPED_TRACE(name);
        const std::string source = (inbox() / name).string();
        test::writeBytes(source, test::Bytes(1000, 0x55));
        const std::string target =
            filed(Filer::file(source, candidate("MUSIC", "Drone", "MUSIC_Drone_Low.wav"), std::nullopt, "good", false));
        EXPECT_EQ(fs::path(target).filename(), "MUSIC_Drone_Low_RN" + fs::path(name).extension().string());
        EXPECT_EQ(test::readBytes(target), test::Bytes(1000, 0x55)) << "not a byte changed";
        fs::remove(target);
    }
}

// MP3, FLAC and Ogg files get our tags in their own tag as WAV files do, all in one write; tools of
// each format's own read them.
TEST_F(FilerTest, CompressedFormatsAreFiledWithTheirTags) {
    if (!test::haveTool("ffmpeg") || !test::haveTool("ffprobe") || !test::haveTool("metaflac"))
        GTEST_SKIP() << "ffmpeg, ffprobe or metaflac not installed";
    // The comment tag Filer writes joins a label, the description and the keywords. The key's name
    // differs between readers, so only the text after "=" is matched.
    const std::string note = "[Quorvel AI] Crickets at night. \xE2\x80\x94 Keywords: crickets, night";
    struct Case {
        const char* ext;
        const char* codec;
        std::string reader; // a command of the format's own that prints UCS, QUALITY, TYPE and the comment
    } cases[] = {
        {"mp3", "libmp3lame", "ffprobe -v error -show_entries format_tags=UCS,QUALITY,TYPE,comment -of default=nw=1 "},
        {"flac", "flac", "metaflac --show-tag=UCS --show-tag=QUALITY --show-tag=TYPE --show-tag=COMMENT "},
        {"ogg", "libvorbis", "ffprobe -v error -show_entries stream_tags=UCS,QUALITY,TYPE,comment -of default=nw=1 "},
    };
    UCSSuggestionResult suggestion;
    suggestion.contentType = "ambience";
    suggestion.description = "Crickets at night.";
    suggestion.keywords = {"crickets", "night"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ext);
        const std::string source = (inbox() / (std::string("take.") + c.ext)).string();
        ASSERT_EQ(test::runCommand(std::string("ffmpeg -nostdin -loglevel error -f lavfi -i sine=d=1 -c:a ") + c.codec +
                                   " " + test::shellQuote(source))
                      .status,
                  0);
        const std::string target =
            filed(Filer::file(source, candidate("AMB", "Night", "AMB_Night.wav"), suggestion, "good", false));
        ASSERT_EQ(target, root() + "/AMB/Night/AMB_Night_RN." + c.ext);
        EXPECT_FALSE(fs::exists(source));
        std::string seen = test::runCommand(c.reader + test::shellQuote(target)).out;
        // ffprobe prefixes tag lines with TAG:, which is stripped here so the same expected lines
        // also fit metaflac's output.
        for (size_t at; (at = seen.find("TAG:")) != std::string::npos;) seen.erase(at, 4);
        // The format tags hold quality and type in upper case, while tagsOf below still reports
        // quality as "good".
        for (const std::string line : {"UCS=AMB/Night\n", "QUALITY=GOOD\n", "TYPE=AMBIENCE\n"})
            EXPECT_NE(seen.find(line), std::string::npos) << line << " in " << seen;
        EXPECT_NE(seen.find("=" + note), std::string::npos) << seen;
        const FileTags tags = tagsOf(target);
        EXPECT_EQ(tags.ucs, "AMB/Night");
        EXPECT_EQ(tags.quality, "good");
        EXPECT_EQ(tags.aiDescription, "Crickets at night.");
    }
}

// Even the creator ID carries path pieces. Each target is resolved through links and taken
// relative to the resolved root, and an empty result or a leading ".." would mean the file landed
// outside the library.
TEST_F(FilerTest, CandidateTextNeverLeavesTheLibraryRoot) {
    ASSERT_TRUE(Settings::save("creator_id", "../../x/y"));
    struct Case {
        const char* category;
        const char* subcategory;
        const char* name;
    } cases[] = {
        {"..", "..", "../../../escaped.wav"},
        {"../../..", "../../../tmp", "/etc/passwd"},
        {"/", "/", "a/../../b.wav"},
        {"AMB/../..", "..\\..", ".."},
    };
    const fs::path canonicalRoot = fs::weakly_canonical(root());
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.category);
        const std::string source = wav("s" + std::to_string(i++) + ".wav");
        const std::string target = filed(Filer::file(source, candidate(c.category, c.subcategory, c.name), std::nullopt, {}, false));
        const fs::path real = fs::canonical(target);
        const auto rel = real.lexically_relative(canonicalRoot);
        EXPECT_FALSE(rel.empty() || *rel.begin() == "..") << real;
        EXPECT_EQ(fs::path(target).filename().string().find('/'), std::string::npos);
    }
}

TEST_F(FilerTest, FailuresLeaveTheFileWhereItWas) {
    const std::string source = wav("keep me.wav");
    const auto bytes = test::readBytes(source);

    // The category folder cannot be created: a file is in the way.
    fs::create_directories(root());
    // A regular file named AMB blocks the category folder from being created, and the error
    // message must name that path.
    std::ofstream(root() + "/AMB") << "not a folder";
    auto r = Filer::file(source, candidate("AMB", "Wind", "AMB_Wind.wav"), std::nullopt, {}, false);
    ASSERT_TRUE(std::holds_alternative<Filer::FilingError>(r));
    EXPECT_NE(std::get<Filer::FilingError>(r).message.find(root() + "/AMB"), std::string::npos)
        << std::get<Filer::FilingError>(r).message;
    EXPECT_EQ(test::readBytes(source), bytes);

    // The move fails: a name longer than the file system allows.
    r = Filer::file(source, candidate("WIND", "", std::string(300, 'W') + ".wav"), std::nullopt, {}, false);
    ASSERT_TRUE(std::holds_alternative<Filer::FilingError>(r));
    EXPECT_NE(std::get<Filer::FilingError>(r).message.find("File name too long"), std::string::npos);
    EXPECT_EQ(test::readBytes(source), bytes);
    EXPECT_TRUE(fs::is_empty(root() + "/WIND")) << "no partial target";
}

// A filed sound without its tags would look filed and not be: a tag write that fails (a read-only
// file, a full volume, a file that is not what its name says) undoes the filing, and the file is back where it was, as it was.
TEST_F(FilerTest, AFailedTagWriteIsAFailedFiling) {
    // A 0444 source cannot take tags, so the filing is undone and the message names the target's
    // file name.
    const std::string readOnly = wav("read only.wav");
    ::chmod(readOnly.c_str(), 0444);
    const auto bytes = test::readBytes(readOnly);
    auto r = Filer::file(readOnly, candidate("AMB", "Wind", "AMB_Wind.wav"), std::nullopt, {"good"}, false);
    ASSERT_TRUE(std::holds_alternative<Filer::FilingError>(r));
    EXPECT_EQ(std::get<Filer::FilingError>(r).message,
              "Couldn't write the tags into \u201CAMB_Wind_RN.wav\u201D: The file is read-only; the file was left where it was");
    EXPECT_EQ(test::readBytes(readOnly), bytes);
    EXPECT_TRUE(fs::is_empty(root() + "/AMB/Wind"));

    const std::string full = wav("full.wav");
    const uint64_t size = test::readBytes(full).size();
    // The child runs with a size limit equal to the source's size, so writing the tags, which
    // grows the file, fails. Exit status 1 reports a FilingError, and the parent then checks the
    // file stayed in the inbox.
    const auto status = test::runInChild([&] {
        auto filed = Filer::file(full, candidate("AMB", "Wind", "AMB_Wind.wav"), std::nullopt, {"good"}, false);
        return std::holds_alternative<Filer::FilingError>(filed) ? 1 : 0;
    }, size); // the tagged copy grows past the limit
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(fs::exists(full));
    EXPECT_TRUE(fs::is_empty(root() + "/AMB/Wind"));

    // The same for the other formats we tag: a read-only MP3, and bytes that only claim to be one.
    if (!test::haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    const std::string mp3 = (inbox() / "read only.mp3").string();
    ASSERT_EQ(test::runCommand("ffmpeg -nostdin -loglevel error -f lavfi -i sine=d=1 " + test::shellQuote(mp3)).status, 0);
    ::chmod(mp3.c_str(), 0444);
    const std::string junk = (inbox() / "junk.flac").string();
    test::writeBytes(junk, test::Bytes(1000, 0x55));
    // A read-only MP3 and a FLAC-named file of plain bytes both fail at the tag write, with the
    // reason and the undo stated in the message.
    for (const auto& [source, why] : {std::pair{mp3, "The file is read-only"}, std::pair{junk, "not a valid .flac file"}}) {
        SCOPED_TRACE(source);
        const auto before = test::readBytes(source);
        r = Filer::file(source, candidate("AMB", "Wind", "AMB_Wind.wav"), std::nullopt, {"good"}, false);
        ASSERT_TRUE(std::holds_alternative<Filer::FilingError>(r));
        const std::string message = std::get<Filer::FilingError>(r).message;
        EXPECT_NE(message.find(why), std::string::npos) << message;
        EXPECT_NE(message.find("the file was left where it was"), std::string::npos) << message;
        EXPECT_EQ(test::readBytes(source), before);
        EXPECT_TRUE(fs::is_empty(root() + "/AMB/Wind"));
    }
}

// Moving a relative link would leave it pointing nowhere; the file it points to is filed.
TEST_F(FilerTest, ALinkIsFiledAsTheFileItPointsTo) {
    const std::string real = wav("real take.wav");
    const std::string link = (inbox() / "shown.wav").string();
    // The link is relative to the inbox, so moving it would break it. Instead the target must be a
    // regular file, and the file the link points to must be gone from the inbox.
    fs::create_symlink("real take.wav", link);
    const std::string target = filed(Filer::file(link, candidate("AMB", "Wind", "AMB_Wind.wav"), std::nullopt, {"good"}, false));
    EXPECT_EQ(target, root() + "/AMB/Wind/AMB_Wind_RN.wav");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
    EXPECT_FALSE(fs::exists(real));
    EXPECT_EQ(tagsOf(target).quality, "good");
}

// The copying road of a move (another file system): complete target with the source's mode, source
// removed only afterwards, no temporary left; an existing target is never replaced.
TEST_F(FilerTest, CrossFileSystemMoveCopiesFlushesThenRemoves) {
    const std::string source = wav("far.wav");
    const auto bytes = test::readBytes(source);
    ::chmod(source.c_str(), 0640);
    fs::create_directories(root());
    const std::string target = root() + "/far.wav";
    std::string error;
    // forceCopy takes the copying path even on one file system. The target keeps mode 0640, and
    // the folder holds only the target, so no temporary file is left.
    ASSERT_EQ(Filer::moveNoReplace(source, target, error, /*forceCopy=*/true), Filer::MoveResult::moved) << error;
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(test::readBytes(target), bytes);
    EXPECT_EQ(fs::status(target).permissions(), fs::perms(0640));
    EXPECT_EQ(std::distance(fs::directory_iterator(root()), fs::directory_iterator()), 1);

    const std::string second = wav("second.wav", 880);
    // Both the rename and the copying path refuse an existing target, leaving the target and the
    // source untouched.
    for (bool copy : {false, true}) {
        EXPECT_EQ(Filer::moveNoReplace(second, target, error, copy), Filer::MoveResult::targetExists);
        EXPECT_EQ(test::readBytes(target), bytes);
        EXPECT_TRUE(fs::exists(second));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(root()), fs::directory_iterator()), 1);

    // A real second file system when there is one.
    struct stat a {}, b {};
    // Different st_dev values mean /dev/shm is another file system, so the default move there must
    // copy. The check is skipped where that does not hold or where /dev/shm is not writable.
    if (::stat("/dev/shm", &b) == 0 && ::stat(root().c_str(), &a) == 0 && a.st_dev != b.st_dev &&
        ::access("/dev/shm", W_OK) == 0) {
        TempDir dummy; // keep names unique
        const std::string shm = "/dev/shm/" + dummy.path().filename().string() + ".wav";
        ASSERT_EQ(Filer::moveNoReplace(second, shm, error), Filer::MoveResult::moved) << error;
        EXPECT_FALSE(fs::exists(second));
        EXPECT_TRUE(fs::exists(shm));
        fs::remove(shm);
    }
}

} // namespace
