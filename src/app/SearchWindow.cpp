/*
 * Builds the search window: a search field, a row of filter chips with drop-down menus, the
 * results table over a SearchResultsModel, and a status line. Edits to the field and chip choices
 * feed SearchQueries, whose answers come back to showOutcome to fill the table and the status
 * line. Key handling moves focus between the field and the table and calls the window's play,
 * reveal and choose callbacks. A change of current row works out where the bubble should appear
 * beside the window. The window's size and last query are kept in user defaults, read at
 * construction and written on hide and on destruction.
 */
#include "app/SearchWindow.h"

#include <QAction>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QTableView>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

#include "app/PanelPlacement.h"
#include "app/SearchResultsModel.h"
#include "naming/UcsList.h"
#include "ui/Palette.h"
#include "ui/Style.h"
#include "ui/UserDefaults.h"

namespace quorvel {

namespace {

// Used when the saved size is missing or smaller than 320×200.
constexpr QSize defaultSize{720, 440};

struct LengthChoice {
    SearchFilters::Length length;
    const char* title;
};
// Menu order; anyLength is the one choice that updateChips never shows as a value.
constexpr LengthChoice lengthChoices[] = {
    {SearchFilters::Length::anyLength, "Any length"},       {SearchFilters::Length::underOne, "Under 1 s"},
    {SearchFilters::Length::oneToFive, "1\u20135 s"},        {SearchFilters::Length::fiveToThirty, "5\u201330 s"},
    {SearchFilters::Length::overThirty, "Over 30 s"},
};

struct ChannelChoice {
    int64_t channels; // 0: any
    const char* title;
};
// 0 stands for any and becomes an absent filter; a count not listed here, such as 3, still gets a
// chip title from updateChips: "3 channels".
constexpr ChannelChoice channelChoices[] = {
    {0, "Any channels"}, {1, "Mono"}, {2, "Stereo"}, {4, "4 channels"}, {6, "6 channels (5.1)"}, {8, "8 channels"},
};

struct RatingChoice {
    const char* rating; // nullptr: any
    const char* title;
};
// The stored words are the ones cellText turns into labels; nullptr becomes an absent filter.
constexpr RatingChoice ratingChoices[] = {
    {nullptr, "Any rating"}, {"good", "Good"}, {"needs_polishing", "Needs polishing"}, {"unusable", "Unusable"},
};

void darkPalette(QWidget* w) {
    QPalette p = w->palette();
    p.setColor(QPalette::Window, Style::colour(Palette::grey(0.13)));
    p.setColor(QPalette::Base, Style::colour(Palette::grey(0.09)));
    p.setColor(QPalette::AlternateBase, Style::colour(Palette::grey(0.12)));
    p.setColor(QPalette::Button, Style::colour(Palette::grey(0.2)));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::HighlightedText})
        p.setColor(role, Style::colour(Palette::white));
    p.setColor(QPalette::PlaceholderText, Style::colour(Palette::grey(0.5)));
    p.setColor(QPalette::Highlight, Style::colour(Palette::withAlpha(Palette::cyan, 0.35)));
    p.setColor(QPalette::ToolTipBase, Style::colour(Palette::grey(0.2)));
    p.setColor(QPalette::ToolTipText, Style::colour(Palette::white));
    w->setPalette(p);
    // Without auto-fill, the Window colour is not painted behind the widget.
    w->setAutoFillBackground(true);
}

} // namespace

