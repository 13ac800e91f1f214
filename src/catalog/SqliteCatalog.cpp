#include "catalog/SqliteCatalog.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "catalog/RowMapper.h"
#include "catalog/SearchQuery.h"
#include "catalog/SearchText.h"
#include "catalog/StoredRow.h"
#include "naming/Settings.h"

namespace quorvel::catalog {

namespace {

using Json = nlohmann::json;

// Schema migrations: entry i takes a catalog from version i to version i + 1.
const char* const migrations[] = {
    R"sql(
CREATE TABLE files(
    id INTEGER PRIMARY KEY,
    path BLOB NOT NULL UNIQUE,
    name BLOB NOT NULL,
    size INTEGER NOT NULL,
    mtime_ns INTEGER NOT NULL,
    device INTEGER NOT NULL,
    inode INTEGER NOT NULL,
    level INTEGER NOT NULL,
    format TEXT, duration REAL, channels INTEGER, sample_rate INTEGER, bit_depth INTEGER,
    description TEXT, originator TEXT, timecode TEXT, scene TEXT, take TEXT, note TEXT,
    track_names TEXT, tags TEXT,
    ucs_category TEXT, ucs_subcategory TEXT, ucs_catid TEXT, rating TEXT, content_type TEXT,
    keywords TEXT, ai_note TEXT,
    lufs REAL, lra REAL, true_peak REAL, features TEXT, verdict TEXT, verdict_reasons TEXT,
    audio_hash TEXT);
CREATE INDEX files_identity ON files(device, inode);
CREATE INDEX files_hash ON files(audio_hash) WHERE audio_hash IS NOT NULL;
CREATE INDEX files_name ON files(name);
CREATE INDEX files_duration ON files(duration);
CREATE INDEX files_lufs ON files(lufs);
CREATE VIRTUAL TABLE catalog_fts USING fts5(name, category, description, keywords, other,
    tokenize = 'porter unicode61 remove_diacritics 2');
CREATE TRIGGER files_deleted AFTER DELETE ON files BEGIN
    DELETE FROM catalog_fts WHERE rowid = old.id;
END;
)sql",
    // Prefix indexes of one to three characters: the last word typed matches as a prefix, and without
    // them a short prefix of a common letter merges the lists of thousands of words on every key
    // press. The folded texts are made by the program, not by SQL, so they are carried over as they are.
    R"sql(
CREATE TEMP TABLE fts_carried AS SELECT rowid AS id, name, category, description, keywords, other FROM catalog_fts;
DROP TRIGGER files_deleted;
DROP TABLE catalog_fts;
CREATE VIRTUAL TABLE catalog_fts USING fts5(name, category, description, keywords, other,
    tokenize = 'porter unicode61 remove_diacritics 2', prefix = '1 2 3');
INSERT INTO catalog_fts(rowid, name, category, description, keywords, other)
    SELECT id, name, category, description, keywords, other FROM fts_carried;
DROP TABLE fts_carried;
CREATE TRIGGER files_deleted AFTER DELETE ON files BEGIN
    DELETE FROM catalog_fts WHERE rowid = old.id;
END;
)sql",
};


// rowColumns with "files." before each, for statements that join the full-text table (which has a
// name and a description of its own).
std::string filesColumns() {
    std::string out, columns = rowColumns;
    for (std::size_t at = 0; at < columns.size();) {
        std::size_t end = columns.find(',', at);
        if (end == std::string::npos) end = columns.size();
        out += (out.empty() ? "files." : ", files.") + columns.substr(at, end - at);
        at = end + 2;
    }
    return out;
}

