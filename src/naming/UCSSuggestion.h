#pragma once
// The naming service's answer: a content type, a one-sentence description, keywords and ranked UCS
// name candidates, in the service's order.

#include <string>
#include <vector>

namespace quorvel {

struct UCSCandidate {
    std::string category = "MISC";
    std::string subcategory;
    std::string fxName;
    std::string variation;
    std::string suggestedName; // e.g. AMB_Forest_BirdsChirping_MorningClose.wav
    double confidence = 0;     // 0…1 as asked
    std::string reasoning;
};

struct UCSSuggestionResult {
    std::string contentType = "other";
    std::string description;
    std::vector<std::string> keywords;
    std::vector<UCSCandidate> candidates;
};

} // namespace quorvel
