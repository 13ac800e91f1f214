#pragma once
// "Search Library…": a small window over the library catalog. A search field with results as the user
// types (SearchQueries), filter chips for category, length, channels and rating, and the list of
// matches (SearchResultsModel). The row the user moves to is shown in the bubble beside the window,
// through the same pipeline as a file-manager selection; Space plays it as the bubble's play button
// does, Enter shows it in the file manager, and rows drag out as files. The window keeps its size and
// the last query for the next time.

#include <QRect>
#include <QWidget>
#include <functional>
#include <memory>

#include "app/SearchQueries.h"

class QLabel;
class QLineEdit;
class QTableView;
class QPushButton;

namespace quorvel {

class SearchResultsModel;

class SearchWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* sizeKey = "searchWindowSize";
    static constexpr const char* lastQueryKey = "searchLastQuery";
    static constexpr int gap = 8; // between the window and the bubble beside it

    explicit SearchWindow(SearchQueries::Opener opener = SearchQueries::openConfiguredCatalog, QWidget* parent = nullptr);
    ~SearchWindow() override;

    // Shows the window (raised and focused, the field's text selected) and searches again, since the
    // catalog may have changed while it was closed.
    void present();

    // The point to show the bubble for (as if the pointer were there) so that the bubble of the given
    // width opens beside the window's frame, its top at the window's top: right of the window when it
    // fits inside the available area, else left of it, else right (the bubble then keeps itself on
    // the screen).
    static QPoint bubbleAnchor(const QRect& windowFrame, const QRect& available, int bubbleWidth);

    // Where the window's frame goes when it first opens: the window and a bubble of the given width
    // beside it, centred together in the available area when both fit, else the window centred.
    static QPoint firstPosition(const QSize& frame, const QRect& available, int bubbleWidth);

    // The row moved to: its file, and the point to show the bubble for.
    std::function<void(const QString& path, QPoint near)> onChoose;
    // Space in the list: play or pause the bubble's file.
    std::function<void()> onPlayPause;
    // Enter in the list: show the file in the file manager.
    std::function<void(const QString& path)> onReveal;

    // The parts, for tests and assistive technologies.
    QLineEdit* field() const { return searchField; }
    QTableView* list() const { return table; }
    QLabel* statusLine() const { return status; }
    SearchResultsModel* results() const { return model; }
    SearchQueries& queries() { return *searchQueries; }
    const SearchFilters& filters() const { return chosen; }
    void setFilters(const SearchFilters& filters);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QPushButton* addChip(const QString& title, const QString& accessibleName);
    void buildChips();
    void queryChanged();
    void showOutcome(const SearchOutcome& outcome);
    void currentRowChanged(const QModelIndex& current);
    void saveState();
    void updateChips();

    QLineEdit* searchField;
    QWidget* chipRow;
    QPushButton* categoryChip = nullptr;
    QPushButton* lengthChip = nullptr;
    QPushButton* channelsChip = nullptr;
    QPushButton* ratingChip = nullptr;
    QTableView* table;
    QLabel* status;
    SearchResultsModel* model;
    std::unique_ptr<SearchQueries> searchQueries;
    SearchFilters chosen;
    bool placed = false; // opened once: the window stays where the user and the window manager put it
};

} // namespace quorvel
