#include "catalog/RowMapper.h"

#include <cmath>

#include "catalog/SearchText.h"
#include "naming/UcsList.h"

namespace quorvel::catalog {

namespace {

std::optional<std::string> nonEmpty(const std::optional<std::string>& s) {
    if (!s || s->empty()) return std::nullopt;
    return s;
}

// A database stores no infinity or NaN in a REAL column the same way on both backends.
std::optional<double> finite(std::optional<double> v) {
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
}

void appendFolded(std::string& column, std::string_view text) {
    const std::string folded = foldedText(text);
    if (folded.empty()) return;
    if (!column.empty()) column += ' ';
    column += folded;
}

} // namespace

CatalogRow catalogRow(const std::string& path, const FileIdentity& identity, const AnalysedFile& file) {
    CatalogRow row;
    row.path = path;
    const auto slash = path.find_last_of('/');
    row.name = slash == std::string::npos ? path : path.substr(slash + 1);
    row.identity = identity;
    row.level = file.loudness || file.features || file.audioHash ? IndexLevel::full : IndexLevel::metadata;

    const Analysis& a = file.analysis;
    if (a.audio) {
        row.format = nonEmpty(a.audio->format);
        row.durationSec = finite(a.audio->duration_sec);
        row.channels = a.audio->channels;
        row.sampleRate = a.audio->sample_rate;
        row.bitDepth = a.audio->bit_depth;
    }
    if (a.bext) {
        row.description = nonEmpty(a.bext->description);
        row.originator = nonEmpty(a.bext->originator);
        row.timecode = nonEmpty(a.bext->timecode);
    }
    if (a.ixmp) {
        row.scene = nonEmpty(a.ixmp->scene);
        row.take = nonEmpty(a.ixmp->take);
        row.note = nonEmpty(a.ixmp->note);
        if (a.ixmp->tracks)
            for (const IxmlTrack& t : *a.ixmp->tracks)
                if (auto it = t.find("name"); it != t.end() && it->second && !it->second->empty())
                    row.trackNames.push_back(*it->second);
    }
    // Format tags (TagLib) plug in here once the metadata layer reads them: row.tags.

    const FileTags& tags = file.tags;
    if (auto ucs = nonEmpty(tags.ucs)) {
        // "CATEGORY/Subcategory" as the filer writes it; the subcategory may be empty.
        const auto cut = ucs->find('/');
        row.ucsCategory = nonEmpty(ucs->substr(0, cut));
        if (cut != std::string::npos) row.ucsSubcategory = nonEmpty(ucs->substr(cut + 1));
        if (row.ucsCategory)
            if (const UcsList::Entry* e = UcsList::shipped().find(*row.ucsCategory, row.ucsSubcategory.value_or("")))
                row.ucsCatId = e->catId;
    }
    row.contentType = nonEmpty(tags.contentType);
    row.keywords = tags.keywords;
    row.aiNote = nonEmpty(tags.aiDescription);

    if (file.loudness) {
        row.integratedLufs = finite(file.loudness->integrated);
        row.lra = finite(file.loudness->lra);
        row.truePeakDb = finite(file.loudness->truePeakDB);
    }
    if (file.features) row.featuresSummary = file.features->summary();
    if (file.verdict) {
        row.verdict = file.verdict->rating;
        row.verdictReasons = file.verdict->reasons;
    }
    row.rating = nonEmpty(tags.quality) ? tags.quality : row.verdict;
    row.audioHash = file.audioHash;
    return row;
}

SearchColumns searchColumns(const CatalogRow& row) {
    SearchColumns c;
    appendFolded(c.name, row.name);
    for (const auto* s : {&row.ucsCategory, &row.ucsSubcategory, &row.ucsCatId})
        if (*s) appendFolded(c.category, **s);
    for (const auto* s : {&row.description, &row.aiNote})
        if (*s) appendFolded(c.description, **s);
    for (const std::string& k : row.keywords) appendFolded(c.keywords, k);
    for (const auto* s : {&row.originator, &row.scene, &row.take, &row.note, &row.contentType})
        if (*s) appendFolded(c.other, **s);
    for (const std::string& t : row.trackNames) appendFolded(c.other, t);
    for (const std::string& t : row.tags) appendFolded(c.other, t);
    return c;
}

} // namespace quorvel::catalog
