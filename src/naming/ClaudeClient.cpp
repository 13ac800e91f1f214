/*
 * Builds a text prompt from a sound file's analysis and measurements, posts it with libcurl as a
 * JSON request to a messages endpoint, and turns the JSON reply into ranked UCS name candidates.
 * suggest does every check that needs no network synchronously: the API key, its characters and
 * the service address. Any failure there is reported through the completion before anything is
 * sent. It then packs a Request, and perform runs it on a detached thread; parseReply and
 * parseSuggestion turn the body into the outcome handed to the completion. The only shared state
 * is the test time-out override and curl's one-time global initialisation.
 */
#include "naming/ClaudeClient.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "naming/Settings.h"
#include "wavmeta/Text.h"

namespace quorvel::ClaudeClient {

// The prompt lists these in this order, one "- ID: description" line each; the brace count must
// match the array's size of 36.
const std::array<Category, 36> categories{{
    {"AMB", "Ambience, Atmospheres, Backgrounds"},
    {"ANIMAL", "Animal Sounds"},
    {"CARTOON", "Cartoon, Comedy, Toon"},
    {"CLOTH", "Cloth, Fabric, Textile"},
    {"CROWD", "Crowd, People, Group"},
    {"DESTROY", "Destruction, Crashes, Collapses"},
    {"DOMESTIC", "Domestic, Household"},
    {"DOOR", "Doors, Gates, Windows"},
    {"ELECTRONIC", "Electronic, Digital, Computer"},
    {"ENERGY", "Energy, Power, Electricity"},
    {"ENGINE", "Engines, Motors"},
    {"ENVIRONMENT", "Environment, Nature, Exterior"},
    {"EXPLOSION", "Explosions, Blasts"},
    {"FIRE", "Fire, Flames, Burning"},
    {"FOLEY", "Foley, Human Movement, Props"},
    {"FOOTSTEP", "Footsteps, Walking, Running"},
    {"GLASS", "Glass, Crystal"},
    {"HUMAN", "Human Vocalizations, Body"},
    {"IMPACT", "Impacts, Hits, Thuds"},
    {"INTERFACE", "UI, Interface, Notification"},
    {"LIQUID", "Water, Liquid, Fluid"},
    {"MACHINE", "Machinery, Industrial"},
    {"MAGIC", "Magic, Fantasy, Supernatural"},
    {"MATERIAL", "Material Handling, Rustles"},
    {"MECHANISM", "Mechanisms, Gears, Locks"},
    {"MISC", "Miscellaneous"},
    {"MOVEMENT", "Movement, Whoosh, Transition"},
    {"MUSIC", "Musical, Stingers, Drones"},
    {"NATURE", "Nature, Weather, Seasons"},
    {"SCIENCE FICTION", "Sci-Fi, Space, Futuristic"},
    {"SPORTS", "Sports, Recreation"},
    {"TRANSPORT", "Transportation (general)"},
    {"VEHICLE", "Vehicles, Cars, Aircraft"},
    {"WARFARE", "Military, Combat, War"},
    {"WEAPON", "Weapons, Firearms, Blades"},
    {"WEATHER", "Weather, Wind, Rain, Thunder"},
}};

namespace {

using Json = nlohmann::json;

constexpr const char* introduction =
    "You are a professional sound designer expert in the Universal Category System (UCS) v8.\n"
    "Name this audio file for a sound-effects library.\n"
    "\n"
    "UCS name format: CATid_SubcategoryID_FXName_Variation (PascalCase segments, no creator id).\n"
    "\n"
    "UCS categories:\n";

// The JSON shape asked for here uses the same keys parseSuggestion reads (content_type, keywords,
// candidates with category, fx_name, confidence and so on), so a change to one must be made in the
// other.
constexpr const char* rules =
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

// printf's "%.Nf" without the C library's locale: the prompt must not depend on LC_NUMERIC.
std::string fixed(double v, int decimals) {
    // Large enough for any finite double in fixed notation, whose integer part runs to about 309
    // digits, plus the few decimals asked for here.
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    return std::string(buf, r.ptr);
}

using Clock = std::chrono::steady_clock;

// Zero means the built-in timeout is used. It is atomic because the test hook may store it while
// suggest reads it on another thread.
std::atomic<long long> timeoutOverrideMs{0};

ClientError failure(std::string message) {
    return ClientError{"Quorvel", failureCode, std::move(message)};
}

bool isLoopbackHost(std::string host) {
    if (text::asciiLower(host) == "localhost") return true; // curl resolves it to loopback itself
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
        return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
    }
    return false;
}

// curl_global_init must run once per process before easy handles are used from threads; call_once
// keeps concurrent suggest calls from racing on it.
void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Owns a CURLU for one scope. get returns nullopt when the part is absent or unreadable, and frees
// curl's string after copying it.
struct UrlHandle {
    CURLU* h = curl_url();
    ~UrlHandle() { curl_url_cleanup(h); }
    std::optional<std::string> get(CURLUPart part) const {
        char* s = nullptr;
        if (curl_url_get(h, part, &s, 0) != CURLUE_OK || !s) return std::nullopt;
        std::string out(s);
        curl_free(s);
        return out;
    }
};

// Everything the worker thread needs, moved into it by value, so nothing refers back to the caller
// once suggest returns.
struct Request {
    std::chrono::milliseconds limit;
    Clock::time_point deadline;
    std::string url;
    bool plainHttp = false;
    std::string apiKey;
    std::string body;
};

// The reply as it arrives, bounded in size and in time.
struct Reply {
    std::string body;
    bool tooLarge = false;
    Clock::time_point deadline;
};

// Answering less than was handed over makes curl end the transfer with a write error.
size_t collect(char* data, size_t size, size_t n, void* user) {
    auto* reply = static_cast<Reply*>(user);
    const size_t bytes = size * n;
    // Written as a subtraction from the limit instead of adding to size, so a huge chunk cannot
    // overflow. body.size() never exceeds maxReplyBytes, because it only grows when the chunk
    // fits.
    if (bytes > maxReplyBytes - reply->body.size()) {
        reply->tooLarge = true;
        return 0;
    }
    reply->body.append(data, bytes);
    return bytes;
}

// curl's own time-out starts with the transfer; the wait started with the call of suggest.
int checkDeadline(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // Returning nonzero makes curl abort the transfer with CURLE_ABORTED_BY_CALLBACK, which
    // perform reports as a time-out.
    return Clock::now() >= static_cast<const Reply*>(user)->deadline ? 1 : 0;
}

// Sends one POST and hands the collected body to parseReply. Every transport failure, and a reply
// over the size limit, becomes a ClientError instead.
SuggestionOutcome perform(const Request& req) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) return failure("Couldn't start the network request");
    std::string headerKey = "x-api-key: " + req.apiKey;
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, headerKey.c_str());
    headers = curl_slist_append(headers, (std::string("anthropic-version: ") + anthropicVersion).c_str());
    headers = curl_slist_append(headers, "content-type: application/json");
    headers = curl_slist_append(headers, "Expect:"); // no 100-continue round trip for the body
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(headers, &curl_slist_free_all);
    // curl_slist_append keeps its own copy of each header, so the local copy holding the key can
    // be wiped right away; the list is freed when headerList goes out of scope.
    std::fill(headerKey.begin(), headerKey.end(), '\0');

    Reply reply;
    reply.deadline = req.deadline;
    // The time already spent before the transfer starts is taken off. For example, with a 60000 ms
    // limit and 40 ms gone, curl gets 59960 ms.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(req.deadline - Clock::now()).count();
    char errorText[CURL_ERROR_SIZE] = {};
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
    // Only the scheme the address was checked for; redirects are never followed (the key would go along).
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, req.plainHttp ? "http" : "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    if (req.plainHttp) curl_easy_setopt(h, CURLOPT_NOPROXY, "*"); // a loopback address means this computer
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(req.body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList.get());
    // Clamped to at least 1 because 0 would tell curl to have no time-out at all.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(std::max<long long>(1, left)));
    // The progress callback only runs when NOPROGRESS is off; it is what enforces the deadline
    // between curl's own checks.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &checkDeadline);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &reply);
    // Required when curl runs on a thread other than the main one, as perform does, so that name
    // resolution time-outs use no signals.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    const CURLcode rc = curl_easy_perform(h);
    // Checked before rc, because the write callback's refusal also shows up as a curl write error
    // and would otherwise be reported with curl's wording.
    if (reply.tooLarge) return failure("Bad response");
    if (rc == CURLE_ABORTED_BY_CALLBACK) // only the deadline aborts, worded as curl words its own time-out
        return failure("Operation timed out after " + std::to_string(req.limit.count()) + " milliseconds");
    if (rc != CURLE_OK) return failure(errorText[0] ? errorText : curl_easy_strerror(rc));
    return parseReply(reply.body);
}

