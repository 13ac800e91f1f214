#pragma once
// The text form of `quorvel analyze` (without --json): the facts of one file under plain headings,
// values rounded as the loudness report rounds them and given with their units.

#include <iosfwd>

#include "cli/FileAnalysis.h"

namespace quorvel::cli {

// Writes the path line, then the sections that have something to say (a missing section is left
// out, never shown empty). With series, the two loudness series are summarised by count and range.
// With metadataOnly the text ends after the metadata: no audio was measured, so there is no verdict.
// Text from the file (names, bext, iXML, tags) is made safe for the terminal.
void writeAnalysisText(std::ostream& out, const std::string& path, const FileAnalysis& a, bool series,
                       bool metadataOnly = false);

} // namespace quorvel::cli
