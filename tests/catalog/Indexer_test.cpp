// The indexer over real folders and a real catalog, with a stand-in analysis that records what it was
// asked to read: unchanged files are not opened, moves follow the file, vanished files leave, and a
// run that stops part way keeps its batches and is carried on by the next.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <utime.h>

#include "catalog/Indexer.h"
#include "catalog/SqliteCatalog.h"
#include "support/Fixtures.h"

using namespace quorvel;
using namespace quorvel::catalog;
using namespace quorvel::test;

namespace {

// Records every path it reads; a file's "description" is its name.
struct FakeAnalysis {
    std::mutex m;
    std::vector<std::string> read;
    std::function<void(const std::string&)> before; // runs before a file is read

    Analyse analyse() {
        return [this](const std::string& path, bool metadataOnly, std::string* why) -> std::optional<AnalysedFile> {
            if (before) before(path);
            {
                std::lock_guard lock(m);
                read.push_back(path);
            }
            struct stat st {};
            if (::stat(path.c_str(), &st) != 0) {
                *why = "gone";
                return std::nullopt;
            }
            AnalysedFile f;
            f.analysis.audio = AudioInfo{1.0, 48000, 2, 16, "WAV"};
            f.analysis.bext = BextInfo{path.substr(path.find_last_of('/') + 1), std::nullopt, std::nullopt, std::nullopt};
            if (!metadataOnly) f.loudness = LoudnessResult{};
            return f;
        };
    }
    std::vector<std::string> takeRead() {
        std::lock_guard lock(m);
        auto r = std::move(read);
        read.clear();
        std::sort(r.begin(), r.end());
        return r;
    }
};

// A catalog whose server goes away after some batches.
class FailingCatalog final : public Catalog {
public:
    FailingCatalog(Catalog& inner, int applies) : inner(inner), left(applies) {}
    std::optional<std::vector<StoredFile>> filesUnder(const std::string& f, std::string* e) override { return inner.filesUnder(f, e); }
    std::optional<CatalogRow> row(const std::string& p, std::string* e) override { return inner.row(p, e); }
    bool apply(const Batch& b, std::string* e) override {
        if (left-- <= 0) {
            *e = "the server went away";
            return false;
        }
        return inner.apply(b, e);
    }
    std::optional<std::vector<CatalogRow>> search(const SearchRequest& r, std::string* e) override { return inner.search(r, e); }
    std::optional<std::vector<DupeGroup>> duplicates(std::string* e) override { return inner.duplicates(e); }

private:
    Catalog& inner;
    int left;
};

void touch(const std::string& path, const std::string& content = "x") {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    writeBytes(path, Bytes(content.begin(), content.end()));
}

struct Library {
    TempDir dir;
    std::string root = dir.file("lib");
    std::unique_ptr<Catalog> catalog;
    FakeAnalysis analysis;

    Library() {
        auto opened = openSqliteCatalog(dir.file("catalog.db"));
        catalog = std::move(std::get<std::unique_ptr<Catalog>>(opened));
    }
    std::string file(const std::string& name) const { return root + "/" + name; }

    IndexCounts index(IndexOptions options = {}, Catalog* through = nullptr, std::string* error = nullptr) {
        if (options.folders.empty()) options.folders = {root + "/"};
        std::string e;
        auto counts = indexFolders(through ? *through : *catalog, options, analysis.analyse(), {}, {}, &e);
        if (error) *error = e;
        else EXPECT_TRUE(counts) << e;
        return counts.value_or(IndexCounts{});
    }
    std::vector<std::string> stored() {
        std::string e;
        std::vector<std::string> paths;
        const auto files = catalog->filesUnder(root, &e);
        EXPECT_TRUE(files) << e;
        for (const StoredFile& f : files.value_or(std::vector<StoredFile>{})) paths.push_back(f.path);
        std::sort(paths.begin(), paths.end());
        return paths;
    }
};

} // namespace

TEST(Indexer, ReadsOnlyWhatChangedAndFollowsMovedFiles) {
    Library lib;
    const std::string odd = "odd\xFF\xFE.wav"; // not UTF-8
    for (const std::string& name : {std::string("a.wav"), std::string("sub/b.wav"), std::string("sub/deep/c.WAV"), odd})
        touch(lib.file(name));
    touch(lib.file("notes.txt"));

    auto counts = lib.index();
    EXPECT_EQ(counts.found, 4u);
    EXPECT_EQ(counts.analysed, 4u);
    const std::vector<std::string> all = {lib.file("a.wav"), lib.file(odd), lib.file("sub/b.wav"), lib.file("sub/deep/c.WAV")};
    EXPECT_EQ(lib.analysis.takeRead(), all);
    EXPECT_EQ(lib.stored(), all);

    counts = lib.index();
    EXPECT_EQ(counts.unchanged, 4u);
    EXPECT_TRUE(lib.analysis.takeRead().empty()) << "an unchanged file was opened";

    std::filesystem::create_directories(lib.file("moved"));
    std::filesystem::rename(lib.file("sub/b.wav"), lib.file("moved/b2.wav"));
    std::filesystem::remove(lib.file("a.wav"));
    touch(lib.file("sub/deep/c.WAV"), "longer");
    counts = lib.index();
    EXPECT_EQ(counts.moved, 1u);
    EXPECT_EQ(counts.removed, 1u);
    EXPECT_EQ(counts.analysed, 1u);
    EXPECT_EQ(lib.analysis.takeRead(), std::vector<std::string>{lib.file("sub/deep/c.WAV")});
    EXPECT_EQ(lib.stored(), (std::vector<std::string>{lib.file("moved/b2.wav"), lib.file(odd), lib.file("sub/deep/c.WAV")}));
    std::string e;
    const auto moved = lib.catalog->row(lib.file("moved/b2.wav"), &e);
    ASSERT_TRUE(moved) << e;
    EXPECT_EQ(moved->description, "b.wav") << "the row moved with what was read, not read again";

    // A folder named twice, once inside the other, is walked once, and a move is not undone by it.
    std::filesystem::rename(lib.file("moved/b2.wav"), lib.file("sub/b3.wav"));
    IndexOptions twice;
    twice.folders = {lib.root, lib.file("sub"), lib.root + "/"};
    counts = lib.index(twice);
    EXPECT_EQ(counts.found, 3u);
    EXPECT_EQ(counts.moved, 1u);
    EXPECT_TRUE(lib.catalog->row(lib.file("sub/b3.wav"), &e)) << e;
    EXPECT_TRUE(lib.analysis.takeRead().empty());

    // A folder outside the one indexed is left alone.
    touch(lib.dir.file("elsewhere/x.wav"));
    IndexOptions other;
    other.folders = {lib.dir.file("elsewhere")};
    lib.index(other);
    EXPECT_EQ(lib.stored().size(), 3u);
}

