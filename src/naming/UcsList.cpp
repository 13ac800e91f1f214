#include "naming/UcsList.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>

namespace quorvel {

namespace ucsdata {
extern const char shippedList[]; // data/ucs/UCS.tsv, generated into the build tree
}

namespace {

constexpr char pairSeparator = '\x1f';

// The form names are compared in: ASCII letters and digits lowered, spaces and punctuation dropped;
// bytes of other scripts are kept as they are, so they never match an ASCII name by accident.
std::string key(std::string_view s) {
    std::string k;
    k.reserve(s.size());
    for (unsigned char c : s) {
        if (c >= 'A' && c <= 'Z') k += char(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c >= 0x80) k += char(c);
    }
    return k;
}

std::string pairKey(std::string_view category, std::string_view subcategory) {
    return key(category) + pairSeparator + key(subcategory);
}

std::vector<std::string_view> split(std::string_view line, char sep) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t end = line.find(sep, start);
        parts.push_back(line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

} // namespace

std::string ucsCategoryCode(std::string_view catId) {
    // The subcategory part starts at the last capital that a small letter follows: AMB|Forst, UI|Click.
    for (std::size_t i = catId.size(); i-- > 1;) {
        const bool upper = catId[i - 1] >= 'A' && catId[i - 1] <= 'Z';
        const bool lower = catId[i] >= 'a' && catId[i] <= 'z';
        if (upper && lower) return std::string(catId.substr(0, i - 1));
    }
    return std::string(catId);
}

std::optional<UcsList> UcsList::parse(std::string_view text, std::string* error) {
    auto fail = [&](std::size_t lineNumber, const std::string& why) -> std::optional<UcsList> {
        if (error) *error = "line " + std::to_string(lineNumber) + ": " + why;
        return std::nullopt;
    };
    UcsList list;
    bool columnsSeen = false;
    std::size_t lineNumber = 0;
    for (std::string_view line : split(text, '\n')) {
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        if (!columnsSeen) {
            if (line.front() == '#') {
                const std::string_view body = trim(line.substr(1));
                const std::size_t colon = body.find(':');
                if (colon == std::string_view::npos) continue; // a line of prose
                const std::string_view name = trim(body.substr(0, colon));
                const std::string_view value = trim(body.substr(colon + 1));
                if (name == "version") list.versionText = value;
                else if (name == "source") list.sourceText = value;
                continue;
            }
            if (line != "Category\tSubCategory\tCatID") return fail(lineNumber, "expected the column line");
            columnsSeen = true;
            continue;
        }
        const auto fields = split(line, '\t');
        if (fields.size() != 3) return fail(lineNumber, "expected three tab-separated fields");
        Entry e{std::string(trim(fields[0])), std::string(trim(fields[1])), std::string(trim(fields[2]))};
        if (e.category.empty() || e.subcategory.empty() || e.catId.empty())
            return fail(lineNumber, "empty field");
        const std::size_t index = list.rows.size();
        if (!list.byCatId.emplace(key(e.catId), index).second) return fail(lineNumber, "CatID " + e.catId + " repeats");
        if (!list.byPair.emplace(pairKey(e.category, e.subcategory), index).second)
            return fail(lineNumber, e.category + " / " + e.subcategory + " repeats");
        list.rows.push_back(std::move(e));
    }
    if (!columnsSeen) return fail(lineNumber, "no column line");
    // Category codes second, so that a full category name always wins over a code.
    for (std::size_t i = 0; i < list.rows.size(); ++i)
        list.byPair.emplace(pairKey(ucsCategoryCode(list.rows[i].catId), list.rows[i].subcategory), i);
    return list;
}

const UcsList& UcsList::shipped() {
    static const UcsList list = [] {
        std::string why;
        if (auto parsed = parse(ucsdata::shippedList, &why)) return std::move(*parsed);
        std::fprintf(stderr, "quorvel: the built-in UCS list is unreadable (%s)\n", why.c_str());
        return UcsList{};
    }();
    return list;
}

std::size_t UcsList::categoryCount() const {
    std::unordered_set<std::string_view> names;
    for (const Entry& e : rows) names.insert(e.category);
    return names.size();
}

const UcsList::Entry* UcsList::find(std::string_view category, std::string_view subcategory) const {
    if (auto it = byPair.find(pairKey(category, subcategory)); it != byPair.end()) return &rows[it->second];
    if (auto it = byCatId.find(key(category) + key(subcategory)); it != byCatId.end()) return &rows[it->second];
    return nullptr;
}

UcsCheck checkUcs(const UCSCandidate& candidate) {
    if (const UcsList::Entry* e = UcsList::shipped().find(candidate.category, candidate.subcategory))
        return {e->catId};
    return {};
}

std::string ucsNotInListReason(const UCSCandidate& candidate) {
    const std::string& version = UcsList::shipped().version();
    return "\xE2\x80\x9C" + candidate.category + " / " + candidate.subcategory + "\xE2\x80\x9D is not in the UCS " +
           (version.empty() ? std::string() : version + " ") + "list";
}

std::vector<UCSCandidate> validCandidatesFirst(std::vector<UCSCandidate> candidates) {
    std::stable_partition(candidates.begin(), candidates.end(),
                          [](const UCSCandidate& c) { return checkUcs(c).valid(); });
    return candidates;
}

} // namespace quorvel
