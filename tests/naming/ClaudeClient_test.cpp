#include <future>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "naming/ClaudeClient.h"
#include "naming/Settings.h"
#include "support/Fixtures.h"
#include "support/LocalHttpServer.h"
#include "support/ScopedEnv.h"

using namespace quorvel;
using quorvel::test::LocalHttpServer;
using Json = nlohmann::json;

namespace {

constexpr const char* secretKey = "sk-ant-test-0123456789-SECRET";

const char* introduction =
    "You are a professional sound designer expert in the Universal Category System (UCS) v8.\n"
    "Name this audio file for a sound-effects library.\n"
    "\n"
    "UCS name format: CATid_SubcategoryID_FXName_Variation (PascalCase segments, no creator id).\n"
    "\n"
    "UCS categories:\n";

const char* rules =
    "\n\n"
    "Rules: always answer with valid JSON only, never prose or refusals. You only have text metadata and\n"
    "measured acoustic descriptors, not the audio itself \xE2\x80\x94 if the evidence is thin, say so in the reasoning and\n"
    "give lower confidence rather than inventing specifics. Prefer the measured acoustic evidence over the\n"
    "filename when they disagree. Give exactly 3 genuinely distinct candidates ranked by likelihood. Also give\n"
    "content_type (one of sound_effect, song, music_score, dialogue_vo, ambience, other), a one-sentence\n"
    "plain-English description, and 4-8 search keywords.\n"
    "\n"
    "{\"content_type\":\"sound_effect\",\"description\":\"...\",\"keywords\":[\"...\"],\n"
    " \"candidates\":[{\"category\":\"AMB\",\"subcategory\":\"Forest\",\"fx_name\":\"BirdsChirping\",\"variation\":\"MorningClose\",\n"
    " \"suggested_name\":\"AMB_Forest_BirdsChirping_MorningClose.wav\",\"confidence\":0.9,\"reasoning\":\"...\"}]}";

SuggestionInput richInput() {
    SuggestionInput in;
    in.analysis.file = FileInfo{"Take 3.wav", 1.25, "/rec/Take 3.wav"};
    in.analysis.audio = AudioInfo{12.345, 96000, 2, 24, "WAV"};
    in.analysis.bext = BextInfo{"Crickets at dusk", "Field Rec", std::nullopt, std::nullopt};
    in.analysis.ixmp = IxmlInfo{"12A", "3", "Wind from the north", std::nullopt};
    in.loudness = MeasuredLoudness{-23.04, 5.25, -3.96};
    in.featuresSummary = "spectral centroid 1234 Hz, flatness 0.12";
    return in;
}

// A service reply whose text is the given answer.
std::string reply(const std::string& text) {
    return Json{{"id", "msg_1"}, {"content", Json::array({Json{{"type", "text"}, {"text", text}}})}}.dump();
}

const std::string goodAnswer =
    R"({"content_type":"ambience","description":"Crickets.","keywords":["night","insects"],)"
    R"("candidates":[{"category":"AMB","subcategory":"Forest","fx_name":"Crickets","variation":"Dusk",)"
    R"("suggested_name":"AMB_Forest_Crickets_Dusk.wav","confidence":0.8,"reasoning":"Because."}]})";

TEST(ClaudeClientPrompt, FileInformationLines) {
    EXPECT_EQ(ClaudeClient::fileInformationLines(richInput()),
              (std::vector<std::string>{
                  "Filename: Take 3.wav",
                  "Duration: 12.35s",
                  "Channels: 2, sample rate 96000 Hz",
                  "BWF description: Crickets at dusk",
                  "Originator: Field Rec",
                  "Scene: 12A",
                  "Notes: Wind from the north",
                  "Measured: integrated -23.0 LUFS, loudness range 5.2 LU, true peak -4.0 dBTP, peak-to-loudness 19.1 dB",
                  "Acoustic analysis of the audio itself: spectral centroid 1234 Hz, flatness 0.12",
              }));

    // No file facts and no BWF/iXML: the three basic lines with their defaults, plus the measured line.
    SuggestionInput bare;
    bare.loudness = MeasuredLoudness{std::nullopt, 0, -12.34};
    EXPECT_EQ(ClaudeClient::fileInformationLines(bare),
              (std::vector<std::string>{
                  "Filename: unknown",
                  "Duration: 0.00s",
                  "Channels: 1, sample rate 48000 Hz",
                  "Measured: integrated n/a LUFS, loudness range 0.0 LU, true peak -12.3 dBTP, peak-to-loudness n/a dB",
              }));
}

TEST(ClaudeClientPrompt, MeasuredLinesComeFromTheAnalysisRecords) {
    LoudnessResult loudness;
    loudness.integrated = -16.04;
    loudness.lra = 7.25;
    loudness.truePeakDB = -0.96;
    AcousticFeatures features{1234.4, 3456.7, 0.123, 0.0456, 12.3, 45.6, 42.1, 0.87, true};
    const auto lines = ClaudeClient::fileInformationLines(ClaudeClient::suggestionInput(Analysis{}, loudness, features));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[3], "Measured: integrated -16.0 LUFS, loudness range 7.2 LU, true peak -1.0 dBTP, peak-to-loudness 15.1 dB");
    EXPECT_EQ(lines[4], "Acoustic analysis of the audio itself: " + features.summary());
    EXPECT_EQ(ClaudeClient::fileInformationLines(ClaudeClient::suggestionInput(Analysis{}, std::nullopt, std::nullopt)).size(), 3u);
}

