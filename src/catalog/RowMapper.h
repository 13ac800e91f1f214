#pragma once
// Analysis records in, catalog column values out. Plain functions, so both catalogs store the same
// values and the tests check the mapping without a database.

#include <optional>
#include <string>

#include "analysis/AcousticFeatures.h"
#include "analysis/Analysis.h"
#include "analysis/LoudnessResult.h"
#include "analysis/QualityVerdict.h"
#include "catalog/CatalogRow.h"
#include "wavmeta/FileTags.h"

namespace quorvel::catalog {

struct AnalysedFile {
    Analysis analysis;
    FileTags tags;
    std::optional<LoudnessResult> loudness;  // absent in a metadata-only pass
    std::optional<AcousticFeatures> features;
    std::optional<QualityVerdict> verdict;
    std::optional<std::string> audioHash;
};

// The row of the file at path with the given identity; level is full when the loudness pass ran.
CatalogRow catalogRow(const std::string& path, const FileIdentity& identity, const AnalysedFile& file);

// What a row is searched by.
SearchColumns searchColumns(const CatalogRow& row);

} // namespace quorvel::catalog
