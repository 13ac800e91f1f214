// The catalog behind its interface: one table of searches over a small library, batches that move,
// replace and remove rows, duplicate groups, and rows kept current by the changes the program makes
// to files itself. Each backend runs the same table.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "catalog/Catalog.h"
#include "catalog/CatalogSync.h"
#include "catalog/PostgresCatalog.h"
#include "catalog/SqliteCatalog.h"
#include "support/Fixtures.h"
#include "support/PostgresServer.h"

using namespace quorvel::catalog;
using quorvel::test::PostgresServer;
using quorvel::test::TempDir;

namespace {

// Pairs a backend's name with a function that opens an empty catalog for one test; the name
// becomes the test name's suffix and decides in SetUp whether the test is skipped, and a null
// result from open has already been recorded as a failure.
struct Backend {
    const char* name;
    std::function<std::unique_ptr<Catalog>(const TempDir&)> open;
};

// The database file lives in the test's own TempDir, so each test starts from an empty catalog;
// openSqliteCatalog yields either the catalog or an error string.
std::unique_ptr<Catalog> openSqlite(const TempDir& dir) {
    auto opened = openSqliteCatalog(dir.file("catalog.db"));
    if (auto* error = std::get_if<std::string>(&opened)) {
        // The failure is recorded here and null returned, so SetUp's ASSERT_TRUE stops the test
        // without a second, vaguer message.
        ADD_FAILURE() << *error;
        return nullptr;
    }
    return std::move(std::get<std::unique_ptr<Catalog>>(opened));
}

// A new database on the test program's server for each test.
std::unique_ptr<Catalog> openPostgres(const TempDir&) {
    // The TempDir goes unused: the database lives on the shared server, and newDatabase gives each
    // test one of its own.
    PostgresServer* server = quorvel::test::sharedPostgresServer();
    // An empty URL stands for all three failures alike: no server, a server that did not start, or
    // a database that could not be made.
    const std::string url = server && server->started() ? server->newDatabase() : std::string();
    if (url.empty()) {
        // The server's log is the only clue to why it failed, so it goes into the failure message;
        // with no server at all the message is empty.
        ADD_FAILURE() << (server ? server->log() : std::string());
        return nullptr;
    }
    auto opened = openPostgresCatalog(url);
    if (auto* error = std::get_if<std::string>(&opened)) {
        ADD_FAILURE() << *error;
        return nullptr;
    }
    return std::move(std::get<std::unique_ptr<Catalog>>(opened));
}

const std::string badPath = "/lib/bad\xFF\xFEname/Gl\xE4ss.wav"; // Latin-1 bytes, not UTF-8

// Builds a fully indexed row in which only the fields most searches and filters look at are set.
// The name is what follows the last '/', and with no slash npos + 1 wraps to 0, so the whole path
// becomes the name. The identity's last field is the path's hash, so rows of different paths carry
// different identities unless their hashes collide.
CatalogRow row(std::string path, std::string description, double duration, int64_t channels, int64_t rate,
               double lufs, std::string format) {
    CatalogRow r;
    r.path = std::move(path);
    r.name = r.path.substr(r.path.find_last_of('/') + 1);
    r.identity = {1000, 1, 1, std::hash<std::string>{}(r.path)};
    r.level = IndexLevel::full;
    r.description = std::move(description);
    r.durationSec = duration;
    r.channels = channels;
    r.sampleRate = rate;
    r.integratedLufs = lufs;
    r.format = std::move(format);
    return r;
}

// Five rows, each probing one thing: two with UCS fields and ratings, a UTF-8 name, one whose
// description, keywords and track names are SQL and full-text query syntax, and one whose path and
// tags are not valid UTF-8. Searches that find the fourth row only through its words show that
// typed text is matched as words, never run as a statement.
std::vector<CatalogRow> library() {
    std::vector<CatalogRow> rows;
    rows.push_back(row("/lib/DOORS/Wood/DOOR_Wood_Creak_Slow.wav", "Old wooden door creaks open slowly", 3.2, 2, 48000, -24, "WAV"));
    // The comma operator sets the three UCS fields in one statement.
    rows.back().ucsCategory = "DOORS", rows.back().ucsSubcategory = "WOOD", rows.back().ucsCatId = "DOORWood";
    rows.back().keywords = {"hinge"};
    rows.back().rating = "good";
    rows.push_back(row("/lib/AMB/Forest/AMB_Forest_Birds.wav", "Morning birds in the trees", 60, 2, 96000, -30, "WAV"));
    rows.back().ucsCategory = "AMBIENCE", rows.back().ucsSubcategory = "FOREST", rows.back().ucsCatId = "AMBForst";
    rows.back().rating = "needs_polishing";
    rows.push_back(row("/lib/other/Caf\xC3\xA9_Crowd.flac", "Crowd murmur", 20, 1, 44100, -20, "FLAC"));
    rows.push_back(row("/lib/evil/x.wav", "'); DROP TABLE files; -- \"NEAR(\" * OR -door", 1, 2, 48000, -40, "WAV"));
    rows.back().keywords = {"\" OR 1=1 --", "x'||'y"};
    rows.back().trackNames = {"catalog_fts MATCH '*'"};
    rows.push_back(row(badPath, "glass break", 0.5, 2, 48000, -12, "WAV"));
    // The TITLE tag is built with an explicit length of 14 because a C string literal would end at
    // the embedded NUL.
    rows.back().tags = {"COMMENT=Gl\xE4ser \xFF", std::string("TITLE=nul\0byte", 14)}; // not UTF-8; a NUL
    return rows;
}

// The expected paths, spelled byte for byte as library() stores them.
const std::string door = "/lib/DOORS/Wood/DOOR_Wood_Creak_Slow.wav", amb = "/lib/AMB/Forest/AMB_Forest_Birds.wav",
                  cafe = "/lib/other/Caf\xC3\xA9_Crowd.flac", evil = "/lib/evil/x.wav";

// Keeps the result order, so cases can check ranking and sorting and not just membership.
std::vector<std::string> paths(const std::vector<CatalogRow>& rows) {
    std::vector<std::string> p;
    for (const CatalogRow& r : rows) p.push_back(r.path);
    return p;
}

// For comparisons in which the order is not part of what is checked.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Runs once per Backend; each test gets a fresh TempDir and a catalog that already holds
// library(), applied in one batch.
class CatalogTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        // The skip comes before opening, so a machine without PostgreSQL skips that backend
        // instead of failing it.
        if (std::string(GetParam().name) == "postgresql" && !PostgresServer::installed())
            GTEST_SKIP() << "no PostgreSQL server programs installed (scripts/ensure-deps.sh --test installs them)";
        catalog = GetParam().open(dir);
        ASSERT_TRUE(catalog);
        Batch batch;
        batch.upserts = library();
        std::string error;
        ASSERT_TRUE(catalog->apply(batch, &error)) << error;
    }

    // A failed search records a failure and returns an empty list, so a case loop goes on to
    // report its other cases.
    std::vector<std::string> find(const SearchRequest& request) {
        std::string error;
        auto rows = catalog->search(request, &error);
        EXPECT_TRUE(rows) << error;
        return rows ? paths(*rows) : std::vector<std::string>{};
    }
    std::vector<std::string> find(const std::string& text) {
        SearchRequest r;
        r.text = text;
        return find(r);
    }

    TempDir dir;
    std::unique_ptr<Catalog> catalog;
};

} // namespace