TEST(ClaudeClientPrompt, LeavesOutEmptyFactsAndOurOwnNotes) {
    for (const char* note : {"Wind [Quorvel AI] A breeze \xE2\x80\x94 Keywords: wind", "[Brindlo AI] Old note", ""}) {
        SCOPED_TRACE(note);
        SuggestionInput in;
        in.analysis.bext = BextInfo{"", "", std::nullopt, std::nullopt};
        in.analysis.ixmp = IxmlInfo{std::nullopt, std::nullopt, note, std::nullopt};
        EXPECT_EQ(ClaudeClient::fileInformationLines(in).size(), 3u);
    }
}

TEST(ClaudeClientPrompt, IsIntroductionCategoriesFileInformationAndRules) {
    const SuggestionInput in = richInput();
    const std::string p = ClaudeClient::prompt(in);
    std::string categories;
    for (const auto& c : ClaudeClient::categories)
        categories += "- " + std::string(c.id) + ": " + std::string(c.description) + "\n";
    categories.pop_back();
    std::string info;
    for (const auto& line : ClaudeClient::fileInformationLines(in)) info += line + "\n";
    info.pop_back();
    EXPECT_EQ(p, introduction + categories + "\n\nFile information:\n" + info + rules);

    ASSERT_EQ(ClaudeClient::categories.size(), 36u);
    EXPECT_NE(p.find("UCS categories:\n- AMB: Ambience, Atmospheres, Backgrounds\n- ANIMAL: Animal Sounds\n"),
              std::string::npos);
    EXPECT_NE(p.find("\n- SCIENCE FICTION: Sci-Fi, Space, Futuristic\n"), std::string::npos);
    EXPECT_NE(p.find("\n- WEATHER: Weather, Wind, Rain, Thunder\n\nFile information:\nFilename: Take 3.wav\n"),
              std::string::npos);
}

