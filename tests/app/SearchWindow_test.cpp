// The search window: typed text and filters → catalog requests off the GUI thread, the newest answer
// only, the list's sorting and drag, its keys, the bubble it shows through the selection pipeline,
// and the line it shows when there is nothing to list.

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QScreen>
#include <QTableView>
#include <QTest>
#include <QPushButton>
#include <QUrl>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "app/AppDelegate.h"
#include "app/BubblePanel.h"
#include "app/SearchQueries.h"
#include "app/SearchResultsModel.h"
#include "app/SearchWindow.h"
#include "catalog/SqliteCatalog.h"
#include "support/Fixtures.h"
#include "support/IsolatedUser.h"
#include "support/QtWait.h"
#include "support/ScopedEnv.h"
#include "ui/BubbleContentView.h"
#include "ui/ElidedLabel.h"
#include "ui/Style.h"
#include "ui/UserDefaults.h"

using namespace quorvel;
using namespace quorvel::test;
using catalog::CatalogRow;

namespace {

// Builds a catalog row from a path alone: the name is the path's last part, so "/lib/door.wav" is
// named "door.wav". Loudness is absent unless given, the length is 1 s unless given, and there are
// always two channels. The sorting test depends on these defaults: an absent loudness and a 1 s
// length shown as "0:01.00".
CatalogRow row(const std::string& path, std::optional<double> lufs = std::nullopt, std::optional<double> seconds = 1.0) {
    CatalogRow r;
    r.path = path;
    r.name = std::filesystem::path(path).filename().string();
    r.integratedLufs = lufs;
    r.durationSec = seconds;
    r.channels = 2;
    return r;
}

// A catalog whose answers the test chooses, and which can hold a search until the test lets it go.
struct FakeState {
    std::mutex m;
    std::condition_variable cv;
    // While true, every search that enters FakeCatalog::search blocks on cv until release() clears
    // it.
    bool holding = false;
    std::vector<std::string> searched; // the typed text of each search, in order
    // Decides each search's result. It gets the error out-parameter so a case can fail with a
    // message of its own.
    std::function<std::optional<std::vector<CatalogRow>>(const catalog::SearchRequest&, std::string*)> answer;

    // Must be called before the query starts, or the first search passes the wait without
    // stopping.
    void hold() {
        std::lock_guard lock(m);
        holding = true;
    }
    // The flag is cleared under the lock and the notify comes after it, so a woken search
    // re-checks the predicate and sees it false.
    void release() {
        {
            std::lock_guard lock(m);
            holding = false;
        }
        cv.notify_all();
    }
    // Read under the lock because searches run off the test's thread. A search is counted on
    // entry, before it waits, so a held search already counts.
    size_t searches() {
        std::lock_guard lock(m);
        return searched.size();
    }
};

// Only search does anything. Every other override answers with an empty value or false.
class FakeCatalog : public catalog::Catalog {
public:
    explicit FakeCatalog(std::shared_ptr<FakeState> state) : state(std::move(state)) {}
    std::optional<std::vector<catalog::StoredFile>> filesUnder(const std::string&, std::string*) override { return {}; }
    std::optional<CatalogRow> row(const std::string&, std::string*) override { return {}; }
    bool apply(const catalog::Batch&, std::string*) override { return false; }
    std::optional<std::vector<catalog::DupeGroup>> duplicates(std::string*) override { return {}; }
    // Records the text, waits while held, then answers with the lock re-taken, so two searches
    // never run the answer at once.
    std::optional<std::vector<CatalogRow>> search(const catalog::SearchRequest& request, std::string* error) override {
        std::unique_lock lock(state->m);
        state->searched.push_back(request.text);
        // The predicate form covers a release that comes before the wait starts, and spurious
        // wakeups.
        state->cv.wait(lock, [&] { return !state->holding; });
        return state->answer(request, error);
    }

private:
    // Shared with the test, which keeps its own handle after the opener hands this catalog to
    // SearchQueries.
    std::shared_ptr<FakeState> state;
};

// Each call of the returned opener makes a new FakeCatalog over the same state, so every catalog
// it opens feeds one searched list. The message is left at its default.
SearchQueries::Opener openerFor(std::shared_ptr<FakeState> state) {
    return [state] {
        SearchQueries::Opened opened;
        opened.catalog = std::make_unique<FakeCatalog>(state);
        return opened;
    };
}

// Rows whose names are the typed text, so an answer tells which request it belongs to.
std::shared_ptr<FakeState> echoingCatalog() {
    auto state = std::make_shared<FakeState>();
    state->answer = [](const catalog::SearchRequest& r, std::string*) {
        // Text "door" gives one row "/lib/door.wav" named "door.wav". Empty text gives "all.wav".
        return std::optional(std::vector<CatalogRow>{row("/lib/" + (r.text.empty() ? std::string("all") : r.text) + ".wav")});
    };
    return state;
}

class Search : public ::testing::Test {
protected:
    // Every test gets a fresh TempDir and ScopedEnv through isolateUser before its body runs. The
    // catalog-path and remembered-query checks below rely on that.
    void SetUp() override { isolateUser(dir, env); }
    TempDir dir;
    ScopedEnv env;
};

} // namespace

