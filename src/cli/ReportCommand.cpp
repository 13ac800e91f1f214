// `quorvel report FILE`: the loudness report text, exactly as the panel copies it.

#include <filesystem>
#include <ostream>

#include "analysis/LoudnessReport.h"
#include "analysis/StreamAnalysis.h"
#include "cli/Arguments.h"
#include "cli/Commands.h"
#include "cli/TerminalText.h"

namespace quorvel::cli {

int reportCommand(const Args& args, std::ostream& out, std::ostream& err) {
    std::vector<std::string> files;
    ArgWalk walk(args);
    while (walk.next()) {
        if (walk.endOfOptions(files)) break;
        if (walk.arg().starts_with("-") && walk.arg() != "-") {
            err << "quorvel report: unknown option " << walk.arg() << "\n";
            return 2;
        }
        files.push_back(walk.arg());
    }
    if (files.size() != 1) {
        err << (files.empty() ? "quorvel report: no FILE given\n" : "quorvel report: one FILE only\n");
        return 2;
    }
    const std::string& path = files.front();
    if (auto why = unreadableReason(path); !why.empty()) {
        reportFileProblem(err, "report", path, why);
        return 1;
    }
    auto loudness = StreamAnalysis::run(path);
    if (!loudness) {
        reportFileProblem(err, "report", path, "not a readable audio file");
        return 1;
    }
    const std::string name = terminalSafe(std::filesystem::path(path).filename().string());
    out << LoudnessReport::reportText(loudness->first, name) << "\n";
    return 0;
}

} // namespace quorvel::cli
