// The settings, suggest and file verbs, run as a separate process with HOME in a temporary folder.

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/Fixtures.h"
#include "support/LocalHttpServer.h"

namespace fs = std::filesystem;
using namespace quorvel::test;
using Json = nlohmann::json;

namespace {

constexpr const char* secretKey = "sk-ant-cli-test-SECRET-9f8e7d";

class NamingCli : public ::testing::Test {
protected:
    // Runs quorvel with a clean naming environment: HOME here, no key or address unless given.
    ProcessOutcome quorvel(const std::string& args, const std::string& env = "", const std::string& input = "") {
        std::string cmd = "env -u ANTHROPIC_API_KEY -u QUORVEL_API_BASE_URL HOME=" + shellQuote(home.path().string()) +
                          " " + env + " " + shellQuote(QUORVEL_BINARY) + " " + args;
        if (!input.empty()) cmd = "printf '%s\\n' " + shellQuote(input) + " | " + cmd;
        return runCommandWithErrors(cmd, home.file("stderr.txt"));
    }
    std::string audioFile(const std::string& name) {
        const std::string p = home.file(name);
        writeWav(p, {sine(440, 0.5, 48000, 4800)}, 48000);
        return p;
    }
    static void expectNoKey(const ProcessOutcome& r) {
        EXPECT_EQ(r.out.find(secretKey), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find(secretKey), std::string::npos) << r.err;
    }
    TempDir home;
};

TEST_F(NamingCli, SettingsRoundTripAndTheKeyIsNeverPrinted) {
    EXPECT_EQ(quorvel("settings get anthropic_api_key").out, "not set\n");
    EXPECT_EQ(quorvel("settings get anthropic_api_key", "ANTHROPIC_API_KEY=" + std::string(secretKey)).out, "set\n");

    // "-" reads the value from standard input, keeping it out of the process list.
    ProcessOutcome set = quorvel("settings set anthropic_api_key -", "", secretKey);
    EXPECT_EQ(set.status, 0) << set.err;
    ProcessOutcome get = quorvel("settings get anthropic_api_key");
    EXPECT_EQ(get.out, "set\n");
    expectNoKey(get);
    std::ifstream file(home.file(".quorvel/settings.json"));
    EXPECT_EQ(Json::parse(file).at("anthropic_api_key"), secretKey);

    EXPECT_EQ(quorvel("settings set creator_id rn").status, 0);
    EXPECT_EQ(quorvel("settings set library_root " + shellQuote(home.file("My Library"))).status, 0);
    EXPECT_EQ(quorvel("settings get creator_id").out, "rn\n");
    EXPECT_EQ(quorvel("settings get library_root").out, home.file("My Library") + "\n");
    EXPECT_EQ(quorvel("settings get api_base_url").out, "https://api.anthropic.com\n");
    EXPECT_EQ(quorvel("settings get anthropic_api_key").out, "set\n") << "other keys kept";

    EXPECT_EQ(quorvel("settings get").status, 2);
    EXPECT_EQ(quorvel("settings set creator_id").status, 2);
}

// A relative library folder means the one it names from where the command runs, and is stored as
// that absolute path: the app, started elsewhere, files into the same folder.
TEST_F(NamingCli, RelativeLibraryRootIsStoredAbsolute) {
    const fs::path root = fs::canonical(home.path()), work = root / "work"; // as the process's current folder reads
    fs::create_directory(work);
    const struct {
        const char* given;
        fs::path stored;
    } cases[] = {
        {"Lib", work / "Lib"},
        {"./a/../Sound Lib/", work / "Sound Lib"},
        {"../Lib", root / "Lib"},
        {".", work},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        const CommandResult set = runCommand("cd " + shellQuote(work.string()) + " && env HOME=" +
                                             shellQuote(home.path().string()) + " " + shellQuote(QUORVEL_BINARY) +
                                             " settings set library_root " + shellQuote(c.given) + " 2>&1");
        ASSERT_EQ(set.status, 0) << set.out;
        EXPECT_EQ(set.out, "");
        EXPECT_EQ(quorvel("settings get library_root").out, c.stored.string() + "\n");
        std::ifstream file(home.file(".quorvel/settings.json"));
        EXPECT_EQ(Json::parse(file).at("library_root"), c.stored.string());
    }
}

TEST_F(NamingCli, SettingsAcceptOnlyKnownKeysAndAnHttpAddress) {
    for (const char* args : {"settings get no_such_key", "settings set no_such_key x", "settings set Creator_ID x"}) {
        const ProcessOutcome r = quorvel(args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_NE(r.err.find("anthropic_api_key, library_root, creator_id, api_base_url"), std::string::npos) << r.err;
    }
    const std::pair<const char*, int> addresses[] = {
        {"https://proxy.example/anthropic", 0}, {"http://127.0.0.1:8080", 0}, {"''", 0},
        {"ftp://example.com", 2}, {"api.anthropic.com", 2}, {"http://example.com", 2}, {"'https:// bad'", 2},
    };
    for (const auto& [url, status] : addresses) {
        const ProcessOutcome r = quorvel(std::string("settings set api_base_url ") + url);
        EXPECT_EQ(r.status, status) << url << ": " << r.err;
        if (status == 0) {
            EXPECT_EQ(r.err, "") << url;
        }
    }
    EXPECT_EQ(quorvel("settings get api_base_url").out, "https://api.anthropic.com\n") << "empty means the default";
}

TEST_F(NamingCli, TheSelectionCommandIsAKeyAndAKeyWithAControlCharacterIsRefused) {
    // As the README shows it.
    const ProcessOutcome set = quorvel("settings set selection_command 'my-selection-helper --one'");
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(quorvel("settings get selection_command").out, "my-selection-helper --one\n");

    ASSERT_EQ(quorvel("settings set anthropic_api_key -", "", secretKey).status, 0);
    for (const std::string& key : {std::string(secretKey) + "\r\nHost: evil.example", std::string("sk\x1b[2J"),
                                   std::string("sk\tx")}) {
        const ProcessOutcome r = quorvel("settings set anthropic_api_key " + shellQuote(key));
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("control character"), std::string::npos) << r.err;
        expectNoKey(r);
    }
    std::ifstream file(home.file(".quorvel/settings.json"));
    EXPECT_EQ(Json::parse(file).at("anthropic_api_key"), secretKey) << "the stored key is left as it was";
}

TEST_F(NamingCli, ABrokenSettingsFileIsKeptAndTheCommandLineSaysWhere) {
    fs::create_directories(home.file(".quorvel"));
    const std::string typo = R"({"anthropic_api_key": "sk-old", "library_root": "/lib",})";
    std::ofstream(home.file(".quorvel/settings.json")) << typo;
    const ProcessOutcome r = quorvel("settings set creator_id ZZ");
    EXPECT_EQ(r.status, 0) << r.err;
    std::string kept;
    for (const auto& e : fs::directory_iterator(home.file(".quorvel")))
        if (e.path().filename().string().starts_with("settings.json.unreadable-")) kept = e.path().string();
    ASSERT_FALSE(kept.empty());
    std::ifstream in(kept);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), typo);
    EXPECT_NE(r.err.find("kept as " + kept), std::string::npos) << r.err;
    EXPECT_EQ(quorvel("settings get creator_id").out, "ZZ\n");
    EXPECT_EQ(quorvel("settings set creator_id YY").err, "") << "a readable file is replaced without a word";
}