TEST_F(Search, FiltersBecomeTheCatalogRequest) {
    struct Case {
        const char* name;
        SearchFilters filters;
        std::optional<double> low, high;
    };
    using L = SearchFilters::Length;
    // The length bands and their bounds: underOne sets only high = 1.0, oneToFive gives 1.0 to
    // 5.0, fiveToThirty gives 5.0 to 30.0, overThirty sets only low = 30.0, and the default sets
    // neither.
    const Case cases[] = {
        {"any", {}, {}, {}},
        {"under one second", {std::nullopt, L::underOne, {}, {}}, {}, 1.0},
        {"one to five", {std::nullopt, L::oneToFive, {}, {}}, 1.0, 5.0},
        {"five to thirty", {std::nullopt, L::fiveToThirty, {}, {}}, 5.0, 30.0},
        {"over thirty", {std::nullopt, L::overThirty, {}, {}}, 30.0, {}},
    };
    for (const Case& c : cases) {
        // The stray quote goes in unchanged, so the test can see the text is passed through as
        // typed.
        const auto r = searchRequest(QStringLiteral("door \"wood"), c.filters);
        EXPECT_EQ(r.duration.low, c.low) << c.name;
        EXPECT_EQ(r.duration.high, c.high) << c.name;
        EXPECT_EQ(r.text, "door \"wood") << c.name << ": the catalog makes typed text safe, not the window";
        EXPECT_EQ(r.limit, searchWindowLimit) << c.name;
        EXPECT_EQ(r.sort, catalog::SortOrder::relevance) << c.name;
    }
    // Aggregate order: category, length band, channels, rating.
    const auto r = searchRequest({}, {std::string("DOORS"), L::anyLength, int64_t(2), std::string("good")});
    EXPECT_EQ(r.category, "DOORS");
    EXPECT_EQ(r.channels, 2);
    EXPECT_EQ(r.rating, "good");
}

TEST_F(Search, TypingAtSpeedRunsOneQueryForTheLastText) {
    auto state = echoingCatalog();
    SearchQueries queries(openerFor(state));
    std::vector<std::string> shown;
    // at(0) would throw on an empty answer. The echoing catalog always returns exactly one row.
    queries.onOutcome = [&](const SearchOutcome& o) { shown.push_back(o.rows.at(0).name); };
    // Three keystrokes with no turn of the event loop between them: well inside the debounce.
    queries.setQuery(QStringLiteral("d"), {});
    queries.setQuery(QStringLiteral("do"), {});
    queries.setQuery(QStringLiteral("door"), {});
    ASSERT_TRUE(waitUntil([&] { return !shown.empty(); }));
    // Waits three debounce periods after the first answer, so any query still pending from "d" or
    // "do" would have reached the catalog by now.
    spin(3 * SearchQueries::debounceMs);
    EXPECT_EQ(state->searched, std::vector<std::string>{"door"});
    EXPECT_EQ(shown, std::vector<std::string>{"door.wav"});
}

