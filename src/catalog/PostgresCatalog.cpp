/*
 * Implements the catalog on a PostgreSQL server through libpq. openPostgresCatalog connects,
 * brings the schema up to date in one locked transaction, and hands the connection to a
 * PostgresCatalog that owns it. Every statement is built as text with placeholders that Params
 * hands out as values are added, and results come back in the binary format that Cells decodes.
 * Writes arrive as a Batch and run in one transaction: removals, then moves, then upserts. Search
 * assembles its WHERE and ORDER BY from the request and, when ranking by words, ranks narrow rows
 * first and reads whole rows only for those kept.
 */
#include "catalog/PostgresCatalog.h"

#include <libpq-fe.h>

#include <arpa/inet.h>
#include <bit>
#include <charconv>
#include <cstring>
#include <nlohmann/json.hpp>

#include "catalog/CatalogUrl.h"
#include "catalog/RowMapper.h"
#include "catalog/SearchQuery.h"
#include "catalog/SearchText.h"
#include "catalog/StoredRow.h"

namespace quorvel::catalog {

namespace {

using Json = nlohmann::json;

// Schema migrations: entry i takes a catalog from version i to version i + 1.
//
// The search_* columns hold the folded words of a row (SearchColumns); the tsvector is computed from
// them by the server, so a move that renames a file only sets search_name.
const char* const migrations[] = {
    R"sql(
CREATE TABLE files(
    id BIGSERIAL PRIMARY KEY,
    path BYTEA NOT NULL UNIQUE,
    name BYTEA NOT NULL,
    size BIGINT NOT NULL,
    mtime_ns BIGINT NOT NULL,
    device BIGINT NOT NULL,
    inode BIGINT NOT NULL,
    level BIGINT NOT NULL,
    format TEXT, duration DOUBLE PRECISION, channels BIGINT, sample_rate BIGINT, bit_depth BIGINT,
    description TEXT, originator TEXT, timecode TEXT, scene TEXT, take TEXT, note TEXT,
    track_names TEXT, tags TEXT,
    ucs_category TEXT, ucs_subcategory TEXT, ucs_catid TEXT, rating TEXT, content_type TEXT,
    keywords TEXT, ai_note TEXT,
    lufs DOUBLE PRECISION, lra DOUBLE PRECISION, true_peak DOUBLE PRECISION, features TEXT, verdict TEXT,
    verdict_reasons TEXT, audio_hash TEXT,
    search_name TEXT NOT NULL DEFAULT '',
    search_category TEXT NOT NULL DEFAULT '',
    search_description TEXT NOT NULL DEFAULT '',
    search_keywords TEXT NOT NULL DEFAULT '',
    search_other TEXT NOT NULL DEFAULT '',
    search TSVECTOR GENERATED ALWAYS AS (
        setweight(to_tsvector('english'::regconfig, search_name), 'A') ||
        setweight(to_tsvector('english'::regconfig, search_category), 'B') ||
        setweight(to_tsvector('english'::regconfig, search_description || ' ' || search_keywords), 'C') ||
        setweight(to_tsvector('english'::regconfig, search_other), 'D')) STORED);
CREATE INDEX files_identity ON files(device, inode);
CREATE INDEX files_hash ON files(audio_hash) WHERE audio_hash IS NOT NULL;
CREATE INDEX files_name ON files(name);
CREATE INDEX files_duration ON files(duration);
CREATE INDEX files_lufs ON files(lufs);
CREATE INDEX files_search ON files USING GIN(search);
)sql",
};

// Takes the migration lock: a number of the code's own.
constexpr const char* migrationLock = "SELECT pg_advisory_xact_lock(7251402913)";

// The upsert lists these after rowColumns, and columnList splits them, so they must stay separated
// by a comma and one space.
constexpr const char* searchColumnNames = "search_name, search_category, search_description, search_keywords, search_other";

// Splits a column list written as "a, b, c": each cut skips the comma and the single space after
// it, so "path, name" gives "path" and "name". After the last column the cut passes the end and
// the loop stops.
std::vector<std::string> columnList(const std::string& columns) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < columns.size();) {
        std::size_t end = columns.find(',', at);
        if (end == std::string::npos) end = columns.size();
        out.push_back(columns.substr(at, end - at));
        at = end + 2;
    }
    return out;
}