// "Take it as an array of objects": the whole value must be an array whose every element is an object.
bool isArrayOfObjects(const Json& j) {
    if (!j.is_array()) return false;
    for (const auto& e : j)
        if (!e.is_object()) return false;
    return true;
}

// A present key whose value is not a string also yields the fallback; missing keys and wrong types
// are treated alike.
std::string stringOr(const Json& object, const char* key, std::string fallback) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::move(fallback);
}

void replaceAll(std::string& s, std::string_view what) {
    // Erases every occurrence, wherever it lies in the text.
    for (size_t at; (at = s.find(what)) != std::string::npos;) s.erase(at, what.size());
}

} // namespace

// Missing facts fall back to fixed values instead of being left out: "unknown", 0.00 s, 1 channel,
// 48000 Hz. Loudness figures print "n/a" when integrated loudness is absent. Peak-to-loudness is
// true peak minus integrated; for example, -1.0 dBTP and -23.0 LUFS give 22.0 dB.
std::vector<std::string> fileInformationLines(const SuggestionInput& input) {
    const Analysis& a = input.analysis;
    std::vector<std::string> lines;
    std::optional<std::string> name = a.file ? a.file->name : std::nullopt;
    lines.push_back("Filename: " + name.value_or("unknown"));
    const double duration = a.audio && a.audio->duration_sec ? *a.audio->duration_sec : 0.0;
    lines.push_back("Duration: " + fixed(duration, 2) + "s");
    const int64_t channels = a.audio && a.audio->channels ? *a.audio->channels : 1;
    const int64_t rate = a.audio && a.audio->sample_rate ? *a.audio->sample_rate : 48000;
    lines.push_back("Channels: " + std::to_string(channels) + ", sample rate " + std::to_string(rate) + " Hz");
    if (a.bext) {
        if (a.bext->description && !a.bext->description->empty())
            lines.push_back("BWF description: " + *a.bext->description);
        if (a.bext->originator && !a.bext->originator->empty())
            lines.push_back("Originator: " + *a.bext->originator);
    }
    if (a.ixmp) {
        if (a.ixmp->scene) lines.push_back("Scene: " + *a.ixmp->scene);
        // Notes this system wrote itself are never sent back.
        const auto& note = a.ixmp->note;
        if (note && !note->empty() && note->find(FileTags::aiMark) == std::string::npos &&
            note->find(FileTags::legacyAIMark) == std::string::npos)
            lines.push_back("Notes: " + *note);
    }
    if (input.loudness) {
        const MeasuredLoudness& l = *input.loudness;
        const std::string integrated = l.integrated ? fixed(*l.integrated, 1) : "n/a";
        const std::string plr = l.integrated ? fixed(l.truePeakDB - *l.integrated, 1) : "n/a";
        lines.push_back("Measured: integrated " + integrated + " LUFS, loudness range " + fixed(l.lra, 1) +
                        " LU, true peak " + fixed(l.truePeakDB, 1) + " dBTP, peak-to-loudness " + plr + " dB");
    }
    if (input.featuresSummary) lines.push_back("Acoustic analysis of the audio itself: " + *input.featuresSummary);
    return lines;
}