TEST_F(Search, ANewerQuerySupersedesOneStillRunning) {
    auto state = echoingCatalog();
    SearchQueries queries(openerFor(state));
    std::vector<std::string> shown;
    queries.onOutcome = [&](const SearchOutcome& o) { shown.push_back(o.rows.at(0).name); };

    // Held before the first query so that "a" blocks inside search and stays running.
    state->hold();
    queries.setQuery(QStringLiteral("a"), {});
    queries.runNow();
    // Wait until "a" has entered the catalog, so that "b" and "c" arrive while it is running.
    ASSERT_TRUE(waitUntil([&] { return state->searches() == 1; })) << "the first query is running";
    // Two more while it runs: the middle one is replaced before its turn and never runs.
    queries.setQuery(QStringLiteral("b"), {});
    queries.runNow();
    queries.setQuery(QStringLiteral("c"), {});
    queries.runNow();
    // "a" finishes first, then the newest waiting text runs. The test expects that to be "c" only.
    state->release();
    ASSERT_TRUE(waitUntil([&] { return !shown.empty(); }));
    ASSERT_TRUE(waitUntil([&] { return state->searches() == 2; }));
    // Without this pause, a late outcome for "a" could slip in after the assertions.
    spin(200); // the old answer has had every chance to arrive
    EXPECT_EQ(shown, std::vector<std::string>{"c.wav"}) << "the slow answer for \"a\" must not replace the list";
    EXPECT_EQ(state->searched, (std::vector<std::string>{"a", "c"}));
    // Two runs, "a" and "c": "b" was replaced before it started.
    EXPECT_EQ(queries.queriesRun(), 2u);
}

TEST_F(Search, TheStatusLineSaysWhyNothingIsListed) {
    struct Case {
        const char* name;
        SearchQueries::Opener opener;
        const char* typed;
        const char* expected; // the start of the line
        bool red;
    };
    // An empty answer for any text: the case whose line should say the catalog is empty.
    auto emptyCatalog = std::make_shared<FakeState>();
    emptyCatalog->answer = [](const catalog::SearchRequest&, std::string*) { return std::optional(std::vector<CatalogRow>{}); };
    auto noMatch = std::make_shared<FakeState>();
    // One row for empty text and none otherwise. The window is expected to read "No sounds match."
    // here rather than "The library catalog is empty.".
    noMatch->answer = [](const catalog::SearchRequest& r, std::string*) {
        return std::optional(r.text.empty() ? std::vector<CatalogRow>{row("/lib/a.wav")} : std::vector<CatalogRow>{});
    };
    auto failing = std::make_shared<FakeState>();
    // Sets the error and returns nullopt. The expected status line quotes the start of that
    // message, in red.
    failing->answer = [](const catalog::SearchRequest&, std::string* error) -> std::optional<std::vector<CatalogRow>> {
        *error = "database disk image is malformed";
        return std::nullopt;
    };
    // An Opened with no catalog, only a message. The status line is expected to repeat it.
    const auto cannotOpen = [] {
        SearchQueries::Opened o;
        o.message = "could not connect to server: Connection refused";
        return o;
    };
    const Case cases[] = {
        {"no catalog file", SearchQueries::openConfiguredCatalog, "door", "No library catalog yet.", false},
        {"server down", cannotOpen, "door", "The library catalog cannot be searched: could not connect", true},
        {"empty catalog", openerFor(emptyCatalog), "door", "The library catalog is empty.", false},
        {"nothing matches", openerFor(noMatch), "zzz", "No sounds match.", false},
        {"search fails", openerFor(failing), "door", "The library catalog cannot be searched: database disk image", true},
        {"rows", openerFor(echoingCatalog()), "door", "1 sound", false},
    };
    // Each case gets a fresh window, so no status from an earlier case carries over.
    for (const Case& c : cases) {
        SearchWindow window(c.opener);
        // The text is set before present(), so the first query already uses it.
        window.field()->setText(QString::fromUtf8(c.typed));
        window.present();
        // A prefix match, so the "rows" case passes on "1 sound" whatever follows.
        ASSERT_TRUE(waitUntil([&] { return window.statusLine()->text().startsWith(QString::fromUtf8(c.expected)); }))
            << c.name << ": " << window.statusLine()->text().toStdString();
        EXPECT_TRUE(window.statusLine()->isVisible()) << c.name;
        EXPECT_EQ(Style::textColour(window.statusLine()) == Style::colour(Palette::errorRed), c.red) << c.name;
    }
    // Looking for a catalog does not make one.
    EXPECT_FALSE(std::filesystem::exists(catalog::defaultSqlitePath()));
}

