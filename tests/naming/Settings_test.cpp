#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "naming/Settings.h"
#include "support/Fixtures.h"
#include "support/ScopedEnv.h"

namespace fs = std::filesystem;
using namespace quorvel;
using quorvel::test::TempDir;

namespace {

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("HOME", home.path().string());
        env.unset(Settings::apiKeyEnvironment);
        env.unset(Settings::apiBaseURLEnvironment);
    }
    std::string settingsFile() const { return home.file(".quorvel/settings.json"); }
    void write(const std::string& path, const std::string& text) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << text;
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static mode_t mode(const std::string& path) {
        struct stat st {};
        ::stat(path.c_str(), &st);
        return st.st_mode & 07777;
    }
    TempDir home;
    test::ScopedEnv env;
};

TEST_F(SettingsTest, NoFileAnswersDefaults) {
    EXPECT_EQ(Settings::url(), settingsFile());
    EXPECT_FALSE(fs::exists(settingsFile())) << "reading never creates the file";
    EXPECT_FALSE(Settings::apiKey());
    EXPECT_EQ(Settings::libraryRoot(), home.file("Quorvel Library"));
    EXPECT_FALSE(fs::exists(home.file("Quorvel Library")));
    EXPECT_EQ(Settings::creatorID(), "");
    EXPECT_EQ(Settings::apiBaseURL(), "https://api.anthropic.com");
}

TEST_F(SettingsTest, KeyFallsBackToEnvironmentOnlyWhenTheFileHasNoText) {
    env.set(Settings::apiKeyEnvironment, "env-key");
    EXPECT_EQ(Settings::apiKey(), "env-key");

    write(settingsFile(), R"({"anthropic_api_key": 42})"); // not a text: absent
    EXPECT_EQ(Settings::apiKey(), "env-key");

    write(settingsFile(), R"({"anthropic_api_key": ""})"); // an empty text decides: no key
    EXPECT_FALSE(Settings::apiKey());

    write(settingsFile(), R"({"anthropic_api_key": "file-key"})");
    EXPECT_EQ(Settings::apiKey(), "file-key");

    env.set(Settings::apiKeyEnvironment, "");
    write(settingsFile(), "{}");
    EXPECT_FALSE(Settings::apiKey()) << "an empty environment variable is no key";
}

TEST_F(SettingsTest, InvalidFileReadsAsEmptyAndTheNextSaveReplacesIt) {
    for (const char* broken : {"{not json", "[1,2]", "\"text\"", ""}) {
        SCOPED_TRACE(broken);
        write(settingsFile(), broken);
        EXPECT_FALSE(Settings::apiKey());
        EXPECT_EQ(Settings::creatorID(), "");
        EXPECT_EQ(Settings::libraryRoot(), home.file("Quorvel Library"));
        ASSERT_TRUE(Settings::save("creator_id", "rn"));
        EXPECT_EQ(nlohmann::json::parse(read(settingsFile())), nlohmann::json({{"creator_id", "rn"}}));
    }
}

TEST_F(SettingsTest, AFileThatDoesNotReadIsKeptBeforeTheNextSaveReplacesIt) {
    const std::string typo = "{\"anthropic_api_key\": \"sk-1\", \"library_root\": \"/lib\",,}";
    write(settingsFile(), typo);
    ::chmod(settingsFile().c_str(), 0644);
    std::string kept;
    ASSERT_TRUE(Settings::save("creator_id", "ZZ", &kept));
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(fs::path(kept).parent_path(), fs::path(settingsFile()).parent_path());
    const std::string name = fs::path(kept).filename();
    EXPECT_TRUE(name.starts_with("settings.json.unreadable-")) << name;
    const std::string stamp = name.substr(std::string("settings.json.unreadable-").size());
    ASSERT_EQ(stamp.size(), 15u) << name;
    for (size_t i = 0; i < stamp.size(); ++i) EXPECT_TRUE(i == 8 ? stamp[i] == '-' : bool(std::isdigit(stamp[i]))) << name;
    EXPECT_EQ(read(kept), typo);
    EXPECT_EQ(mode(kept), 0600u);
    EXPECT_EQ(Settings::creatorID(), "ZZ");

    // A second broken file in the same second gets a name of its own; the first copy stays as it was.
    write(settingsFile(), "[\"second\"]");
    std::string second;
    ASSERT_TRUE(Settings::save("creator_id", "YY", &second));
    EXPECT_NE(second, kept);
    EXPECT_EQ(read(second), "[\"second\"]");
    EXPECT_EQ(read(kept), typo);

    // A file that reads as settings, or holds nothing, is replaced without a copy.
    for (const char* fine : {"{\"creator_id\": \"AB\"}", "", "  \n"}) {
        write(settingsFile(), fine);
        std::string none;
        ASSERT_TRUE(Settings::save("creator_id", "CD", &none));
        EXPECT_EQ(none, "") << fine;
    }
    size_t copies = 0;
    for (const auto& e : fs::directory_iterator(home.file(".quorvel")))
        copies += e.path().filename().string().starts_with("settings.json.unreadable-");
    EXPECT_EQ(copies, 2u);
}