TEST(ClaudeClientEndpoint, OnlyHttpsOrLoopbackHttp) {
    struct Case {
        const char* base;
        const char* endpoint; // nullptr: refused
    } cases[] = {
        {"https://api.anthropic.com", "https://api.anthropic.com/v1/messages"},
        {"https://api.anthropic.com/", "https://api.anthropic.com/v1/messages"},
        {"https://gw.example/anthropic/", "https://gw.example/anthropic/v1/messages"},
        {"HTTPS://API.example", "https://API.example/v1/messages"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/v1/messages"},
        {"http://127.1.2.3", "http://127.1.2.3/v1/messages"},
        {"http://localhost:1", "http://localhost:1/v1/messages"},
        {"http://[::1]:9/", "http://[::1]:9/v1/messages"},
        {"http://api.anthropic.com", nullptr},
        {"http://127.0.0.1.evil.example", nullptr},
        {"http://10.0.0.1", nullptr},
        {"http://0.0.0.0:80", nullptr},
        {"ftp://127.0.0.1", nullptr},
        {"file:///etc/passwd", nullptr},
        {"api.anthropic.com", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        auto r = ClaudeClient::messagesEndpoint(c.base);
        if (c.endpoint) {
            ASSERT_TRUE(std::holds_alternative<std::string>(r)) << std::get<ClientError>(r).message;
            EXPECT_EQ(std::get<std::string>(r), c.endpoint);
        } else {
            ASSERT_TRUE(std::holds_alternative<ClientError>(r));
            EXPECT_EQ(std::get<ClientError>(r).code, 2);
            EXPECT_EQ(std::get<ClientError>(r).domain, "Quorvel");
        }
    }
}

// --- reply rules ---

std::string errorOf(const SuggestionOutcome& o) {
    if (auto* e = std::get_if<ClientError>(&o)) {
        EXPECT_EQ(e->domain, "Quorvel");
        EXPECT_EQ(e->code, 2);
        return e->message;
    }
    return "";
}

TEST(ClaudeClientReply, FailuresInRuleOrder) {
    struct Case {
        const char* name;
        std::string body;
        const char* message;
    } cases[] = {
        {"no body", "", "Bad response"},
        {"not JSON", "<html>502</html>", "Bad response"},
        {"array", "[1]", "Bad response"},
        {"string", "\"x\"", "Bad response"},
        {"error with message", R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})", "Overloaded"},
        {"error without message", R"({"error":{"type":"x"}})", "API error"},
        {"error wins over content", R"({"error":{"message":"m"},"content":[{"text":"{}"}]})", "m"},
        {"error not an object", R"({"error":"x"})", "Empty response"},
        {"no content", R"({"id":"1"})", "Empty response"},
        {"empty content", R"({"content":[]})", "Empty response"},
        {"content not objects", R"({"content":["text"]})", "Empty response"},
        {"no text", R"({"content":[{"type":"tool_use"}]})", "Empty response"},
        {"empty text", R"({"content":[{"text":""}]})", "Empty response"},
        {"prose before JSON", reply("Sure! Here it is: " + goodAnswer), "Couldn't read suggestion"},
        {"no candidates", reply(R"({"content_type":"song"})"), "Couldn't read suggestion"},
        {"candidates not a list", reply(R"({"candidates":{"category":"AMB"}})"), "Couldn't read suggestion"},
        {"candidate not an object", reply(R"({"candidates":["AMB"]})"), "Couldn't read suggestion"},
        {"answer an array", reply("[" + goodAnswer + "]"), "Couldn't read suggestion"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf(ClaudeClient::parseReply(c.body)), c.message);
    }
}

TEST(ClaudeClientReply, FencedAndBareJSONAreRead) {
    for (const std::string& text : {goodAnswer, "```json\n" + goodAnswer + "\n```", "\n  ```\n" + goodAnswer + "```  \n",
                                    " \t" + goodAnswer + "\n"}) {
        SCOPED_TRACE(text);
        auto o = ClaudeClient::parseReply(reply(text));
        ASSERT_TRUE(std::holds_alternative<UCSSuggestionResult>(o)) << errorOf(o);
        const auto& r = std::get<UCSSuggestionResult>(o);
        EXPECT_EQ(r.contentType, "ambience");
        EXPECT_EQ(r.description, "Crickets.");
        EXPECT_EQ(r.keywords, (std::vector<std::string>{"night", "insects"}));
        ASSERT_EQ(r.candidates.size(), 1u);
        const UCSCandidate& c = r.candidates[0];
        EXPECT_EQ(c.category, "AMB");
        EXPECT_EQ(c.subcategory, "Forest");
        EXPECT_EQ(c.fxName, "Crickets");
        EXPECT_EQ(c.variation, "Dusk");
        EXPECT_EQ(c.suggestedName, "AMB_Forest_Crickets_Dusk.wav");
        EXPECT_DOUBLE_EQ(c.confidence, 0.8);
        EXPECT_EQ(c.reasoning, "Because.");
    }
}

TEST(ClaudeClientReply, DefaultsForAbsentOrMistypedFields) {
    auto o = ClaudeClient::parseReply(reply(
        R"({"keywords":["a",1],"candidates":[{},{"category":7,"confidence":1},{"confidence":"high","subcategory":null},)"
        R"({"category":"ZZZ","suggested_name":"x.wav"}]})"));
    ASSERT_TRUE(std::holds_alternative<UCSSuggestionResult>(o)) << errorOf(o);
    const auto& r = std::get<UCSSuggestionResult>(o);
    EXPECT_EQ(r.contentType, "other");
    EXPECT_EQ(r.description, "");
    EXPECT_TRUE(r.keywords.empty()) << "a list with a non-text keyword reads as absent";
    ASSERT_EQ(r.candidates.size(), 4u) << "candidates are neither filtered nor counted";
    EXPECT_EQ(r.candidates[0].category, "MISC");
    EXPECT_EQ(r.candidates[0].subcategory, "");
    EXPECT_EQ(r.candidates[0].confidence, 0.0);
    EXPECT_EQ(r.candidates[1].category, "MISC");
    EXPECT_EQ(r.candidates[1].confidence, 1.0) << "the integer 1 reads as 1.0";
    EXPECT_EQ(r.candidates[2].confidence, 0.0);
    EXPECT_EQ(r.candidates[3].category, "ZZZ") << "not checked against the category table";
}

// --- over the wire ---

class ClaudeClientRequest : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("HOME", home.path().string());
        env.set(Settings::apiKeyEnvironment, secretKey);
        env.unset(Settings::apiBaseURLEnvironment);
    }
    void TearDown() override { ClaudeClient::testing::setTimeout(std::chrono::milliseconds(0)); }

    struct Delivery {
        SuggestionOutcome outcome;
        std::thread::id thread;
        int calls;
    };
    // Runs one suggestion and waits (bounded) for its completion.
    Delivery run(const SuggestionInput& input = richInput()) {
        auto calls = std::make_shared<std::atomic<int>>(0);
        auto promise = std::make_shared<std::promise<Delivery>>();
        auto future = promise->get_future();
        ClaudeClient::suggest(input, FileTags{}, [calls, promise](SuggestionOutcome o) {
            if (calls->fetch_add(1) == 0) promise->set_value({std::move(o), std::this_thread::get_id(), 0});
        });
        if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "no completion";
            return {ClientError{}, {}, 0};
        }
        Delivery d = future.get();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        d.calls = calls->load();
        return d;
    }
    test::TempDir home;
    test::ScopedEnv env;
};