// The window only reads: a damaged catalog is reported and left where it is for `index` to set
// aside and rebuild, not replaced by an empty one that would say the library is empty.
TEST_F(Search, ADamagedCatalogIsReportedAndLeftAlone) {
    const std::string path = catalog::defaultSqlitePath();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // 8192 identical bytes at the catalog path: something that exists but is not a catalog the
    // window can read.
    const Bytes garbage(8192, uint8_t(0x78));
    writeBytes(path, garbage);
    SearchWindow window(SearchQueries::openConfiguredCatalog);
    window.field()->setText(QStringLiteral("door"));
    window.present();
    ASSERT_TRUE(waitUntil([&] { return window.statusLine()->text().startsWith("The library catalog cannot be searched:"); }))
        << window.statusLine()->text().toStdString();
    EXPECT_TRUE(window.statusLine()->text().contains("damaged")) << window.statusLine()->text().toStdString();
    // Byte-for-byte equality shows the window neither rewrote nor replaced the file.
    EXPECT_EQ(readBytes(path), garbage) << "the damaged catalog is left as it was";
}

TEST_F(Search, SortingKeepsAbsentValuesLastAndTheCurrentRowOnItsFile) {
    SearchResultsModel model;
    // take2.wav has no loudness, so it shows where absent values go in both directions.
    model.setRows({row("/l/take10.wav", -20.0), row("/l/take2.wav"), row("/l/Take1.wav", -30.5), row("/l/take3.wav", -12.25)});
    const auto names = [&] {
        std::vector<std::string> n;
        for (const CatalogRow& r : model.rows()) n.push_back(r.name);
        return n;
    };
    EXPECT_EQ(names(), (std::vector<std::string>{"take10.wav", "take2.wav", "Take1.wav", "take3.wav"})) << "the catalog's order";
    // A persistent index moves with its row when the model sorts, so current.row() gives
    // Take1.wav's new place.
    const QPersistentModelIndex current = model.index(2, 0); // Take1.wav

    struct Case {
        int column;
        Qt::SortOrder order;
        std::vector<std::string> expected;
    };
    // Name order ignores case and compares the digits as numbers: Take1, take2, take3, take10.
    // Loudness ascending is -30.5, -20, -12.25; descending reverses that. take2 (absent) is last
    // in both.
    const Case cases[] = {
        {SearchResultsModel::name, Qt::AscendingOrder, {"Take1.wav", "take2.wav", "take3.wav", "take10.wav"}},
        {SearchResultsModel::name, Qt::DescendingOrder, {"take10.wav", "take3.wav", "take2.wav", "Take1.wav"}},
        {SearchResultsModel::lufs, Qt::AscendingOrder, {"Take1.wav", "take10.wav", "take3.wav", "take2.wav"}},
        {SearchResultsModel::lufs, Qt::DescendingOrder, {"take3.wav", "take10.wav", "Take1.wav", "take2.wav"}},
    };
    for (const Case& c : cases) {
        model.sort(c.column, c.order);
        EXPECT_EQ(names(), c.expected) << c.column << (c.order == Qt::AscendingOrder ? " up" : " down");
        EXPECT_EQ(model.rows()[size_t(current.row())].name, "Take1.wav") << "the current row follows its file";
    }
    // New results come in the order last chosen.
    model.setRows({row("/l/b.wav", -40.0), row("/l/a.wav"), row("/l/c.wav", -10.0)});
    EXPECT_EQ(names(), (std::vector<std::string>{"c.wav", "b.wav", "a.wav"}));
    // a.wav, with no loudness, is in row 2 and shows an em dash.
    EXPECT_EQ(model.data(model.index(2, SearchResultsModel::lufs), Qt::DisplayRole).toString(), QStringLiteral("\u2014"));
    // The 1.0 s default length reads "0:01.00".
    EXPECT_EQ(model.data(model.index(0, SearchResultsModel::length), Qt::DisplayRole).toString(), QStringLiteral("0:01.00"));
    CatalogRow rated = row("/l/r.wav");
    // Underscores become spaces, the first letter is capitalised and the rest lowered:
    // "needs_polishing" becomes "Needs polishing", "GOOD" becomes "Good", and "B-roll" stays as it
    // is.
    for (const auto& [stored, shown] : {std::pair{"needs_polishing", "Needs polishing"}, {"GOOD", "Good"}, {"B-roll", "B-roll"}}) {
        rated.rating = stored;
        EXPECT_EQ(SearchResultsModel::cellText(rated, SearchResultsModel::rating), QString::fromUtf8(shown));
    }
}