TEST_P(CatalogTest, WordsFindRowsInRelevanceOrder) {
    // Appends words until the query holds at least 10,000 bytes; each word "doorN" carries digits
    // no stored row contains, so the expected result is empty, while the quotes, NEAR(, * and OR
    // between them test long inputs full of query syntax.
    std::string longQuery;
    for (int i = 0; longQuery.size() < 10'000; ++i) longQuery += "door" + std::to_string(i) + " \"NEAR( * OR -x ";
    struct Case {
        std::string typed;
        std::vector<std::string> expected; // in order
    } cases[] = {
        {"door", {door, evil}},          // the name weighs more than a word in a description
        {"doo", {door, evil}},           // the last word as typed so far
        {"creak", {door}},               // "creaks" in the description, through the name's "Creak"
        {"DOORWood", {door}},            // a CatID finds its category …
        {"door wood", {door}},           // … and so do its words
        {"forest bir", {amb}},
        {"CAFE", {cafe}},
        {"caf\xC3\xA9", {cafe}},
        {"glass", {badPath}},            // a path that is not UTF-8 comes back byte for byte
        {"'); DROP TABLE files; --", {evil}},
        {"\"NEAR(\" * OR -door", {evil}},
        {"\" OR 1=1 --", {evil}},
        {"catalog_fts MATCH", {evil}},
        {"door birds", {}},
        {longQuery, {}},
        {"\"", {amb, cafe, door, badPath, evil}}, // no word: every row, by name (bytes)
    };
    // The trace keeps only the first 80 characters, so the long query does not flood the failure
    // output.
    for (const Case& c : cases) EXPECT_EQ(find(c.typed), c.expected) << c.typed.substr(0, 80);
    // Nothing above was taken as a statement.
    EXPECT_EQ(find(SearchRequest{}).size(), 5u);
}

TEST_P(CatalogTest, FiltersSortsAndLimits) {
    // Builds a request from a lambda, so each case sets only the fields it tests and leaves the
    // rest at their defaults.
    const auto request = [](std::function<void(SearchRequest&)> set) {
        SearchRequest r;
        set(r);
        return r;
    };
    // Worked from library(): durations are bad 0.5, evil 1, door 3.2, cafe 20, amb 60, and
    // loudness is bad −12, cafe −20, door −24, amb −30, evil −40. So "duration" 10–60 keeps cafe
    // and amb, counting 60 itself; "open range" from −20 keeps cafe at exactly −20 and bad; and
    // "under is a folder" shows that "/lib/AM" matches whole folders, not a prefix of "/lib/AMB".
    struct Case {
        const char* what;
        SearchRequest request;
        std::vector<std::string> expected;
    } cases[] = {
        {"category", request([](auto& r) { r.category = "doors"; }), {door}},
        {"subcategory", request([](auto& r) { r.subcategory = "Forest"; }), {amb}},
        {"duration", request([](auto& r) { r.duration = {10.0, 60.0}; r.sort = SortOrder::duration; }), {cafe, amb}},
        {"lufs", request([](auto& r) { r.lufs = {-25.0, -20.0}; r.sort = SortOrder::loudness; }), {cafe, door}},
        {"open range", request([](auto& r) { r.lufs.low = -20.0; }), {cafe, badPath}},
        {"channels", request([](auto& r) { r.channels = 1; }), {cafe}},
        {"rate", request([](auto& r) { r.sampleRate = 96000; }), {amb}},
        {"rating", request([](auto& r) { r.rating = "GOOD"; }), {door}},
        {"format", request([](auto& r) { r.format = "flac"; }), {cafe}},
        {"under", request([](auto& r) { r.under = "/lib/AMB/"; }), {amb}},
        {"under is a folder", request([](auto& r) { r.under = "/lib/AM"; }), {}},
        {"words and filter", request([](auto& r) { r.text = "door"; r.channels = 2; r.rating = "good"; }), {door}},
        {"sort by length", request([](auto& r) { r.sort = SortOrder::duration; }), {badPath, evil, door, cafe, amb}},
        {"loudest first", request([](auto& r) { r.sort = SortOrder::loudness; }), {badPath, cafe, door, amb, evil}},
        {"limit", request([](auto& r) { r.sort = SortOrder::duration; r.limit = 2; }), {badPath, evil}},
        {"quote in a filter", request([](auto& r) { r.category = "x' OR '1'='1"; }), {}},
    };
    // Each result is compared in order against the case's expected list, and the case's label
    // names it in the failure message.
    for (const Case& c : cases) EXPECT_EQ(find(c.request), c.expected) << c.what;
}

// A limit keeps the best matches; rows that score alike are taken by name, whatever order they were
// stored in, so a longer list starts with the shorter one.
TEST_P(CatalogTest, ALimitKeepsTheBestMatchesAndTakesTiesByName) {
    Batch batch;
    // The tie rows are stored out of alphabetical order (e, c, a, d, b), and all of them match
    // only through their description, so any alphabetical result must come from the ordering and
    // not from insertion order.
    for (const char* n : {"e", "c", "a", "d", "b"})
        batch.upserts.push_back(row(std::string("/lib/tie/tie_") + n + ".wav", "anvil strike", 1, 1, 48000, -20, "WAV"));
    // This row also has "anvil" in its name, which outranks the description alone, so it comes
    // first under every limit.
    batch.upserts.push_back(row("/lib/ANVIL_Strike.wav", "heavy anvil strike", 1, 1, 48000, -20, "WAV"));
    std::string error;
    ASSERT_TRUE(catalog->apply(batch, &error)) << error;
    const std::string best = "/lib/ANVIL_Strike.wav", a = "/lib/tie/tie_a.wav", b = "/lib/tie/tie_b.wav",
                      c = "/lib/tie/tie_c.wav";
    struct Case {
        const char* typed;
        int64_t limit;
        std::vector<std::string> expected;
    } cases[] = {
        {"anvil", 1, {best}},
        {"anvil", 3, {best, a, b}},
        {"anv", 4, {best, a, b, c}},
        {"strike anvil", 2, {best, a}},
        {"anvil", 0, {}},
    };
    // A limit of 0 returns no rows rather than meaning "no limit".
    for (const Case& k : cases) {
        SearchRequest r;
        r.text = k.typed;
        r.limit = k.limit;
        EXPECT_EQ(find(r), k.expected) << k.typed << " limit " << k.limit;
    }
}

// One batch moves the door row, replaces the amb row and removes the cafe row; the checks show
// that all three take effect together and that a move carries the row's other columns along.
TEST_P(CatalogTest, BatchesMoveReplaceAndRemoveRows) {
    std::string error;
    Batch batch;
    batch.moves.push_back({door, "/lib/new/Hinge_Squeak.wav", {1000, 2, 1, 77}});
    // library()[1] is the amb row: upserting an existing path replaces its description instead of
    // adding a second row.
    CatalogRow replaced = library()[1];
    replaced.description = "Evening crickets";
    batch.upserts.push_back(replaced);
    batch.removals.push_back(cafe);
    ASSERT_TRUE(catalog->apply(batch, &error)) << error;

    EXPECT_EQ(find("squeak"), std::vector<std::string>{"/lib/new/Hinge_Squeak.wav"}); // the new name is searched
    EXPECT_EQ(find("DOORWood"), std::vector<std::string>{"/lib/new/Hinge_Squeak.wav"}); // the rest moved along
    EXPECT_EQ(find("morning"), std::vector<std::string>{});
    EXPECT_EQ(find("crickets"), std::vector<std::string>{amb});
    EXPECT_EQ(find("crowd"), std::vector<std::string>{});

    const auto moved = catalog->row("/lib/new/Hinge_Squeak.wav", &error);
    ASSERT_TRUE(moved) << error;
    EXPECT_EQ(moved->identity, (FileIdentity{1000, 2, 1, 77}));
    EXPECT_EQ(moved->keywords, std::vector<std::string>{"hinge"});
    // After the move, the old path has no row left.
    EXPECT_FALSE(catalog->row(door, &error));

    const auto under = catalog->filesUnder("/lib", &error);
    ASSERT_TRUE(under) << error;
    std::vector<std::string> stored;
    for (const StoredFile& f : *under) stored.push_back(f.path);
    // filesUnder lists what is stored, in no checked order, hence sorted: the moved path is
    // present, and the removed cafe row and the old door path are absent.
    EXPECT_EQ(sorted(stored), sorted({"/lib/new/Hinge_Squeak.wav", amb, evil, badPath}));
    EXPECT_EQ(catalog->filesUnder("/lib/AMB", &error)->size(), 1u);
}

TEST_P(CatalogTest, DuplicatesGroupByAudioHashLargestFirst) {
    Batch batch;
    const auto copy = [&](std::string path, int64_t size, std::string hash) {
        CatalogRow r = row(std::move(path), "", 1, 1, 48000, -20, "WAV");
        r.identity.size = size;
        r.audioHash = std::move(hash);
        batch.upserts.push_back(r);
    };
    copy("/d/a.wav", 100, "h1");
    copy("/d/b.flac", 60, "h1");
    copy("/d/c.wav", 300, "h2");
    copy("/d/d.wav", 300, "h2");
    copy("/d/unique.wav", 5000, "h3");
    std::string error;
    ASSERT_TRUE(catalog->apply(batch, &error)) << error;
    const auto groups = catalog->duplicates(&error);
    ASSERT_TRUE(groups) << error;
    ASSERT_EQ(groups->size(), 2u);
    EXPECT_EQ((*groups)[0].audioHash, "h2");
    EXPECT_EQ((*groups)[0].totalBytes, 600);
    EXPECT_EQ(paths((*groups)[0].files), (std::vector<std::string>{"/d/c.wav", "/d/d.wav"}));
    EXPECT_EQ(paths((*groups)[1].files), (std::vector<std::string>{"/d/a.wav", "/d/b.flac"}));
}

namespace {

// A WAV described in its bext record, written beside path and renamed over it: a rewrite, as the tag
// writer and the trim make one.
void writeTake(const std::string& path, const std::string& description, double seconds) {
    // Writing to path + ".new" and renaming it over path means the path afterwards names a newly
    // written file, not an old file changed in place.
    const std::string temp = path + ".new";
    quorvel::test::writeWav(temp, {quorvel::test::sine(440, 0.3, 48000, int64_t(seconds * 48000))}, 48000, 16, false,
                            {{"bext", quorvel::test::bextRecord(description, "Quorvel", 0)}});
    std::filesystem::rename(temp, path);
}

} // namespace

// Each case rebuilds a.wav as a "stale take", clears the rows of both paths, optionally stores a
// row with hash h1 and −20 LUFS, then makes its change on disk and applies the syncs it returns.
// Every CatalogSync is constructed before its change is made and applied only after.
TEST_P(CatalogTest, ChangesOfOurOwnKeepTheRowsOfTheirFilesCurrent) {
    const std::string a = dir.file("a.wav"), b = dir.file("b.wav");
    // A current row carries the identity the file has on disk; a stale row carries row()'s made-up
    // identity, which differs from it.
    enum class Stored { none, current, stale }; // the row of a.wav before the change
    struct Case {
        const char* what;
        Stored stored;
        // Changes the files; the syncs to apply, in that order.
        std::function<std::vector<CatalogSync>()> change;
        std::vector<std::string> rows; // the files with a row afterwards
        bool measured;                 // the loudness and hash stored before are still there
        // The default of 1 matches the one-second takes the cases write; only the trim writes half
        // a second.
        double seconds = 1;            // the row's duration, read from the file
    } cases[] = {
        {"a tag write keeps the measurements", Stored::current,
         [&] {
             // The sync is made before the rewrite, while the file at a is still the one the
             // stored row describes.
             CatalogSync s(a);
             writeTake(a, "fresh take", 1);
             s.retagged();
             return std::vector{s};
         },
         {a}, true},
        {"a tag write over a stale row drops them", Stored::stale,
         [&] {
             CatalogSync s(a);
             writeTake(a, "fresh take", 1);
             s.retagged();
             return std::vector{s};
         },
         {a}, false},
        {"a trim drops them", Stored::current,
         [&] {
             CatalogSync s(a);
             writeTake(a, "fresh take", 0.5);
             s.audioRewritten();
             return std::vector{s};
         },
         {a}, false, 0.5},
        {"a move takes the row along", Stored::current,
         [&] {
             CatalogSync s(a);
             writeTake(a, "fresh take", 1);
             std::filesystem::rename(a, b);
             s.movedTo(b);
             return std::vector{s};
         },
         {b}, true},
        {"a filing gives a file without a row one", Stored::none,
         [&] {
             CatalogSync s(a);
             writeTake(a, "fresh take", 1);
             std::filesystem::rename(a, b);
             s.filedTo(b);
             return std::vector{s};
         },
         {b}, false},
        {"other moves add no row", Stored::none,
         [&] {
             // Nothing is rewritten and no row is stored: a plain move of a file without a row
             // adds none.
             CatalogSync s(a);
             std::filesystem::rename(a, b);
             s.movedTo(b);
             return std::vector{s};
         },
         {}, false},
        {"a file gone loses its row", Stored::current,
         [&] {
             CatalogSync s(a);
             // The file is deleted before the sync is applied, so retagged meets a path with no
             // file.
             std::filesystem::remove(a);
             s.retagged();
             return std::vector{s};
         },
         {}, false},
        {"an undo applied before its filing leaves the row where the file is", Stored::current,
         [&] {
             CatalogSync filing(a);
             writeTake(a, "fresh take", 1);
             std::filesystem::rename(a, b);
             filing.filedTo(b);
             CatalogSync undo(b);
             std::filesystem::rename(b, a);
             undo.movedTo(a);
             // The undo is applied before the filing, the reverse of the order the two changes
             // were made in; the row still ends up at a, where the file is.
             return std::vector{undo, filing};
         },
         {a}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the files left by the previous case; removing a path that does not exist just
        // returns false.
        std::filesystem::remove(a);
        std::filesystem::remove(b);
        writeTake(a, "stale take", 1);
        std::string error;
        Batch clear;
        clear.removals = {a, b};
        // Clears the rows of both paths so that no case sees a row left by the one before it.
        ASSERT_TRUE(catalog->apply(clear, &error)) << error;
        if (c.stored != Stored::none) {
            CatalogRow stored = row(a, "stale take", 1, 1, 48000, -20, "WAV");
            // Only a current row gets the identity of the file now on disk; a stale row keeps
            // row()'s identity.
            if (c.stored == Stored::current) stored.identity = *fileIdentity(a);
            stored.audioHash = "h1";
            Batch batch;
            batch.upserts = {stored};
            ASSERT_TRUE(catalog->apply(batch, &error)) << error;
        }

        // The syncs are applied in the order the case returns them, which need not be the order
        // the changes were made in.
        for (const CatalogSync& sync : c.change()) ASSERT_TRUE(sync.apply(*catalog, &error)) << error;

        // "fresh" occurs only in the description of the rewritten take, so it finds exactly the
        // rows that took up the new bext; "stale" finding nothing shows that the old description
        // left with the old file.
        EXPECT_EQ(find("fresh"), c.rows);
        EXPECT_EQ(find("stale"), std::vector<std::string>{});
        for (const std::string& path : {a, b}) {
            const auto r = catalog->row(path, &error);
            // A path must have a row exactly when the case lists it.
            ASSERT_EQ(r.has_value(), std::count(c.rows.begin(), c.rows.end(), path) == 1) << path;
            if (!r) continue;
            EXPECT_EQ(r->identity, fileIdentity(path)); // the next index leaves the file alone...
            EXPECT_EQ(r->durationSec, c.seconds);
            EXPECT_EQ(r->integratedLufs, c.measured ? std::optional(-20.0) : std::nullopt);
            EXPECT_EQ(r->audioHash, c.measured ? std::optional<std::string>("h1") : std::nullopt);
            // ...unless its audio is to be read again.
            EXPECT_EQ(r->level, c.measured ? IndexLevel::full : IndexLevel::metadata);
        }
    }
}

// Runs every CatalogTest once per backend, named by the backend, e.g.
// Backends/CatalogTest.BatchesMoveReplaceAndRemoveRows/sqlite.
INSTANTIATE_TEST_SUITE_P(Backends, CatalogTest, ::testing::Values(Backend{"sqlite", openSqlite}, Backend{"postgresql", openPostgres}),
                         [](const auto& info) { return std::string(info.param.name); });