TEST_F(NamingCli, SuggestPrintsTheCandidates) {
    // The first candidate's pair is not in the UCS list, the second's is.
    const std::string answer =
        R"({"content_type":"sound_effect","description":"A tone.","keywords":["tone","beep"],"candidates":[)"
        R"({"category":"ELECTRONIC","subcategory":"Beep","fx_name":"Tone","variation":"Short",)"
        R"("suggested_name":"ELECTRONIC_Beep_Tone_Short.wav","confidence":0.7,"reasoning":"Steady sine."},)"
        R"({"category":"USER INTERFACE","subcategory":"Beep","fx_name":"Tone","variation":"",)"
        R"("suggested_name":"UIBeep_Tone.wav","confidence":0.6,"reasoning":"A prompt tone."}]})";
    const std::string body =
        Json{{"content", Json::array({Json{{"type", "text"}, {"text", "```json\n" + answer + "\n```"}}})}}.dump();
    const std::string file = audioFile("beep.wav");
    const std::string env = "ANTHROPIC_API_KEY=" + std::string(secretKey) + " QUORVEL_API_BASE_URL=";

    {
        LocalHttpServer server(LocalHttpServer::response(200, body));
        const ProcessOutcome r = quorvel("suggest --json " + shellQuote(file), env + server.baseURL());
        ASSERT_EQ(r.status, 0) << r.err;
        // The service's answer, in its order, with each pair checked against the UCS list.
        Json expected = Json::parse(answer);
        expected["candidates"][0]["cat_id"] = nullptr;
        expected["candidates"][0]["valid"] = false;
        expected["candidates"][1]["cat_id"] = "UIBeep";
        expected["candidates"][1]["valid"] = true;
        EXPECT_EQ(Json::parse(r.out), expected);
        expectNoKey(r);
        const std::string content = Json::parse(parseRequest(server.request()).body)["messages"][0]["content"];
        EXPECT_NE(content.find("\nFilename: beep.wav\nDuration: 0.10s\nChannels: 1, sample rate 48000 Hz"),
                  std::string::npos);
    }
    {
        LocalHttpServer server(LocalHttpServer::response(200, body));
        const ProcessOutcome r = quorvel("suggest " + shellQuote(file), env + server.baseURL());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("sound effect \xE2\x80\x94 A tone."), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("1. ? ELECTRONIC_Beep_Tone_Short.wav  (ELECTRONIC/Beep, confidence 0.70)\n"
                             "   \xE2\x80\x9C" "ELECTRONIC / Beep\xE2\x80\x9D is not in the UCS 8.2.1 list\n"),
                  std::string::npos) << r.out;
        EXPECT_NE(r.out.find("2. UIBeep_Tone.wav  (USER INTERFACE/Beep, UIBeep, confidence 0.60)\n"), std::string::npos)
            << r.out;
    }
}

