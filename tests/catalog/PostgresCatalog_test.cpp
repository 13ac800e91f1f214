// The shared catalog on a PostgreSQL server, beyond the table the two catalogs share: a server that
// goes away in the middle of an index and comes back, a catalog of a newer program, an address that
// holds a password (never shown), and the verbs run against a server.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <thread>

#include "catalog/CatalogUrl.h"
#include "catalog/Indexer.h"
#include "catalog/PostgresCatalog.h"
#include "support/Fixtures.h"
#include "support/PostgresServer.h"

using namespace quorvel::catalog;
using namespace quorvel::test;

namespace {

#define SKIP_WITHOUT_SERVER()                                                                                    \
    if (!PostgresServer::installed())                                                                            \
    GTEST_SKIP() << "no PostgreSQL server programs installed (scripts/ensure-deps.sh --test installs them)"

// "postgresql://quorvel@…" with a password put in: the test server trusts its user and ignores it.
std::string withPassword(const std::string& url, const std::string& password) {
    std::string out = url;
    out.insert(out.find('@'), ":" + password);
    return out;
}

std::variant<std::unique_ptr<Catalog>, std::string> open(const std::string& url) {
    return openPostgresCatalog(url, std::chrono::seconds(60));
}

CatalogRow row(const std::string& path) {
    CatalogRow r;
    r.path = path;
    r.name = path.substr(path.find_last_of('/') + 1);
    r.identity = {10, 1, 1, std::hash<std::string>{}(path)};
    r.description = "rain on a tin roof";
    return r;
}

} // namespace

TEST(CatalogUrl, PasswordsAreMasked) {
    const struct {
        const char* url;
        const char* shown;
    } cases[] = {
        {"postgresql://ann:s3cret@db.example:5432/sounds", "postgresql://ann:***@db.example:5432/sounds"},
        {"postgres://ann:p@ss:w@rd@db/sounds?sslmode=require", "postgres://ann:***@db/sounds?sslmode=require"},
        {"postgresql://db/sounds?user=ann&password=s3cret&sslmode=require",
         "postgresql://db/sounds?user=ann&password=***&sslmode=require"},
        {"postgresql://ann:a@db/x?password=b", "postgresql://ann:***@db/x?password=***"},
        {"postgresql://ann:se/cr?et@db/x", "postgresql://ann:***@db/x"},
        {"postgresql://ann@db/sounds", "postgresql://ann@db/sounds"},
        {"postgresql://db/sounds", "postgresql://db/sounds"},
        {"/home/ann/my:catalog@home.db", "/home/ann/my:catalog@home.db"}, // a file, not an address
    };
    for (const auto& c : cases) EXPECT_EQ(maskedUrl(c.url), c.shown) << c.url;
}

TEST(PostgresCatalog, ServerGoingAwayMidIndexLosesNothingAndTheNextRunGoesOn) {
    SKIP_WITHOUT_SERVER();
    PostgresServer server; // its own: this test stops it
    ASSERT_TRUE(server.started()) << server.log();
    const std::string plain = server.newDatabase();
    ASSERT_FALSE(plain.empty()) << server.log();
    const std::string url = withPassword(plain, "s3cret");

    auto opened = open(url);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Catalog>>(opened)) << std::get<std::string>(opened);
    auto& catalog = std::get<std::unique_ptr<Catalog>>(opened);
    std::string error;
    Batch first;
    first.upserts = {row("/lib/a.wav"), row("/lib/b.wav")};
    ASSERT_TRUE(catalog->apply(first, &error)) << error;

    server.stop();
    Batch second;
    second.upserts = {row("/lib/c.wav")};
    EXPECT_FALSE(catalog->apply(second, &error));
    EXPECT_NE(error.find("went away"), std::string::npos) << error;
    EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
    EXPECT_FALSE(catalog->search(SearchRequest{}, &error));

    // Unreachable: said so at once, the password masked.
    auto refused = open(url);
    ASSERT_TRUE(std::holds_alternative<std::string>(refused));
    EXPECT_NE(std::get<std::string>(refused).find("cannot be reached"), std::string::npos) << std::get<std::string>(refused);
    EXPECT_NE(std::get<std::string>(refused).find(":***@"), std::string::npos) << std::get<std::string>(refused);
    EXPECT_EQ(std::get<std::string>(refused).find("s3cret"), std::string::npos);

    ASSERT_TRUE(server.start()) << server.log();
    auto again = open(url);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Catalog>>(again)) << std::get<std::string>(again);
    auto& resumed = std::get<std::unique_ptr<Catalog>>(again);
    ASSERT_TRUE(resumed->apply(second, &error)) << error;
    SearchRequest rain;
    rain.text = "tin roo";
    const auto rows = resumed->search(rain, &error);
    ASSERT_TRUE(rows) << error;
    EXPECT_EQ(rows->size(), 3u);
}