std::string listText(const std::vector<std::string>& list) {
    if (list.empty()) return {};
    return Json(list).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// One prepared statement; finalized with the object.
class Statement {
public:
    Statement(sqlite3* db, const std::string& sql) { rc_ = sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()), &stmt_, nullptr); }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return rc_ == SQLITE_OK && stmt_; }
    sqlite3_stmt* get() { return stmt_; }
    int index = 0; // the last bound parameter

    void text(const std::string& s) { sqlite3_bind_text(stmt_, ++index, s.data(), int(s.size()), SQLITE_TRANSIENT); }
    void blob(const std::string& s) { sqlite3_bind_blob(stmt_, ++index, s.data(), int(s.size()), SQLITE_TRANSIENT); }
    void integer(int64_t v) { sqlite3_bind_int64(stmt_, ++index, v); }
    void real(double v) { sqlite3_bind_double(stmt_, ++index, v); }
    void null() { sqlite3_bind_null(stmt_, ++index); }
    void text(const std::optional<std::string>& s) { s ? text(*s) : null(); }
    void integer(const std::optional<int64_t>& v) { v ? integer(*v) : null(); }
    void real(const std::optional<double>& v) { v ? real(*v) : null(); }
    void list(const std::vector<std::string>& l) { l.empty() ? null() : text(listText(l)); }

    int step() { return sqlite3_step(stmt_); }
    void reset() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        index = 0;
    }

    std::string columnBytes(int c) {
        const void* p = sqlite3_column_blob(stmt_, c);
        return p ? std::string(static_cast<const char*>(p), size_t(sqlite3_column_bytes(stmt_, c))) : std::string();
    }
    std::optional<std::string> columnText(int c) {
        if (sqlite3_column_type(stmt_, c) == SQLITE_NULL) return std::nullopt;
        return columnBytes(c);
    }
    std::optional<int64_t> columnInteger(int c) {
        if (sqlite3_column_type(stmt_, c) == SQLITE_NULL) return std::nullopt;
        return sqlite3_column_int64(stmt_, c);
    }
    std::optional<double> columnReal(int c) {
        if (sqlite3_column_type(stmt_, c) == SQLITE_NULL) return std::nullopt;
        return sqlite3_column_double(stmt_, c);
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
    int rc_ = SQLITE_ERROR;
};

// A statement's current row as storedRow reads it.
struct StatementCells {
    Statement& s;
    std::string bytes(int c) { return s.columnBytes(c); }
    std::optional<std::string> text(int c) { return s.columnText(c); }
    std::optional<int64_t> integer(int c) { return s.columnInteger(c); }
    std::optional<double> real(int c) { return s.columnReal(c); }
};

CatalogRow rowFrom(Statement& s, int first) {
    StatementCells cells{s};
    return storedRow(cells, first);
}

class SqliteCatalog final : public Catalog {
public:
    SqliteCatalog(sqlite3* db, std::string path, std::chrono::milliseconds busyTimeout)
        : db_(db), path_(std::move(path)), busyTimeout_(busyTimeout) {}
    ~SqliteCatalog() override { sqlite3_close_v2(db_); }

    std::optional<std::vector<StoredFile>> filesUnder(const std::string& folder, std::string* error) override {
        std::string sql = "SELECT path, size, mtime_ns, device, inode, level FROM files";
        if (!folder.empty()) sql += " WHERE path >= ? AND path < ?";
        Statement s(db_, sql);
        if (!s.ok()) return fail(error), std::nullopt;
        if (!folder.empty()) {
            const auto [low, high] = folderBounds(folder);
            s.blob(low);
            s.blob(high);
        }
        std::vector<StoredFile> files;
        int rc;
        while ((rc = s.step()) == SQLITE_ROW) {
            StoredFile f;
            f.path = s.columnBytes(0);
            f.identity = {s.columnInteger(1).value_or(0), s.columnInteger(2).value_or(0),
                          uint64_t(s.columnInteger(3).value_or(0)), uint64_t(s.columnInteger(4).value_or(0))};
            f.level = s.columnInteger(5).value_or(1) >= 2 ? IndexLevel::full : IndexLevel::metadata;
            files.push_back(std::move(f));
        }
        if (rc != SQLITE_DONE) return fail(error), std::nullopt;
        return files;
    }

    std::optional<CatalogRow> row(const std::string& path, std::string* error) override {
        Statement s(db_, std::string("SELECT ") + rowColumns + " FROM files WHERE path = ?");
        if (!s.ok()) return fail(error), std::nullopt;
        s.blob(path);
        const int rc = s.step();
        if (rc == SQLITE_ROW) return rowFrom(s, 0);
        if (rc != SQLITE_DONE) fail(error);
        return std::nullopt;
    }

    bool apply(const Batch& batch, std::string* error) override {
        if (batch.empty()) return true;
        // IMMEDIATE takes the write lock now, so a busy catalog fails here, before any work is done.
        if (!exec("BEGIN IMMEDIATE")) return fail(error);
        if (!applyInTransaction(batch)) {
            fail(error);
            exec("ROLLBACK");
            return false;
        }
        if (!exec("COMMIT")) {
            fail(error);
            exec("ROLLBACK");
            return false;
        }
        return true;
    }

