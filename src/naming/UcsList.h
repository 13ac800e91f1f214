#pragma once
// The Universal Category System (UCS) list: every (Category, SubCategory) pair of the published
// list with its CatID. The list ships inside the program (data/ucs/UCS.tsv, compiled in at build
// time), so checking a name needs no file at run time.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "naming/UCSSuggestion.h"

namespace quorvel {

class UcsList {
public:
    struct Entry {
        std::string category;    // "AMBIENCE"
        std::string subcategory; // "FOREST"
        std::string catId;       // "AMBForst"
    };

    // Reads the list's text: header lines "# key: value" (version, source, …), then the column line
    // "Category<TAB>SubCategory<TAB>CatID", then one row per subcategory. Nothing when a row is
    // malformed or a CatID repeats; `error` then says which line.
    static std::optional<UcsList> parse(std::string_view text, std::string* error = nullptr);

    // The list compiled into the program.
    static const UcsList& shipped();

    const std::string& version() const { return versionText; }
    const std::string& source() const { return sourceText; }
    const std::vector<Entry>& entries() const { return rows; }
    std::size_t categoryCount() const;

    // The entry a category/subcategory pair names, compared without case, spaces or punctuation
    // ("Restaurant & Bar" is RESTAURANT & BAR). The category may also be given as the CatID's
    // category code ("AMB" for AMBIENCE, as in AMB_Forest_… names), and the pair may spell the
    // CatID itself ("AMB" + "Forst"). Nothing when the list has no such pair.
    const Entry* find(std::string_view category, std::string_view subcategory) const;

private:
    std::string versionText, sourceText;
    std::vector<Entry> rows;
    std::unordered_map<std::string, std::size_t> byPair, byCatId;
};

// The category code a CatID starts with: "AMB" for AMBForst, "UI" for UIClick; a CatID without a
// subcategory part ("WHSH", "HAIL") is its own code.
std::string ucsCategoryCode(std::string_view catId);

// How a suggested candidate stands against the shipped list.
struct UcsCheck {
    std::optional<std::string> catId; // absent: the pair is not in the list
    bool valid() const { return catId.has_value(); }
};
UcsCheck checkUcs(const UCSCandidate& candidate);

// Why an invalid candidate is marked: "“AMBIENCE / FORESTT” is not in the UCS 8.2.1 list".
std::string ucsNotInListReason(const UCSCandidate& candidate);

// The candidates with those in the list first; each group keeps the service's order.
std::vector<UCSCandidate> validCandidatesFirst(std::vector<UCSCandidate> candidates);

} // namespace quorvel
