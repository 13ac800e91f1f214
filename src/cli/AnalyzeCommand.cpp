// `quorvel analyze [--json | --csv | --csv-raw] [--series] [--only metadata] [--jobs N] [-r] FILE|FOLDER...`

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include "cli/AnalysisJson.h"
#include "cli/AnalysisText.h"
#include "cli/Arguments.h"
#include "cli/BatchReport.h"
#include "cli/Commands.h"
#include "cli/FileAnalysis.h"
#include "cli/LoudnessJson.h"
#include "cli/TerminalText.h"
#include "platform/RewriteGuard.h"

namespace quorvel::cli {

// Returns an empty string when the path can be read, otherwise the first problem found. The checks
// run in a fixed order: stat failure (its errno text), folder, not a regular file, no read
// permission, empty. stat comes first so that errno describes that failure, and the folder check
// precedes S_ISREG so folders get their own wording.
std::string unreadableReason(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::strerror(errno);
    if (S_ISDIR(st.st_mode)) return "is a folder, not a file";
    if (!S_ISREG(st.st_mode)) return notRegularFileText; // a FIFO or device: reading it could block for ever
    if (::access(path.c_str(), R_OK) != 0) return std::strerror(errno);
    if (st.st_size == 0) return "the file is empty";
    return {};
}

// Writes "quorvel VERB: PATH: WHY" on one line.
void reportFileProblem(std::ostream& err, std::string_view verb, const std::string& path, const std::string& why) {
    // The reason may quote the file too (a chunk's name, say).
    err << "quorvel " << verb << ": " << terminalSafe(path) << ": " << terminalSafe(why) << "\n";
}

namespace {

// csvRaw is only ever set together with csv, by --csv-raw.
struct Options {
    bool json = false;
    bool csv = false;
    bool csvRaw = false; // cells exactly as the JSON has them, formula-like texts included
    bool series = false;
    bool recursive = false;
    bool metadataOnly = false;
    unsigned jobs = 1;
    std::vector<std::string> files;
};

// analysis is set on success; otherwise error holds the reason. The path is kept so results can be
// printed in argument order.
struct Outcome {
    std::string path;
    std::optional<FileAnalysis> analysis;
    std::string error;
};

// analyzeFile returns either a reason string (failure) or a FileAnalysis; the string alternative
// is moved into error.
Outcome analyzeOne(const std::string& path, bool metadataOnly, AnalysisArena& arena) {
    Outcome o{path, std::nullopt, {}};
    auto result = analyzeFile(path, metadataOnly, &arena);
    if (auto* why = std::get_if<std::string>(&result)) o.error = std::move(*why);
    else o.analysis = std::move(std::get<FileAnalysis>(result));
    return o;
}

// A failure becomes just {path, error}. Because ordered_json keeps insertion order, the JSON keys
// come out as path, analysis, tags, then loudness, features and verdict.
Json outcomeJson(const Outcome& o, const Options& opt) {
    Json j;
    j["path"] = o.path;
    if (!o.analysis) {
        j["error"] = o.error;
        return j;
    }
    const FileAnalysis& a = *o.analysis;
    j["analysis"] = toJson(a.analysis);
    j["tags"] = toJson(a.tags);
    // The metadata pass alone has no measurements, and no verdict that could rest on them.
    if (opt.metadataOnly) return j;
    if (a.loudness) j["loudness"] = toJson(*a.loudness, opt.series);
    if (a.features) j["features"] = toJson(*a.features);
    j["verdict"] = toJson(a.verdict);
    return j;
}

void print(std::ostream& out, std::ostream& err, const Outcome& o, const Options& opt) {
    if (opt.json) {
        // Indent -1 gives one line per file. The replace handler substitutes invalid UTF-8 instead
        // of throwing, so text taken from the file cannot stop the output.
        out << outcomeJson(o, opt).dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
        return;
    }
    if (opt.csv) {
        // In CSV a failed file still gets a record with its error column filled, and is also
        // reported on err.
        out << csvRecord(outcomeJson(o, opt), csvColumns(opt.metadataOnly), opt.csvRaw);
        if (!o.analysis) reportFileProblem(err, "analyze", o.path, o.error);
        return;
    }
    // In text form a failure is written only to err.
    if (!o.analysis) {
        reportFileProblem(err, "analyze", o.path, o.error);
        return;
    }
    writeAnalysisText(out, o.path, *o.analysis, opt.series, opt.metadataOnly);
    // A blank line separates one file's text from the next.
    out << "\n";
}

// "files done / total, rate, time left" on one line of a terminal, redrawn in place.
class Progress {
public:
    Progress(bool shown, size_t total) : shown(shown), total(total), start(Clock::now()) {}
    // Clearing on destruction keeps the progress line from being left on the terminal if the
    // command returns early.
    ~Progress() { clear(); }

