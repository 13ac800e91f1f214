#include "catalog/CatalogSync.h"

#include <sys/stat.h>

#include <filesystem>

#include "analysis/NativeAnalyzer.h"
#include "catalog/CatalogUrl.h"
#include "catalog/PostgresCatalog.h"
#include "catalog/RowMapper.h"
#include "catalog/SqliteCatalog.h"
#include "naming/Settings.h"
#include "platform/SafeReplace.h"

namespace quorvel::catalog {

std::optional<FileIdentity> fileIdentity(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // As the indexer takes it, so that the next `index` finds the row unchanged.
    return FileIdentity{int64_t(st.st_size), int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                        uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

std::string catalogPath(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(replaceTarget(path), ec);
    if (ec) return path;
    return absolute.lexically_normal().string();
}

std::variant<std::unique_ptr<Catalog>, std::string> openUserCatalogIfPresent(std::chrono::milliseconds busyTimeout,
                                                                             std::chrono::seconds connectTimeout) {
    const std::string url = Settings::text(Settings::catalogURLKey).value_or("");
    if (isServerUrl(url)) return openPostgresCatalog(url, connectTimeout);
    return openExistingSqliteCatalog(url.empty() ? defaultSqlitePath() : url, busyTimeout);
}

CatalogSync::CatalogSync(const std::string& path) : from_(catalogPath(path)), to_(from_), before_(fileIdentity(from_)) {}

void CatalogSync::movedTo(const std::string& to) { to_ = catalogPath(to); }

void CatalogSync::filedTo(const std::string& to) {
    to_ = catalogPath(to);
    addsRow_ = true;
}

void CatalogSync::retagged() { to_ = from_; }

void CatalogSync::audioRewritten() {
    to_ = from_;
    audioChanged_ = true;
}

bool CatalogSync::apply(Catalog& catalog, std::string* error) const {
    const auto stored = [&](const std::string& path, std::optional<CatalogRow>* out) {
        std::string why;
        *out = catalog.row(path, &why);
        if (!*out && !why.empty()) {
            if (error) *error = why;
            return false;
        }
        return true;
    };
    std::optional<CatalogRow> atFrom, atTo;
    if (!stored(from_, &atFrom)) return false;
    if (to_ != from_ && !stored(to_, &atTo)) return false;

    Batch batch;
    // A path keeps its row only while a file is there: changes applied out of order (an undo's before
    // its filing's) then still leave each row where its file is.
    if (to_ != from_ && atFrom && !fileIdentity(from_)) batch.removals.push_back(from_);
    const auto now = fileIdentity(to_); // taken before the read, so a later change shows as one
    const auto meta = now && (atFrom || atTo || addsRow_) ? NativeAnalyzer::metadata(to_) : std::nullopt;
    if (!meta) {
        if (atTo || (to_ == from_ && atFrom)) batch.removals.push_back(to_);
        return catalog.apply(batch, error);
    }
    CatalogRow row = catalogRow(to_, *now, AnalysedFile{meta->first, meta->second, {}, {}, {}, {}});
    // The measurements belong to the audio of the file the row described. They carry over only when
    // that was this file just before the change and the change left its audio alone.
    const std::optional<CatalogRow>& measured = atFrom ? atFrom : atTo;
    if (!audioChanged_ && measured && before_ && measured->identity == *before_) {
        row.level = measured->level;
        row.integratedLufs = measured->integratedLufs;
        row.lra = measured->lra;
        row.truePeakDb = measured->truePeakDb;
        row.featuresSummary = measured->featuresSummary;
        row.verdict = measured->verdict;
        row.verdictReasons = measured->verdictReasons;
        row.audioHash = measured->audioHash;
        if (!row.rating) row.rating = row.verdict; // as the mapper rates a file without a quality tag
    }
    batch.upserts.push_back(std::move(row));
    return catalog.apply(batch, error);
}

std::string CatalogSync::applyToUserCatalog() const {
    auto opened = openUserCatalogIfPresent();
    std::string why;
    if (auto* problem = std::get_if<std::string>(&opened)) why = *problem;
    else if (auto& catalog = std::get<std::unique_ptr<Catalog>>(opened); !catalog || apply(*catalog, &why)) return {};
    return "the catalog was not updated for this file: " + why + " (the next \"quorvel index\" updates it)";
}

} // namespace quorvel::catalog
