// `quorvel index [--only metadata] [--jobs N] [FOLDER...]`, `quorvel search [WORDS...] [filters] [--json | --csv]`
// and `quorvel dupes [--json]`: the library catalog from the command line.

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>

#include "catalog/AudioHash.h"
#include "catalog/CatalogSync.h"
#include "catalog/CatalogUrl.h"
#include "catalog/Indexer.h"
#include "catalog/PostgresCatalog.h"
#include "catalog/SqliteCatalog.h"
#include "cli/Arguments.h"
#include "cli/BatchReport.h"
#include "cli/Commands.h"
#include "cli/FileAnalysis.h"
#include "cli/TerminalText.h"
#include "naming/Settings.h"

namespace quorvel::cli {

namespace {

using namespace quorvel::catalog;

// The catalog the setting catalog_url names: a file path or a postgresql:// address, or nothing for
// ~/.quorvel/catalog.db.
std::unique_ptr<Catalog> openCatalog(std::string_view verb, std::ostream& err) {
    const std::string url = Settings::text(Settings::catalogURLKey).value_or("");
    std::string note;
    auto opened = isServerUrl(url) ? openPostgresCatalog(url)
                                   : openSqliteCatalog(url.empty() ? defaultSqlitePath() : url, &note);
    // The note is printed before success or failure is known, so it sits beside a catalog that did
    // open as well as beside a failure.
    if (!note.empty()) err << "quorvel " << verb << ": " << terminalSafe(note) << "\n";
    // The opener yields either the catalog or a reason string. A reason is reported with the
    // verb's prefix and becomes nullptr, which every caller here turns into exit code 1.
    if (auto* why = std::get_if<std::string>(&opened)) {
        err << "quorvel " << verb << ": " << terminalSafe(*why) << "\n";
        return nullptr;
    }
    return std::move(std::get<std::unique_ptr<Catalog>>(opened));
}

// "A..B", "A.." or "..B"; nothing when malformed.
std::optional<Range> range(const std::string& text) {
    // Only the first ".." splits the text. For example "3..10" gives low 3 and high 10, "..5"
    // gives only a high end, and "abc" has no dots, so it is rejected here.
    const auto dots = text.find("..");
    if (dots == std::string::npos) return std::nullopt;
    Range r;
    const std::string low = text.substr(0, dots), high = text.substr(dots + 2);
    // The assignment sits inside the test: a non-empty end that realNumber rejects makes the whole
    // range malformed, while an empty end leaves that bound unset.
    if (!low.empty() && !(r.low = realNumber(low))) return std::nullopt;
    if (!high.empty() && !(r.high = realNumber(high))) return std::nullopt;
    // ".." alone parses both ends as empty and so bounds nothing, which is treated as malformed.
    if (!r.low && !r.high) return std::nullopt;
    return r;
}

// "done/total files" on one line of a terminal, redrawn in place at most ten times a second.
class ProgressLine {
public:
    // When shown is false, as it is when stderr is not a terminal, draw and clear do nothing.
    explicit ProgressLine(bool shown) : shown(shown) {}
    // The destructor erases a line still on screen, so an early return leaves no half-drawn count
    // behind.
    ~ProgressLine() { clear(); }
    void draw(size_t done, size_t total) {
        if (!shown) return;
        const auto now = std::chrono::steady_clock::now();
        // Redraws are throttled to one per 100 ms. The first draw and the final done == total
        // always go through, so the last count shown is the true total.
        if (drawn && done != total && now - last < std::chrono::milliseconds(100)) return;
        last = now;
        char line[80];
        // "\r" returns to column 0 and "\033[K" erases to the end of the line, so each draw
        // overwrites the last. Two 20-digit counts plus the text fit well inside 80 bytes.
        std::snprintf(line, sizeof line, "\r\033[K%zu/%zu files", done, total);
        write(line);
        drawn = true;
    }
    void clear() {
        // The erase is sent only when a line is on screen, so repeated clear() calls write
        // nothing.
        if (shown && drawn) write("\r\033[K");
        drawn = false;
    }

private:
    static void write(const std::string& text) {
        // Text already buffered in std::cerr is flushed first, so it reaches the terminal before
        // the raw write to the same descriptor.
        std::cerr.flush();
        // The byte count from ::write is not checked; [[maybe_unused]] only silences the
        // unused-variable warning.
        [[maybe_unused]] auto n = ::write(STDERR_FILENO, text.data(), text.size());
    }
    // drawn records whether the terminal currently holds a progress line that clear() must erase.
    bool shown, drawn = false;
    std::chrono::steady_clock::time_point last;
};

// path and size are always present; every optional field appears only when the row has a value, so
// absent data is a missing key, not null.
Json rowJson(const CatalogRow& r) {
    Json j = Json::object();
    j["path"] = r.path;
    // Generic over the row's optional members: an empty optional adds no key at all.
    const auto put = [&](const char* key, const auto& v) {
        if (v) j[key] = *v;
    };
    put("format", r.format);
    put("duration_sec", r.durationSec);
    put("channels", r.channels);
    put("sample_rate", r.sampleRate);
    put("bit_depth", r.bitDepth);
    put("description", r.description);
    put("originator", r.originator);
    put("ucs_category", r.ucsCategory);
    put("ucs_subcategory", r.ucsSubcategory);
    put("ucs_catid", r.ucsCatId);
    put("rating", r.rating);
    // keywords is a list, so emptiness, not presence, decides whether the key is written.
    if (!r.keywords.empty()) j["keywords"] = r.keywords;
    put("integrated_lufs", r.integratedLufs);
    put("lra", r.lra);
    put("true_peak_db", r.truePeakDb);
    put("verdict", r.verdict);
    j["size"] = r.identity.size;
    return j;
}

// The CSV header and column order, a subset of rowJson's keys. For example, originator, keywords,
// lra and true_peak_db are not exported as CSV.
const std::vector<std::string> searchColumnsCsv = {"path", "format", "duration_sec", "channels", "sample_rate", "bit_depth",
    "description", "ucs_category", "ucs_subcategory", "rating", "integrated_lufs", "size"};

// An indent of -1 gives one compact line per value. ensure_ascii false keeps UTF-8 text as it is,
// and the replace handler substitutes U+FFFD for invalid UTF-8 instead of throwing.
std::string dumped(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

} // namespace

void updateCatalog(const CatalogSync& sync, std::string_view verb, std::ostream& err) {
    // An empty reason means the catalog update went through; any other text is shown only as a
    // warning.
    if (const std::string why = sync.applyToUserCatalog(); !why.empty())
        err << "quorvel " << verb << ": warning: " << terminalSafe(why) << "\n";
}

int indexCommand(const Args& args, std::ostream& out, std::ostream& err) {
    IndexOptions options;
    ArgWalk walk(args);
    // Options may appear among folder arguments in any order; each usage error returns 2 at once.
    while (walk.next()) {
        std::optional<std::string> v;
        if (walk.option("--only", v)) {
            if (v != "metadata") {
                err << "quorvel index: --only takes metadata\n";
                return 2;
            }
            options.metadataOnly = true;
        } else if (walk.option("--jobs", v)) {
            // "--jobs" with no value, or with a value outside 1..256, fails the same way.
            const auto n = v ? wholeNumber(*v, 1, 256) : std::nullopt;
            if (!n) {
                err << "quorvel index: --jobs needs a number from 1 to 256\n";
                return 2;
            }
            options.jobs = unsigned(*n);
        } else if (walk.option("--shard", v)) {
            // K/N: part K (from 1) of N.
            const auto slash = v ? v->find('/') : std::string::npos;
            // For "3/8": the slash is at 1, count is 8 (allowed 1..1000), then part is 3, checked
            // against 1..count. "9/8" fails because K exceeds N, and text without a slash fails
            // because count is empty.
            const auto count = slash != std::string::npos ? wholeNumber(v->substr(slash + 1), 1, 1000) : std::nullopt;
            const auto part = count ? wholeNumber(v->substr(0, slash), 1, *count) : std::nullopt;
            if (!part) {
                err << "quorvel index: --shard needs K/N, part K of N (1 <= K <= N <= 1000)\n";
                return 2;
            }
            // Stored zero-based: "3/8" becomes {2, 8}.
            options.shard = {unsigned(*part - 1), unsigned(*count)};
        } else if (walk.endOfOptions(options.folders)) {
            break;
        } else if (walk.arg().starts_with("--")) {
            err << "quorvel index: unknown option " << walk.arg() << "\n";
            return 2;
        } else {
            options.folders.push_back(walk.arg());
        }
    }
    // With no folders given, the library root from the settings is indexed.
    if (options.folders.empty()) options.folders.push_back(Settings::libraryRoot());
    for (std::string& f : options.folders) {
        std::error_code ec;
        // Folders become absolute and normalised, e.g. "./sfx/../doors" run from /home/u becomes
        // "/home/u/doors".
        f = std::filesystem::absolute(f, ec).lexically_normal().string();
    }
    // The catalog is opened only after every argument is valid, so a usage error never touches it.
    auto catalog = openCatalog("index", err);
    if (!catalog) return 1;

    // Transform plans matter only when audio is decoded and analysed, so the metadata-only run
    // skips the cache setup.
    if (!options.metadataOnly) rememberTransformPlans();
    // The analysis callback runs on indexFolders' workers; options.jobs sets how many there are.
    // On failure it fills why and returns nothing; on success it hands over the parts of
    // FileAnalysis the catalog stores.
    const Analyse analyse = [](const std::string& path, bool metadataOnly, std::string* why) -> std::optional<AnalysedFile> {
        thread_local AnalysisArena arena; // each worker keeps its buffers from file to file, as analyze does
        // The audio hash reads the loudness pass's blocks: the file is decoded once for both.
        AudioHasher hasher;
        // The hasher is given as the block consumer only for a full pass; a metadata-only pass
        // decodes no audio, so there is nothing to hash.
        auto result = analyzeFile(path, metadataOnly, &arena, metadataOnly ? nullptr : &hasher);
        if (auto* reason = std::get_if<std::string>(&result)) {
            *why = *reason;
            return std::nullopt;
        }
        FileAnalysis& a = std::get<FileAnalysis>(result);
        // The last two members, verdict and audio hash, start empty and are filled only below.
        AnalysedFile f{std::move(a.analysis), std::move(a.tags), std::move(a.loudness), std::move(a.features), {}, {}};
        // As in analyze: the metadata pass has no verdict that could rest on measurements.
        if (!metadataOnly) {
            f.verdict = std::move(a.verdict);
            // result() is read after analyzeFile has returned, when every decoded block has passed
            // through the hasher.
            f.audioHash = hasher.result();
        }
        return f;
    };
    // Progress appears only when stderr is a terminal, so redirected output gets no escape
    // sequences.
    ProgressLine line(::isatty(STDERR_FILENO) == 1);
    // A file that cannot be read does not stop the run. It is reported, counted, and makes the
    // exit code 1 at the end.
    bool problems = false;
    std::string error;
    const auto counts = indexFolders(
        *catalog, options, analyse, [&](size_t done, size_t total) { line.draw(done, total); },
        [&](const std::string& path, const std::string& why) {
            // The progress line is erased before the message, so the report starts at column 0;
            // the next draw puts the count back below it.
            line.clear();
            reportFileProblem(err, "index", path, why);
            problems = true;
        },
        &error);
    line.clear();
    // No counts means the whole run failed, not a single file; error then holds the reason.
    if (!counts) {
        err << "quorvel index: " << terminalSafe(error) << "\n";
        return 1;
    }
    out << counts->found << " files: " << counts->analysed << " read, " << counts->unchanged << " unchanged, "
        << counts->moved << " moved, " << counts->removed << " removed, " << counts->failed << " unreadable\n";
    // Exit is 1 when any file was reported, even though the summary and the catalog update went
    // through.
    return problems ? 1 : 0;
}

int searchCommand(const Args& args, std::ostream& out, std::ostream& err) {
    SearchRequest request;
    bool json = false, csv = false;
    std::string words;
    // Every argument problem goes through this lambda: one message on err and exit code 2.
    const auto usage = [&](const std::string& what) {
        err << "quorvel search: " << what << "\n";
        return 2;
    };
    std::vector<std::string> wordList;
    ArgWalk walk(args);
    while (walk.next()) {
        std::optional<std::string> given;
        const std::string& a = walk.arg();
        const auto takes = [&](std::string_view name) { return walk.option(name, given); };
        // --json and --csv are caught before endOfOptions, so they are recognised wherever they
        // appear.
        if (a == "--json") {
            json = true;
            continue;
        }
        if (a == "--csv") {
            csv = true;
            continue;
        }
        if (walk.endOfOptions(wordList)) break;
        // The || chain stops at the first option that matches, and walk.option fills given with
        // its value.
        const bool known = takes("--category") || takes("--subcategory") || takes("--rating") || takes("--format") ||
                           takes("--under") || takes("--duration") || takes("--lufs") || takes("--channels") ||
                           takes("--rate") || takes("--limit") || takes("--sort");
        if (!known) {
            if (a.starts_with("--")) return usage("unknown option " + a);
            wordList.push_back(a); // "-door" is a word like any other
            continue;
        }
        // Cutting at '=' recovers the option name from both "--rating" (find gives npos, so the
        // whole text is kept) and "--rating=good".
        const std::string name = a.substr(0, a.find('='));
        // A known option that arrived without a value is a usage error.
        if (!given) return usage(name + " needs a value");
        const std::string& v = *given;
        if (name == "--category") request.category = v;
        else if (name == "--subcategory") request.subcategory = v;
        else if (name == "--rating") request.rating = v;
        else if (name == "--format") request.format = v;
        else if (name == "--under") {
            std::error_code ec;
            // Normalised the same way index normalises its folders, e.g. "../sfx" becomes an
            // absolute path without "..".
            request.under = std::filesystem::absolute(v, ec).lexically_normal().string();
        } else if (name == "--duration") {
            auto r = range(v);
            // See range(): "0.5..3", "..3" and "0.5.." are accepted; "3" or ".." are not.
            if (!r) return usage("--duration takes A..B seconds (either end may be left out)");
            request.duration = *r;
        } else if (name == "--lufs") {
            auto r = range(v);
            if (!r) return usage("--lufs takes A..B LUFS (either end may be left out)");
            request.lufs = *r;
        } else if (name == "--channels") {
            // The parsed number is assigned and tested in one step; out-of-range text leaves
            // channels empty and fails.
            if (!(request.channels = wholeNumber(v, 1, 1024))) return usage("--channels needs a number from 1 to 1024");
        } else if (name == "--rate") {
            if (!(request.sampleRate = wholeNumber(v, 1, 10'000'000))) return usage("--rate needs a sample rate in Hz");
        } else if (name == "--limit") {
            auto n = wholeNumber(v, 1, 1'000'000);
            if (!n) return usage("--limit needs a number from 1 to 1000000");
            request.limit = *n;
        } else if (v == "relevance") request.sort = SortOrder::relevance;
        else if (v == "name") request.sort = SortOrder::name;
        else if (v == "duration") request.sort = SortOrder::duration;
        else if (v == "loudness") request.sort = SortOrder::loudness;
        else return usage("--sort takes relevance, name, duration or loudness");
    }
    // Free words are joined with single spaces, e.g. ["door", "slam"] becomes "door slam".
    for (const std::string& w : wordList) words += (words.empty() ? "" : " ") + w;
    // Checked after the loop, so the two flags conflict in whichever order they were given.
    if (json && csv) return usage("--json or --csv, not both");
    request.text = words;
    auto catalog = openCatalog("search", err);
    if (!catalog) return 1;
    std::string error;
    // An empty optional means the query failed; an empty list is a search with no hits and exits
    // 0.
    const auto rows = catalog->search(request, &error);
    if (!rows) {
        err << "quorvel search: " << terminalSafe(error) << "\n";
        return 1;
    }
    if (csv) {
        // csvField is applied to the header names as well, and each header row ends in CRLF.
        for (size_t c = 0; c < searchColumnsCsv.size(); ++c) out << (c ? "," : "") << csvField(searchColumnsCsv[c]);
        out << "\r\n";
    }
    for (const CatalogRow& r : *rows) {
        if (json) {
            out << dumped(rowJson(r)) << "\n";
        } else if (csv) {
            // CSV cells come from the same object as the JSON output, so both forms agree on every
            // value.
            out << csvRecord(rowJson(r), searchColumnsCsv);
        } else {
            char facts[96];
            // A missing duration or channel count prints as 0; only the loudness below has its own
            // "-" for absent.
            std::snprintf(facts, sizeof facts, "%.2f s\t%lld ch\t", r.durationSec.value_or(0), (long long)r.channels.value_or(0));
            char lufs[32] = "-";
            if (r.integratedLufs) std::snprintf(lufs, sizeof lufs, "%.1f", *r.integratedLufs);
            // Tab-separated plain text. The path and description go through terminalSafe before
            // reaching the terminal.
            out << terminalSafe(r.path) << "\t" << facts << lufs << " LUFS\t" << terminalSafe(r.description.value_or("")) << "\n";
        }
    }
    return 0;
}

int dupesCommand(const Args& args, std::ostream& out, std::ostream& err) {
    bool json = false;
    // dupes takes no ArgWalk options: every argument other than --json is a usage error.
    for (const std::string& a : args) {
        if (a == "--json") json = true;
        else {
            err << "quorvel dupes: unknown argument " << terminalSafe(a) << "\n";
            return 2;
        }
    }
    auto catalog = openCatalog("dupes", err);
    if (!catalog) return 1;
    std::string error;
    // An empty optional means the query failed; no groups is a normal, empty result.
    const auto groups = catalog->duplicates(&error);
    if (!groups) {
        err << "quorvel dupes: " << terminalSafe(error) << "\n";
        return 1;
    }
    for (const DupeGroup& g : *groups) {
        if (json) {
            Json files = Json::array();
            for (const CatalogRow& r : g.files)
                files.push_back({{"path", r.path}, {"size", r.identity.size}, {"format", r.format.value_or("")}});
            // One JSON object per group, one per line.
            out << dumped({{"audio_hash", g.audioHash}, {"total_bytes", g.totalBytes}, {"files", files}}) << "\n";
            continue;
        }
        // In text form, a header line per group, then one indented, tab-separated line per file.
        out << g.files.size() << " files, " << g.totalBytes << " bytes, audio " << g.audioHash << "\n";
        for (const CatalogRow& r : g.files)
            out << "  " << terminalSafe(r.path) << "\t" << r.identity.size << "\t" << r.format.value_or("") << "\n";
    }
    return 0;
}

} // namespace quorvel::cli