TEST_F(ClaudeClientRequest, SendsTheExactRequestAndDeliversOnItsOwnThread) {
    LocalHttpServer server(LocalHttpServer::response(200, reply("```json\n" + goodAnswer + "\n```")));
    env.set(Settings::apiBaseURLEnvironment, server.baseURL());
    const Delivery d = run();
    ASSERT_TRUE(std::holds_alternative<UCSSuggestionResult>(d.outcome)) << errorOf(d.outcome);
    EXPECT_EQ(std::get<UCSSuggestionResult>(d.outcome).candidates.at(0).suggestedName, "AMB_Forest_Crickets_Dusk.wav");
    EXPECT_NE(d.thread, std::this_thread::get_id());
    EXPECT_EQ(d.calls, 1);

    const std::string& raw = server.request();
    const test::ParsedRequest req = test::parseRequest(raw);
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/v1/messages");
    EXPECT_EQ(req.headers.at("x-api-key"), secretKey);
    EXPECT_EQ(req.headers.at("anthropic-version"), "2023-06-01");
    EXPECT_EQ(req.headers.at("content-type"), "application/json");
    EXPECT_EQ(req.headers.count("expect"), 0u);
    const std::string head = raw.substr(0, raw.find("\r\n\r\n"));
    size_t contentTypes = 0;
    for (size_t at = 0; (at = head.find("\ncontent-type:", at)) != std::string::npos; ++at) ++contentTypes;
    for (size_t at = 0; (at = head.find("\nContent-Type:", at)) != std::string::npos; ++at) ++contentTypes;
    EXPECT_EQ(contentTypes, 1u) << head;

    const Json body = Json::parse(req.body);
    EXPECT_EQ(body.size(), 3u) << "exactly model, max_tokens and messages";
    EXPECT_EQ(body.at("model"), "claude-haiku-4-5-20251001");
    EXPECT_EQ(body.at("max_tokens"), 1100);
    ASSERT_EQ(body.at("messages").size(), 1u);
    EXPECT_EQ(body.at("messages")[0], (Json{{"role", "user"}, {"content", ClaudeClient::prompt(richInput())}}));
}

