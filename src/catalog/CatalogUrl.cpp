#include "catalog/CatalogUrl.h"

namespace quorvel::catalog {

bool isServerUrl(std::string_view url) { return url.starts_with("postgresql://") || url.starts_with("postgres://"); }

std::string maskedUrl(std::string_view url) {
    if (!isServerUrl(url)) return std::string(url);
    std::string out(url);
    const std::size_t start = out.find("://") + 3;
    // The user part ends at an "@"; a password may hold "@", "/" or "?" of its own. Taking the last
    // "@" of all may hide more than the password (an "@" in a parameter), never less.
    const std::size_t at = out.rfind('@');
    if (at != std::string::npos && at >= start) {
        const std::size_t colon = out.find(':', start);
        if (colon != std::string::npos && colon < at) out.replace(colon + 1, at - colon - 1, "***");
    }
    // Parameters: ?a=b&password=secret&c=d
    const std::size_t query = out.find('?', start);
    if (query == std::string::npos) return out;
    for (std::size_t at2 = query + 1; at2 < out.size();) {
        std::size_t end = out.find('&', at2);
        if (end == std::string::npos) end = out.size();
        const std::string_view parameter = std::string_view(out).substr(at2, end - at2);
        if (parameter.starts_with("password=")) {
            out.replace(at2 + 9, end - at2 - 9, "***");
            end = at2 + 12;
        }
        at2 = end + 1;
    }
    return out;
}

} // namespace quorvel::catalog