TEST_F(Search, RowsDragOutAsFiles) {
    SearchResultsModel model;
    model.setRows({row("/lib/Door wood 01.wav"), row("/lib/b.wav"), row("/lib/c.wav")});
    // Every cell of a selected row comes in; each file once.
    QModelIndexList dragged;
    // Every column of rows 0 and 2 is passed, so each file arrives columnCount times. The mime
    // data must still hold each file once, in row order.
    for (int row : {0, 2})
        for (int c = 0; c < model.columnCount(); ++c) dragged << model.index(row, c);
    std::unique_ptr<QMimeData> mime(model.mimeData(dragged));
    EXPECT_TRUE(mime->hasFormat(QStringLiteral("text/uri-list")));
    EXPECT_EQ(mime->urls(), (QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/lib/Door wood 01.wav")),
                                         QUrl::fromLocalFile(QStringLiteral("/lib/c.wav"))}));
    // Row 1 is not in the drag, but its cells are still drag-enabled.
    EXPECT_TRUE(model.flags(model.index(1, 3)) & Qt::ItemIsDragEnabled);
}

TEST_F(Search, TheBubbleOpensBesideTheWindow) {
    const QRect screen(0, 0, 1366, 740);
    struct Case {
        const char* name;
        QRect frame;
        int bubbleLeft; // where the bubble's left edge lands (16 right of the point)
    };
    // Room on the right: 800 + gap. In the second case 1300 + gap + 300 passes 1366, so the bubble
    // goes left: 600 - gap - 300. In the third, 1250 + gap + 300 is too wide and 150 - gap - 300
    // is below zero, so it falls back to the right.
    const Case cases[] = {
        {"room on the right", QRect(100, 80, 700, 420), 100 + 700 + SearchWindow::gap},
        {"no room on the right", QRect(600, 80, 700, 420), 600 - SearchWindow::gap - 300},
        {"no room either side", QRect(150, 80, 1100, 420), 150 + 1100 + SearchWindow::gap},
    };
    for (const Case& c : cases) {
        const QPoint p = SearchWindow::bubbleAnchor(c.frame, screen, 300);
        // The anchor sits 16 px left of and above the bubble's top-left corner.
        EXPECT_EQ(p.x() + 16, c.bubbleLeft) << c.name;
        EXPECT_EQ(p.y() + 16, c.frame.y()) << c.name << ": the bubble's top at the window's top";
    }
    // Opened first, the window leaves room for the bubble on its right when the screen has it.
    const QPoint first = SearchWindow::firstPosition(QSize(720, 440), screen, 300);
    // The margins are equal. With a 720 px window and a 300 px bubble, x = (1366 - 720 - gap -
    // 300) / 2.
    EXPECT_EQ(first.x() + 720 + SearchWindow::gap + 300, screen.width() - first.x());
    EXPECT_EQ(SearchWindow::bubbleAnchor(QRect(first, QSize(720, 440)), screen, 300).x() + 16, first.x() + 720 + SearchWindow::gap);
    // With no room for the bubble, only the window is centred: (1366 - 1200) / 2 = 83.
    EXPECT_EQ(SearchWindow::firstPosition(QSize(1200, 440), screen, 300).x(), 83) << "too wide for both: centred";
}

TEST_F(Search, TheListsKeysChoosePlayAndReveal) {
    auto state = std::make_shared<FakeState>();
    state->answer = [](const catalog::SearchRequest&, std::string*) {
        return std::optional(std::vector<CatalogRow>{row("/lib/one.wav"), row("/lib/two.wav"), row("/lib/three.wav")});
    };
    SearchWindow window(openerFor(state));
    std::vector<QString> chosen, revealed;
    int plays = 0;
    window.onChoose = [&](const QString& path, QPoint) { chosen.push_back(path); };
    window.onPlayPause = [&] { ++plays; };
    window.onReveal = [&](const QString& path) { revealed.push_back(path); };
    window.present();
    ASSERT_TRUE(waitUntil([&] { return window.results()->rowCount() == 3; }));

    // Down in the field moves into the list on row 0, which chooses one.wav. The second Down
    // chooses two.wav.
    QTest::keyClick(window.field(), Qt::Key_Down); // into the list, on its first row
    QTest::keyClick(window.list(), Qt::Key_Down);
    EXPECT_EQ(chosen, (std::vector<QString>{QStringLiteral("/lib/one.wav"), QStringLiteral("/lib/two.wav")}));
    QTest::keyClick(window.list(), Qt::Key_Space);
    EXPECT_EQ(plays, 1);
    QTest::keyClick(window.list(), Qt::Key_Return);
    EXPECT_EQ(revealed, std::vector<QString>{QStringLiteral("/lib/two.wav")});
    EXPECT_EQ(chosen.size(), 2u) << "Space and Enter choose nothing new";
    // Sorting moves the current row with its file: the bubble is not asked for it again.
    window.list()->horizontalHeader()->setSortIndicator(SearchResultsModel::name, Qt::DescendingOrder);
    EXPECT_EQ(window.results()->path(window.list()->currentIndex().row()), QStringLiteral("/lib/two.wav"));
    EXPECT_EQ(chosen.size(), 2u);

    // Every control says what it is: the field, the chips, the list and the status line.
    QList<QWidget*> controls{window.field(), window.list(), window.statusLine()};
    // Buttons parented to the field itself are left out; only the chips are counted.
    for (QPushButton* chip : window.findChildren<QPushButton*>())
        if (chip->parent() != window.field()) controls << chip;
    // Three named controls plus four chips.
    EXPECT_EQ(controls.size(), 7);
    for (QWidget* w : controls) {
        const auto* label = qobject_cast<QLabel*>(w);
        // A label counts as named by its text; any other control needs an accessible name.
        EXPECT_FALSE((label ? label->text() : w->accessibleName()).isEmpty()) << w->metaObject()->className();
    }
}

