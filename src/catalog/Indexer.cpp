#include "catalog/Indexer.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "analysis/Analysis.h"

namespace quorvel::catalog {

namespace {

struct Found {
    std::string path;
    FileIdentity identity;
};

FileIdentity identityOf(const struct stat& st) {
    return {int64_t(st.st_size), int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec, uint64_t(st.st_dev),
            uint64_t(st.st_ino)};
}

bool isAudioName(const char* name) {
    const char* dot = std::strrchr(name, '.');
    if (!dot || dot == name) return false;
    std::string ext(dot + 1);
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return isAudioExtension(ext);
}

// Every audio file under folder (links not followed), and every folder that could not be listed.
// Names are bytes: a name that is not UTF-8 is found like any other.
void walk(const std::string& folder, std::vector<Found>& files, std::vector<std::string>& unlisted,
          const IndexProblem& problem) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        unlisted.push_back(folder);
        if (problem) problem(folder, std::strerror(errno));
        return;
    }
    std::vector<std::string> subfolders;
    errno = 0;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = folder == "/" ? "/" + name : folder + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue; // gone since it was listed
        if (S_ISDIR(st.st_mode)) subfolders.push_back(path);
        else if (S_ISREG(st.st_mode) && isAudioName(name.c_str())) files.push_back({path, identityOf(st)});
        errno = 0;
    }
    if (errno != 0) { // the listing broke off: what it did not list is not known to be gone
        unlisted.push_back(folder);
        if (problem) problem(folder, std::strerror(errno));
    }
    ::closedir(dir);
    for (const std::string& sub : subfolders) walk(sub, files, unlisted, problem);
}

bool inside(const std::string& path, const std::string& folder) {
    if (folder == "/") return true;
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

std::string withoutTrailingSlash(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

} // namespace

bool inShard(const std::string& path, const Shard& shard) {
    if (shard.count <= 1) return true;
    // FNV-1a: the same on every machine and in every build, unlike std::hash.
    uint64_t h = 0xcbf29ce484222325ull;
    for (const char c : path) h = (h ^ uint8_t(c)) * 0x100000001b3ull;
    return h % shard.count == shard.index;
}

std::optional<IndexCounts> indexFolders(Catalog& catalog, const IndexOptions& options, const Analyse& analyse,
                                        const IndexProgress& progress, const IndexProblem& problem, std::string* error) {
    IndexCounts counts;
    Batch first; // moves and removals, stored before any file is read
    std::vector<Found> toRead;

    // A folder given twice, or inside another one given, is walked once: a file seen twice would be
    // moved twice, and the second move would clear the row the first one put in place.
    std::vector<std::string> folders;
    for (const std::string& given : options.folders) folders.push_back(withoutTrailingSlash(given));
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    std::erase_if(folders, [&](const std::string& f) {
        return std::any_of(folders.begin(), folders.end(), [&](const std::string& other) { return inside(f, other); });
    });

    for (const std::string& folder : folders) {
        std::vector<Found> files;
        std::vector<std::string> unlisted;
        walk(folder, files, unlisted, problem);
        // Another part's files and rows are left to the machine that indexes it. A file moved from
        // another part into this one is read again here; that part removes the row it leaves.
        std::erase_if(files, [&](const Found& f) { return !inShard(f.path, options.shard); });
        counts.found += files.size();

        auto stored = catalog.filesUnder(folder, error);
        if (!stored) return std::nullopt;
        std::erase_if(*stored, [&](const StoredFile& s) { return !inShard(s.path, options.shard); });
        std::unordered_map<std::string, const StoredFile*> byPath;
        for (const StoredFile& s : *stored) byPath.emplace(s.path, &s);

        std::unordered_map<std::string, bool> onDisk;
        for (const Found& f : files) onDisk.emplace(f.path, true);
        // Rows whose file is gone, by identity: the candidates for a move.
        std::map<std::pair<uint64_t, uint64_t>, const StoredFile*> gone;
        for (const StoredFile& s : *stored) {
            if (onDisk.count(s.path)) continue;
            if (std::any_of(unlisted.begin(), unlisted.end(), [&](const std::string& u) { return s.path == u || inside(s.path, u); }))
                continue;
            gone.emplace(std::make_pair(s.identity.device, s.identity.inode), &s);
        }

        for (const Found& f : files) {
            if (auto it = byPath.find(f.path); it != byPath.end()) {
                const StoredFile& s = *it->second;
                if (s.identity == f.identity && (s.level == IndexLevel::full || options.metadataOnly)) {
                    ++counts.unchanged;
                    continue;
                }
            } else if (auto g = gone.find({f.identity.device, f.identity.inode}); g != gone.end()) {
                const StoredFile& s = *g->second;
                if (s.identity.size == f.identity.size && s.identity.mtimeNs == f.identity.mtimeNs) {
                    first.moves.push_back({s.path, f.path, f.identity});
                    gone.erase(g);
                    ++counts.moved;
                    continue;
                }
            }
            toRead.push_back(f);
        }
        for (const auto& [key, s] : gone) first.removals.push_back(s->path);
        counts.removed += gone.size();
    }
    if (!catalog.apply(first, error)) return std::nullopt;

    // Read the files on the workers; store their rows here, one batch per transaction.
    const std::size_t total = toRead.size();
    std::vector<std::optional<CatalogRow>> rows(total);
    std::vector<std::string> why(total);
    std::vector<char> finished(total, 0);
    std::mutex m;
    std::condition_variable ready;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    const auto readOne = [&](std::size_t i) {
        std::string reason;
        std::optional<AnalysedFile> a = analyse(toRead[i].path, options.metadataOnly, &reason);
        std::optional<CatalogRow> row;
        if (a) row = catalogRow(toRead[i].path, toRead[i].identity, *a);
        std::lock_guard lock(m);
        rows[i] = std::move(row);
        why[i] = std::move(reason);
        finished[i] = 1;
        ready.notify_all();
    };
    std::vector<std::thread> pool;
    const unsigned threads = std::min<std::size_t>(std::max(1u, options.jobs), total);
    if (threads > 1)
        for (unsigned t = 0; t < threads; ++t)
            pool.emplace_back([&] {
                for (std::size_t i; !stop && (i = next.fetch_add(1)) < total;) readOne(i);
            });
    const auto joinAll = [&] {
        stop = true;
        for (auto& t : pool) t.join();
    };

    if (progress) progress(0, total);
    Batch batch;
    for (std::size_t i = 0; i < total; ++i) {
        if (threads > 1) {
            std::unique_lock lock(m);
            ready.wait(lock, [&] { return finished[i] != 0; });
        } else {
            readOne(i);
        }
        std::optional<CatalogRow> row;
        std::string reason;
        {
            std::lock_guard lock(m);
            row = std::move(rows[i]);
            reason = std::move(why[i]);
            rows[i].reset();
        }
        if (row) {
            batch.upserts.push_back(std::move(*row));
            ++counts.analysed;
        } else {
            struct stat st {};
            if (::lstat(toRead[i].path.c_str(), &st) != 0 && errno == ENOENT) {
                batch.removals.push_back(toRead[i].path); // vanished since the walk
                ++counts.removed;
            } else {
                ++counts.failed;
                if (problem) problem(toRead[i].path, reason.empty() ? "cannot be read" : reason);
            }
        }
        if (batch.upserts.size() + batch.removals.size() >= options.batchSize || i + 1 == total) {
            if (!catalog.apply(batch, error)) {
                joinAll();
                return std::nullopt;
            }
            batch = {};
        }
        if (progress) progress(i + 1, total);
    }
    joinAll();
    return counts;
}

} // namespace quorvel::catalog
