// The UCS list compiled into the program: the same rows as data/ucs/UCS.tsv, the published count of
// version 8.2.1, lookups of known CatIDs and wrong pairs, and how suggested candidates are checked,
// ordered and written by suggest --json.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "cli/SuggestionJson.h"
#include "naming/ClaudeClient.h"
#include "naming/UcsList.h"

using namespace quorvel;

namespace {

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

UCSCandidate candidate(std::string category, std::string subcategory, std::string name = "") {
    UCSCandidate c;
    c.category = std::move(category);
    c.subcategory = std::move(subcategory);
    c.suggestedName = std::move(name);
    return c;
}

} // namespace

TEST(UcsList, ShippedListIsTheDataFileWithThePublishedCount) {
    std::string why;
    const auto file = UcsList::parse(fileText(QUORVEL_UCS_LIST), &why);
    ASSERT_TRUE(file) << why;
    const UcsList& shipped = UcsList::shipped();

    // UCS v8.2.1: 82 categories, 753 subcategories.
    EXPECT_EQ(shipped.version(), "8.2.1");
    EXPECT_NE(shipped.source().find("UCS v8.2.1 Full List"), std::string::npos) << shipped.source();
    EXPECT_NE(shipped.source().find("github.com/iluvcapra/ucs-community"), std::string::npos) << shipped.source();
    EXPECT_EQ(shipped.entries().size(), 753u);
    EXPECT_EQ(shipped.categoryCount(), 82u);

    // The build compiled in the file as it stands, not an older copy.
    ASSERT_EQ(file->entries().size(), shipped.entries().size());
    for (std::size_t i = 0; i < shipped.entries().size(); ++i) {
        const auto &a = file->entries()[i], &b = shipped.entries()[i];
        EXPECT_TRUE(a.category == b.category && a.subcategory == b.subcategory && a.catId == b.catId) << "row " << i;
    }
    EXPECT_EQ(shipped.entries().front().catId, "AIRBlow");
    EXPECT_EQ(shipped.entries().back().catId, "WOODTonl");
}

TEST(UcsList, EveryRowIsFoundByItsNamesAndByItsCategoryCode) {
    // A lookup that lands on another row (a code equal to another category's name, a key that folds
    // two subcategories together) would show here.
    for (const UcsList::Entry& e : UcsList::shipped().entries()) {
        const UcsList::Entry* byName = UcsList::shipped().find(e.category, e.subcategory);
        const UcsList::Entry* byCode = UcsList::shipped().find(ucsCategoryCode(e.catId), e.subcategory);
        ASSERT_TRUE(byName && byCode) << e.catId;
        EXPECT_EQ(byName->catId, e.catId);
        EXPECT_EQ(byCode->catId, e.catId);
    }
}

