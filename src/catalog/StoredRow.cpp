/*
 * Decodes stored list columns and gives the byte range of paths within a folder.
 */
#include "catalog/StoredRow.h"

#include <nlohmann/json.hpp>

namespace quorvel::catalog {

std::vector<std::string> listFrom(const std::string& text) {
    std::vector<std::string> list;
    if (text.empty()) return list;
    // The no-throw parse turns malformed text into a discarded value, which is not an array, so it
    // reads as an empty list.
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_array())
        for (const nlohmann::json& e : j)
            if (e.is_string()) list.push_back(e.get<std::string>());
    return list;
}

std::pair<std::string, std::string> folderBounds(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // Trailing slashes go first, so "/a//" gives ["/a/", "/a0"); the root keeps "/" as its lower
    // bound.
    if (folder == "/") return {"/", "0"};
    return {folder + "/", folder + "0"};
}

} // namespace quorvel::catalog