TEST(Indexer, MetadataPassFirstThenAFullPassReadsEachFileOnce) {
    Library lib;
    for (const char* name : {"a.wav", "b.flac"}) touch(lib.file(name));
    IndexOptions quick;
    quick.metadataOnly = true;
    EXPECT_EQ(lib.index(quick).analysed, 2u);
    EXPECT_EQ(lib.index(quick).unchanged, 2u);
    lib.analysis.takeRead();

    EXPECT_EQ(lib.index().analysed, 2u) << "metadata rows are read in full";
    EXPECT_EQ(lib.analysis.takeRead().size(), 2u);
    EXPECT_EQ(lib.index().unchanged, 2u);
    EXPECT_EQ(lib.index(quick).unchanged, 2u) << "a full row is not taken back to metadata";
}

TEST(Indexer, StoppedRunKeepsItsBatchesAndTheNextCarriesOn) {
    Library lib;
    for (int i = 0; i < 10; ++i) touch(lib.file("f" + std::to_string(i) + ".wav"));
    IndexOptions options;
    options.batchSize = 3;
    options.jobs = 3;
    // The first apply stores the (empty) moves and removals, then two batches of three rows.
    FailingCatalog failing(*lib.catalog, 3);
    std::string error;
    lib.index(options, &failing, &error);
    EXPECT_EQ(error, "the server went away");
    EXPECT_EQ(lib.stored().size(), 6u);
    lib.analysis.takeRead();

    const auto counts = lib.index(options);
    EXPECT_EQ(counts.unchanged, 6u);
    EXPECT_EQ(counts.analysed, 4u);
    EXPECT_EQ(lib.stored().size(), 10u);
}

TEST(Indexer, FilesVanishingMidRunLeaveNoRow) {
    Library lib;
    for (const char* name : {"a.wav", "gone/b.wav", "gone/c.wav"}) touch(lib.file(name));
    lib.index();
    touch(lib.file("a.wav"), "changed");
    touch(lib.file("gone/b.wav"), "changed");
    touch(lib.file("gone/c.wav"), "changed");
    // The folder goes while its files wait to be read.
    lib.analysis.before = [&](const std::string&) {
        std::error_code ec;
        std::filesystem::remove_all(lib.file("gone"), ec);
    };
    IndexOptions options;
    options.jobs = 2;
    const auto counts = lib.index(options);
    EXPECT_EQ(counts.removed, 2u);
    EXPECT_EQ(counts.failed, 0u);
    EXPECT_EQ(lib.stored(), std::vector<std::string>{lib.file("a.wav")});
}

TEST(Indexer, ShardsSplitALibraryAndEachKeepsToItsOwnRows) {
    Library lib;
    std::vector<std::string> all;
    for (int i = 0; i < 30; ++i) {
        all.push_back(lib.file("f" + std::to_string(i) + ".wav"));
        touch(all.back());
    }
    std::sort(all.begin(), all.end());
    const auto shard = [](unsigned index) {
        IndexOptions o;
        o.shard = {index, 3};
        return o;
    };
    std::vector<std::string> readByAll;
    for (unsigned k = 0; k < 3; ++k) {
        const auto counts = lib.index(shard(k));
        const auto read = lib.analysis.takeRead();
        EXPECT_EQ(counts.analysed, read.size());
        EXPECT_FALSE(read.empty()) << "part " << k << " of 30 files is empty";
        EXPECT_EQ(counts.removed, 0u) << "a part removed another part's rows";
        readByAll.insert(readByAll.end(), read.begin(), read.end());
    }
    std::sort(readByAll.begin(), readByAll.end());
    EXPECT_EQ(readByAll, all) << "each file read by exactly one part";
    EXPECT_EQ(lib.stored(), all);

    // A vanished file's row is removed by its own part only.
    std::filesystem::remove(all[0]);
    unsigned owner = 0;
    while (!inShard(all[0], shard(owner).shard)) ++owner;
    EXPECT_EQ(lib.index(shard((owner + 1) % 3)).removed, 0u);
    EXPECT_EQ(lib.stored().size(), all.size());
    EXPECT_EQ(lib.index(shard(owner)).removed, 1u);
    EXPECT_EQ(lib.stored().size(), all.size() - 1);
}
