#pragma once
// The search window's queries: what the user typed and the filters chosen, turned into a catalog
// request, run off the GUI thread, and the newest answer handed back.
//
// Threads:
// - The GUI thread owns this object: it takes the typed text and the filters, waits `debounceMs`
//   after the last change (a word typed at speed makes one query, not one per letter), then hands the
//   request to the query worker and forgets it.
// - The query worker is one thread (a pool of one), so the catalog connection it opens on first use
//   and keeps is used by one thread at a time, as a Catalog requires. Requests run in the order they
//   were made; one that a newer request has already replaced when its turn comes is skipped unrun.
// - Every answer returns to the GUI thread with the number of the request it answers and is used only
//   while that is still the newest: a slow query never replaces the list of a newer one. Answers are
//   dropped once this object is gone; its destructor waits for the query running at that moment.
// - A catalog that cannot be opened (none yet, a server that is down) is asked again with the next
//   request, so an index run while the window is open is seen at the next keystroke.

#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "catalog/Catalog.h"

namespace quorvel {

// The filter chips of the window; absent: any.
struct SearchFilters {
    std::optional<std::string> category; // UCS category ("DOORS")
    enum class Length { anyLength, underOne, oneToFive, fiveToThirty, overThirty };
    Length length = Length::anyLength;
    std::optional<int64_t> channels;
    std::optional<std::string> rating; // "good", "needs_polishing", "unusable"
    bool operator==(const SearchFilters&) const = default;
};

// Rows the window asks for at most; the list is for auditioning, not for exporting a library.
inline constexpr int64_t searchWindowLimit = 500;

// The catalog request for typed text and filters: the text as typed (the catalog makes it safe), the
// length as a range of seconds, at most searchWindowLimit rows in the catalog's order (by relevance,
// by name without words).
catalog::SearchRequest searchRequest(const QString& typed, const SearchFilters& filters);

// What one request found.
struct SearchOutcome {
    enum class Kind {
        rows,      // rows holds what matched (possibly nothing)
        empty,     // the catalog holds no file at all
        noCatalog, // there is no catalog yet (the default file does not exist)
        failed,    // the catalog could not be opened or searched: message says why
    };
    Kind kind = Kind::rows;
    std::vector<catalog::CatalogRow> rows;
    std::string message;
};

// The line the window shows under its list for an outcome; empty when the rows say it all.
QString outcomeText(const SearchOutcome& outcome);

class SearchQueries : public QObject {
    Q_OBJECT
public:
    static constexpr int debounceMs = 100;

    // Opens the catalog on the query worker: the catalog, or nothing with `kind` and a message.
    struct Opened {
        std::unique_ptr<catalog::Catalog> catalog;
        SearchOutcome::Kind kind = SearchOutcome::Kind::failed;
        std::string message;
    };
    using Opener = std::function<Opened()>;
    // The catalog the setting catalog_url names (a file, a postgresql:// address, or
    // ~/.quorvel/catalog.db); a catalog file that does not exist is not made here.
    static Opened openConfiguredCatalog();

    explicit SearchQueries(Opener opener = openConfiguredCatalog, QObject* parent = nullptr);
    ~SearchQueries() override;

    // The text and filters to search for; the query runs debounceMs after the last change.
    void setQuery(const QString& typed, const SearchFilters& filters);
    // Runs the current query now (the window opening, a catalog that may have changed).
    void runNow();

    // Called on the GUI thread with the answer to the newest request.
    std::function<void(const SearchOutcome&)> onOutcome;

    // Requests made so far; the number of the newest.
    uint64_t requestCount() const { return requests; }
    // Requests the worker actually ran against the catalog (the skipped ones are not counted).
    uint64_t queriesRun() const { return ran->load(); }

private:
    void start();

    Opener opener;
    QTimer debounce;
    QString typed;
    SearchFilters filters;
    uint64_t requests = 0;
    // Shared with the worker: the newest request's number, the queries run, and the open catalog
    // (touched only on the worker).
    std::shared_ptr<std::atomic<uint64_t>> newest = std::make_shared<std::atomic<uint64_t>>(0);
    std::shared_ptr<std::atomic<uint64_t>> ran = std::make_shared<std::atomic<uint64_t>>(0);
    std::shared_ptr<std::unique_ptr<catalog::Catalog>> connection = std::make_shared<std::unique_ptr<catalog::Catalog>>();
    QThreadPool worker;
};

} // namespace quorvel
