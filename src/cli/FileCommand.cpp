// `quorvel file FILE --category C [--subcategory S] [--suggested-name N] [--quality R] [--keep-name]`

#include <iostream>

#include "cli/Commands.h"
#include "naming/Filer.h"

namespace quorvel::cli {

int fileCommand(const Args& args, std::ostream& out, std::ostream& err) {
    static constexpr const char* usage =
        "Usage: quorvel file FILE --category C [--subcategory S] [--suggested-name N] [--quality R] [--keep-name]\n";
    std::vector<std::string> files;
    std::optional<std::string> category, quality;
    UCSCandidate candidate;
    bool keepName = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= args.size()) return false;
            into = args[++i];
            return true;
        };
        bool ok = true;
        if (a == "--category") ok = value(candidate.category), category = candidate.category;
        else if (a == "--subcategory") ok = value(candidate.subcategory);
        else if (a == "--suggested-name") ok = value(candidate.suggestedName);
        else if (a == "--quality") ok = value(quality.emplace());
        else if (a == "--keep-name") keepName = true;
        else if (a == "--") {
            files.insert(files.end(), args.begin() + long(i) + 1, args.end());
            break;
        } else if (a.starts_with("--")) {
            err << "quorvel file: unknown option " << a << "\n" << usage;
            return 2;
        } else files.push_back(a);
        if (!ok) {
            err << "quorvel file: " << a << " needs a value\n" << usage;
            return 2;
        }
    }
    if (files.size() != 1 || !category) {
        err << usage;
        return 2;
    }
    // Checked first so that a missing file leaves no empty library folders behind.
    if (auto why = unreadableReason(files[0]); !why.empty()) {
        err << files[0] << ": " << why << "\n";
        return 1;
    }
    auto filed = Filer::file(files[0], candidate, std::nullopt, quality, keepName);
    if (const auto* e = std::get_if<Filer::FilingError>(&filed)) {
        err << e->message << "\n";
        return 1;
    }
    out << std::get<std::string>(filed) << "\n";
    return 0;
}

} // namespace quorvel::cli