// searchQueries is held by unique_ptr, not as a Qt child, so it is destroyed right after the
// destructor body, and its own destructor then waits for the running query.
SearchWindow::SearchWindow(SearchQueries::Opener opener, QWidget* parent)
    : QWidget(parent, Qt::Window), searchField(new QLineEdit(this)), chipRow(new QWidget(this)),
      table(new QTableView(this)), status(new QLabel(this)), model(new SearchResultsModel(this)),
      searchQueries(std::make_unique<SearchQueries>(std::move(opener))) {
    setWindowTitle(QStringLiteral("Search Library"));
    setAccessibleName(QStringLiteral("Search Library"));
    darkPalette(this);
    setFont(Style::font(12));

    searchField->setPlaceholderText(QStringLiteral("Search sounds: words, CatID, description…"));
    searchField->setAccessibleName(QStringLiteral("Search library"));
    searchField->setClearButtonEnabled(true);
    searchField->setFont(Style::font(14));

    buildChips();

    table->setModel(model);
    table->setAccessibleName(QStringLiteral("Search results"));
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setDragEnabled(true);
    table->setDragDropMode(QAbstractItemView::DragOnly);
    table->setDefaultDropAction(Qt::CopyAction);
    table->setAlternatingRowColors(true);
    table->setShowGrid(false);
    table->setWordWrap(false);
    table->setTabKeyNavigation(false);
    table->verticalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(QFontMetrics(font()).height() + 8);
    QHeaderView* header = table->horizontalHeader();
    header->setSectionsClickable(true);
    header->setSortIndicator(-1, Qt::AscendingOrder); // the catalog's order until a column is chosen
    header->setSortIndicatorShown(true);
    header->setHighlightSections(false);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setSectionResizeMode(SearchResultsModel::description, QHeaderView::Stretch);
    // Indexed by Column; description is 0 because it stretches to fill the width and so is not
    // resized.
    const int widths[] = {200, 0, 120, 64, 64, 52, 112};
    for (int c = 0; c < SearchResultsModel::columnCount_; ++c)
        if (widths[c] > 0) header->resizeSection(c, widths[c]);
    // A section of -1 (a cleared indicator) is not passed on; the model would ignore it anyway.
    connect(header, &QHeaderView::sortIndicatorChanged, this, [this](int section, Qt::SortOrder order) {
        if (section >= 0) model->sort(section, order);
    });
    // Moving the current row, by key or by click, is what offers the file to onChoose.
    connect(table->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { currentRowChanged(current); });

    // Read out as its text, found by what it is.
    status->setAccessibleDescription(QStringLiteral("Search status"));
    status->setWordWrap(true);
    status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Style::setTextColour(status, Palette::workingGrey);
    // Hidden until the first outcome arrives.
    status->hide();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 10);
    layout->setSpacing(8);
    layout->addWidget(searchField);
    layout->addWidget(chipRow);
    layout->addWidget(table, 1);
    layout->addWidget(status);

    // Both filters go to eventFilter, which tells the two widgets apart by `watched`.
    searchField->installEventFilter(this);
    table->installEventFilter(this);
    connect(searchField, &QLineEdit::textChanged, this, &SearchWindow::queryChanged);
    searchQueries->onOutcome = [this](const SearchOutcome& outcome) { showOutcome(outcome); };

    const auto defaults = UserDefaults::open();
    const QSize saved = defaults->value(sizeKey).toSize();
    resize(saved.isValid() && saved.width() >= 320 && saved.height() >= 200 ? saved : defaultSize);
    // Set after textChanged is connected, so restoring the last query also queues a debounced
    // search.
    searchField->setText(defaults->value(lastQueryKey).toString());
}

SearchWindow::~SearchWindow() {
    saveState();
    // Cleared so that no answer can call showOutcome on a window being destroyed.
    searchQueries->onOutcome = nullptr;
}

QPushButton* SearchWindow::addChip(const QString& title, const QString& accessibleName) {
    // Parented to chipRow, which owns the chip and, through it, the chip's menu.
    auto* chip = new QPushButton(chipRow);
    chip->setText(title);
    chip->setAccessibleName(accessibleName);
    chip->setCheckable(true);
    Style::roundedButton(chip, Palette::grey(0.85), 11, QFont::Normal);
    chip->setFocusPolicy(Qt::StrongFocus);
    chip->setMenu(new QMenu(chip));
    // A dismissed menu chooses nothing; the chip shows the filter as it stands.
    connect(chip->menu(), &QMenu::aboutToHide, this, [this] { QMetaObject::invokeMethod(this, [this] { updateChips(); }, Qt::QueuedConnection); });
    // chipRow must already have a layout; buildChips sets one before its first addChip.
    chipRow->layout()->addWidget(chip);
    return chip;
}

