#pragma once
// The user's explicit settings (naming service key, library folder, creator ID, service address) in
// ~/.quorvel/settings.json. No state in memory: every operation reads the file afresh.

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::Settings {

inline constexpr const char* apiKeyKey = "anthropic_api_key";
inline constexpr const char* libraryRootKey = "library_root";
inline constexpr const char* creatorIDKey = "creator_id";
inline constexpr const char* apiBaseURLKey = "api_base_url";
// The program the app runs each tick to learn a file manager's selection (see DesktopSelection).
inline constexpr const char* selectionCommandKey = "selection_command";
// Where the library catalog lives: a file (SQLite) or a postgresql:// address; empty for ~/.quorvel/catalog.db.
inline constexpr const char* catalogURLKey = "catalog_url";
// Every key the settings command and the app's start-up note name, in the order they list them.
inline constexpr const char* knownKeys[] = {apiKeyKey, libraryRootKey, creatorIDKey, apiBaseURLKey, selectionCommandKey,
                                            catalogURLKey};
// knownKeys as one text: "anthropic_api_key, library_root, …".
std::string knownKeyList();

inline constexpr const char* apiKeyEnvironment = "ANTHROPIC_API_KEY";
inline constexpr const char* apiBaseURLEnvironment = "QUORVEL_API_BASE_URL";
inline constexpr const char* defaultAPIBaseURL = "https://api.anthropic.com";

// The user's home folder: $HOME, else the password database entry.
std::string homeFolder();

// ~/.quorvel/settings.json. While it is missing and the predecessor's ~/.brindlo/settings.json
// exists, the legacy file is copied there first (owner-only access; errors ignored).
std::string url();

// The file's text key, or the environment's ANTHROPIC_API_KEY when the file has no such text.
// An empty text in the file means "no key" even when the environment has one.
std::optional<std::string> apiKey();

// Why the key apiKey() answers must not be sent, naming where it came from; empty when it may. A key
// with a control character (a line break pasted along with it, say) would end the request's header
// line and start another one of the sender's choosing.
std::string apiKeyProblem();
// Whether text holds a control character (C0 or DEL), which no key has.
bool holdsControlCharacter(std::string_view text);

// The file's "library_root"; else ~/Brindlo Library when that exists; else ~/Quorvel Library.
// An empty text counts as unset (it would file relative to the working folder).
std::string libraryRoot();

// The file's "creator_id", or empty.
std::string creatorID();

// The naming service's base URL: QUORVEL_API_BASE_URL when set and not empty, else the file's
// "api_base_url" when a non-empty text, else https://api.anthropic.com.
std::string apiBaseURL();

// The raw text stored under key, absent when missing or not a text.
std::optional<std::string> text(const std::string& key);

// Stores one key, keeping every other member of the file. The folder is set to 0700 and the file to
// 0600 on every write; the file is replaced in one step (temporary sibling + rename), so a failed
// write leaves the previous file. Returns whether the file was written; the app ignores it.
// A file that exists but does not read as settings (invalid JSON, not an object, unreadable) would
// lose what it holds: it is first kept as settings.json.unreadable-YYYYMMDD-HHMMSS (0600, a free
// name, never an existing one), whose path goes to keptAs and the reason to keptWhy (for example
// "too large to be settings": a file over 1 MB is not read). When it cannot be kept, nothing is written.
// A settings.json that is a symbolic link stays one: the file it points to is replaced in its own
// folder, and keeps its mode; only files of our own making are set to 0600.
bool save(const std::string& key, const std::string& value, std::string* keptAs = nullptr,
          std::string* keptWhy = nullptr);

} // namespace quorvel::Settings