TEST_F(SettingsTest, SaveKeepsEveryOtherMemberAndWritesPrettyJSON) {
    write(settingsFile(),
          R"({"anthropic_api_key":"k","library_root":"/lib","selection_command":"x","window":{"w":3}})");
    ASSERT_TRUE(Settings::save("creator_id", "RN"));
    const std::string text = read(settingsFile());
    EXPECT_EQ(nlohmann::json::parse(text),
              nlohmann::json::parse(R"({"anthropic_api_key":"k","library_root":"/lib","selection_command":"x",
                                        "window":{"w":3},"creator_id":"RN"})"));
    EXPECT_NE(text.find("{\n  \""), std::string::npos) << "one member per line, indented:\n" << text;
    EXPECT_EQ(Settings::creatorID(), "RN");
    EXPECT_EQ(Settings::libraryRoot(), "/lib");
}

TEST_F(SettingsTest, WritesAreOwnerOnlyEvenWhenTheFileWasLooser) {
    ASSERT_TRUE(Settings::save("anthropic_api_key", "first"));
    EXPECT_EQ(mode(home.file(".quorvel")), 0700u);
    EXPECT_EQ(mode(settingsFile()), 0600u);

    ::chmod(home.file(".quorvel").c_str(), 0755);
    ::chmod(settingsFile().c_str(), 0644);
    ASSERT_TRUE(Settings::save("anthropic_api_key", "second"));
    EXPECT_EQ(mode(home.file(".quorvel")), 0700u);
    EXPECT_EQ(mode(settingsFile()), 0600u);
    EXPECT_EQ(Settings::apiKey(), "second");

    // The replacement goes through a temporary sibling that never stays behind.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(home.file(".quorvel"))) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"settings.json"});
}

TEST_F(SettingsTest, ALinkedFileIsWrittenThroughAndKeepsItsMode) {
    // A dotfiles setup: settings.json links to a file in a folder of the user's own, with modes of theirs.
    const std::string dotfiles = home.file("dotfiles"), target = home.file("dotfiles/quorvel.json");
    write(target, R"({"creator_id": "old", "library_root": "/lib"})");
    ::chmod(dotfiles.c_str(), 0755);
    ::chmod(target.c_str(), 0644);
    fs::create_directories(home.file(".quorvel"));
    fs::create_symlink("../dotfiles/quorvel.json", settingsFile());

    ASSERT_TRUE(Settings::save("creator_id", "new"));
    EXPECT_TRUE(fs::is_symlink(settingsFile())) << "the link was replaced by a file";
    EXPECT_EQ(fs::read_symlink(settingsFile()), "../dotfiles/quorvel.json");
    EXPECT_EQ(nlohmann::json::parse(read(target)), nlohmann::json::parse(R"({"creator_id": "new", "library_root": "/lib"})"));
    EXPECT_EQ(mode(target), 0644u);
    EXPECT_EQ(mode(dotfiles), 0755u);
    EXPECT_EQ(Settings::creatorID(), "new");

    // A target that does not read as settings is kept beside it, and neither copy changes mode.
    write(target, "{oops");
    std::string kept;
    ASSERT_TRUE(Settings::save("creator_id", "again", &kept));
    EXPECT_EQ(fs::path(kept).parent_path(), fs::path(dotfiles));
    EXPECT_EQ(read(kept), "{oops");
    EXPECT_TRUE(fs::is_symlink(settingsFile()));
    EXPECT_EQ(mode(target), 0644u);
    EXPECT_EQ(Settings::creatorID(), "again");

    // Nothing temporary stays behind in either folder.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dotfiles)) names.insert(e.path().string());
    EXPECT_EQ(names, (std::set<std::string>{target, kept}));
    for (const auto& e : fs::directory_iterator(home.file(".quorvel"))) EXPECT_EQ(e.path(), settingsFile());
}

