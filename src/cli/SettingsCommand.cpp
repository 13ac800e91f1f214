// `quorvel settings get KEY` / `quorvel settings set KEY VALUE`

#include <iostream>
#include <string>

#include "cli/Commands.h"
#include "naming/Settings.h"

namespace quorvel::cli {

namespace {

constexpr const char* usage =
    "Usage: quorvel settings get KEY\n"
    "       quorvel settings set KEY VALUE   (VALUE - reads it from standard input)\n"
    "Keys: anthropic_api_key, library_root, creator_id, api_base_url\n";

// The value as the app uses it: defaults and the environment included.
std::optional<std::string> effectiveValue(const std::string& key) {
    if (key == Settings::libraryRootKey) return Settings::libraryRoot();
    if (key == Settings::creatorIDKey) return Settings::creatorID();
    if (key == Settings::apiBaseURLKey) return Settings::apiBaseURL();
    return Settings::text(key);
}

} // namespace

int settingsCommand(const Args& args, std::ostream& out, std::ostream& err) {
    if (args.size() == 2 && args[0] == "get") {
        const std::string& key = args[1];
        // The key itself is never printed, only whether there is one.
        if (key == Settings::apiKeyKey) {
            out << (Settings::apiKey() ? "set" : "not set") << "\n";
            return 0;
        }
        auto value = effectiveValue(key);
        if (!value) {
            err << "quorvel settings: " << key << " is not set\n";
            return 1;
        }
        out << *value << "\n";
        return 0;
    }
    if (args.size() == 3 && args[0] == "set" && !args[1].empty()) {
        std::string value = args[2];
        // "-" keeps a secret out of the process list and the shell history.
        if (value == "-") {
            value.clear();
            std::getline(std::cin, value);
            if (!value.empty() && value.back() == '\r') value.pop_back();
        }
        if (!Settings::save(args[1], value)) {
            err << "quorvel settings: couldn't write " << Settings::url() << "\n";
            return 1;
        }
        return 0;
    }
    err << usage;
    return 2;
}

} // namespace quorvel::cli