TEST_F(ClaudeClientRequest, OurOwnAINoteIsNeverSentBack) {
    LocalHttpServer server(LocalHttpServer::response(200, reply(goodAnswer)));
    env.set(Settings::apiBaseURLEnvironment, server.baseURL());
    SuggestionInput in = richInput();
    in.analysis.ixmp->note = "[Quorvel AI] Crickets at dusk \xE2\x80\x94 Keywords: night";
    run(in);
    const std::string content = Json::parse(test::parseRequest(server.request()).body)["messages"][0]["content"];
    EXPECT_EQ(content.find("Notes:"), std::string::npos);
    EXPECT_EQ(content.find("[Quorvel AI]"), std::string::npos);
}

TEST_F(ClaudeClientRequest, ServiceErrorBodyIsTheSignalWhateverTheStatus) {
    LocalHttpServer server(LocalHttpServer::response(
        529, R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})"));
    env.set(Settings::apiBaseURLEnvironment, server.baseURL());
    EXPECT_EQ(errorOf(run().outcome), "Overloaded");
}

TEST_F(ClaudeClientRequest, NoKeyFailsAtOnceOnTheCallersThread) {
    LocalHttpServer server("", false, std::chrono::milliseconds(300));
    env.set(Settings::apiBaseURLEnvironment, server.baseURL());
    env.unset(Settings::apiKeyEnvironment);
    for (bool emptyInFile : {false, true}) {
        if (emptyInFile) {
            env.set(Settings::apiKeyEnvironment, secretKey);
            ASSERT_TRUE(Settings::save("anthropic_api_key", ""));
        }
        std::optional<SuggestionOutcome> got;
        std::thread::id thread;
        ClaudeClient::suggest(richInput(), FileTags{}, [&](SuggestionOutcome o) {
            got = std::move(o);
            thread = std::this_thread::get_id();
        });
        ASSERT_TRUE(got) << "completion ran before suggest returned";
        EXPECT_EQ(thread, std::this_thread::get_id());
        const auto& e = std::get<ClientError>(*got);
        EXPECT_EQ(e.domain, "Quorvel");
        EXPECT_EQ(e.code, 1);
        EXPECT_EQ(e.message, "No API key \xE2\x80\x94 tray icon \xE2\x86\x92 \xE2\x80\x9CSet Anthropic API key\xE2\x80\xA6\xE2\x80\x9D");
    }
    EXPECT_EQ(server.request(), "") << "nothing was sent";
}

TEST_F(ClaudeClientRequest, AKeyWithAControlCharacterIsNeverSent) {
    // A line break in the key would end the x-api-key header and add one of its own.
    LocalHttpServer server(LocalHttpServer::response(200, reply(goodAnswer)), false, std::chrono::milliseconds(500));
    env.set(Settings::apiBaseURLEnvironment, server.baseURL());
    const std::string injected = std::string(secretKey) + "\r\nHost: evil.example";
    struct Case {
        const char* source;
        std::string fileKey, envKey; // an empty fileKey: no key in the file
        std::string named;           // where the message says the key is
    };
    for (const Case& c : {Case{"settings file", injected, "", ".quorvel/settings.json"},
                          Case{"environment", "", std::string(secretKey) + "\n", "ANTHROPIC_API_KEY"},
                          Case{"tab", std::string(secretKey) + "\t", "", ".quorvel/settings.json"}}) {
        SCOPED_TRACE(c.source);
        std::filesystem::remove(home.file(".quorvel/settings.json"));
        if (!c.fileKey.empty()) {
            ASSERT_TRUE(Settings::save("anthropic_api_key", c.fileKey));
        }
        env.set(Settings::apiKeyEnvironment, c.envKey);
        std::optional<SuggestionOutcome> got;
        ClaudeClient::suggest(richInput(), FileTags{}, [&](SuggestionOutcome o) { got = std::move(o); });
        ASSERT_TRUE(got) << "refused before suggest returned";
        const auto* e = std::get_if<ClientError>(&*got);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->code, 1);
        EXPECT_NE(e->message.find("control character"), std::string::npos) << e->message;
        EXPECT_NE(e->message.find(c.named), std::string::npos) << e->message;
        EXPECT_EQ(e->message.find(secretKey), std::string::npos) << "the key itself is never shown";
    }
    EXPECT_EQ(server.request(), "") << "nothing was sent";
}

