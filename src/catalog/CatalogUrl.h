#pragma once
// The setting catalog_url: a file path (an SQLite catalog) or a postgresql:// address (a team's shared
// server). An address may hold a password; whatever shows an address, a message or `settings get`,
// shows it masked.

#include <string>
#include <string_view>

namespace quorvel::catalog {

// True for postgresql://… and postgres://… addresses.
bool isServerUrl(std::string_view url);

// The address with its password, in the user part ("user:secret@") or a password=… parameter,
// replaced by "***". Anything that is not a server address comes back as it is.
std::string maskedUrl(std::string_view url);

} // namespace quorvel::catalog
