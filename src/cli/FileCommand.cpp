// `quorvel file FILE --category C [--subcategory S] [--suggested-name N] [--quality R] [--keep-name]`
// `quorvel file FILE --suggestion JSON --pick N [--quality R] [--keep-name]`
// `quorvel undo-file [PATH]`

#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>

#include "catalog/CatalogSync.h"
#include "cli/Arguments.h"
#include "cli/Commands.h"
#include "cli/SuggestionJson.h"
#include "naming/Filer.h"

namespace quorvel::cli {

namespace {

// The text of a --suggestion argument: a file, or standard input for "-".
std::optional<std::string> readSuggestionText(const std::string& source) {
    std::ostringstream text;
    // "-" reads the whole of standard input.
    if (source == "-") {
        text << std::cin.rdbuf();
        return text.str();
    }
    std::ifstream in(source, std::ios::binary);
    if (!in) return std::nullopt;
    text << in.rdbuf();
    // Only a hard read error (bad) counts as failure; reaching end of file is the normal end.
    if (in.bad()) return std::nullopt;
    return text.str();
}

} // namespace

int fileCommand(const Args& args, std::ostream& out, std::ostream& err) {
    std::vector<std::string> files;
    std::optional<std::string> category, subcategory, suggestedName, quality, suggestionSource, pick;
    bool keepName = false;
    // Unlike the other verbs here, this ArgWalk is given false for equalsForm.
    ArgWalk walk(args, /*equalsForm*/ false);
    while (walk.next()) {
        const std::string& a = walk.arg();
        std::optional<std::string> value;
        // A matched option sets target. The missing-value check and the store happen once, after
        // the chain.
        std::optional<std::string>* target = nullptr;
        if (walk.option("--category", value)) target = &category;
        else if (walk.option("--subcategory", value)) target = &subcategory;
        else if (walk.option("--suggested-name", value)) target = &suggestedName;
        else if (walk.option("--quality", value)) target = &quality;
        else if (walk.option("--suggestion", value)) target = &suggestionSource;
        else if (walk.option("--pick", value)) target = &pick;
        else if (a == "--keep-name") keepName = true;
        else if (walk.endOfOptions(files)) break;
        else if (a.starts_with("--")) {
            err << "quorvel file: unknown option " << a << "\n";
            return 2;
        } else files.push_back(a);
        // An option named without its value is a usage error.
        if (target && !value) {
            err << "quorvel file: " << a << " needs a value\n";
            return 2;
        }
        if (target) *target = std::move(value);
    }
    if (files.size() != 1) {
        err << (files.empty() ? "quorvel file: no FILE given\n" : "quorvel file: one FILE only\n");
        return 2;
    }
    // Both or neither: a suggestion without --pick, or --pick alone, is rejected.
    if (suggestionSource.has_value() != pick.has_value()) {
        err << "quorvel file: --suggestion and --pick go together\n";
        return 2;
    }
    // The category must come from somewhere: given directly, or from a picked candidate.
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
        // The typed rating is replaced by its lower-case form, e.g. "Good" becomes "good".
        quality = rating;
    }

    UCSCandidate candidate;
    std::optional<UCSSuggestionResult> suggestion;
    if (suggestionSource) {
        // --pick counts from 1; there is no upper bound until the candidates are known.
        const auto n = wholeNumber(*pick, 1, std::numeric_limits<long long>::max());
        if (!n) {
            err << "quorvel file: --pick needs a candidate number from 1\n";
            return 2;
        }
        // Standard input has no path to check, so "-" skips the readability check.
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
        // For example, with 3 candidates, --pick 4 prints "the suggestion has 3 candidates" and
        // exits 2.
        if (size_t(*n) > suggestion->candidates.size()) {
            err << "quorvel file: --pick " << *n << ": the suggestion has " << suggestion->candidates.size()
                << (suggestion->candidates.size() == 1 ? " candidate\n" : " candidates\n");
            return 2;
        }
        // The 1-based pick becomes an index: --pick 1 is candidates[0].
        candidate = suggestion->candidates[size_t(*n) - 1];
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
    // The sync starts from the file's present path; filedTo then gives it the new path, after a
    // successful filing.
    catalog::CatalogSync sync(files[0]);
    auto filed = Filer::file(files[0], candidate, suggestion, quality, keepName, &logProblem);
    if (const auto* e = std::get_if<Filer::FilingError>(&filed)) {
        // A filing error's message is printed as it stands, without a "quorvel file:" prefix.
        err << e->message << "\n";
        return 1;
    }
    // A logging problem is a warning; the file was still filed and the exit is 0.
    if (!logProblem.empty()) err << "quorvel file: warning: " << logProblem << "\n";
    sync.filedTo(std::get<std::string>(filed));
    updateCatalog(sync, "file", err);
    // The new path is the verb's only output on stdout.
    out << std::get<std::string>(filed) << "\n";
    return 0;
}

int undoFileCommand(const Args& args, std::ostream& out, std::ostream& err) {
    std::vector<std::string> paths;
    ArgWalk walk(args);
    while (walk.next()) {
        if (walk.endOfOptions(paths)) break;
        if (walk.arg().starts_with("--")) {
            err << "quorvel undo-file: unknown option " << walk.arg() << "\n";
            return 2;
        }
        paths.push_back(walk.arg());
    }
    if (paths.size() > 1) {
        err << "quorvel undo-file: one PATH only\n";
        return 2;
    }
    std::string logProblem;
    // The path is resolved before the undo: the given PATH, or the last undoable one. The sync
    // then starts from the file's current place.
    const auto target = paths.empty() ? Filer::lastUndoablePath() : std::optional(paths[0]);
    // With nothing to undo, the sync starts from an empty path and the undo below reports the
    // error.
    catalog::CatalogSync sync(target.value_or(""));
    auto undone = Filer::undo(paths.empty() ? std::nullopt : std::optional(paths[0]), &logProblem);
    if (const auto* e = std::get_if<Filer::FilingError>(&undone)) {
        err << "quorvel undo-file: " << e->message << "\n";
        return 1;
    }
    if (!logProblem.empty()) err << "quorvel undo-file: warning: " << logProblem << "\n";
    // The row follows the file back from where the undo found it.
    if (!target) sync = catalog::CatalogSync(std::get<Filer::Undone>(undone).from);
    // The sync is told where the file went back to, and then the catalog is updated.
    sync.movedTo(std::get<Filer::Undone>(undone).to);
    updateCatalog(sync, "undo-file", err);
    // The restored path is the verb's only output on stdout.
    out << std::get<Filer::Undone>(undone).to << "\n";
    return 0;
}

} // namespace quorvel::cli
