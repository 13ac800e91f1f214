#pragma once
// Asks the Anthropic Messages API for UCS names of one sound. No audio is sent: the file is described
// in text (name, format, BWF and iXML facts, measured loudness, acoustic descriptors) together with
// the UCS category list, and the answer is three ranked candidates plus a content type, a description
// and keywords.

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "analysis/AcousticFeatures.h"
#include "analysis/Analysis.h"
#include "analysis/LoudnessResult.h"
#include "naming/UCSSuggestion.h"
#include "wavmeta/FileTags.h"

namespace quorvel {

// An error of the suggestion client: domain "Quorvel", a code and the message shown to the user.
struct ClientError {
    std::string domain = "Quorvel";
    int code = 0;
    std::string message;
};

// The loudness figures the request mentions.
struct MeasuredLoudness {
    std::optional<double> integrated; // LUFS; absent when no block passed the gates
    double lra = 0;                   // LU
    double truePeakDB = 0;            // dBTP
};

// What the request describes: the metadata analysis and, when measured, the loudness and the
// acoustic descriptors' summary text.
struct SuggestionInput {
    Analysis analysis;
    std::optional<MeasuredLoudness> loudness;
    std::optional<std::string> featuresSummary;
};

using SuggestionOutcome = std::variant<UCSSuggestionResult, ClientError>;

namespace ClaudeClient {

struct Category {
    std::string_view id;
    std::string_view description;
};
// The UCS category table sent in every request, in this order.
extern const std::array<Category, 36> categories;

inline constexpr const char* model = "claude-haiku-4-5-20251001";
inline constexpr int maxTokens = 1100;
inline constexpr const char* anthropicVersion = "2023-06-01";
inline constexpr const char* messagesPath = "/v1/messages";
inline constexpr std::chrono::milliseconds timeout{45'000};

inline constexpr int noKeyCode = 1;
inline constexpr int failureCode = 2;
inline constexpr const char* noKeyMessage =
    "No API key \xE2\x80\x94 tray icon \xE2\x86\x92 \xE2\x80\x9CSet Anthropic API key\xE2\x80\xA6\xE2\x80\x9D";
// A reply is a few kilobytes of JSON (1100 output tokens); anything past this is not one.
inline constexpr size_t maxReplyBytes = 4 << 20;

using Completion = std::function<void(SuggestionOutcome)>;

// Returns at once. completion is called exactly once: on the caller's thread before returning when
// nothing can be sent (no key, or a key with a control character: code 1; an unusable service
// address: code 2), otherwise on the request's own thread (never the caller's), which the caller
// hops off itself. tags are accepted for the caller's convenience and not sent.
void suggest(const SuggestionInput& input, const FileTags& tags, Completion completion);

// The request input from the records the app holds for the current file.
SuggestionInput suggestionInput(const Analysis& analysis, const std::optional<LoudnessResult>& loudness,
                                const std::optional<AcousticFeatures>& features);
void suggest(const Analysis& analysis, const FileTags& tags, const std::optional<LoudnessResult>& loudness,
             const std::optional<AcousticFeatures>& features, Completion completion);

// The pieces of the request, exposed for tests.
std::vector<std::string> fileInformationLines(const SuggestionInput& input);
std::string prompt(const SuggestionInput& input);
std::string requestBody(const std::string& prompt);

// base URL → the messages endpoint, or the message explaining why the key may not go there: only
// https, or plain http to a loopback address (127.0.0.0/8, ::1, localhost).
std::variant<std::string, ClientError> messagesEndpoint(const std::string& baseURL);

// The service's reply body → the suggestion, or the code-2 error the reply rules give.
SuggestionOutcome parseReply(std::string_view body);
// The answer's JSON text (content type, description, keywords, candidates) → the suggestion; absent
// when it is not such an object. Also reads back what `suggest --json` printed.
std::optional<UCSSuggestionResult> parseSuggestion(std::string_view text);

namespace testing {
// Shortens the request time-out for tests; a zero duration restores the normal 45 s. The time-out
// bounds the whole wait, from the call of suggest to the completion.
void setTimeout(std::chrono::milliseconds t);
} // namespace testing

} // namespace ClaudeClient
} // namespace quorvel