    std::optional<std::vector<CatalogRow>> search(const SearchRequest& request, std::string* error) override {
        const std::string match = fts5Expression(searchTerms(request.text));
        const bool filtered = request.category || request.subcategory || request.rating || request.format ||
                              request.duration.low || request.duration.high || request.lufs.low || request.lufs.high ||
                              request.channels || request.sampleRate || request.under;
        if (!match.empty() && !filtered && request.sort == SortOrder::relevance) return ranked(match, request.limit, error);
        std::string sql = "SELECT " + filesColumns() + " FROM files";
        if (!match.empty()) sql += " JOIN catalog_fts ON catalog_fts.rowid = files.id";
        std::vector<std::string> where;
        std::vector<std::function<void(Statement&)>> binds;
        if (!match.empty()) {
            where.push_back("catalog_fts MATCH ?");
            binds.push_back([&](Statement& s) { s.text(match); });
        }
        const auto equalNoCase = [&](const char* column, const std::optional<std::string>& v) {
            if (!v) return;
            where.push_back(std::string("lower(files.") + column + ") = lower(?)");
            binds.push_back([v](Statement& s) { s.text(*v); });
        };
        equalNoCase("ucs_category", request.category);
        equalNoCase("ucs_subcategory", request.subcategory);
        equalNoCase("rating", request.rating);
        equalNoCase("format", request.format);
        const auto range = [&](const char* column, const Range& r) {
            if (r.low) {
                where.push_back(std::string("files.") + column + " >= ?");
                binds.push_back([v = *r.low](Statement& s) { s.real(v); });
            }
            if (r.high) {
                where.push_back(std::string("files.") + column + " <= ?");
                binds.push_back([v = *r.high](Statement& s) { s.real(v); });
            }
        };
        range("duration", request.duration);
        range("lufs", request.lufs);
        const auto equal = [&](const char* column, const std::optional<int64_t>& v) {
            if (!v) return;
            where.push_back(std::string("files.") + column + " = ?");
            binds.push_back([v](Statement& s) { s.integer(*v); });
        };
        equal("channels", request.channels);
        equal("sample_rate", request.sampleRate);
        if (request.under) {
            where.push_back("files.path >= ? AND files.path < ?");
            binds.push_back([bounds = folderBounds(*request.under)](Statement& s) {
                s.blob(bounds.first);
                s.blob(bounds.second);
            });
        }
        for (std::size_t i = 0; i < where.size(); ++i) sql += (i ? " AND " : " WHERE ") + where[i];
        switch (request.sort) {
        case SortOrder::relevance:
            // bm25 weights: name, category, description, keywords, other. Lower is better.
            sql += match.empty() ? " ORDER BY files.name, files.path"
                                 : " ORDER BY bm25(catalog_fts, 10.0, 6.0, 4.0, 4.0, 1.0), files.name, files.path";
            break;
        case SortOrder::name: sql += " ORDER BY files.name, files.path"; break;
        case SortOrder::duration: sql += " ORDER BY files.duration IS NULL, files.duration, files.name, files.path"; break;
        case SortOrder::loudness: sql += " ORDER BY files.lufs IS NULL, files.lufs DESC, files.name, files.path"; break;
        }
        sql += " LIMIT ?";
        Statement s(db_, sql);
        if (!s.ok()) return fail(error), std::nullopt;
        for (const auto& bind : binds) bind(s);
        s.integer(std::max<int64_t>(0, request.limit));
        std::vector<CatalogRow> rows;
        int rc;
        while ((rc = s.step()) == SQLITE_ROW) rows.push_back(rowFrom(s, 0));
        if (rc != SQLITE_DONE) return fail(error), std::nullopt;
        return rows;
    }

    std::optional<std::vector<DupeGroup>> duplicates(std::string* error) override {
        Statement s(db_, std::string("SELECT ") + rowColumns + ", g.total FROM files JOIN ("
                        "SELECT audio_hash AS h, SUM(size) AS total FROM files WHERE audio_hash IS NOT NULL "
                        "GROUP BY audio_hash HAVING COUNT(*) > 1) g ON files.audio_hash = g.h "
                        "ORDER BY g.total DESC, g.h, path");
        if (!s.ok()) return fail(error), std::nullopt;
        std::vector<DupeGroup> groups;
        int rc;
        while ((rc = s.step()) == SQLITE_ROW) {
            CatalogRow r = rowFrom(s, 0);
            if (groups.empty() || groups.back().audioHash != *r.audioHash) {
                groups.emplace_back();
                groups.back().audioHash = *r.audioHash;
                groups.back().totalBytes = s.columnInteger(rowColumnCount).value_or(0);
            }
            groups.back().files.push_back(std::move(r));
        }
        if (rc != SQLITE_DONE) return fail(error), std::nullopt;
        return groups;
    }

private:
    bool exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