void SearchWindow::buildChips() {
    auto* row = new QHBoxLayout(chipRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    categoryChip = addChip(QStringLiteral("Category"), QStringLiteral("Category filter"));
    lengthChip = addChip(QStringLiteral("Length"), QStringLiteral("Length filter"));
    channelsChip = addChip(QStringLiteral("Channels"), QStringLiteral("Channels filter"));
    ratingChip = addChip(QStringLiteral("Rating"), QStringLiteral("Rating filter"));
    row->addStretch(1);

    // Every menu action goes through here: a copy of the current filters is changed and handed to
    // setFilters, which ignores a choice equal to the present one.
    const auto choose = [this](std::function<void(SearchFilters&)> change) {
        SearchFilters next = chosen;
        change(next);
        setFilters(next);
    };
    QMenu* categories = categoryChip->menu();
    categories->addAction(QStringLiteral("Any category"), this, [choose] { choose([](SearchFilters& f) { f.category.reset(); }); });
    categories->addSeparator();
    // Each category appears once, in the order it first occurs in the shipped list.
    std::set<std::string> seen;
    for (const UcsList::Entry& e : UcsList::shipped().entries()) {
        if (!seen.insert(e.category).second) continue;
        // The outer lambda holds its own copy of the category; the inner one captures it by
        // reference only for the synchronous call.
        const std::string category = e.category;
        categories->addAction(QString::fromStdString(category), this,
                              [choose, category] { choose([&](SearchFilters& f) { f.category = category; }); });
    }
    for (const LengthChoice& c : lengthChoices) {
        const auto length = c.length;
        lengthChip->menu()->addAction(QString::fromUtf8(c.title), this,
                                      [choose, length] { choose([&](SearchFilters& f) { f.length = length; }); });
    }
    for (const ChannelChoice& c : channelChoices) {
        const int64_t n = c.channels;
        channelsChip->menu()->addAction(QString::fromUtf8(c.title), this, [choose, n] {
            choose([&](SearchFilters& f) { f.channels = n > 0 ? std::optional<int64_t>(n) : std::nullopt; });
        });
    }
    for (const RatingChoice& c : ratingChoices) {
        const std::optional<std::string> rating = c.rating ? std::optional<std::string>(c.rating) : std::nullopt;
        ratingChip->menu()->addAction(QString::fromUtf8(c.title), this,
                                      [choose, rating] { choose([&](SearchFilters& f) { f.rating = rating; }); });
    }
    // Gives the chips their initial text and checked state.
    updateChips();
}

void SearchWindow::setFilters(const SearchFilters& filters) {
    // An unchanged set of filters neither redraws the chips nor queues a query.
    if (filters == chosen) return;
    chosen = filters;
    updateChips();
    queryChanged();
}

void SearchWindow::updateChips() {
    const auto show = [](QPushButton* chip, const QString& any, const std::optional<QString>& value) {
        // A chosen value shows with a trailing cross and the chip checked; with no value, the chip
        // shows its plain title, unchecked.
        chip->setText(value ? *value + QStringLiteral(" \u2715") : any);
        chip->setChecked(value.has_value());
        static constexpr Rgb on = Palette::cyan;
        Style::setCheckedTint(chip, value ? &on : nullptr, value ? Palette::cyan : Palette::grey(0.85));
        chip->setAccessibleDescription(value ? *value : QStringLiteral("any"));
    };
    show(categoryChip, QStringLiteral("Category"),
         chosen.category ? std::optional<QString>(QString::fromStdString(*chosen.category)) : std::nullopt);
    std::optional<QString> length;
    for (const LengthChoice& c : lengthChoices)
        if (c.length == chosen.length && c.length != SearchFilters::Length::anyLength) length = QString::fromUtf8(c.title);
    show(lengthChip, QStringLiteral("Length"), length);
    std::optional<QString> channels;
    for (const ChannelChoice& c : channelChoices)
        if (chosen.channels && c.channels == *chosen.channels) channels = QString::fromUtf8(c.title);
    if (chosen.channels && !channels) channels = QStringLiteral("%1 channels").arg(*chosen.channels);
    show(channelsChip, QStringLiteral("Channels"), channels);
    std::optional<QString> rating;
    // Only an exact match with a listed stored word names the chip; any other rating leaves the
    // chip showing "Rating", unchecked.
    for (const RatingChoice& c : ratingChoices)
        if (c.rating && chosen.rating == c.rating) rating = QString::fromUtf8(c.title);
    show(ratingChip, QStringLiteral("Rating"), rating);
}

void SearchWindow::present() {
    // The window is placed once, on the first present; later presents keep it wherever the user
    // left it.
    if (!placed) {
        placed = true;
        if (const QScreen* s = QGuiApplication::primaryScreen()) {
            // The frame is known once the window manager has framed the window; the size is a fair guess.
            move(firstPosition(size(), s->availableGeometry(), int(PanelPlacement::panelWidth)));
        }
    }
    show();
    raise();
    activateWindow();
    searchField->setFocus(Qt::OtherFocusReason);
    // Selecting the restored text lets the first keystroke replace it.
    searchField->selectAll();
    searchQueries->setQuery(searchField->text(), chosen);
    // setQuery then runNow: the current text and filters are stored and searched at once, skipping
    // the debounce.
    searchQueries->runNow();
}

// The window and the bubble beside it are centred as a pair when both fit across the area,
// otherwise the window alone is centred; the top sits a third of the spare height down and never
// above the area. With a 720×440 frame, a 1920×1080 area at the origin and a pair 1100 wide, x is
// (1920 − 1100) / 2 = 410 and y is (1080 − 440) / 3 = 213.
QPoint SearchWindow::firstPosition(const QSize& frame, const QRect& available, int bubbleWidth) {
    const int together = frame.width() + gap + bubbleWidth;
    const int width = together <= available.width() ? together : frame.width();
    return {available.x() + std::max(0, (available.width() - width) / 2),
            available.y() + std::max(0, (available.height() - frame.height()) / 3)};
}

QPoint SearchWindow::bubbleAnchor(const QRect& frame, const QRect& available, int bubbleWidth) {
    // The bubble goes pointerGap right of and below the point it is shown for.
    const int pointerGap = int(PanelPlacement::pointerGap);
    const int right = frame.x() + frame.width() + gap;
    const int left = frame.x() - gap - bubbleWidth;
    // The bubble goes right of the window when it fits there, or when the left side would start
    // off the area; otherwise it goes left. pointerGap is subtracted so the bubble lands exactly
    // gap from the frame and level with its top.
    const int x = right + bubbleWidth <= available.x() + available.width() || left < available.x() ? right : left;
    return {x - pointerGap, frame.y() - pointerGap};
}

// Debounced: the query runs debounceMs after the last call.
void SearchWindow::queryChanged() { searchQueries->setQuery(searchField->text(), chosen); }

void SearchWindow::showOutcome(const SearchOutcome& outcome) {
    // Only a rows outcome fills the table; every other kind empties it.
    model->setRows(outcome.kind == SearchOutcome::Kind::rows ? outcome.rows : std::vector<catalog::CatalogRow>{});
    const QString line = outcomeText(outcome);
    const size_t found = outcome.rows.size();
    status->setText(!line.isEmpty() ? line
                    : found == 1    ? QStringLiteral("1 sound")
                                    : QStringLiteral("%1 sounds").arg(found));
    // A full window of results, searchWindowLimit or more, replaces the count with a hint to
    // narrow the search; this applies only when outcomeText had nothing to say.
    if (line.isEmpty() && int64_t(outcome.rows.size()) >= searchWindowLimit)
        status->setText(QStringLiteral("The first %1 sounds; type more to narrow the search.").arg(outcome.rows.size()));
    // Red for a failure; every other outcome sets the colour back to grey.
    Style::setTextColour(status, outcome.kind == SearchOutcome::Kind::failed ? Palette::errorRed : Palette::workingGrey);
    status->show();
}

void SearchWindow::currentRowChanged(const QModelIndex& current) {
    // Nothing is offered when there is no callback, or when the model cannot turn the index into a
    // path.
    if (!current.isValid() || !onChoose) return;
    const QString path = model->path(current.row());
    if (path.isEmpty()) return;
    const QScreen* s = screen();
    // With no screen, the area is an empty rectangle.
    const QRect available = s ? s->availableGeometry() : QRect();
    onChoose(path, bubbleAnchor(frameGeometry(), available, int(PanelPlacement::panelWidth)));
}

bool SearchWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    // Only when there are rows to go to; otherwise Down and Enter reach the field as usual.
    if (watched == searchField && (key->key() == Qt::Key_Down || enter) && model->rowCount() > 0) {
        // Down (or Enter) from the field goes into the list, at its first row when none is current.
        table->setFocus(Qt::TabFocusReason);
        if (!table->currentIndex().isValid()) table->setCurrentIndex(model->index(0, 0));
        return true;
    }
    if (watched == table && key->modifiers() == Qt::NoModifier) {
        if (key->key() == Qt::Key_Space) {
            // Space is consumed even without a handler, so it never reaches the table's own key
            // handling.
            if (onPlayPause) onPlayPause();
            return true;
        }
        if (enter) {
            const QString path = model->path(table->currentIndex().row());
            if (!path.isEmpty() && onReveal) onReveal(path);
            return true;
        }
        // row() is -1 when no row is current, which also counts as the top.
        if (key->key() == Qt::Key_Up && table->currentIndex().row() <= 0) {
            // Up from the first row goes back to the field.
            searchField->setFocus(Qt::BacktabFocusReason);
            return true;
        }
    }
    // Escape closes the window from the field or from the table; with a modifier, it passes on.
    if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
        close();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void SearchWindow::hideEvent(QHideEvent* event) {
    // Closing hides the window, so state is saved here as well as in the destructor.
    saveState();
    QWidget::hideEvent(event);
}

void SearchWindow::saveState() {
    const auto defaults = UserDefaults::open();
    // Read back in the constructor, which rejects sizes under 320×200.
    defaults->setValue(sizeKey, size());
    defaults->setValue(lastQueryKey, searchField->text());
}

} // namespace quorvel
