// `quorvel report FILE`: the loudness report text, exactly as the panel copies it.

#include <filesystem>
#include <ostream>

#include "analysis/LoudnessReport.h"
#include "analysis/StreamAnalysis.h"
#include "cli/Commands.h"

namespace quorvel::cli {

int reportCommand(const Args& args, std::ostream& out, std::ostream& err) {
    std::vector<std::string> files;
    bool onlyFiles = false;
    for (const auto& a : args) {
        if (!onlyFiles && a == "--") {
            onlyFiles = true;
        } else if (!onlyFiles && a.starts_with("-") && a != "-") {
            err << "quorvel report: unknown option " << a << "\n";
            return 2;
        } else {
            files.push_back(a);
        }
    }
    if (files.size() != 1) {
        err << "Usage: quorvel report FILE\n";
        return 2;
    }
    const std::string& path = files.front();
    if (auto why = unreadableReason(path); !why.empty()) {
        err << "quorvel: " << path << ": " << why << "\n";
        return 1;
    }
    auto loudness = StreamAnalysis::run(path);
    if (!loudness) {
        err << "quorvel: " << path << ": not a readable audio file\n";
        return 1;
    }
    out << LoudnessReport::reportText(loudness->first, std::filesystem::path(path).filename().string()) << "\n";
    return 0;
}

} // namespace quorvel::cli