    // Words alone, by relevance: the search as a user types. Every match is scored inside the full-text
    // table, but only the rows that can be among the first `limit` are read from files: those scoring
    // at least as well as the limit-th match (ties included, so that the name and path still order
    // them as in any other search). Joining files for every match first read a whole row per match.
    std::optional<std::vector<CatalogRow>> ranked(const std::string& match, int64_t limit, std::string* error) {
        Statement s(db_, "WITH matches AS MATERIALIZED ("
                         "SELECT rowid AS id, bm25(catalog_fts, 10.0, 6.0, 4.0, 4.0, 1.0) AS score "
                         "FROM catalog_fts WHERE catalog_fts MATCH ?), "
                         "cut AS (SELECT score FROM matches ORDER BY score LIMIT 1 OFFSET ?) "
                         "SELECT " + filesColumns() + " FROM matches JOIN files ON files.id = matches.id "
                         "WHERE matches.score <= coalesce((SELECT score FROM cut), 1e308) "
                         "ORDER BY matches.score, files.name, files.path LIMIT ?");
        if (!s.ok()) return fail(error), std::nullopt;
        limit = std::max<int64_t>(0, limit);
        s.text(match);
        s.integer(std::max<int64_t>(0, limit - 1));
        s.integer(limit);
        std::vector<CatalogRow> rows;
        int rc;
        while ((rc = s.step()) == SQLITE_ROW) rows.push_back(rowFrom(s, 0));
        if (rc != SQLITE_DONE) return fail(error), std::nullopt;
        return rows;
    }

    bool fail(std::string* error) const {
        if (error) *error = message(db_, path_, busyTimeout_);
        return false;
    }