TEST_F(ClaudeClientRequest, PlainHttpToAnotherHostSendsNothing) {
    // 0.0.0.0 reaches this computer on Linux but is not a loopback address: refused before connecting.
    LocalHttpServer server(LocalHttpServer::response(200, reply(goodAnswer)), false, std::chrono::milliseconds(500));
    env.set(Settings::apiBaseURLEnvironment, "http://0.0.0.0:" + std::to_string(server.port()));
    std::optional<SuggestionOutcome> got;
    ClaudeClient::suggest(richInput(), FileTags{}, [&](SuggestionOutcome o) { got = std::move(o); });
    ASSERT_TRUE(got);
    const std::string message = errorOf(*got);
    EXPECT_NE(message.find("https"), std::string::npos) << message;
    EXPECT_EQ(message.find(secretKey), std::string::npos);
    EXPECT_EQ(server.request(), "");
}

TEST_F(ClaudeClientRequest, TransportFailuresCarryTheirOwnText) {
    env.set(Settings::apiBaseURLEnvironment, "http://127.0.0.1:" + std::to_string(LocalHttpServer::closedPort()));
    const Delivery refused = run();
    const std::string message = errorOf(refused.outcome);
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(message.find(secretKey), std::string::npos);
    EXPECT_EQ(refused.calls, 1);

    // A service that never answers: the (shortened) time-out ends the wait.
    LocalHttpServer silent("", /*silent=*/true, std::chrono::seconds(10));
    env.set(Settings::apiBaseURLEnvironment, silent.baseURL());
    ClaudeClient::testing::setTimeout(std::chrono::milliseconds(300));
    const auto started = std::chrono::steady_clock::now();
    const Delivery late = run();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
    EXPECT_NE(errorOf(late.outcome).find("timed out"), std::string::npos) << errorOf(late.outcome);
    EXPECT_EQ(late.calls, 1);
    EXPECT_NE(silent.request().find("POST /v1/messages"), std::string::npos);
}

TEST_F(ClaudeClientRequest, AReplyThatNeverEndsIsCutAtTheCapNotBufferedUntilTheTimeOut) {
    // Claims a gigabyte, sends more than the cap, then keeps the connection open.
    std::string endless = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000000000\r\n\r\n";
    endless += std::string(ClaudeClient::maxReplyBytes + (2 << 20), ' ');
    LocalHttpServer server(endless, false, std::chrono::seconds(15), /*holdAfterReply=*/true);
    env.set(Settings::apiBaseURLEnvironment, server.baseURL());
    ClaudeClient::testing::setTimeout(std::chrono::seconds(12));
    const Delivery d = run();
    EXPECT_EQ(errorOf(d.outcome), "Bad response");
    EXPECT_EQ(d.calls, 1);
}

TEST_F(ClaudeClientRequest, TheTimeOutEndsAReplyThatStallsHalfWay) {
    const std::string partial =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 5000\r\n\r\n{\"content\":[";
    LocalHttpServer server(partial, false, std::chrono::seconds(10), /*holdAfterReply=*/true);
    env.set(Settings::apiBaseURLEnvironment, server.baseURL());
    ClaudeClient::testing::setTimeout(std::chrono::milliseconds(400));
    const auto started = std::chrono::steady_clock::now();
    const Delivery d = run();
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(400)) << "not before the limit";
    EXPECT_NE(errorOf(d.outcome).find("timed out"), std::string::npos) << errorOf(d.outcome);
    EXPECT_EQ(d.calls, 1);
}

} // namespace
