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

struct Outcome {
    int status;
    std::string out, err;
};

class NamingCli : public ::testing::Test {
protected:
    // Runs quorvel with a clean naming environment: HOME here, no key or address unless given.
    Outcome quorvel(const std::string& args, const std::string& env = "", const std::string& input = "") {
        const std::string errFile = home.file("stderr.txt");
        std::string cmd = "env -u ANTHROPIC_API_KEY -u QUORVEL_API_BASE_URL HOME=" + shellQuote(home.path().string()) +
                          " " + env + " " + shellQuote(QUORVEL_BINARY) + " " + args + " 2>" + shellQuote(errFile);
        if (!input.empty()) cmd = "printf '%s\\n' " + shellQuote(input) + " | " + cmd;
        const CommandResult r = runCommand(cmd);
        std::ifstream e(errFile);
        return {r.status, r.out, std::string(std::istreambuf_iterator<char>(e), {})};
    }
    std::string audioFile(const std::string& name) {
        const std::string p = home.file(name);
        writeWav(p, {sine(440, 0.5, 48000, 4800)}, 48000);
        return p;
    }
    static void expectNoKey(const Outcome& r) {
        EXPECT_EQ(r.out.find(secretKey), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find(secretKey), std::string::npos) << r.err;
    }
    TempDir home;
};

TEST_F(NamingCli, SettingsRoundTripAndTheKeyIsNeverPrinted) {
    EXPECT_EQ(quorvel("settings get anthropic_api_key").out, "not set\n");
    EXPECT_EQ(quorvel("settings get anthropic_api_key", "ANTHROPIC_API_KEY=" + std::string(secretKey)).out, "set\n");

    // "-" reads the value from standard input, keeping it out of the process list.
    Outcome set = quorvel("settings set anthropic_api_key -", "", secretKey);
    EXPECT_EQ(set.status, 0) << set.err;
    Outcome get = quorvel("settings get anthropic_api_key");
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
    EXPECT_EQ(quorvel("settings get no_such_key").status, 1);
}

TEST_F(NamingCli, SuggestPrintsTheCandidates) {
    const std::string answer =
        R"({"content_type":"sound_effect","description":"A tone.","keywords":["tone","beep"],"candidates":[)"
        R"({"category":"ELECTRONIC","subcategory":"Beep","fx_name":"Tone","variation":"Short",)"
        R"("suggested_name":"ELECTRONIC_Beep_Tone_Short.wav","confidence":0.7,"reasoning":"Steady sine."}]})";
    const std::string body =
        Json{{"content", Json::array({Json{{"type", "text"}, {"text", "```json\n" + answer + "\n```"}}})}}.dump();
    const std::string file = audioFile("beep.wav");
    const std::string env = "ANTHROPIC_API_KEY=" + std::string(secretKey) + " QUORVEL_API_BASE_URL=";

    {
        LocalHttpServer server(LocalHttpServer::response(200, body));
        const Outcome r = quorvel("suggest --json " + shellQuote(file), env + server.baseURL());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Json::parse(r.out), Json::parse(answer));
        expectNoKey(r);
        const std::string content = Json::parse(parseRequest(server.request()).body)["messages"][0]["content"];
        EXPECT_NE(content.find("\nFilename: beep.wav\nDuration: 0.10s\nChannels: 1, sample rate 48000 Hz"),
                  std::string::npos);
    }
    {
        LocalHttpServer server(LocalHttpServer::response(200, body));
        const Outcome r = quorvel("suggest " + shellQuote(file), env + server.baseURL());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("sound effect \xE2\x80\x94 A tone."), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("1. ELECTRONIC_Beep_Tone_Short.wav"), std::string::npos) << r.out;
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
        {"no key", "", "No API key"},
        {"service error", key + " QUORVEL_API_BASE_URL=" + server.baseURL(), "invalid x-api-key"},
        {"closed port", key + " QUORVEL_API_BASE_URL=http://127.0.0.1:" + std::to_string(LocalHttpServer::closedPort()), ""},
        {"plain http elsewhere", key + " QUORVEL_API_BASE_URL=http://example.com", "https"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome r = quorvel("suggest " + shellQuote(file), c.env);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        expectNoKey(r);
    }
}

TEST_F(NamingCli, FileMovesIntoTheLibraryAndPrintsThePath) {
    ASSERT_EQ(quorvel("settings set library_root " + shellQuote(home.file("Lib"))).status, 0);
    ASSERT_EQ(quorvel("settings set creator_id rn").status, 0);
    const std::string source = audioFile("take.wav");
    Outcome r = quorvel("file " + shellQuote(source) +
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

} // namespace