// The category lines are joined with no trailing newline, and rules starts with its own blank
// line, so the sections stay separated by one empty line.
std::string prompt(const SuggestionInput& input) {
    std::string p = introduction;
    for (size_t i = 0; i < categories.size(); ++i) {
        if (i) p += '\n';
        p += "- ";
        p += categories[i].id;
        p += ": ";
        p += categories[i].description;
    }
    p += "\n\nFile information:\n";
    p += text::join(fileInformationLines(input), "\n");
    p += rules;
    return p;
}

std::string requestBody(const std::string& promptText) {
    Json body = {
        {"model", model},
        {"max_tokens", maxTokens},
        {"messages", Json::array({Json{{"role", "user"}, {"content", promptText}}})},
    };
    // File names on Linux need not be UTF-8: send U+FFFD rather than fail.
    return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Returns the full messages URL or a ClientError; nothing is sent either way. Trailing slashes are
// removed before messagesPath is appended, so "/api//" becomes "/api" and a bare "/" becomes
// empty, leaving just messagesPath.
std::variant<std::string, ClientError> messagesEndpoint(const std::string& baseURL) {
    static const char* invalid =
        "The naming service address (setting \xE2\x80\x9C" "api_base_url\xE2\x80\x9D or QUORVEL_API_BASE_URL) "
        "is not a valid http or https URL";
    UrlHandle u;
    if (!u.h || curl_url_set(u.h, CURLUPART_URL, baseURL.c_str(), 0) != CURLUE_OK) return failure(invalid);
    const std::string scheme = text::asciiLower(u.get(CURLUPART_SCHEME).value_or(""));
    const std::string host = u.get(CURLUPART_HOST).value_or("");
    if ((scheme != "https" && scheme != "http") || host.empty()) return failure(invalid);
    // Plain http is refused unless the host is a loopback address, so the key never crosses the
    // network unencrypted.
    if (scheme == "http" && !isLoopbackHost(host))
        return failure("Refusing to send the API key over plain http to another computer: the naming service "
                       "address must start with https:// (plain http only to 127.0.0.1, ::1 or localhost)");
    std::string path = u.get(CURLUPART_PATH).value_or("/");
    while (!path.empty() && path.back() == '/') path.pop_back();
    path += messagesPath;
    if (curl_url_set(u.h, CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK) return failure(invalid);
    auto full = u.get(CURLUPART_URL);
    if (!full) return failure(invalid);
    return *full;
}

// The body must be a JSON object. A top-level "error" object wins over any content. Only the first
// content element's "text" is used; a surrounding Markdown code fence is removed before the text
// is parsed as the suggestion itself.
SuggestionOutcome parseReply(std::string_view body) {
    if (body.empty()) return failure("Bad response");
    const Json reply = Json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
    if (!reply.is_object()) return failure("Bad response");

    // The service's error body is the signal; the HTTP status is not examined.
    if (auto err = reply.find("error"); err != reply.end() && err->is_object()) {
        std::string message = stringOr(*err, "message", "");
        return failure(message.empty() ? "API error" : message);
    }

    auto content = reply.find("content");
    // The content must be a non-empty array made up only of objects.
    if (content == reply.end() || !isArrayOfObjects(*content) || content->empty()) return failure("Empty response");
    std::string text = stringOr(content->front(), "text", "");
    if (text.empty()) return failure("Empty response");

    text = text::trimWhitespaceAndNewlines(text);
    if (text.starts_with("```")) {
        replaceAll(text, "```json");
        replaceAll(text, "```");
        text = text::trimWhitespaceAndNewlines(text);
    }

    auto result = parseSuggestion(text);
    if (!result) return failure("Couldn't read suggestion");
    return *result;
}

// Only a non-object answer, or a missing or non-array-of-objects "candidates", yields nullopt. An
// empty candidates array is accepted and gives a result with no candidates. Missing fields take
// defaults ("other", "MISC", empty strings), and confidence keeps its default unless it is a
// number.
std::optional<UCSSuggestionResult> parseSuggestion(std::string_view text) {
    const Json answer = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (!answer.is_object()) return std::nullopt;
    auto list = answer.find("candidates");
    if (list == answer.end() || !isArrayOfObjects(*list)) return std::nullopt;

    UCSSuggestionResult result;
    result.contentType = stringOr(answer, "content_type", "other");
    result.description = stringOr(answer, "description", "");
    // Keywords are all or nothing: one non-string element discards the whole list, leaving the
    // result's keywords as they were.
    if (auto kw = answer.find("keywords"); kw != answer.end() && kw->is_array()) {
        std::vector<std::string> words;
        bool allText = true;
        for (const auto& w : *kw) {
            if (!w.is_string()) {
                allText = false;
                break;
            }
            words.push_back(w.get<std::string>());
        }
        if (allText) result.keywords = std::move(words);
    }
    for (const auto& c : *list) {
        UCSCandidate candidate;
        candidate.category = stringOr(c, "category", "MISC");
        candidate.subcategory = stringOr(c, "subcategory", "");
        candidate.fxName = stringOr(c, "fx_name", "");
        candidate.variation = stringOr(c, "variation", "");
        candidate.suggestedName = stringOr(c, "suggested_name", "");
        if (auto conf = c.find("confidence"); conf != c.end() && conf->is_number())
            candidate.confidence = conf->get<double>();
        candidate.reasoning = stringOr(c, "reasoning", "");
        result.candidates.push_back(std::move(candidate));
    }
    return result;
}

// Calls completion exactly once: synchronously on this thread when the key or address is rejected
// or no thread can start, otherwise later on the worker thread.
void suggest(const SuggestionInput& input, const FileTags&, Completion completion) {
    std::optional<std::string> key = Settings::apiKey();
    if (!key) {
        completion(ClientError{"Quorvel", noKeyCode, noKeyMessage});
        return;
    }
    if (Settings::holdsControlCharacter(*key)) { // it would end the header line: nothing is sent
        std::string why = Settings::apiKeyProblem();
        if (why.empty()) why = "The API key holds a control character (a line break, say) and is not sent; set it again";
        completion(ClientError{"Quorvel", noKeyCode, std::move(why)});
        return;
    }
    auto endpoint = messagesEndpoint(Settings::apiBaseURL());
    if (auto* err = std::get_if<ClientError>(&endpoint)) {
        completion(std::move(*err)); // nothing is sent
        return;
    }
    Request req;
    const long long overrideMs = timeoutOverrideMs.load();
    req.limit = overrideMs > 0 ? std::chrono::milliseconds(overrideMs) : timeout;
    req.deadline = Clock::now() + req.limit;
    req.url = std::get<std::string>(endpoint);
    // messagesEndpoint accepted only http and https, and an https URL starts "https:", so only
    // plain http matches this prefix.
    req.plainHttp = req.url.starts_with("http:");
    req.apiKey = std::move(*key);
    req.body = requestBody(prompt(input));
    initCurlOnce();
    // Kept in a shared_ptr so that the catch below can still call the completion when std::thread
    // throws after the lambda took its copy.
    auto done = std::make_shared<Completion>(std::move(completion));
    try {
        std::thread([req = std::move(req), done]() mutable {
            SuggestionOutcome outcome = perform(req);
            // The key is overwritten once the request is done, before the completion runs.
            std::fill(req.apiKey.begin(), req.apiKey.end(), '\0');
            (*done)(std::move(outcome));
        }).detach();
    } catch (const std::system_error& e) {
        (*done)(failure(e.what())); // no thread could be started: nothing was sent
    }
}

// Loudness is reduced to the three figures the prompt prints, and the acoustic features to their
// text summary.
SuggestionInput suggestionInput(const Analysis& analysis, const std::optional<LoudnessResult>& loudness,
                                const std::optional<AcousticFeatures>& features) {
    SuggestionInput input;
    input.analysis = analysis;
    if (loudness) input.loudness = MeasuredLoudness{loudness->integrated, loudness->lra, loudness->truePeakDB};
    if (features) input.featuresSummary = features->summary();
    return input;
}

void suggest(const Analysis& analysis, const FileTags& tags, const std::optional<LoudnessResult>& loudness,
             const std::optional<AcousticFeatures>& features, Completion completion) {
    suggest(suggestionInput(analysis, loudness, features), tags, std::move(completion));
}

namespace testing {
// A positive value replaces the built-in timeout for every later suggest call; zero or less
// restores it.
void setTimeout(std::chrono::milliseconds t) { timeoutOverrideMs.store(t.count()); }
} // namespace testing

} // namespace quorvel::ClaudeClient