// Qualifies every row column with "files.", so "path, name" becomes "files.path, files.name",
// keeping them unambiguous when search or duplicates joins another relation to files.
std::string filesColumns() {
    std::string out;
    for (const std::string& c : columnList(rowColumns)) out += (out.empty() ? "files." : ", files.") + c;
    return out;
}

// Text as the server takes it: well-formed UTF-8 without NUL. A byte that is not UTF-8 becomes
// U+FFFD (the server refuses the whole statement otherwise); paths and names go as bytes instead.
std::string serverText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto b0 = uint8_t(text[i]);
        // A NUL byte is dropped, not replaced, since server text cannot hold one.
        if (b0 == 0) {
            ++i;
            continue;
        }
        if (b0 < 0x80) {
            out += char(b0);
            ++i;
            continue;
        }
        // The lead byte gives the sequence length: 110xxxxx two, 1110xxxx three, 11110xxx four; a
        // stray continuation byte or 0xF8 and above gives 0 and is replaced.
        int length = (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
        char32_t c = length == 2 ? b0 & 0x1F : length == 3 ? b0 & 0x0F : b0 & 0x07;
        // A sequence cut off by the end of the text counts as bad.
        bool good = length > 0 && i + std::size_t(length) <= text.size();
        for (int k = 1; good && k < length; ++k) {
            const auto b = uint8_t(text[i + std::size_t(k)]);
            good = (b & 0xC0) == 0x80;
            c = (c << 6) | (b & 0x3F);
        }
        const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        // Rejects overlong forms, code points past U+10FFFF and surrogates: C0 80 decodes to 0,
        // below the two-byte least of 0x80, so it is bad.
        if (good && (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) good = false;
        // Only one byte is consumed on a bad sequence, so the next byte is examined afresh: E2 41
        // becomes U+FFFD followed by "A".
        if (!good) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        out.append(text.substr(i, std::size_t(length)));
        i += std::size_t(length);
    }
    return out;
}

