/*
 * Backs the search window's table with a vector of catalog rows, turning each row into cell text,
 * tooltips and alignment, and sorting the vector in place. cellText, compare and absentIn share
 * one notion of absence (missing, empty text, or a non-finite number), so a cell showing the dash
 * is exactly one that sorts last. setRows resets the model and reapplies the last chosen sort.
 * sort() moves persistent indexes by matching file paths, and dragged rows become file URLs.
 */
#include "app/SearchResultsModel.h"

#include <QMimeData>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <set>

#include "app/NaturalOrder.h"
#include "app/PathText.h"
#include "ui/ContentText.h"

namespace quorvel {

using catalog::CatalogRow;

namespace {

const QString absentText = QStringLiteral("\u2014");

// Empty text counts as absent, just as compareText and absentIn treat it.
QString text(const std::optional<std::string>& s) {
    return s && !s->empty() ? QString::fromStdString(*s) : absentText;
}

// The category as the list shows it: "DOORS / WOOD", the category alone, or absent.
std::optional<std::string> categoryOf(const CatalogRow& r) {
    // A subcategory without a category shows nothing: "WOOD" alone gives absent, while "DOORS"
    // with "WOOD" gives "DOORS / WOOD".
    if (!r.ucsCategory || r.ucsCategory->empty()) return std::nullopt;
    if (!r.ucsSubcategory || r.ucsSubcategory->empty()) return r.ucsCategory;
    return *r.ucsCategory + " / " + *r.ucsSubcategory;
}

template <typename T>
int compareOptional(const std::optional<T>& a, const std::optional<T>& b) {
    // Only operator< is needed. With a absent and b present this gives 1 - 0 = 1, so a sorts after
    // b; two absent values give 0.
    if (!a || !b) return int(!a) - int(!b); // absent last
    return *a < *b ? -1 : *b < *a ? 1 : 0;
}

int compareText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    const bool absentA = !a || a->empty(), absentB = !b || b->empty();
    if (absentA || absentB) return int(absentA) - int(absentB);
    return NaturalOrder::compare(QString::fromStdString(*a), QString::fromStdString(*b));
}

// NaN and infinities count as absent, so such a length or loudness shows the dash and sorts last,
// and NaN never reaches a comparison where it would break the sort's ordering.
std::optional<double> finite(const std::optional<double>& v) {
    return v && std::isfinite(*v) ? v : std::nullopt;
}

// True exactly where cellText shows the dash; the name column is never absent.
bool absentIn(const CatalogRow& r, int column) {
    switch (column) {
    case SearchResultsModel::description:
        return !r.description || r.description->empty();
    case SearchResultsModel::category:
        return !categoryOf(r);
    case SearchResultsModel::length:
        return !finite(r.durationSec);
    case SearchResultsModel::channels:
        return !r.channels;
    case SearchResultsModel::lufs:
        return !finite(r.integratedLufs);
    case SearchResultsModel::rating:
        return !r.rating || r.rating->empty();
    default:
        return false;
    }
}

} // namespace

QString SearchResultsModel::cellText(const CatalogRow& r, int column) {
    switch (column) {
    case name:
        return PathText::fromNative(r.name);
    case description:
        return text(r.description);
    case category:
        return text(categoryOf(r));
    case length:
        return finite(r.durationSec) ? QString::fromStdString(ContentText::formatDuration(*r.durationSec)) : absentText;
    case channels:
        return r.channels ? QString::number(*r.channels) : absentText;
    case lufs:
        // One decimal place: -23.456 becomes "-23.5".
        return finite(r.integratedLufs) ? QString::number(*r.integratedLufs, 'f', 1) : absentText;
    case rating: {
        // The verdict's words as the bubble says them; a file's own quality tag as it is written.
        static const std::pair<const char*, const char*> words[] = {
            {"good", "Good"}, {"needs_polishing", "Needs polishing"}, {"unusable", "Unusable"}};
        // Stored verdicts match case-insensitively, so "GOOD" shows "Good"; any other value shows
        // as written.
        for (const auto& [stored, shown] : words)
            if (r.rating && QString::fromStdString(*r.rating).compare(QLatin1String(stored), Qt::CaseInsensitive) == 0)
                return QString::fromUtf8(shown);
        return text(r.rating);
    }
    }
    return {};
}