    bool applyInTransaction(const Batch& batch) {
        if (!batch.removals.empty()) {
            Statement del(db_, "DELETE FROM files WHERE path = ?");
            if (!del.ok()) return false;
            for (const std::string& p : batch.removals) {
                del.blob(p);
                if (del.step() != SQLITE_DONE) return false;
                del.reset();
            }
        }
        if (!batch.moves.empty()) {
            // A file that now stands where a moved one arrives is replaced by it.
            Statement clear(db_, "DELETE FROM files WHERE path = ?");
            Statement move(db_, "UPDATE files SET path = ?, name = ?, size = ?, mtime_ns = ?, device = ?, inode = ? "
                                "WHERE path = ? RETURNING id");
            Statement name(db_, "UPDATE catalog_fts SET name = ? WHERE rowid = ?");
            if (!clear.ok() || !move.ok() || !name.ok()) return false;
            for (const Move& m : batch.moves) {
                if (m.from == m.to) continue;
                clear.blob(m.to);
                if (clear.step() != SQLITE_DONE) return false;
                clear.reset();
                const auto slash = m.to.find_last_of('/');
                const std::string newName = slash == std::string::npos ? m.to : m.to.substr(slash + 1);
                move.blob(m.to);
                move.blob(newName);
                move.integer(m.identity.size);
                move.integer(m.identity.mtimeNs);
                move.integer(int64_t(m.identity.device));
                move.integer(int64_t(m.identity.inode));
                move.blob(m.from);
                int rc = move.step();
                if (rc == SQLITE_ROW) {
                    const int64_t id = sqlite3_column_int64(move.get(), 0);
                    rc = move.step();
                    name.text(foldedText(newName));
                    name.integer(id);
                    if (name.step() != SQLITE_DONE) return false;
                    name.reset();
                }
                if (rc != SQLITE_DONE) return false;
                move.reset();
            }
        }
        if (!batch.upserts.empty()) {
            std::string sql = std::string("INSERT INTO files(") + rowColumns + ") VALUES(?";
            for (int i = 1; i < rowColumnCount; ++i) sql += ", ?";
            sql += ") ON CONFLICT(path) DO UPDATE SET ";
            std::string columns = rowColumns;
            bool first = true;
            for (std::size_t at = 0; at < columns.size();) {
                std::size_t end = columns.find(',', at);
                if (end == std::string::npos) end = columns.size();
                const std::string c = columns.substr(at, end - at);
                if (c != "path") sql += (first ? "" : ", ") + c + " = excluded." + c, first = false;
                at = end + 2;
            }
            sql += " RETURNING id";
            Statement up(db_, sql);
            Statement ftsDelete(db_, "DELETE FROM catalog_fts WHERE rowid = ?");
            Statement ftsInsert(db_, "INSERT INTO catalog_fts(rowid, name, category, description, keywords, other) "
                                     "VALUES(?, ?, ?, ?, ?, ?)");
            if (!up.ok() || !ftsDelete.ok() || !ftsInsert.ok()) return false;
            for (const CatalogRow& r : batch.upserts) {
                up.blob(r.path);
                up.blob(r.name);
                up.integer(r.identity.size);
                up.integer(r.identity.mtimeNs);
                up.integer(int64_t(r.identity.device));
                up.integer(int64_t(r.identity.inode));
                up.integer(int64_t(r.level));
                up.text(r.format);
                up.real(r.durationSec);
                up.integer(r.channels);
                up.integer(r.sampleRate);
                up.integer(r.bitDepth);
                up.text(r.description);
                up.text(r.originator);
                up.text(r.timecode);
                up.text(r.scene);
                up.text(r.take);
                up.text(r.note);
                up.list(r.trackNames);
                up.list(r.tags);
                up.text(r.ucsCategory);
                up.text(r.ucsSubcategory);
                up.text(r.ucsCatId);
                up.text(r.rating);
                up.text(r.contentType);
                up.list(r.keywords);
                up.text(r.aiNote);
                up.real(r.integratedLufs);
                up.real(r.lra);
                up.real(r.truePeakDb);
                up.text(r.featuresSummary);
                up.text(r.verdict);
                up.list(r.verdictReasons);
                up.text(r.audioHash);
                if (up.step() != SQLITE_ROW) return false;
                const int64_t id = sqlite3_column_int64(up.get(), 0);
                if (up.step() != SQLITE_DONE) return false;
                up.reset();

                ftsDelete.integer(id);
                if (ftsDelete.step() != SQLITE_DONE) return false;
                ftsDelete.reset();
                const SearchColumns c = searchColumns(r);
                ftsInsert.integer(id);
                for (const std::string* t : {&c.name, &c.category, &c.description, &c.keywords, &c.other}) ftsInsert.text(*t);
                if (ftsInsert.step() != SQLITE_DONE) return false;
                ftsInsert.reset();
            }
        }
        return true;
    }

public:
    static std::string message(sqlite3* db, const std::string& path, std::chrono::milliseconds busyTimeout) {
        return message(sqlite3_extended_errcode(db), sqlite3_errmsg(db), path, busyTimeout);
    }
    static std::string message(int extendedCode, const std::string& detail, const std::string& path,
                               std::chrono::milliseconds busyTimeout) {
        const int code = extendedCode & 0xFF;
        if (code == SQLITE_BUSY || code == SQLITE_LOCKED)
            return "the catalog " + path + " is in use by another process (waited " +
                   std::to_string((busyTimeout.count() + 999) / 1000) + " s); try again when it has finished";
        if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB) return "the catalog " + path + " is damaged: " + detail;
        if (code == SQLITE_READONLY || code == SQLITE_CANTOPEN || code == SQLITE_PERM)
            return "the catalog " + path + " cannot be written: " + detail;
        return "catalog " + path + ": " + detail;
    }

private:
    sqlite3* db_;
    std::string path_;
    std::chrono::milliseconds busyTimeout_;
};

bool isDamage(int rc) {
    rc &= 0xFF;
    return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB;
}

