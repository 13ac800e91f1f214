#pragma once
// Reports over many files: the audio files under folders, and the CSV form of analyze's JSON.

#include <string>
#include <vector>

#include "cli/AnalysisJson.h"

namespace quorvel::cli {

// One path found under a folder: an audio file, or a folder or link that could not be read (with why).
struct FoundPath {
    std::string path;
    std::string error;
};

// The files under `folder` (at any depth) whose extension is an audio extension, and every folder
// that could not be listed, sorted by path (component by component, byte order). Links are
// followed; a folder reached a second time (a link loop) is not listed again.
std::vector<FoundPath> audioFilesUnder(const std::string& folder);

// The CSV columns: the flattened keys of analyze's JSON objects (dot-joined) in a fixed order, the
// order of the JSON; "error" last. Without loudness, features and verdict for the metadata pass.
const std::vector<std::string>& csvColumns(bool metadataOnly);

// One CSV record of one JSON object, in the columns' order. Absent fields and nulls are empty
// cells; numbers as the JSON writes them; true/false; lists as their JSON text. Ends with CR LF.
// Names and descriptions come from other people's files, and a spreadsheet runs a cell that starts
// with = + - @ (or a tab or CR before one) as a formula: such a text gets a leading single quote,
// which spreadsheets show as text, unless raw. Numbers, which are ours, are never changed.
std::string csvRecord(const Json& object, const std::vector<std::string>& columns, bool raw = false);
// A text cell as a spreadsheet may open it: with a leading ' when it starts like a formula.
std::string formulaSafe(const std::string& text);
// One field, quoted when it holds a comma, a double quote, CR or LF (quotes doubled), as RFC 4180 says.
std::string csvField(const std::string& text);

// Every leaf of a JSON object under its dot-joined key (lists are leaves), in the object's order.
std::vector<std::pair<std::string, Json>> flattened(const Json& object);

} // namespace quorvel::cli
