// What only the embedded catalog meets: a damaged file kept aside and rebuilt, another process
// writing (readers go on, a writer waits and then says why), a catalog of an older schema brought up
// to date with its rows, and a catalog of a newer schema.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "catalog/SqliteCatalog.h"
#include "support/Fixtures.h"

using namespace quorvel::catalog;
using namespace quorvel::test;

namespace {

std::unique_ptr<Catalog> open(const std::string& path, std::string* note = nullptr,
                              std::chrono::milliseconds busy = defaultBusyTimeout) {
    auto opened = openSqliteCatalog(path, note, busy);
    if (auto* error = std::get_if<std::string>(&opened)) {
        ADD_FAILURE() << *error;
        return nullptr;
    }
    return std::move(std::get<std::unique_ptr<Catalog>>(opened));
}

Batch oneRow(const std::string& path) {
    CatalogRow r;
    r.path = path;
    r.name = path.substr(path.find_last_of('/') + 1);
    r.description = "door creak";
    Batch b;
    b.upserts.push_back(r);
    return b;
}

std::vector<std::string> keptAside(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().filename().string().starts_with("catalog.db.corrupt-")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A raw connection of "another process" (its own connection, its own locks).
struct OtherConnection {
    explicit OtherConnection(const std::string& path) { sqlite3_open(path.c_str(), &db); }
    ~OtherConnection() { sqlite3_close(db); }
    int exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
    sqlite3* db = nullptr;
};

} // namespace

TEST(SqliteCatalog, DamagedFileIsKeptAsideAndANewCatalogStarted) {
    TempDir dir;
    const std::string path = dir.file("sub/catalog.db"); // the folder is made too
    {
        auto c = open(path);
        ASSERT_TRUE(c);
        std::string error;
        ASSERT_TRUE(c->apply(oneRow("/lib/a.wav"), &error)) << error;
    }
    // Clobber the file, as a failing disk or a stray copy would, and leave a WAL beside it.
    Bytes junk(8192, 0x5A);
    writeBytes(path, junk);
    writeBytes(path + "-wal", Bytes(100, 0x33));

    std::string note;
    auto c = open(path, &note);
    ASSERT_TRUE(c);
    std::vector<std::string> kept;
    for (const auto& e : std::filesystem::directory_iterator(dir.path() / "sub"))
        if (e.path().filename().string().starts_with("catalog.db.corrupt-")) kept.push_back(e.path().string());
    std::sort(kept.begin(), kept.end());
    // SQLite may already have dropped a WAL it could not use; one that is left goes along with its file.
    ASSERT_GE(kept.size(), 1u);
    EXPECT_EQ(readBytes(kept[0]), junk) << "kept byte for byte";
    for (std::size_t i = 1; i < kept.size(); ++i) EXPECT_TRUE(kept[i].ends_with("-wal") || kept[i].ends_with("-shm")) << kept[i];
    EXPECT_NE(note.find(kept[0]), std::string::npos) << note;
    EXPECT_NE(note.find("started a new one"), std::string::npos) << note;

    std::string error;
    ASSERT_TRUE(c->apply(oneRow("/lib/b.wav"), &error)) << error;
    SearchRequest all;
    const auto rows = c->search(all, &error);
    ASSERT_TRUE(rows) << error;
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].path, "/lib/b.wav");

    // A healthy catalog opens without a note.
    c.reset();
    note.clear();
    ASSERT_TRUE(open(path, &note));
    EXPECT_EQ(note, "");
}

