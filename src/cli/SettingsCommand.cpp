// `quorvel settings get KEY` / `quorvel settings set KEY VALUE`

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>

#include "catalog/CatalogUrl.h"
#include "cli/Commands.h"
#include "cli/TerminalText.h"
#include "naming/ClaudeClient.h"
#include "naming/Settings.h"

namespace quorvel::cli {

namespace {

bool known(const std::string& key) {
    return std::any_of(std::begin(Settings::knownKeys), std::end(Settings::knownKeys),
                       [&](const char* k) { return key == k; });
}

// The value as the app uses it: defaults and the environment included.
std::optional<std::string> effectiveValue(const std::string& key) {
    if (key == Settings::libraryRootKey) return Settings::libraryRoot();
    if (key == Settings::creatorIDKey) return Settings::creatorID();
    if (key == Settings::apiBaseURLKey) return Settings::apiBaseURL();
    return Settings::text(key);
}

// Why value cannot be stored under key, or empty. An empty service address means the default.
std::string invalidValue(const std::string& key, const std::string& value) {
    if (key == Settings::apiKeyKey && Settings::holdsControlCharacter(value))
        return "the key holds a control character (a line break or a tab, say); nothing was saved";
    if (key != Settings::apiBaseURLKey || value.empty()) return {};
    const auto endpoint = ClaudeClient::messagesEndpoint(value);
    if (const auto* e = std::get_if<ClientError>(&endpoint)) return e->message;
    return {};
}

} // namespace

int settingsCommand(const Args& args, std::ostream& out, std::ostream& err) {
    const bool get = args.size() == 2 && args[0] == "get";
    const bool set = args.size() == 3 && args[0] == "set";
    if (!get && !set) {
        err << "quorvel settings: give get KEY, or set KEY VALUE\n";
        return 2;
    }
    const std::string& key = args[1];
    if (!known(key)) {
        err << "quorvel settings: unknown key \xE2\x80\x9C" << terminalSafe(key) << "\xE2\x80\x9D; the keys are "
            << Settings::knownKeyList() << "\n";
        return 2;
    }
    if (get) {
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
        // A catalog server's password stays in the settings file.
        out << (key == Settings::catalogURLKey ? catalog::maskedUrl(*value) : *value) << "\n";
        return 0;
    }
    std::string value = args[2];
    // "-" keeps a secret out of the process list and the shell history.
    if (value == "-") {
        value.clear();
        std::getline(std::cin, value);
        if (!value.empty() && value.back() == '\r') value.pop_back();
    }
    // A library folder given relative to the current folder is stored as the absolute path it names
    // now: the app and later runs start elsewhere and would file into another folder.
    if (key == Settings::libraryRootKey && !value.empty() && value.front() != '/') {
        std::error_code ec;
        const auto here = std::filesystem::current_path(ec);
        if (ec) {
            err << "quorvel settings: " << key << ": " << terminalSafe(value)
                << " is relative and the current folder cannot be found; give an absolute path\n";
            return 2;
        }
        value = (here / value).lexically_normal().string();
        if (value.size() > 1 && value.back() == '/') value.pop_back();
    }
    if (auto why = invalidValue(key, value); !why.empty()) {
        err << "quorvel settings: " << key << ": " << why << "\n";
        return 2;
    }
    std::string kept, keptWhy;
    const bool saved = Settings::save(key, value, &kept, &keptWhy);
    if (!kept.empty())
        err << "quorvel settings: " << Settings::url() << " could not be read as settings"
            << (keptWhy.empty() ? "" : " (" + keptWhy + ")") << "; it is kept as " << kept << "\n";
    if (!saved) {
        err << "quorvel settings: couldn't write " << Settings::url() << "\n";
        return 1;
    }
    return 0;
}

} // namespace quorvel::cli