// Opens the file (made when missing, if create) and brings its schema up to date. Returns the SQLite
// result code of the first failure (SQLITE_OK on success); *out holds the open connection on success.
int openAndMigrate(const std::string& path, std::chrono::milliseconds busyTimeout, sqlite3** out, std::string* error,
                   bool create = true) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db,
                             SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX, nullptr);
    const auto failWith = [&](int code) {
        // The code, not the connection's last error: a ROLLBACK after the failure has cleared that.
        if (error) *error = SqliteCatalog::message(code, sqlite3_errstr(code), path, busyTimeout);
        sqlite3_close_v2(db);
        return code ? code : SQLITE_ERROR;
    };
    if (rc != SQLITE_OK) return failWith(rc);
    sqlite3_busy_timeout(db, int(busyTimeout.count()));
    sqlite3_extended_result_codes(db, 1);
    const auto exec = [&](const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); };
    if ((rc = exec("PRAGMA journal_mode = WAL")) != SQLITE_OK) return failWith(rc);
    if ((rc = exec("PRAGMA synchronous = NORMAL")) != SQLITE_OK) return failWith(rc); // WAL keeps commits whole
    const auto readVersion = [&](int* version) {
        Statement s(db, "PRAGMA user_version");
        const int step = s.ok() ? s.step() : sqlite3_extended_errcode(db);
        if (step != SQLITE_ROW) return step;
        *version = int(s.columnInteger(0).value_or(0));
        return SQLITE_OK;
    };
    // A current catalog opens without a lock, so searches open while an index runs.
    int version = 0;
    if ((rc = readVersion(&version)) != SQLITE_OK) return failWith(rc);
    if (version != sqliteSchemaVersion) {
        if ((rc = exec("BEGIN IMMEDIATE")) != SQLITE_OK) return failWith(rc);
        if ((rc = readVersion(&version)) != SQLITE_OK) { // another process may have migrated meanwhile
            exec("ROLLBACK");
            return failWith(rc);
        }
        if (version > sqliteSchemaVersion) {
            exec("ROLLBACK");
            if (error) *error = "the catalog " + path + " was made by a newer version of Quorvel (schema " + std::to_string(version) + ")";
            sqlite3_close_v2(db);
            return SQLITE_ERROR;
        }
        for (int v = version; v < sqliteSchemaVersion; ++v) {
            if ((rc = exec(migrations[v])) != SQLITE_OK) {
                const int code = sqlite3_extended_errcode(db);
                exec("ROLLBACK");
                return failWith(code);
            }
        }
        // The version is a number of the code's own, never outside input.
        const std::string setVersion = "PRAGMA user_version = " + std::to_string(sqliteSchemaVersion);
        if ((rc = exec(setVersion.c_str())) != SQLITE_OK || (rc = exec("COMMIT")) != SQLITE_OK) {
            exec("ROLLBACK");
            return failWith(rc);
        }
    }
    *out = db;
    return SQLITE_OK;
}

// path.corrupt-YYYYMMDD-HHMMSS, with -2, -3, … when that exists.
std::string keptAsideName(const std::string& path) {
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string base = path + ".corrupt-" + stamp;
    std::string name = base;
    struct stat st;
    for (int n = 2; lstat(name.c_str(), &st) == 0; ++n) name = base + "-" + std::to_string(n);
    return name;
}

} // namespace

std::string defaultSqlitePath() { return Settings::homeFolder() + "/.quorvel/catalog.db"; }

std::variant<std::unique_ptr<Catalog>, std::string>
openSqliteCatalog(const std::string& path, std::string* note, std::chrono::milliseconds busyTimeout) {
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (!folder.empty()) std::filesystem::create_directories(folder, ec);

    sqlite3* db = nullptr;
    std::string error;
    int rc = openAndMigrate(path, busyTimeout, &db, &error);
    if (rc != SQLITE_OK && isDamage(rc)) {
        // The catalog is rebuilt from the library; the damaged file is kept for whoever wants to look.
        // Its -wal and -shm go along: left behind, they would be applied to the new file.
        const std::string kept = keptAsideName(path);
        if (std::rename(path.c_str(), kept.c_str()) != 0)
            return "the catalog " + path + " is damaged and cannot be moved aside: " + std::strerror(errno);
        for (const char* suffix : {"-wal", "-shm"}) {
            const std::string side = path + suffix;
            if (std::rename(side.c_str(), (kept + suffix).c_str()) != 0 && errno != ENOENT) std::remove(side.c_str());
        }
        if (note) *note = "the catalog " + path + " could not be read (" + error + "); kept it as " + kept + " and started a new one";
        rc = openAndMigrate(path, busyTimeout, &db, &error);
    }
    if (rc != SQLITE_OK) return error;
    return std::unique_ptr<Catalog>(new SqliteCatalog(db, path, busyTimeout));
}

std::variant<std::unique_ptr<Catalog>, std::string> openExistingSqliteCatalog(const std::string& path,
                                                                              std::chrono::milliseconds busyTimeout) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return std::unique_ptr<Catalog>();
    sqlite3* db = nullptr;
    std::string error;
    if (openAndMigrate(path, busyTimeout, &db, &error, /*create*/ false) != SQLITE_OK) return error;
    return std::unique_ptr<Catalog>(new SqliteCatalog(db, path, busyTimeout));
}

} // namespace quorvel::catalog