TEST(PostgresCatalog, ACatalogOfANewerProgramIsRefused) {
    SKIP_WITHOUT_SERVER();
    PostgresServer* server = sharedPostgresServer();
    ASSERT_TRUE(server && server->started());
    const std::string url = server->newDatabase();
    ASSERT_FALSE(url.empty()) << server->log();
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Catalog>>(open(url)));
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Catalog>>(open(url))); // a current one opens again
    ASSERT_TRUE(PostgresServer::execute(url, "UPDATE catalog_schema SET version = 99"));
    auto opened = open(url);
    ASSERT_TRUE(std::holds_alternative<std::string>(opened));
    EXPECT_NE(std::get<std::string>(opened).find("newer version"), std::string::npos) << std::get<std::string>(opened);
}

TEST(PostgresCatalog, VerbsUseTheServerTheSettingNames) {
    SKIP_WITHOUT_SERVER();
    PostgresServer* server = sharedPostgresServer();
    ASSERT_TRUE(server && server->started());
    const std::string plain = server->newDatabase();
    ASSERT_FALSE(plain.empty()) << server->log();
    TempDir dir;
    std::filesystem::create_directories(dir.file("home"));
    std::filesystem::create_directories(dir.file("lib"));
    writeWav(dir.file("lib/Rain_Tin_Roof.wav"), {whiteNoise(0.1, 48000)}, 48000);
    const auto run = [&](const std::string& args) {
        return runCommandWithErrors("env HOME=" + shellQuote(dir.file("home")) + " " + shellQuote(QUORVEL_BINARY) + " " + args,
                                    dir.file("stderr.txt"));
    };

    ProcessOutcome r = run("settings set catalog_url " + shellQuote(withPassword(plain, "s3cret")));
    ASSERT_EQ(r.status, 0) << r.err;
    r = run("settings get catalog_url");
    EXPECT_EQ(r.out, withPassword(plain, "***") + "\n");

    r = run("index --only metadata " + shellQuote(dir.file("lib")));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1 files: 1 read, 0 unchanged, 0 moved, 0 removed, 0 unreadable\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("home/.quorvel/catalog.db")));
    r = run("search tin ro");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Rain_Tin_Roof.wav"), std::string::npos) << r.out;
}

TEST(PostgresCatalog, TwoShardsIndexOneNewCatalogAtOnce) {
    SKIP_WITHOUT_SERVER();
    PostgresServer* server = sharedPostgresServer();
    ASSERT_TRUE(server && server->started());
    const std::string url = server->newDatabase(); // new: both machines create its schema at once
    ASSERT_FALSE(url.empty()) << server->log();
    TempDir dir;
    std::vector<std::string> all;
    for (int i = 0; i < 40; ++i) {
        all.push_back(dir.file("lib/f" + std::to_string(i) + ".wav"));
        std::filesystem::create_directories(dir.file("lib"));
        writeBytes(all.back(), Bytes{1, 2, 3});
    }
    std::sort(all.begin(), all.end());

    std::mutex m;
    std::vector<std::string> read;
    const Analyse analyse = [&](const std::string& path, bool, std::string*) -> std::optional<AnalysedFile> {
        std::lock_guard lock(m);
        read.push_back(path);
        AnalysedFile f;
        f.analysis.audio = quorvel::AudioInfo{1.0, 48000, 2, 16, "WAV"};
        return f;
    };
    std::string errors[2];
    std::thread machines[2];
    for (unsigned k = 0; k < 2; ++k)
        machines[k] = std::thread([&, k] {
            auto opened = open(url);
            if (auto* why = std::get_if<std::string>(&opened)) {
                errors[k] = *why;
                return;
            }
            IndexOptions options;
            options.folders = {dir.file("lib")};
            options.shard = {k, 2};
            options.batchSize = 4;
            if (!indexFolders(*std::get<std::unique_ptr<Catalog>>(opened), options, analyse, {}, {}, &errors[k]))
                errors[k] += " (index)";
        });
    for (auto& t : machines) t.join();
    EXPECT_EQ(errors[0], "");
    EXPECT_EQ(errors[1], "");
    std::sort(read.begin(), read.end());
    EXPECT_EQ(read, all) << "each file read by one machine";

    auto opened = open(url);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Catalog>>(opened));
    std::string error;
    const auto stored = std::get<std::unique_ptr<Catalog>>(opened)->filesUnder(dir.file("lib"), &error);
    ASSERT_TRUE(stored) << error;
    EXPECT_EQ(stored->size(), all.size());
}
