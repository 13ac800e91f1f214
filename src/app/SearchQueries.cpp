/*
 * Turns the window's typed text and filter chips into catalog requests and runs them on a
 * one-thread pool once a single-shot debounce timer fires. start() numbers each request on the GUI
 * thread and publishes that number in a shared atomic. The worker skips tasks that are no longer
 * the newest, opens the catalog lazily into a shared slot, searches, and posts the outcome back
 * through Dispatch::toMain. The destructor makes every queued task stale.
 */
#include "app/SearchQueries.h"

#include <QPointer>

#include <utility>

#include "app/Dispatch.h"
#include "catalog/CatalogSync.h"
#include "catalog/PostgresCatalog.h"
#include "catalog/SqliteCatalog.h"

namespace quorvel {

using namespace quorvel::catalog;

// Each length band becomes a low and a high bound in seconds, and an absent side leaves that end
// open: underOne has no lower bound and 1.0 above, overThirty has 30.0 and no upper bound, and
// anyLength sets neither.
catalog::SearchRequest searchRequest(const QString& typed, const SearchFilters& filters) {
    SearchRequest request;
    request.text = typed.toStdString();
    request.category = filters.category;
    request.channels = filters.channels;
    request.rating = filters.rating;
    switch (filters.length) {
    case SearchFilters::Length::anyLength:
        break;
    case SearchFilters::Length::underOne:
        request.duration = {std::nullopt, 1.0};
        break;
    case SearchFilters::Length::oneToFive:
        request.duration = {1.0, 5.0};
        break;
    case SearchFilters::Length::fiveToThirty:
        request.duration = {5.0, 30.0};
        break;
    case SearchFilters::Length::overThirty:
        request.duration = {30.0, std::nullopt};
        break;
    }
    request.limit = searchWindowLimit;
    return request;
}

QString outcomeText(const SearchOutcome& outcome) {
    switch (outcome.kind) {
    case SearchOutcome::Kind::rows:
        // Non-empty rows give an empty line, so the window shows its count instead.
        return outcome.rows.empty() ? QStringLiteral("No sounds match.") : QString();
    case SearchOutcome::Kind::empty:
        return QStringLiteral("The library catalog is empty. Add your sounds with: quorvel index FOLDER");
    case SearchOutcome::Kind::noCatalog:
        return QStringLiteral("No library catalog yet. Make one with: quorvel index FOLDER");
    case SearchOutcome::Kind::failed:
        return QStringLiteral("The library catalog cannot be searched: ") + QString::fromStdString(outcome.message);
    }
    return {};
}

SearchQueries::Opened SearchQueries::openConfiguredCatalog() {
    // Only a catalog an index run made is read; a damaged one is reported, and left for `index` to set
    // aside and rebuild.
    auto result = openUserCatalogIfPresent(defaultBusyTimeout, defaultConnectTimeout);
    Opened opened;
    // A string is an open error and leaves kind at its default, failed; a null catalog means none
    // exists; a real catalog also leaves kind at failed, but start() reads kind only when the
    // catalog is null.
    if (auto* why = std::get_if<std::string>(&result)) opened.message = *why;
    else if (!(opened.catalog = std::move(std::get<std::unique_ptr<Catalog>>(result))))
        opened.kind = SearchOutcome::Kind::noCatalog;
    return opened;
}

SearchQueries::SearchQueries(Opener opener, QObject* parent) : QObject(parent), opener(std::move(opener)) {
    worker.setMaxThreadCount(1);
    debounce.setSingleShot(true);
    debounce.setInterval(debounceMs);
    connect(&debounce, &QTimer::timeout, this, &SearchQueries::start);
}

SearchQueries::~SearchQueries() {
    // Queries not yet started are skipped; the one running finishes with its connection.
    newest->store(~uint64_t(0));
    worker.waitForDone();
}

void SearchQueries::setQuery(const QString& text, const SearchFilters& chosen) {
    typed = text;
    filters = chosen;
    // Each call restarts the single-shot timer, so only the last of a quick run of changes reaches
    // start().
    debounce.start();
}

void SearchQueries::runNow() {
    // Stopping the timer keeps a pending debounced start from running the same query a second
    // time.
    debounce.stop();
    start();
}

void SearchQueries::start() {
    const uint64_t request = ++requests;
    newest->store(request);
    const SearchRequest asked = searchRequest(typed, filters);
    QPointer<SearchQueries> self(this);
    worker.start([self, request, asked, newest = newest, ran = ran, connection = connection, open = opener] {
        if (newest->load() != request) return; // a newer request came before this one's turn
        ran->fetch_add(1);
        SearchOutcome outcome;
        if (!*connection) {
            // The catalog is opened on first use and again after a failed search has reset the
            // slot; a failed open leaves the slot null, so the next task tries again.
            Opened opened = open();
            if (!opened.catalog) {
                outcome.kind = opened.kind;
                outcome.message = std::move(opened.message);
            }
            *connection = std::move(opened.catalog);
        }
        if (*connection) {
            std::string error;
            auto rows = (*connection)->search(asked, &error);
            if (!rows) {
                outcome.kind = SearchOutcome::Kind::failed;
                outcome.message = error;
                // A server that went away, a replaced file: the next request opens it again.
                connection->reset();
            } else {
                outcome.rows = std::move(*rows);
                // Nothing matched: tell an empty catalog from a search that found nothing.
                const bool narrowed = !asked.text.empty() || asked.category || asked.channels || asked.rating ||
                                      asked.duration.low || asked.duration.high;
                // A narrowed search that found nothing probes with an unfiltered one-row request.
                // Only a probe that succeeds with no rows makes the outcome empty; a failed probe
                // leaves the kind as rows, which is shown as no match.
                if (outcome.rows.empty() && narrowed) {
                    SearchRequest any;
                    any.limit = 1;
                    const auto one = (*connection)->search(any, &error);
                    if (one && one->empty()) outcome.kind = SearchOutcome::Kind::empty;
                } else if (outcome.rows.empty()) {
                    outcome.kind = SearchOutcome::Kind::empty;
                }
            }
        }
        Dispatch::toMain([self, request, outcome = std::move(outcome)] {
            // Checked on the GUI thread: a destroyed object, a newer request number or a missing
            // callback drops the answer.
            if (!self || self->requests != request || !self->onOutcome) return;
            self->onOutcome(outcome);
        });
    });
}

} // namespace quorvel