TEST_F(NamingCli, SuggestFailuresExitOneWithTheMessage) {
    const std::string file = audioFile("beep.wav");
    const std::string key = "ANTHROPIC_API_KEY=" + std::string(secretKey);
    struct Case {
        const char* name;
        std::string env;
        std::string message;
    };
    LocalHttpServer server(LocalHttpServer::response(401, R"({"error":{"type":"authentication_error","message":"invalid x-api-key"}})"));
    const Case cases[] = {
        {"no key", "", "No API key \xE2\x80\x94 tray icon \xE2\x86\x92 \xE2\x80\x9CSet Anthropic API key\xE2\x80\xA6\xE2\x80\x9D\n"
                       "Set it with: quorvel settings set anthropic_api_key -\n"},
        {"service error", key + " QUORVEL_API_BASE_URL=" + server.baseURL(), "invalid x-api-key"},
        {"closed port", key + " QUORVEL_API_BASE_URL=http://127.0.0.1:" + std::to_string(LocalHttpServer::closedPort()), ""},
        {"plain http elsewhere", key + " QUORVEL_API_BASE_URL=http://example.com", "https"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessOutcome r = quorvel("suggest " + shellQuote(file), c.env);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        expectNoKey(r);
    }
}

TEST_F(NamingCli, FileTakesWhatSuggestPrintedAndCarriesTheSuggestion) {
    ASSERT_EQ(quorvel("settings set library_root " + shellQuote(home.file("Lib"))).status, 0);
    ASSERT_EQ(quorvel("settings set creator_id rn").status, 0);
    const std::string answer =
        R"({"content_type":"ambience","description":"Crickets at dusk.","keywords":["night","insects"],"candidates":[)"
        R"({"category":"AMB","subcategory":"Forest","suggested_name":"AMB_Forest_Crickets_Dusk.wav","confidence":0.8},)"
        R"({"category":"NATURE","subcategory":"Insects","suggested_name":"NATURE_Insects_Crickets.wav","confidence":0.5}]})";
    const std::string body = Json{{"content", Json::array({Json{{"type", "text"}, {"text", answer}}})}}.dump();
    const std::string suggestion = home.file("suggestion.json");
    {
        LocalHttpServer server(LocalHttpServer::response(200, body));
        const ProcessOutcome r = quorvel("suggest --json " + shellQuote(audioFile("take.wav")),
                                  "ANTHROPIC_API_KEY=k QUORVEL_API_BASE_URL=" + server.baseURL());
        ASSERT_EQ(r.status, 0) << r.err;
        std::ofstream(suggestion) << r.out;
    }
    ProcessOutcome r = quorvel("file " + shellQuote(home.file("take.wav")) + " --suggestion " + shellQuote(suggestion) +
                        " --pick 2 --quality Good");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string target = home.file("Lib/NATURE/Insects/NATURE_Insects_Crickets_RN.wav");
    EXPECT_EQ(r.out, target + "\n");
    const Json tags = Json::parse(quorvel("analyze --json " + shellQuote(target)).out)["tags"];
    EXPECT_EQ(tags["ucs"], "NATURE/Insects");
    EXPECT_EQ(tags["quality"], "good");
    EXPECT_EQ(tags["content_type"], "ambience");
    EXPECT_EQ(tags["ai_description"], "Crickets at dusk.");
    EXPECT_EQ(tags["keywords"], Json::parse(R"(["night","insects"])"));

    // From standard input too; options beside the suggestion override its candidate.
    const std::string second = audioFile("second.wav");
    r = quorvel("file " + shellQuote(second) + " --suggestion - --pick 1 --subcategory Night < " + shellQuote(suggestion));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, home.file("Lib/AMB/Night/AMB_Forest_Crickets_Dusk_RN.wav") + "\n");

    const std::string third = audioFile("third.wav");
    std::ofstream(home.file("prose.json")) << "Here are some names";
    const std::pair<std::string, int> failures[] = {
        {" --suggestion " + shellQuote(suggestion) + " --pick 3", 2},
        {" --suggestion " + shellQuote(suggestion) + " --pick 0", 2},
        {" --suggestion " + shellQuote(suggestion), 2},
        {" --suggestion " + shellQuote(home.file("prose.json")) + " --pick 1", 1},
        {" --suggestion " + shellQuote(home.file("none.json")) + " --pick 1", 1},
        {" --suggestion " + shellQuote(suggestion) + " --pick 1 --quality great", 2},
    };
    for (const auto& [args, status] : failures) {
        EXPECT_EQ(quorvel("file " + shellQuote(third) + args).status, status) << args;
        EXPECT_TRUE(fs::exists(third)) << args;
    }
}

