// `quorvel analyze [--json] [--series] [--jobs N] FILE...`

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include "cli/AnalysisJson.h"
#include "cli/AnalysisText.h"
#include "cli/Commands.h"
#include "cli/FileAnalysis.h"
#include "cli/LoudnessJson.h"
#include "cli/TerminalText.h"
#include "platform/RewriteGuard.h"

namespace quorvel::cli {

std::string unreadableReason(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::strerror(errno);
    if (S_ISDIR(st.st_mode)) return "is a folder, not a file";
    if (!S_ISREG(st.st_mode)) return notRegularFileText; // a FIFO or device: reading it could block for ever
    if (::access(path.c_str(), R_OK) != 0) return std::strerror(errno);
    if (st.st_size == 0) return "the file is empty";
    return {};
}

void reportFileProblem(std::ostream& err, std::string_view verb, const std::string& path, const std::string& why) {
    err << "quorvel " << verb << ": " << terminalSafe(path) << ": " << why << "\n";
}

namespace {

struct Options {
    bool json = false;
    bool series = false;
    unsigned jobs = 1;
    std::vector<std::string> files;
};

struct Outcome {
    std::string path;
    std::optional<FileAnalysis> analysis;
    std::string error;
};

Outcome analyzeOne(const std::string& path) {
    Outcome o{path, std::nullopt, {}};
    auto result = analyzeFile(path);
    if (auto* why = std::get_if<std::string>(&result)) o.error = std::move(*why);
    else o.analysis = std::move(std::get<FileAnalysis>(result));
    return o;
}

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
    if (a.loudness) j["loudness"] = toJson(*a.loudness, opt.series);
    if (a.features) j["features"] = toJson(*a.features);
    j["verdict"] = toJson(a.verdict);
    return j;
}

void print(std::ostream& out, std::ostream& err, const Outcome& o, const Options& opt) {
    if (opt.json) {
        out << outcomeJson(o, opt).dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
        return;
    }
    if (!o.analysis) {
        reportFileProblem(err, "analyze", o.path, o.error);
        return;
    }
    writeAnalysisText(out, o.path, *o.analysis, opt.series);
    out << "\n";
}

} // namespace

int analyzeCommand(const Args& args, std::ostream& out, std::ostream& err) {
    Options opt;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--json") opt.json = true;
        else if (a == "--series") opt.series = true;
        else if (a == "--jobs" || a.starts_with("--jobs=")) {
            std::string v = a == "--jobs" ? (i + 1 < args.size() ? args[++i] : "") : a.substr(7);
            char* end = nullptr;
            long n = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end || n < 1 || n > 256) {
                err << "quorvel analyze: --jobs needs a number from 1 to 256\n";
                return 2;
            }
            opt.jobs = unsigned(n);
        } else if (a == "--") {
            opt.files.insert(opt.files.end(), args.begin() + long(i) + 1, args.end());
            break;
        } else if (a.starts_with("--")) {
            err << "quorvel analyze: unknown option " << a << "\n";
            return 2;
        } else {
            opt.files.push_back(a);
        }
    }
    if (opt.files.empty()) {
        err << "quorvel analyze: no FILE given\n";
        return 2;
    }

    const size_t n = opt.files.size();
    std::vector<std::optional<Outcome>> results(n);
    std::mutex m;
    std::condition_variable ready;
    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t i; (i = next.fetch_add(1)) < n;) {
            Outcome o = analyzeOne(opt.files[i]);
            std::lock_guard lock(m);
            results[i] = std::move(o);
            ready.notify_all();
        }
    };
    std::vector<std::thread> pool;
    const unsigned threads = std::min<unsigned>(opt.jobs, unsigned(n));
    if (threads > 1)
        for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
    if (threads <= 1) worker();

    // Print in argument order as soon as each result is in.
    bool allOk = true;
    for (size_t i = 0; i < n; ++i) {
        std::unique_lock lock(m);
        if (threads > 1) ready.wait(lock, [&] { return results[i].has_value(); });
        Outcome o = std::move(*results[i]);
        results[i].reset();
        lock.unlock();
        allOk &= o.analysis.has_value();
        print(out, err, o, opt);
        out.flush();
    }
    for (auto& t : pool) t.join();
    return allOk ? 0 : 1;
}

} // namespace quorvel::cli
