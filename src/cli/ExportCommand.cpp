// `quorvel export SRC DEST --start S --end E [--format same|wav|aiff|flac|m4a]`
// `quorvel trim FILE --start S --end E`

#include <sys/stat.h>

#include <cstdio>
#include <optional>
#include <ostream>

#include "catalog/CatalogSync.h"
#include "cli/Arguments.h"
#include "cli/Commands.h"
#include "export/Exporter.h"

namespace quorvel::cli {

namespace {

// start and end stay empty until given; parse rejects a run where either is missing.
struct Options {
    std::vector<std::string> paths;
    std::optional<double> start, end;
    ExportFormat format = ExportFormat::same;
};

std::optional<ExportFormat> formatNamed(const std::string& name) {
    // The position in this array is passed to exportFormat, so the order must match what
    // exportFormat expects: "wav" is 1.
    static const char* const names[] = {"same", "wav", "aiff", "flac", "m4a"};
    for (int i = 0; i < 5; ++i)
        if (name == names[i]) return exportFormat(i);
    return std::nullopt;
}

// Parses the arguments; an empty string, or the usage problem.
std::string parse(const Args& args, bool withFormat, Options& opt) {
    ArgWalk walk(args);
    while (walk.next()) {
        std::optional<std::string> v;
        // The --start test runs first; --end is tried only when it fails, and startOpt later picks
        // which field the parsed time fills.
        const bool startOpt = walk.option("--start", v);
        if (startOpt || walk.option("--end", v)) {
            auto t = v ? realNumber(*v) : std::nullopt;
            if (!t) return std::string(startOpt ? "--start" : "--end") + " needs a time in seconds";
            (startOpt ? opt.start : opt.end) = t;
        } else if (withFormat && walk.option("--format", v)) {
            auto f = v ? formatNamed(*v) : std::nullopt;
            if (!f) return "--format needs one of same, wav, aiff, flac, m4a";
            opt.format = *f;
        } else if (walk.endOfOptions(opt.paths)) {
            break;
        } else if (walk.arg().starts_with("--")) {
            return "unknown option " + walk.arg();
        } else {
            opt.paths.push_back(walk.arg());
        }
    }
    // Both times are required; their values are not compared against each other here.
    if (!opt.start || !opt.end) return "--start and --end are required";
    return {};
}

std::string fixed(double v) {
    char buf[64];
    // Three decimals, e.g. 1.5 prints as "1.500".
    std::snprintf(buf, sizeof buf, "%.3f", v);
    return buf;
}

void printReport(std::ostream& out, const ExportReport& r) {
    out << "path: " << r.path << "\n";
    out << "range: " << fixed(r.requestedStart) << " – " << fixed(r.requestedEnd) << " s\n";
    out << "duration: " << fixed(r.actualDuration) << " s\n";
    out << "verified duration: " << fixed(r.verifiedDuration) << " s\n";
    out << "detail: " << r.detail << "\n";
    for (const auto& n : r.notes) out << "note: " << n << "\n";
    for (const auto& w : r.warnings) out << "warning: " << w << "\n";
}

int finish(std::string_view verb, const ExportResult<ExportReport>& result, std::ostream& out, std::ostream& err) {
    if (!result) {
        const ExportError& e = result.error();
        // An error naming a path uses the shared "quorvel VERB: PATH: why" form; an error without
        // one gets only the verb prefix.
        if (!e.path.empty()) reportFileProblem(err, verb, e.path, e.message);
        else err << "quorvel " << verb << ": " << e.message << "\n";
        return 1;
    }
    printReport(out, result.value());
    return 0;
}

} // namespace

int exportCommand(const Args& args, std::ostream& out, std::ostream& err) {
    static const char* usage = "Usage: quorvel export SRC DEST --start S --end E [--format same|wav|aiff|flac|m4a]\n";
    Options opt;
    // A parse problem and a wrong number of paths both exit 2 with the usage; the path count alone
    // prints no reason line.
    if (auto why = parse(args, true, opt); !why.empty() || opt.paths.size() != 2) {
        if (!why.empty()) err << "quorvel export: " << why << "\n";
        err << usage;
        return 2;
    }
    const std::string& source = opt.paths[0];
    const std::string& dest = opt.paths[1];
    // A source that can't be read reads as it does for every other verb.
    if (auto why = unreadableReason(source); !why.empty()) {
        reportFileProblem(err, "export", source, why);
        return 1;
    }
    // A name that would not say what is written is a usage error, like an unknown format (an
    // existing folder is left to the exporter, which says that it is one).
    struct stat st {};
    // A destination that is an existing directory is noted here because it decides whether
    // destinationProblem's complaint counts.
    const bool folder = ::stat(dest.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    // destinationProblem's text is a usage error only when the destination is not an existing
    // folder.
    if (auto why = Exporter::destinationProblem(source, dest, opt.format); !why.empty() && !folder) {
        err << "quorvel export: " << why << "\n" << usage;
        return 2;
    }
    return finish("export", Exporter::exportFile(source, dest, *opt.start, *opt.end, opt.format), out, err);
}

int trimCommand(const Args& args, std::ostream& out, std::ostream& err) {
    static const char* usage = "Usage: quorvel trim FILE --start S --end E\n";
    Options opt;
    if (auto why = parse(args, false, opt); !why.empty() || opt.paths.size() != 1) {
        if (!why.empty()) err << "quorvel trim: " << why << "\n";
        err << usage;
        return 2;
    }
    if (auto why = unreadableReason(opt.paths[0]); !why.empty()) {
        reportFileProblem(err, "trim", opt.paths[0], why);
        return 1;
    }
    // The sync is built from the path before the trim rewrites the file in place.
    catalog::CatalogSync sync(opt.paths[0]);
    const auto result = Exporter::trimInPlace(opt.paths[0], *opt.start, *opt.end);
    const int status = finish("trim", result, out, err);
    // The catalog hears of the rewrite only after a successful trim, and a catalog failure stays a
    // warning: the exit status comes from finish.
    if (result) {
        sync.audioRewritten();
        updateCatalog(sync, "trim", err);
    }
    return status;
}

} // namespace quorvel::cli