TEST(UcsList, LooksUpKnownPairsAndRejectsWrongOnes) {
    struct Case {
        const char* category;
        const char* subcategory;
        const char* catId; // nullptr: not in the list
    };
    const Case cases[] = {
        {"AMBIENCE", "FOREST", "AMBForst"},
        {"Ambience", "forest", "AMBForst"},        // case does not matter
        {"AMB", "Forest", "AMBForst"},             // the category code, as in AMB_Forest_… names
        {"AMB", "Forst", "AMBForst"},              // the CatID spelled out
        {"DOORS", "WOOD", "DOORWood"},
        {"WATER", "DRIP", "WATRDrip"},
        {"GUNS", "Automatic", "GUNAuto"},
        {"USER INTERFACE", "CLICK", "UIClick"},
        {"UI", "Click", "UIClick"},
        {"FOOD & DRINK", "Glassware", "FOODGware"},
        {"FoodDrink", "Glassware", "FOODGware"},   // spaces and punctuation do not matter
        {"AMBIENCE", "Restaurant & Bar", "AMBRest"},
        {"WEATHER", "THUNDER", "THUN"},            // CatIDs without a subcategory part
        {"SWOOSHES", "WHOOSH", "WHSH"},
        {"AMBIENCE", "FORESTT", nullptr},
        {"ELECTRONIC", "Beep", nullptr},           // not a UCS category
        {"WATER", "FOREST", nullptr},              // a subcategory of another category
        {"AMB", "Wood", nullptr},
        {"MISC", "", nullptr},                     // what a candidate without a category gets
        {"", "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.category) + " / " + c.subcategory);
        const UcsCheck check = checkUcs(candidate(c.category, c.subcategory));
        if (c.catId) {
            ASSERT_TRUE(check.valid());
            EXPECT_EQ(*check.catId, c.catId);
        } else {
            EXPECT_FALSE(check.valid());
        }
    }
    EXPECT_EQ(ucsNotInListReason(candidate("AMBIENCE", "FORESTT")),
              "\xE2\x80\x9C" "AMBIENCE / FORESTT\xE2\x80\x9D is not in the UCS 8.2.1 list");
}

TEST(UcsList, MalformedTextIsRefusedWithTheLine) {
    const std::string head = "# version: 1\nCategory\tSubCategory\tCatID\n";
    const std::pair<std::string, std::string> cases[] = {
        {"AIR\tBLOW\tAIRBlow\n", ""},
        {"AIR\tBLOW\n", "line 3"},
        {"AIR\tBLOW\tAIRBlow\nAIR\tBURST\tAIRBlow\n", "line 4"},
        {"AIR\tBLOW\tAIRBlow\nAir\tblow\tAIRBlw\n", "line 4"},
        {"AIR\t\tAIRBlow\n", "line 3"},
    };
    for (const auto& [rows, where] : cases) {
        std::string why;
        const auto list = UcsList::parse(head + rows, &why);
        EXPECT_EQ(list.has_value(), where.empty()) << rows;
        if (!where.empty()) {
            EXPECT_EQ(why.rfind(where, 0), 0u) << why;
        }
    }
    std::string why;
    EXPECT_FALSE(UcsList::parse("AIR\tBLOW\tAIRBlow\n", &why)) << "no column line";
    const auto crlf = UcsList::parse("# version: 2\r\nCategory\tSubCategory\tCatID\r\nAIR\tBLOW\tAIRBlow\r\n");
    ASSERT_TRUE(crlf);
    EXPECT_EQ(crlf->version(), "2");
    EXPECT_NE(crlf->find("air", "blow"), nullptr);
}

TEST(UcsList, ParsedCandidatesAreCheckedAndTheKnownOnesComeFirst) {
    const auto result = ClaudeClient::parseSuggestion(
        R"({"candidates":[)"
        R"({"category":"AMBIENCE","subcategory":"FORESTT","suggested_name":"a"},)"
        R"({"category":"AMB","subcategory":"Forest","suggested_name":"b"},)"
        R"({"subcategory":"Forest","suggested_name":"c"},)"
        R"({"category":"DOORS","subcategory":"Wood","suggested_name":"d"}]})");
    ASSERT_TRUE(result);
    std::vector<std::string> order;
    for (const UCSCandidate& c : validCandidatesFirst(result->candidates)) order.push_back(c.suggestedName);
    EXPECT_EQ(order, (std::vector<std::string>{"b", "d", "a", "c"}));
}

TEST(UcsList, SuggestJsonCarriesTheCatIdAndReadsBack) {
    UCSSuggestionResult result;
    result.contentType = "sound_effect";
    result.candidates = {candidate("DOORS", "Wood", "DOORS_Wood_Slam.wav"), candidate("DOOR", "Woood", "x.wav")};
    const auto json = cli::toJson(result);
    EXPECT_EQ(json["candidates"][0]["cat_id"], "DOORWood");
    EXPECT_EQ(json["candidates"][0]["valid"], true);
    EXPECT_TRUE(json["candidates"][1]["cat_id"].is_null());
    EXPECT_EQ(json["candidates"][1]["valid"], false);

    // What suggest --json printed reads back as the same suggestion, with or without the new keys.
    const std::string older = R"({"candidates":[{"category":"DOORS","subcategory":"Wood"}]})";
    for (const std::string& text : {json.dump(), older}) {
        const auto back = cli::suggestionFromJson(text);
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(back->candidates.front().category, "DOORS");
        EXPECT_EQ(back->candidates.front().subcategory, "Wood");
    }
    const auto back = cli::suggestionFromJson(json.dump());
    ASSERT_EQ(back->candidates.size(), 2u);
    EXPECT_EQ(back->candidates[1].suggestedName, "x.wav");
}
