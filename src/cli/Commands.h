#pragma once
// One function per verb. Each takes the arguments after the verb and walks them with ArgWalk
// (cli/Arguments.h).

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::catalog {
class CatalogSync;
}

namespace quorvel::cli {

using Args = std::vector<std::string>;

int analyzeCommand(const Args& args, std::ostream& out, std::ostream& err);
int spectrogramCommand(const Args& args, std::ostream& out, std::ostream& err);
int reportCommand(const Args& args, std::ostream& out, std::ostream& err);
int tagCommand(const Args& args, std::ostream& out, std::ostream& err);
int settingsCommand(const Args& args, std::ostream& out, std::ostream& err);
int suggestCommand(const Args& args, std::ostream& out, std::ostream& err);
int fileCommand(const Args& args, std::ostream& out, std::ostream& err);
int undoFileCommand(const Args& args, std::ostream& out, std::ostream& err);
int exportCommand(const Args& args, std::ostream& out, std::ostream& err);
int trimCommand(const Args& args, std::ostream& out, std::ostream& err);
int indexCommand(const Args& args, std::ostream& out, std::ostream& err);
int searchCommand(const Args& args, std::ostream& out, std::ostream& err);
int dupesCommand(const Args& args, std::ostream& out, std::ostream& err);

// Shared helper: a message describing why path cannot be read as a file, or empty when it can.
std::string unreadableReason(const std::string& path);

// A quality rating as typed (good, needs_polishing, unusable, in any case) in lower case, or nothing.
std::optional<std::string> qualityRating(const std::string& text);

// One form for a problem with a file, whatever the verb: "quorvel VERB: PATH: why".
void reportFileProblem(std::ostream& err, std::string_view verb, const std::string& path, const std::string& why);

// Brings the catalog's row of a file the verb changed up to date, when there is a catalog. A catalog
// that fails is a warning on err ("quorvel VERB: warning: ..."), never the verb's failure.
void updateCatalog(const catalog::CatalogSync& sync, std::string_view verb, std::ostream& err);

} // namespace quorvel::cli