TEST_F(SettingsTest, AFileOverOneMegabyteIsNotReadAndIsKeptAtTheNextSave) {
    // Valid settings in every other respect, padded to 2 MB.
    const std::string big = R"({"creator_id": "big", "padding": ")" + std::string(2 << 20, 'x') + "\"}";
    write(settingsFile(), big);
    EXPECT_EQ(Settings::creatorID(), "") << "read as no settings";
    std::string kept, why;
    ASSERT_TRUE(Settings::save("creator_id", "small", &kept, &why));
    EXPECT_EQ(why, "too large to be settings");
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(read(kept), big);
    EXPECT_EQ(nlohmann::json::parse(read(settingsFile())), nlohmann::json({{"creator_id", "small"}}));
}

TEST_F(SettingsTest, FailedSaveReportsItAndLeavesNothingBehind) {
    write(home.file(".quorvel"), "a file where the folder should be");
    EXPECT_FALSE(Settings::save("creator_id", "rn"));
    EXPECT_EQ(read(home.file(".quorvel")), "a file where the folder should be");
}

TEST_F(SettingsTest, LegacyFileIsCopiedOnFirstReadAndStays) {
    const std::string legacy = home.file(".brindlo/settings.json");
    write(legacy, R"({"anthropic_api_key":"old-key","creator_id":"ab"})");
    ::chmod(legacy.c_str(), 0644);

    EXPECT_EQ(Settings::apiKey(), "old-key");
    EXPECT_EQ(Settings::creatorID(), "ab");
    EXPECT_TRUE(fs::exists(legacy));
    ASSERT_TRUE(fs::exists(settingsFile()));
    EXPECT_EQ(read(settingsFile()), read(legacy));
    EXPECT_EQ(mode(settingsFile()), 0600u);
    EXPECT_EQ(mode(home.file(".quorvel")), 0700u);

    // The new file wins from then on; deleting it copies the legacy one again.
    ASSERT_TRUE(Settings::save("creator_id", "cd"));
    EXPECT_EQ(Settings::creatorID(), "cd");
    fs::remove(settingsFile());
    EXPECT_EQ(Settings::creatorID(), "ab");
}

TEST_F(SettingsTest, LibraryRootPrefersTheSettingThenThePredecessorsFolder) {
    fs::create_directory(home.file("Brindlo Library"));
    EXPECT_EQ(Settings::libraryRoot(), home.file("Brindlo Library"));
    write(settingsFile(), R"({"library_root": ""})"); // empty would file relative to the working folder
    EXPECT_EQ(Settings::libraryRoot(), home.file("Brindlo Library"));
    write(settingsFile(), R"({"library_root": "/Volumes/SFX Lib"})");
    EXPECT_EQ(Settings::libraryRoot(), "/Volumes/SFX Lib");
}

TEST_F(SettingsTest, BaseURLFromEnvironmentThenSettingThenDefault) {
    write(settingsFile(), R"({"api_base_url": "https://proxy.example/anthropic"})");
    EXPECT_EQ(Settings::apiBaseURL(), "https://proxy.example/anthropic");
    env.set(Settings::apiBaseURLEnvironment, "http://127.0.0.1:9");
    EXPECT_EQ(Settings::apiBaseURL(), "http://127.0.0.1:9");
}

} // namespace