TEST_F(NamingCli, FileMovesIntoTheLibraryAndPrintsThePath) {
    ASSERT_EQ(quorvel("settings set library_root " + shellQuote(home.file("Lib"))).status, 0);
    ASSERT_EQ(quorvel("settings set creator_id rn").status, 0);
    const std::string source = audioFile("take.wav");
    ProcessOutcome r = quorvel("file " + shellQuote(source) +
                    " --category amb --subcategory 'Forest Night' --suggested-name AMB_ForestNight_Crickets.wav --quality good");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string target = home.file("Lib/AMB/Forest-Night/AMB_ForestNight_Crickets_RN.wav");
    EXPECT_EQ(r.out, target + "\n");
    EXPECT_TRUE(fs::exists(target));
    EXPECT_FALSE(fs::exists(source));

    r = quorvel("file " + shellQuote(target) + " --category MISC --keep-name");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, home.file("Lib/MISC/AMB_ForestNight_Crickets_RN.wav") + "\n");

    // Failure: the message, exit 1, the file untouched.
    std::ofstream(home.file("Lib/DOOR")) << "in the way";
    const std::string again = home.file("Lib/MISC/AMB_ForestNight_Crickets_RN.wav");
    r = quorvel("file " + shellQuote(again) + " --category DOOR");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Lib/DOOR"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(again));

    EXPECT_EQ(quorvel("file " + shellQuote(again)).status, 2) << "--category is required";
    EXPECT_EQ(quorvel("file " + shellQuote(home.file("missing.wav")) + " --category NEW").status, 1);
    EXPECT_FALSE(fs::exists(home.file("Lib/NEW"))) << "a missing file creates no folders";
}

TEST_F(NamingCli, UndoFilePutsTheLastFilingBackOnce) {
    ASSERT_EQ(quorvel("settings set library_root " + shellQuote(home.file("Lib"))).status, 0);
    ProcessOutcome r = quorvel("undo-file");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quorvel undo-file: There is no filing to undo.\n");

    const std::string first = audioFile("first.wav"), second = audioFile("second.wav");
    const std::string filed = quorvel("file " + shellQuote(first) + " --category AMB --keep-name").out;
    ASSERT_EQ(quorvel("file " + shellQuote(second) + " --category AMB --keep-name").status, 0);
    ASSERT_EQ(filed, home.file("Lib/AMB/first.wav") + "\n");

    // A named filing that is not the last one; then the last one; then nothing is left to undo.
    r = quorvel("undo-file " + shellQuote(home.file("Lib/AMB/first.wav")));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, first + "\n");
    EXPECT_TRUE(fs::exists(first));
    r = quorvel("undo-file");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, second + "\n");
    r = quorvel("undo-file");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("was undone already"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

} // namespace
