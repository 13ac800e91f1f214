#pragma once
// The search window's list: one row per catalog row, in the columns name, description, category,
// length, channels, LUFS and rating. The catalog's order (relevance, or name without words) stands
// until the user sorts by a column; the model then sorts what it holds, and keeps that order for the
// next results. Absent values ("—") sort after every present one in either direction. Rows drag out
// as text/uri-list.

#include <QAbstractTableModel>
#include <QString>
#include <optional>
#include <vector>

#include "catalog/CatalogRow.h"

namespace quorvel {

class SearchResultsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { name, description, category, length, channels, lufs, rating, columnCount_ };

    // The text of a cell; "—" for an absent value.
    static QString cellText(const catalog::CatalogRow& row, int column);
    // Negative, zero or positive as a's value in the column sorts before, with or after b's
    // (ascending, absent values last).
    static int compare(const catalog::CatalogRow& a, const catalog::CatalogRow& b, int column);

    explicit SearchResultsModel(QObject* parent = nullptr);

    // Replaces the rows (sorted as the user last asked, else in the given order).
    void setRows(std::vector<catalog::CatalogRow> rows);
    const std::vector<catalog::CatalogRow>& rows() const { return shown; }
    // The path of a row as the file system spells it; empty out of range.
    QString path(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void sort(int column, Qt::SortOrder order) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

private:
    void applySort();

    std::vector<catalog::CatalogRow> shown;
    std::optional<int> sortColumn;
    Qt::SortOrder sortOrder = Qt::AscendingOrder;
};

} // namespace quorvel
