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
#include "cli/Commands.h"
#include "cli/FileAnalysis.h"
#include "cli/LoudnessJson.h"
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

namespace {

struct Options {
    bool json = false;
    bool series = false;
    unsigned jobs = 1;
    std::vector<std::string> files;
};

struct Outcome {
    Json object;
    bool ok = true;
};

Outcome analyzeOne(const std::string& path, const Options& opt) {
    Outcome o;
    o.object["path"] = path;
    auto result = analyzeFile(path);
    if (auto* why = std::get_if<std::string>(&result)) {
        o.object["error"] = *why;
        o.ok = false;
        return o;
    }
    const FileAnalysis& a = std::get<FileAnalysis>(result);
    o.object["analysis"] = toJson(a.analysis);
    o.object["tags"] = toJson(a.tags);
    if (a.loudness) o.object["loudness"] = toJson(*a.loudness, opt.series);
    if (a.features) o.object["features"] = toJson(*a.features);
    o.object["verdict"] = toJson(a.verdict);
    return o;
}

void print(std::ostream& out, std::ostream& err, const Outcome& o, const Options& opt) {
    if (opt.json) {
        out << o.object.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
        return;
    }
    if (!o.ok) {
        err << "quorvel: " << o.object["path"].get<std::string>() << ": " << o.object["error"].get<std::string>() << "\n";
        return;
    }
    out << o.object["path"].get<std::string>() << "\n";
    Json rest = o.object;
    rest.erase("path");
    writeText(out, rest, 1);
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
        err << "Usage: quorvel analyze [--json] [--series] [--jobs N] FILE...\n";
        return 2;
    }

    const size_t n = opt.files.size();
    std::vector<std::optional<Outcome>> results(n);
    std::mutex m;
    std::condition_variable ready;
    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t i; (i = next.fetch_add(1)) < n;) {
            Outcome o = analyzeOne(opt.files[i], opt);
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
        allOk &= o.ok;
        print(out, err, o, opt);
        out.flush();
    }
    for (auto& t : pool) t.join();
    return allOk ? 0 : 1;
}

} // namespace quorvel::cli