int SearchResultsModel::compare(const CatalogRow& a, const CatalogRow& b, int column) {
    switch (column) {
    case name:
        return NaturalOrder::compare(PathText::fromNative(a.name), PathText::fromNative(b.name));
    case description:
        return compareText(a.description, b.description);
    case category:
        return compareText(categoryOf(a), categoryOf(b));
    case length:
        return compareOptional(finite(a.durationSec), finite(b.durationSec));
    case channels:
        return compareOptional(a.channels, b.channels);
    case lufs:
        return compareOptional(finite(a.integratedLufs), finite(b.integratedLufs));
    case rating:
        // Rating sorts by the stored text, not by the label cellText shows.
        return compareText(a.rating, b.rating);
    }
    return 0;
}

SearchResultsModel::SearchResultsModel(QObject* parent) : QAbstractTableModel(parent) {}

void SearchResultsModel::setRows(std::vector<CatalogRow> rows) {
    // A full reset, since the row count and every row can change; applySort runs inside it, so
    // views only ever see the sorted rows.
    beginResetModel();
    shown = std::move(rows);
    applySort();
    endResetModel();
}

QString SearchResultsModel::path(int row) const {
    if (row < 0 || row >= int(shown.size())) return {};
    return PathText::fromNative(shown[size_t(row)].path);
}

int SearchResultsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(shown.size()); }

int SearchResultsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columnCount_; }

QVariant SearchResultsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(shown.size())) return {};
    const CatalogRow& r = shown[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return cellText(r, index.column());
    case Qt::ToolTipRole:
        // The name column's tooltip is the full path; the other columns repeat their cell text.
        return index.column() == name ? PathText::fromNative(r.path) : cellText(r, index.column());
    case Qt::TextAlignmentRole:
        if (index.column() == length || index.column() == channels || index.column() == lufs)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant SearchResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    // Titles are in Column order, and the array's seven entries match columnCount_.
    static const char* const titles[] = {"Name", "Description", "Category", "Length", "Channels", "LUFS", "Rating"};
    return section >= 0 && section < columnCount_ ? QString::fromUtf8(titles[section]) : QVariant();
}

void SearchResultsModel::sort(int column, Qt::SortOrder order) {
    // An out-of-range column, such as the -1 of a cleared indicator, changes nothing.
    if (column < 0 || column >= columnCount_) return;
    sortColumn = column;
    sortOrder = order;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    std::vector<std::string> pathsBefore;
    // Each persistent index is remembered by its row's file path; an index past the rows gets an
    // empty path.
    for (const QModelIndex& i : before) pathsBefore.push_back(i.row() < int(shown.size()) ? shown[size_t(i.row())].path : std::string());
    applySort();
    // Persistent indexes (the selection, the current row) follow their files.
    QModelIndexList after;
    for (size_t k = 0; k < size_t(before.size()); ++k) {
        // The first row with the same path takes the index; a path that is no longer present maps
        // to an invalid index, which drops it.
        const auto it = std::find_if(shown.begin(), shown.end(), [&](const CatalogRow& r) { return r.path == pathsBefore[k]; });
        after << (it == shown.end() ? QModelIndex() : index(int(it - shown.begin()), before[qsizetype(k)].column()));
    }
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void SearchResultsModel::applySort() {
    // With no column chosen, the catalog's order stays.
    if (!sortColumn) return;
    const int column = *sortColumn;
    const bool descending = sortOrder == Qt::DescendingOrder;
    // The sort is stable, so rows with equal values keep their prior relative order.
    std::stable_sort(shown.begin(), shown.end(), [&](const CatalogRow& a, const CatalogRow& b) {
        const int c = compare(a, b, column);
        // Absent values stay last whichever way the column is sorted.
        const bool absentA = absentIn(a, column), absentB = absentIn(b, column);
        // A present value goes before an absent one in both directions, because compare's
        // absent-last order would flip under descending; two absent values compare as 0 and keep
        // their order.
        if (absentA != absentB) return absentB;
        return descending ? c > 0 : c < 0;
    });
}

Qt::ItemFlags SearchResultsModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

QStringList SearchResultsModel::mimeTypes() const { return {QStringLiteral("text/uri-list")}; }

QMimeData* SearchResultsModel::mimeData(const QModelIndexList& indexes) const {
    std::set<int> rowsDragged;
    // Indexes come one per selected cell, so a set keeps each row once, in ascending order: two
    // rows across seven columns give fourteen indexes and two URLs.
    for (const QModelIndex& i : indexes)
        if (i.isValid() && i.row() < int(shown.size())) rowsDragged.insert(i.row());
    QList<QUrl> urls;
    for (int row : rowsDragged) urls << QUrl::fromLocalFile(path(row));
    // The caller, Qt's drag machinery, takes ownership of the returned object.
    auto* mime = new QMimeData;
    mime->setUrls(urls);
    return mime;
}

} // namespace quorvel