TEST_F(Search, ItRemembersItsSizeAndLastQuery) {
    auto state = echoingCatalog();
    {
        SearchWindow window(openerFor(state));
        window.present();
        window.field()->setText(QStringLiteral("door wood"));
        window.resize(640, 360);
        window.close();
    }
    SearchWindow again(openerFor(state));
    EXPECT_EQ(again.field()->text(), QStringLiteral("door wood"));
    EXPECT_EQ(again.size(), QSize(640, 360));
    again.present();
    ASSERT_TRUE(waitUntil([&] { return again.results()->rowCount() == 1; }));
    EXPECT_EQ(again.results()->rows()[0].name, "door wood.wav") << "the remembered query runs when the window opens";
}

TEST_F(Search, ARowShowsItsBubbleThroughTheSelectionPipeline) {
    const std::string a = dir.file("Door Wood 01.wav"), b = dir.file("Door Wood 02.wav");
    // 4800 frames at 48000 Hz: real 0.1 s files, so the metadata for the bubble can be read.
    writeWav(a, {sine(440, 0.5, 48000, 4800)}, 48000);
    writeWav(b, {sine(440, 0.5, 48000, 4800)}, 48000);
    auto state = std::make_shared<FakeState>();
    state->answer = [a, b](const catalog::SearchRequest&, std::string*) { return std::optional(std::vector<CatalogRow>{row(a), row(b)}); };

    AppDelegate delegate;
    delegate.startWithoutDesktop();
    // Replaced before openSearchWindow so the delegate's window uses the fake catalog.
    delegate.makeSearchWindow = [state] { return std::make_unique<SearchWindow>(openerFor(state)); };
    delegate.openSearchWindow();
    SearchWindow* window = delegate.searchWindow.get();
    ASSERT_TRUE(waitUntil([&] { return window->results()->rowCount() == 2; }));

    // Only the list's current row changes. The test expects this to reach the delegate as a
    // selection of a.
    window->list()->setCurrentIndex(window->results()->index(0, 0));
    EXPECT_EQ(delegate.currentPath, QString::fromStdString(a));
    EXPECT_TRUE(delegate.panel->isVisible());
    EXPECT_EQ(delegate.panel->contentViewCustom->titleLabel->text(), QStringLiteral("Door Wood 01.wav"));
    ASSERT_TRUE(waitUntil([&] { return delegate.currentAnalysis.has_value(); })) << "the metadata arrives as for a selection";

    // Closed, then the next row: shown again (an explicit choice, as with Open With).
    delegate.panel->contentViewCustom->onClose();
    QTest::keyClick(window->list(), Qt::Key_Down);
    EXPECT_EQ(delegate.currentPath, QString::fromStdString(b));
    EXPECT_FALSE(delegate.dismissedPath.has_value());
    EXPECT_EQ(delegate.panel->contentViewCustom->titleLabel->text(), QStringLiteral("Door Wood 02.wav"));

    // The same instance, asked again, brings the same window forward.
    delegate.openSearchWindow();
    EXPECT_EQ(delegate.searchWindow.get(), window);
}
