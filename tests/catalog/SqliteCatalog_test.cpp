// What only the embedded catalog meets: a damaged file kept aside and rebuilt, another process
// writing (readers go on, a writer waits and then says why), and a catalog of a newer schema.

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