    void draw(size_t done, bool force = false) {
        if (!shown) return;
        const auto now = Clock::now();
        // Redraws at most every 100 ms unless forced; the first draw always goes through.
        if (!force && drawn && now - lastDraw < std::chrono::milliseconds(100)) return;
        lastDraw = now;
        const double seconds = std::chrono::duration<double>(now - start).count();
        char line[160];
        // With no file done yet no rate can be computed, so only the count is shown.
        if (done == 0 || seconds <= 0) {
            std::snprintf(line, sizeof line, "%zu/%zu files", done, total);
        } else {
            const double rate = double(done) / seconds;
            // E.g. 10 files done in 5 s gives 2 files/s; with 30 in total, 20 remain, so 10 s are
            // left, shown as "0:10 left".
            const long left = std::lround(double(total - done) / rate);
            std::snprintf(line, sizeof line, "%zu/%zu files, %.1f files/s, %ld:%02ld left", done, total, rate, left / 60,
                          left % 60);
        }
        // "\r" returns to the start of the line and ESC[K erases to its end, so the line is
        // redrawn in place.
        std::string text = std::string("\r\033[K") + line;
        writeErr(text);
        drawn = true;
    }
    void clear() {
        if (!shown || !drawn) return;
        writeErr("\r\033[K");
        drawn = false;
    }

private:
    using Clock = std::chrono::steady_clock;
    // cerr is flushed first so any messages buffered in it come out before the progress line. The
    // line itself is written straight to the descriptor, and the count of bytes written is
    // ignored.
    static void writeErr(const std::string& text) {
        std::cerr.flush();
        [[maybe_unused]] auto n = ::write(STDERR_FILENO, text.data(), text.size());
    }
    bool shown;
    size_t total;
    Clock::time_point start, lastDraw;
    bool drawn = false;
};

} // namespace

int analyzeCommand(const Args& args, std::ostream& out, std::ostream& err) {
    Options opt;
    ArgWalk walk(args);
    while (walk.next()) {
        const std::string& a = walk.arg();
        std::optional<std::string> v;
        if (a == "--json") opt.json = true;
        else if (a == "--csv") opt.csv = true;
        else if (a == "--csv-raw") opt.csv = opt.csvRaw = true;
        else if (a == "--series") opt.series = true;
        else if (a == "-r" || a == "--recursive") opt.recursive = true;
        else if (walk.option("--only", v)) {
            // v is also empty when --only is the last argument, which lands in this same error.
            if (v != "metadata") {
                err << "quorvel analyze: --only takes metadata\n";
                return 2;
            }
            opt.metadataOnly = true;
        } else if (walk.option("--jobs", v)) {
            // A missing value is read as empty text, which wholeNumber rejects.
            const auto n = wholeNumber(v.value_or(""), 1, 256);
            if (!n) {
                err << "quorvel analyze: --jobs needs a number from 1 to 256\n";
                return 2;
            }
            opt.jobs = unsigned(*n);
        } else if (walk.endOfOptions(opt.files)) {
            break;
        } else if (a.starts_with("--")) {
            err << "quorvel analyze: unknown option " << a << "\n";
            return 2;
        } else {
            opt.files.push_back(a);
        }
    }
    if (opt.files.empty()) {
        err << (opt.recursive ? "quorvel analyze: no FOLDER given\n" : "quorvel analyze: no FILE given\n");
        return 2;
    }
    if (opt.json && opt.csv) {
        err << "quorvel analyze: --json or --csv, not both\n";
        return 2;
    }
    // --series only fits the JSON and text outputs, which contain measurements.
    if (opt.series && (opt.csv || opt.metadataOnly)) {
        err << "quorvel analyze: --series goes with neither --csv nor --only metadata\n";
        return 2;
    }

    // With -r a folder stands for the audio files under it (sorted); a file stands for itself.
    std::vector<FoundPath> items;
    for (const std::string& f : opt.files) {
        struct stat st {};
        // A name is expanded only with -r and only when stat says it is a folder. Otherwise it is
        // kept as given, so a missing file is reported later by analyzeFile. Folders that could
        // not be listed arrive as items with error set.
        if (opt.recursive && ::stat(f.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            auto found = audioFilesUnder(f);
            items.insert(items.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
        } else {
            items.push_back({f, {}});
        }
    }

    const size_t n = items.size();
    // Done once on this thread before any worker starts, and only when audio will be measured.
    if (!opt.metadataOnly) rememberTransformPlans();
    // Workers fill the slots in any order; the main thread takes them out strictly by index.
    std::vector<std::optional<Outcome>> results(n);
    std::mutex m;
    std::condition_variable ready;
    // next hands out item indices; done counts finished items for the progress line.
    std::atomic<size_t> next{0}, done{0};
    // Each thread that analyses keeps one arena for all its files.
    auto analyzeItem = [&](size_t i, AnalysisArena& arena) {
        // An item that already carries an error from the folder walk becomes a failure without
        // being analysed.
        if (!items[i].error.empty()) return Outcome{items[i].path, std::nullopt, items[i].error};
        return analyzeOne(items[i].path, opt.metadataOnly, arena);
    };
    auto worker = [&] {
        AnalysisArena arena;
        // fetch_add gives each index to exactly one worker; a worker stops once the indices pass
        // n.
        for (size_t i; (i = next.fetch_add(1)) < n;) {
            Outcome o = analyzeItem(i, arena);
            // The slot is stored and the notification sent under the mutex, so the main thread's
            // predicate check cannot miss it.
            std::lock_guard lock(m);
            results[i] = std::move(o);
            done.fetch_add(1);
            ready.notify_all();
        }
    };
    std::vector<std::thread> pool;
    // Threads are capped at the item count. With one thread no pool is started and the main thread
    // analyses items in order. With zero items (a folder holding no audio), nothing is analysed
    // and the exit status is 0.
    const unsigned threads = std::min<unsigned>(opt.jobs, unsigned(n));
    if (threads > 1)
        for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);

    // The CSV header comes before any record, each name quoted by csvField where needed.
    if (opt.csv) {
        const auto& columns = csvColumns(opt.metadataOnly);
        for (size_t c = 0; c < columns.size(); ++c) out << (c ? "," : "") << csvField(columns[c]);
        out << "\r\n";
    }
    // Print in argument order as soon as each result is in; the progress line (on a terminal only)
    // is taken away while a result is printed.
    Progress progress(n > 1 && ::isatty(STDERR_FILENO) == 1, n);
    progress.draw(0, true);
    bool allOk = true;
    std::optional<AnalysisArena> arena; // for the files analysed on this thread
    if (threads <= 1) arena.emplace();
    for (size_t i = 0; i < n; ++i) {
        Outcome o;
        if (threads > 1) {
            std::unique_lock lock(m);
            // Waits in 200 ms slices for item i so the progress line keeps updating; the lock is
            // released while it is drawn.
            while (!ready.wait_for(lock, std::chrono::milliseconds(200), [&] { return results[i].has_value(); })) {
                lock.unlock();
                progress.draw(done.load());
                lock.lock();
            }
            o = std::move(*results[i]);
            // Emptying the slot releases that result's memory once it has been taken.
            results[i].reset();
        } else {
            o = analyzeItem(i, *arena);
            done.fetch_add(1);
        }
        // Any failure turns the exit status into 1.
        allOk &= o.analysis.has_value();
        // The progress line is taken off before the result is printed and both streams are
        // flushed, so output and the line never interleave. The draw after the last item is
        // forced.
        progress.clear();
        print(out, err, o, opt);
        out.flush();
        err.flush();
        progress.draw(done.load(), i + 1 == n);
    }
    progress.clear();
    // Joined only after everything is printed; every worker has ended its loop by then, since all
    // indices were handed out.
    for (auto& t : pool) t.join();
    return allOk ? 0 : 1;
}

} // namespace quorvel::cli