TEST(SqliteCatalog, AnotherWriterMakesUsWaitThenSayWhyWhileReadsGoOn) {
    TempDir dir;
    const std::string path = dir.file("catalog.db");
    auto c = open(path, nullptr, std::chrono::milliseconds(300));
    ASSERT_TRUE(c);
    std::string error;
    ASSERT_TRUE(c->apply(oneRow("/lib/a.wav"), &error)) << error;

    OtherConnection other(path);
    ASSERT_EQ(other.exec("BEGIN IMMEDIATE"), SQLITE_OK);
    EXPECT_FALSE(c->apply(oneRow("/lib/b.wav"), &error));
    EXPECT_NE(error.find("in use by another process"), std::string::npos) << error;

    SearchRequest words;
    words.text = "door";
    const auto rows = c->search(words, &error);
    ASSERT_TRUE(rows) << error;
    EXPECT_EQ(rows->size(), 1u);

    // A second program opens the catalog meanwhile and searches it.
    auto reader = open(path, nullptr, std::chrono::milliseconds(300));
    ASSERT_TRUE(reader);
    EXPECT_TRUE(reader->search(words, &error)) << error;

    ASSERT_EQ(other.exec("COMMIT"), SQLITE_OK);
    EXPECT_TRUE(c->apply(oneRow("/lib/b.wav"), &error)) << error;
    EXPECT_TRUE(keptAside(dir).empty()) << "a busy catalog is not a damaged one";
}

// A catalog made before the full-text table had its prefix indexes: opening it rebuilds that table
// from the words it holds, and every row is still found, as typed, and still removed with its file.
TEST(SqliteCatalog, OlderCatalogKeepsItsRowsThroughTheMigration) {
    TempDir dir;
    const std::string path = dir.file("catalog.db");
    {
        auto catalog = open(path);
        ASSERT_TRUE(catalog);
        std::string error;
        ASSERT_TRUE(catalog->apply(oneRow("/lib/a.wav"), &error)) << error;
        ASSERT_TRUE(catalog->apply(oneRow("/lib/b.wav"), &error)) << error;
    }
    {
        OtherConnection other(path); // the first schema's full-text table, holding the same words
        ASSERT_EQ(other.exec("BEGIN;"
                             "CREATE TABLE words AS SELECT rowid AS id, name, category, description, keywords, other FROM catalog_fts;"
                             "DROP TRIGGER files_deleted; DROP TABLE catalog_fts;"
                             "CREATE VIRTUAL TABLE catalog_fts USING fts5(name, category, description, keywords, other,"
                             " tokenize = 'porter unicode61 remove_diacritics 2');"
                             "INSERT INTO catalog_fts(rowid, name, category, description, keywords, other) SELECT * FROM words;"
                             "DROP TABLE words;"
                             "CREATE TRIGGER files_deleted AFTER DELETE ON files BEGIN DELETE FROM catalog_fts WHERE rowid = old.id; END;"
                             "PRAGMA user_version = 1; COMMIT;"),
                  SQLITE_OK)
            << sqlite3_errmsg(other.db);
    }
    auto catalog = open(path);
    ASSERT_TRUE(catalog);
    std::string error;
    SearchRequest request;
    request.text = "door cr";
    auto found = catalog->search(request, &error);
    ASSERT_TRUE(found) << error;
    EXPECT_EQ(found->size(), 2u);
    Batch removal;
    removal.removals = {"/lib/a.wav"};
    ASSERT_TRUE(catalog->apply(removal, &error)) << error;
    found = catalog->search(request, &error);
    ASSERT_TRUE(found) << error;
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0].path, "/lib/b.wav");

    OtherConnection other(path);
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(other.db, "SELECT sql FROM sqlite_master WHERE name = 'catalog_fts'", -1, &s, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_NE(std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))).find("prefix"), std::string::npos);
    sqlite3_finalize(s);
}

TEST(SqliteCatalog, NewerSchemaIsRefusedAndLeftAlone) {
    TempDir dir;
    const std::string path = dir.file("catalog.db");
    ASSERT_TRUE(open(path));
    {
        OtherConnection other(path);
        ASSERT_EQ(other.exec("PRAGMA user_version = 99"), SQLITE_OK);
    }
    auto opened = openSqliteCatalog(path);
    auto* why = std::get_if<std::string>(&opened);
    ASSERT_TRUE(why);
    EXPECT_NE(why->find("newer version"), std::string::npos) << *why;
    EXPECT_TRUE(keptAside(dir).empty());
}