std::string listText(const std::vector<std::string>& list) {
    // A JSON array, with the replace handler turning bytes that are not UTF-8 into U+FFFD rather
    // than throwing.
    return Json(list).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The parameters of one statement. Each value added returns its placeholder ("$3"), so a statement
// is written with the values in place: "duration >= " + p.real(low). Numbers and texts go in the
// text format, bytes in the binary one.
class Params {
public:
    // Texts pass through serverText in the text format; bytes go untouched in the binary format,
    // for the BYTEA columns.
    std::string text(const std::string& s) { return add(serverText(s), 0); }
    std::string text(const std::optional<std::string>& s) { return s ? text(*s) : null(); }
    std::string bytes(const std::string& s) { return add(s, 1); }
    std::string integer(int64_t v) { return add(std::to_string(v), 0); }
    std::string integer(const std::optional<int64_t>& v) { return v ? integer(*v) : null(); }
    // to_chars writes the shortest form that reads back as the same double, well within 32
    // characters.
    std::string real(double v) {
        char buffer[32];
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
        return add(std::string(buffer, end), 0);
    }
    std::string real(const std::optional<double>& v) { return v ? real(*v) : null(); }
    // An empty list is stored as NULL, never as "[]".
    std::string list(const std::vector<std::string>& l) { return l.empty() ? null() : text(listText(l)); }
    // A null still takes a numbered slot, so later placeholders keep counting from it.
    std::string null() {
        values_.emplace_back();
        nulls_.push_back(true);
        formats_.push_back(0);
        // The placeholder is the value's position, so values may be added in any order relative to
        // where they appear in the SQL text.
        return "$" + std::to_string(values_.size());
    }

    int count() const { return int(values_.size()); }
    // Pointers into the values; valid while this object is unchanged.
    std::vector<const char*> pointers() const {
        std::vector<const char*> p;
        // A null pointer marks SQL NULL for libpq; the pointers go stale once another value is
        // added, so run takes them just before executing.
        for (std::size_t i = 0; i < values_.size(); ++i) p.push_back(nulls_[i] ? nullptr : values_[i].data());
        return p;
    }
    std::vector<int> lengths() const {
        std::vector<int> l;
        for (const std::string& v : values_) l.push_back(int(v.size()));
        return l;
    }
    const std::vector<int>& formats() const { return formats_; }

private:
    std::string add(std::string value, int format) {
        values_.push_back(std::move(value));
        nulls_.push_back(false);
        formats_.push_back(format);
        return "$" + std::to_string(values_.size());
    }
    std::vector<std::string> values_;
    std::vector<bool> nulls_;
    std::vector<int> formats_;
};

// Lets Result own a PGresult and free it with PQclear when it goes out of scope.
struct ResultFree {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

// Values of a result in the binary format: bigint, double precision, text and bytea columns.
class Cells {
public:
    // Reads one row of a result fetched with binary results, as Connection::run asks for.
    Cells(PGresult* r, int row) : r_(r), row_(row) {}
    bool isNull(int c) const { return PQgetisnull(r_, row_, c); }
    // The length comes from PQgetlength, since a binary value may hold NUL bytes.
    std::string bytes(int c) const { return std::string(PQgetvalue(r_, row_, c), std::size_t(PQgetlength(r_, row_, c))); }
    std::optional<std::string> text(int c) const { return isNull(c) ? std::nullopt : std::optional(bytes(c)); }
    std::optional<int64_t> integer(int c) const {
        // A bigint arrives as 8 bytes in network order; a null, or a value of any other length,
        // gives nothing.
        if (isNull(c) || PQgetlength(r_, row_, c) != 8) return std::nullopt;
        return int64_t(bigEndian(c));
    }
    std::optional<double> real(int c) const {
        if (isNull(c) || PQgetlength(r_, row_, c) != 8) return std::nullopt;
        // A double precision arrives as 8 big-endian bytes of its IEEE bits, reassembled and then
        // bit-cast.
        return std::bit_cast<double>(bigEndian(c));
    }

private:
    uint64_t bigEndian(int c) const {
        const auto* p = reinterpret_cast<const uint8_t*>(PQgetvalue(r_, row_, c));
        uint64_t v = 0;
        // Bytes 00 00 00 00 00 00 01 2C assemble to 300.
        for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
        return v;
    }
    PGresult* r_;
    int row_;
};

// Column positions follow rowColumns: each query that reads rows with this selects rowColumns or
// filesColumns() first.
CatalogRow rowFrom(const Cells& s) { return storedRow(s); }

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// Owns the PGconn and finishes it on destruction; copying is deleted so it is never finished
// twice. The last failure's text is kept for message().
class Connection {
public:
    Connection(PGconn* conn, std::string url) : conn_(conn), url_(std::move(url)) {}
    ~Connection() { PQfinish(conn_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs one statement; results come in the binary format. Nothing on failure (error() says why).
    Result run(const std::string& sql, const Params& params = {}) {
        const auto values = params.pointers();
        const auto lengths = params.lengths();
        // No parameter types are given, so the server infers them; the final 1 asks for binary
        // results.
        Result r(PQexecParams(conn_, sql.c_str(), params.count(), nullptr, values.data(), lengths.data(),
                              params.formats().data(), 1));
        // A null result (out of memory or a lost connection) counts as a fatal error.
        const ExecStatusType status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return r;
        // The result's own message is preferred; the connection's serves when the result has none.
        lastError_ = r ? trimmed(PQresultErrorMessage(r.get())) : std::string();
        if (lastError_.empty()) lastError_ = trimmed(PQerrorMessage(conn_));
        return nullptr;
    }

    // Runs a script of the code's own, several statements without parameters (a migration).
    bool runScript(const char* sql) {
        // PQexec runs several statements in one call, here inside the transaction migrate opened.
        Result r(PQexec(conn_, sql));
        if (r && PQresultStatus(r.get()) == PGRES_COMMAND_OK) return true;
        lastError_ = trimmed(r ? PQresultErrorMessage(r.get()) : PQerrorMessage(conn_));
        return false;
    }

    // Returns false, so callers write "return db_->fail(error), std::nullopt" to report and give
    // nothing in one step.
    bool fail(std::string* error) const {
        if (error) *error = message();
        return false;
    }
    std::string message() const {
        // CONNECTION_BAD means the server went away mid-run; the address is masked so no password
        // shows in the message.
        if (PQstatus(conn_) == CONNECTION_BAD)
            return "the catalog server " + maskedUrl(url_) + " went away: " + lastError_ +
                   "; what was stored before is kept, run the command again when the server is back";
        return "catalog " + maskedUrl(url_) + ": " + lastError_;
    }

private:
    PGconn* conn_;
    std::string url_;
    std::string lastError_;
};

class PostgresCatalog final : public Catalog {
public:
    explicit PostgresCatalog(std::unique_ptr<Connection> db) : db_(std::move(db)) {}

    // An empty folder reads every row. Otherwise folderBounds gives a half-open byte range [low,
    // high) of paths, compared as BYTEA. A stored level of 2 or more reads as full, anything else,
    // null included, as metadata.
    std::optional<std::vector<StoredFile>> filesUnder(const std::string& folder, std::string* error) override {
        Params p;
        std::string sql = "SELECT path, size, mtime_ns, device, inode, level FROM files";
        if (!folder.empty()) {
            const auto [low, high] = folderBounds(folder);
            sql += " WHERE path >= " + p.bytes(low) + " AND path < " + p.bytes(high);
        }
        const Result r = db_->run(sql, p);
        if (!r) return db_->fail(error), std::nullopt;
        std::vector<StoredFile> files;
        for (int i = 0, n = PQntuples(r.get()); i < n; ++i) {
            const Cells s(r.get(), i);
            StoredFile f;
            f.path = s.bytes(0);
            f.identity = {s.integer(1).value_or(0), s.integer(2).value_or(0), uint64_t(s.integer(3).value_or(0)),
                          uint64_t(s.integer(4).value_or(0))};
            f.level = s.integer(5).value_or(1) >= 2 ? IndexLevel::full : IndexLevel::metadata;
            files.push_back(std::move(f));
        }
        return files;
    }

    std::optional<CatalogRow> row(const std::string& path, std::string* error) override {
        Params p;
        const Result r = db_->run(std::string("SELECT ") + rowColumns + " FROM files WHERE path = " + p.bytes(path), p);
        if (!r) return db_->fail(error), std::nullopt;
        // No row is nothing with error left as it was; a failed query is also nothing, but with
        // error set.
        if (PQntuples(r.get()) == 0) return std::nullopt;
        return rowFrom(Cells(r.get(), 0));
    }

    bool apply(const Batch& batch, std::string* error) override {
        // An empty batch costs no round trip.
        if (batch.empty()) return true;
        if (!db_->run("BEGIN")) return db_->fail(error);
        if (!applyInTransaction(batch) || !db_->run("COMMIT")) {
            // The message is taken before ROLLBACK runs, since that run could overwrite
            // lastError_; a failed COMMIT is rolled back the same way.
            db_->fail(error);
            db_->run("ROLLBACK");
            return false;
        }
        return true;
    }

    std::optional<std::vector<CatalogRow>> search(const SearchRequest& request, std::string* error) override {
        // An empty query means the text had no search words, and no word filter is added.
        const std::string query = tsqueryExpression(searchTerms(request.text));
        Params p;
        // Words by relevance: the matches are ranked and cut to the limit on narrow rows (id, rank and
        // the tie-breaking name and path); only the rows kept are read whole. Sorting whole rows carried
        // every column of every match through the sort.
        const bool ranked = !query.empty() && request.sort == SortOrder::relevance;
        std::string sql = ranked ? "SELECT files.id, ts_rank('{0.1, 0.4, 0.6, 1.0}', files.search, q) AS rank, "
                                   "files.name AS n, files.path AS p FROM files"
                                 : "SELECT " + filesColumns() + " FROM files";
        std::vector<std::string> where;
        if (!query.empty()) {
            // The query is joined as a one-row relation q, so the WHERE and the rank both refer to
            // it by name.
            sql += ", to_tsquery('english', " + p.text(query) + ") AS q";
            where.push_back("files.search @@ q");
        }
        const auto equalNoCase = [&](const char* column, const std::optional<std::string>& v) {
            // Both sides are lowered, so "Whoosh" matches a stored "WHOOSH".
            if (v) where.push_back(std::string("lower(files.") + column + ") = lower(" + p.text(*v) + ")");
        };
        equalNoCase("ucs_category", request.category);
        equalNoCase("ucs_subcategory", request.subcategory);
        equalNoCase("rating", request.rating);
        equalNoCase("format", request.format);
        const auto range = [&](const char* column, const Range& r) {
            // Both bounds are inclusive and each is optional.
            if (r.low) where.push_back(std::string("files.") + column + " >= " + p.real(*r.low));
            if (r.high) where.push_back(std::string("files.") + column + " <= " + p.real(*r.high));
        };
        range("duration", request.duration);
        range("lufs", request.lufs);
        const auto equal = [&](const char* column, const std::optional<int64_t>& v) {
            if (v) where.push_back(std::string("files.") + column + " = " + p.integer(*v));
        };
        equal("channels", request.channels);
        equal("sample_rate", request.sampleRate);
        if (request.under) {
            // The same byte range of paths as filesUnder uses.
            const auto [low, high] = folderBounds(*request.under);
            where.push_back("files.path >= " + p.bytes(low) + " AND files.path < " + p.bytes(high));
        }
        for (std::size_t i = 0; i < where.size(); ++i) sql += (i ? " AND " : " WHERE ") + where[i];
        switch (request.sort) {
        case SortOrder::relevance:
            // Weights of D (other), C (description, keywords), B (category), A (name): as the SQLite
            // catalog's bm25 weights 1, 4, 6, 10. Higher is better.
            sql += query.empty() ? " ORDER BY files.name, files.path" : " ORDER BY rank DESC, files.name, files.path";
            break;
        case SortOrder::name: sql += " ORDER BY files.name, files.path"; break;
        // "IS NULL" sorts false before true, so rows with a duration come first and those without
        // last.
        case SortOrder::duration: sql += " ORDER BY files.duration IS NULL, files.duration, files.name, files.path"; break;
        // Loudest first, rows with no loudness last.
        case SortOrder::loudness: sql += " ORDER BY files.lufs IS NULL, files.lufs DESC, files.name, files.path"; break;
        }
        // A negative limit is clamped to 0, which returns no rows.
        sql += " LIMIT " + p.integer(std::max<int64_t>(0, request.limit));
        if (ranked)
            sql = "SELECT " + filesColumns() + " FROM (" + sql + ") AS top JOIN files ON files.id = top.id "
                  "ORDER BY top.rank DESC, top.n, top.p";
        const Result r = db_->run(sql, p);
        if (!r) return db_->fail(error), std::nullopt;
        std::vector<CatalogRow> rows;
        for (int i = 0, n = PQntuples(r.get()); i < n; ++i) rows.push_back(rowFrom(Cells(r.get(), i)));
        return rows;
    }

    std::optional<std::vector<DupeGroup>> duplicates(std::string* error) override {
        // The inner query finds each hash held by more than one row with its total bytes; sorting
        // by total, then hash, keeps a group's rows together, biggest groups first.
        const Result r = db_->run("SELECT " + filesColumns() + ", g.total FROM files JOIN ("
                                  "SELECT audio_hash AS h, SUM(size)::bigint AS total FROM files "
                                  "WHERE audio_hash IS NOT NULL GROUP BY audio_hash HAVING COUNT(*) > 1) g "
                                  "ON files.audio_hash = g.h ORDER BY g.total DESC, g.h, files.path");
        if (!r) return db_->fail(error), std::nullopt;
        std::vector<DupeGroup> groups;
        for (int i = 0, n = PQntuples(r.get()); i < n; ++i) {
            const Cells s(r.get(), i);
            CatalogRow row = rowFrom(s);
            // A new group starts whenever the hash changes from the previous row's; the join
            // guarantees the hash is present.
            if (groups.empty() || groups.back().audioHash != *row.audioHash) {
                groups.emplace_back();
                groups.back().audioHash = *row.audioHash;
                // The total is the column right after the row columns.
                groups.back().totalBytes = s.integer(rowColumnCount).value_or(0);
            }
            groups.back().files.push_back(std::move(row));
        }
        return groups;
    }

private:
    // Removals run first, then moves, then upserts, all on the caller's open transaction; any
    // failure returns false at once and leaves the rollback to apply.
    bool applyInTransaction(const Batch& batch) {
        for (const std::string& path : batch.removals) {
            Params p;
            if (!db_->run("DELETE FROM files WHERE path = " + p.bytes(path), p)) return false;
        }
        for (const Move& m : batch.moves) {
            // A move onto its own path changes nothing.
            if (m.from == m.to) continue;
            // A file that now stands where a moved one arrives is replaced by it.
            Params clear;
            // Clears the destination first, since path is UNIQUE and the UPDATE would otherwise
            // fail.
            if (!db_->run("DELETE FROM files WHERE path = " + clear.bytes(m.to), clear)) return false;
            const auto slash = m.to.find_last_of('/');
            // The new name is the last path component: "/a/b.wav" gives "b.wav".
            const std::string newName = slash == std::string::npos ? m.to : m.to.substr(slash + 1);
            Params p;
            std::string sql = "UPDATE files SET path = " + p.bytes(m.to);
            sql += ", name = " + p.bytes(newName);
            sql += ", size = " + p.integer(m.identity.size);
            sql += ", mtime_ns = " + p.integer(m.identity.mtimeNs);
            sql += ", device = " + p.integer(int64_t(m.identity.device));
            sql += ", inode = " + p.integer(int64_t(m.identity.inode));
            // Only search_name follows the rename; the other search columns, the level and the
            // analysis values stay, and the server recomputes the tsvector.
            sql += ", search_name = " + p.text(foldedText(newName));
            sql += " WHERE path = " + p.bytes(m.from);
            if (!db_->run(sql, p)) return false;
        }
        static const std::string upsertHead = [] {
            std::string sql = std::string("INSERT INTO files(") + rowColumns + ", " + searchColumnNames + ") VALUES(";
            return sql;
        }();
        // Built once: on a path conflict every column but path takes the incoming value, so an
        // upsert replaces a row whole, its search columns included.
        static const std::string upsertTail = [] {
            std::string sql = ") ON CONFLICT(path) DO UPDATE SET ";
            bool first = true;
            for (const std::string& c : columnList(std::string(rowColumns) + ", " + searchColumnNames)) {
                if (c == "path") continue;
                sql += (first ? "" : ", ") + c + " = EXCLUDED." + c;
                first = false;
            }
            return sql;
        }();
        for (const CatalogRow& r : batch.upserts) {
            Params p;
            const SearchColumns c = searchColumns(r);
            // These values must be in the order and number of rowColumns followed by
            // searchColumnNames.
            const std::string values[] = {
                p.bytes(r.path), p.bytes(r.name), p.integer(r.identity.size), p.integer(r.identity.mtimeNs),
                p.integer(int64_t(r.identity.device)), p.integer(int64_t(r.identity.inode)), p.integer(int64_t(r.level)),
                p.text(r.format), p.real(r.durationSec), p.integer(r.channels), p.integer(r.sampleRate),
                p.integer(r.bitDepth), p.text(r.description), p.text(r.originator), p.text(r.timecode), p.text(r.scene),
                p.text(r.take), p.text(r.note), p.list(r.trackNames), p.list(r.tags), p.text(r.ucsCategory),
                p.text(r.ucsSubcategory), p.text(r.ucsCatId), p.text(r.rating), p.text(r.contentType),
                p.list(r.keywords), p.text(r.aiNote), p.real(r.integratedLufs), p.real(r.lra), p.real(r.truePeakDb),
                p.text(r.featuresSummary), p.text(r.verdict), p.list(r.verdictReasons), p.text(r.audioHash),
                p.text(c.name), p.text(c.category), p.text(c.description), p.text(c.keywords), p.text(c.other)};
            std::string sql = upsertHead;
            for (std::size_t i = 0; i < std::size(values); ++i) sql += (i ? ", " : "") + values[i];
            if (!db_->run(sql + upsertTail, p)) return false;
        }
        return true;
    }

    std::unique_ptr<Connection> db_;
};

// Brings the schema up to date; false with the reason in error.
bool migrate(Connection& db, const std::string& url, std::string* error) {
    // Any failure rolls back, which also releases the advisory lock taken below.
    const auto failWith = [&](std::string why) {
        db.run("ROLLBACK");
        if (error) *error = std::move(why);
        return false;
    };
    // The transaction-scoped lock makes clients opening a new catalog at once migrate one after
    // another; the second sees the version the first wrote.
    if (!db.run("BEGIN") || !db.run(migrationLock) ||
        !db.run("CREATE TABLE IF NOT EXISTS catalog_schema(version BIGINT NOT NULL)"))
        return failWith(db.message());
    const Result r = db.run("SELECT version FROM catalog_schema");
    if (!r) return failWith(db.message());
    // A table with no row means version 0, a catalog not yet made.
    const int64_t version = PQntuples(r.get()) ? Cells(r.get(), 0).integer(0).value_or(0) : 0;
    if (version > postgresSchemaVersion)
        return failWith("the catalog " + maskedUrl(url) + " was made by a newer version of Quorvel (schema " +
                        std::to_string(version) + ")");
    if (version < postgresSchemaVersion) {
        // Runs migrations[v] for each version from the stored one up, each taking the schema one
        // step.
        for (int64_t v = version; v < postgresSchemaVersion; ++v)
            if (!db.runScript(migrations[v])) return failWith(db.message());
        Params p;
        // The table keeps a single row: the old one is deleted before the new version is written.
        if (!db.run("DELETE FROM catalog_schema") ||
            !db.run("INSERT INTO catalog_schema(version) VALUES(" + p.integer(postgresSchemaVersion) + ")", p))
            return failWith(db.message());
    }
    if (!db.run("COMMIT")) return failWith(db.message());
    return true;
}

// Discards server notices.
void ignoreNotice(void*, const char*) {}

} // namespace

std::variant<std::unique_ptr<Catalog>, std::string> openPostgresCatalog(const std::string& url, std::chrono::seconds connectTimeout) {
    // Keywords before the address are defaults it may override; the address is expanded in place.
    const std::string timeout = std::to_string(std::max<int64_t>(1, connectTimeout.count()));
    const char* keywords[] = {"connect_timeout", "application_name", "dbname", "client_encoding", nullptr};
    const char* values[] = {timeout.c_str(), "quorvel", url.c_str(), "UTF8", nullptr};
    // The final 1 makes libpq parse the dbname value as a full connection string or URI.
    PGconn* conn = PQconnectdbParams(keywords, values, 1);
    // libpq returns no connection only when it cannot allocate one.
    if (!conn) return "the catalog server " + maskedUrl(url) + " cannot be reached: out of memory";
    if (PQstatus(conn) != CONNECTION_OK) {
        const std::string why = trimmed(PQerrorMessage(conn));
        // A failed connection must still be finished to free it.
        PQfinish(conn);
        return "the catalog server " + maskedUrl(url) + " cannot be reached: " + why;
    }
    // Notices (a query of stop words only, say) are no messages for the user.
    PQsetNoticeProcessor(conn, ignoreNotice, nullptr);
    // From here the Connection owns conn; returning an error after this destroys it and closes the
    // connection.
    auto db = std::make_unique<Connection>(conn, url);
    std::string error;
    if (!migrate(*db, url, &error)) return error;
    return std::unique_ptr<Catalog>(new PostgresCatalog(std::move(db)));
}

} // namespace quorvel::catalog
