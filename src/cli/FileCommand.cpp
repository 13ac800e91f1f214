// `quorvel file FILE --category C [--subcategory S] [--suggested-name N] [--quality R] [--keep-name]`
// `quorvel file FILE --suggestion JSON --pick N [--quality R] [--keep-name]`
// `quorvel undo-file [PATH]`

#include <charconv>
#include <fstream>
#include <iostream>
#include <sstream>

#include "cli/Commands.h"
#include "cli/SuggestionJson.h"
#include "naming/Filer.h"

namespace quorvel::cli {

namespace {

// The text of a --suggestion argument: a file, or standard input for "-".
std::optional<std::string> readSuggestionText(const std::string& source) {
    std::ostringstream text;
    if (source == "-") {
        text << std::cin.rdbuf();
        return text.str();
    }
    std::ifstream in(source, std::ios::binary);
    if (!in) return std::nullopt;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return text.str();
}

} // namespace

int fileCommand(const Args& args, std::ostream& out, std::ostream& err) {
    std::vector<std::string> files;
    std::optional<std::string> category, subcategory, suggestedName, quality, suggestionSource, pick;
    bool keepName = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::optional<std::string>& into) {
            if (i + 1 >= args.size()) return false;
            into = args[++i];
            return true;
        };
        bool ok = true;
        if (a == "--category") ok = value(category);
        else if (a == "--subcategory") ok = value(subcategory);
        else if (a == "--suggested-name") ok = value(suggestedName);
        else if (a == "--quality") ok = value(quality);
        else if (a == "--suggestion") ok = value(suggestionSource);
        else if (a == "--pick") ok = value(pick);
        else if (a == "--keep-name") keepName = true;
        else if (a == "--") {
            files.insert(files.end(), args.begin() + long(i) + 1, args.end());
            break;
        } else if (a.starts_with("--")) {
            err << "quorvel file: unknown option " << a << "\n";
            return 2;
        } else files.push_back(a);
        if (!ok) {
            err << "quorvel file: " << a << " needs a value\n";
            return 2;
        }
    }
    if (files.size() != 1) {
        err << (files.empty() ? "quorvel file: no FILE given\n" : "quorvel file: one FILE only\n");
        return 2;
    }
    if (suggestionSource.has_value() != pick.has_value()) {
        err << "quorvel file: --suggestion and --pick go together\n";
        return 2;
    }
    if (!category && !suggestionSource) {
        err << "quorvel file: give --category, or --suggestion with --pick\n";
        return 2;
    }
    if (quality) {
        auto rating = qualityRating(*quality);
        if (!rating) {
            err << "quorvel file: --quality must be good, needs_polishing or unusable\n";
            return 2;
        }
        quality = rating;
    }

    UCSCandidate candidate;
    std::optional<UCSSuggestionResult> suggestion;
    if (suggestionSource) {
        size_t n = 0;
        const char* end = pick->data() + pick->size();
        const auto parsed = std::from_chars(pick->data(), end, n);
        if (parsed.ec != std::errc() || parsed.ptr != end || n < 1) {
            err << "quorvel file: --pick needs a candidate number from 1\n";
            return 2;
        }
        if (*suggestionSource != "-")
            if (auto why = unreadableReason(*suggestionSource); !why.empty()) {
                reportFileProblem(err, "file", *suggestionSource, why);
                return 1;
            }
        const auto text = readSuggestionText(*suggestionSource);
        if (!text) {
            reportFileProblem(err, "file", *suggestionSource, "cannot be read");
            return 1;
        }
        suggestion = suggestionFromJson(*text);
        if (!suggestion) {
            reportFileProblem(err, "file", *suggestionSource, "not a suggestion (what suggest --json prints)");
            return 1;
        }
        if (n > suggestion->candidates.size()) {
            err << "quorvel file: --pick " << n << ": the suggestion has " << suggestion->candidates.size()
                << (suggestion->candidates.size() == 1 ? " candidate\n" : " candidates\n");
            return 2;
        }
        candidate = suggestion->candidates[n - 1];
    }
    // Options given beside a suggestion override what its candidate says.
    if (category) candidate.category = *category;
    if (subcategory) candidate.subcategory = *subcategory;
    if (suggestedName) candidate.suggestedName = *suggestedName;

    // Checked first so that a missing file leaves no empty library folders behind.
    if (auto why = unreadableReason(files[0]); !why.empty()) {
        reportFileProblem(err, "file", files[0], why);
        return 1;
    }
    std::string logProblem;
    auto filed = Filer::file(files[0], candidate, suggestion, quality, keepName, &logProblem);
    if (const auto* e = std::get_if<Filer::FilingError>(&filed)) {
        err << e->message << "\n";
        return 1;
    }
    if (!logProblem.empty()) err << "quorvel file: warning: " << logProblem << "\n";
    out << std::get<std::string>(filed) << "\n";
    return 0;
}

int undoFileCommand(const Args& args, std::ostream& out, std::ostream& err) {
    std::vector<std::string> paths;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--") {
            paths.insert(paths.end(), args.begin() + long(i) + 1, args.end());
            break;
        }
        if (args[i].starts_with("--")) {
            err << "quorvel undo-file: unknown option " << args[i] << "\n";
            return 2;
        }
        paths.push_back(args[i]);
    }
    if (paths.size() > 1) {
        err << "quorvel undo-file: one PATH only\n";
        return 2;
    }
    std::string logProblem;
    auto undone = Filer::undo(paths.empty() ? std::nullopt : std::optional(paths[0]), &logProblem);
    if (const auto* e = std::get_if<Filer::FilingError>(&undone)) {
        err << "quorvel undo-file: " << e->message << "\n";
        return 1;
    }
    if (!logProblem.empty()) err << "quorvel undo-file: warning: " << logProblem << "\n";
    out << std::get<Filer::Undone>(undone).to << "\n";
    return 0;
}

} // namespace quorvel::cli
