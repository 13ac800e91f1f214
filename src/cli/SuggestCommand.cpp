// `quorvel suggest [--json] FILE`

#include <future>
#include <memory>
#include <iostream>

#include "cli/AnalysisJson.h"
#include "cli/Arguments.h"
#include "cli/Commands.h"
#include "cli/FileAnalysis.h"
#include "cli/SuggestionJson.h"
#include "cli/TerminalText.h"
#include "naming/ClaudeClient.h"
#include "naming/UcsList.h"

namespace quorvel::cli {

namespace {

// The service's texts are outside input: made safe for the terminal.
void printText(std::ostream& out, const UCSSuggestionResult& r) {
    std::string type = r.contentType;
    for (char& c : type)
        if (c == '_') c = ' ';
    out << terminalSafe(type) << " \xE2\x80\x94 " << terminalSafe(r.description) << "\n";
    if (!r.keywords.empty()) {
        out << "keywords:";
        for (size_t i = 0; i < r.keywords.size(); ++i) out << (i ? ", " : " ") << terminalSafe(r.keywords[i]);
        out << "\n";
    }
    for (size_t i = 0; i < r.candidates.size(); ++i) {
        const UCSCandidate& c = r.candidates[i];
        char confidence[32];
        std::snprintf(confidence, sizeof confidence, "%.2f", c.confidence);
        // A pair that is not in the UCS list is marked, as in the bubble; a known one shows its CatID.
        const UcsCheck check = checkUcs(c);
        out << (i + 1) << ". " << (check.valid() ? "" : "? ") << terminalSafe(c.suggestedName) << "  ("
            << terminalSafe(c.category) << "/" << terminalSafe(c.subcategory)
            << (check.valid() ? ", " + *check.catId : std::string()) << ", confidence " << confidence << ")\n";
        if (!check.valid()) out << "   " << terminalSafe(ucsNotInListReason(c)) << "\n";
        if (!c.reasoning.empty()) out << "   " << terminalSafe(c.reasoning) << "\n";
    }
}

} // namespace

int suggestCommand(const Args& args, std::ostream& out, std::ostream& err) {
    bool json = false;
    std::vector<std::string> files;
    ArgWalk walk(args);
    while (walk.next()) {
        if (walk.is("--json")) json = true;
        else if (walk.endOfOptions(files)) break;
        else if (walk.arg().starts_with("--")) {
            err << "quorvel suggest: unknown option " << walk.arg() << "\n";
            return 2;
        } else files.push_back(walk.arg());
    }
    if (files.size() != 1) {
        err << (files.empty() ? "quorvel suggest: no FILE given\n" : "quorvel suggest: one FILE only\n");
        return 2;
    }
    const std::string& path = files[0];
    // The request describes the measured sound too, as the app's does once its analyses have arrived.
    auto analyzed = analyzeFile(path);
    if (auto* why = std::get_if<std::string>(&analyzed)) {
        reportFileProblem(err, "suggest", path, *why);
        return 1;
    }
    const FileAnalysis& a = std::get<FileAnalysis>(analyzed);
    // Shared with the request's thread, which may still be leaving set_value when we return.
    auto promise = std::make_shared<std::promise<SuggestionOutcome>>();
    auto answer = promise->get_future();
    ClaudeClient::suggest(a.analysis, a.tags, a.loudness, a.features, [promise](SuggestionOutcome o) { promise->set_value(std::move(o)); });
    const SuggestionOutcome outcome = answer.get();

    if (const auto* e = std::get_if<ClientError>(&outcome)) {
        err << "quorvel suggest: " << e->message << "\n";
        if (e->code == ClaudeClient::noKeyCode) err << "Set it with: quorvel settings set anthropic_api_key -\n";
        return 1;
    }
    const auto& result = std::get<UCSSuggestionResult>(outcome);
    if (json) out << toJson(result).dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
    else printText(out, result);
    return 0;
}

} // namespace quorvel::cli
