// Cue points and their labels from the bytes of `cue ` and LIST/adtl chunks, which come from outside:
// counts and sizes that lie never read past the data given.

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "wavmeta/ByteOrder.h"
#include "wavmeta/CueChunk.h"

using namespace quorvel;
using namespace quorvel::CueChunk;

namespace {

Bytes cueData(uint32_t statedCount, const std::vector<Point>& points) {
    Bytes b;
    appendU32le(b, statedCount);
    for (const Point& p : points) {
        appendU32le(b, p.id);
        appendU32le(b, p.sampleOffset + 7); // position (playlist order): not the sample offset
        b.insert(b.end(), {'d', 'a', 't', 'a'});
        appendU32le(b, 0);
        appendU32le(b, 0);
        appendU32le(b, p.sampleOffset);
    }
    return b;
}

void appendSub(Bytes& b, const std::string& id, const Bytes& body, int64_t statedSize = -1) {
    b.insert(b.end(), id.begin(), id.end());
    appendU32le(b, uint32_t(statedSize >= 0 ? uint64_t(statedSize) : body.size()));
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() % 2) b.push_back(0);
}

Bytes labl(uint32_t id, const std::string& text, bool nul = true) {
    Bytes b(4 + text.size() + (nul ? 1 : 0), 0);
    writeU32le(b, 0, id);
    std::copy(text.begin(), text.end(), b.begin() + 4);
    return b;
}

} // namespace

TEST(CueChunk, PointsAreOnlyWhatTheDataHolds) {
    const std::vector<Point> two{{1, 48000}, {2, 96000}};
    struct Case {
        const char* what;
        Bytes data;
        std::vector<Point> expected;
    };
    Bytes cut = cueData(2, two);
    cut.pop_back(); // the second point one byte short
    const std::vector<Case> cases{
        {"as stated", cueData(2, two), two},
        {"count larger than the data", cueData(1000000, two), two},
        {"count of 2^32 - 1", cueData(std::numeric_limits<uint32_t>::max(), two), two},
        {"count smaller than the data", cueData(1, two), {two[0]}},
        {"a point cut short", cut, {two[0]}},
        {"no count at all", Bytes{1, 0}, {}},
        {"empty", Bytes{}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(parsePoints(c.data), c.expected) << c.what;

    std::vector<Point> many(maxPoints + 5, Point{3, 9});
    EXPECT_EQ(parsePoints(cueData(uint32_t(many.size()), many)).size(), maxPoints);
}

TEST(CueChunk, LabelsComeFromAdtlListsOnly) {
    Bytes adtl{'a', 'd', 't', 'l'};
    appendSub(adtl, "labl", labl(1, "Slate"));    // odd body: padded
    appendSub(adtl, "note", labl(1, "not a label"));
    appendSub(adtl, "labl", labl(2, " Door slam \n"));
    appendSub(adtl, "labl", labl(1, "second label of 1"));
    appendSub(adtl, "labl", labl(3, "no terminator", false));
    EXPECT_EQ(parseLabels(adtl), (std::map<uint32_t, std::string>{{1, "Slate"}, {2, "Door slam"}, {3, "no terminator"}}));

    Bytes info{'I', 'N', 'F', 'O'};
    appendSub(info, "labl", labl(1, "Slate"));
    EXPECT_TRUE(parseLabels(info).empty());

    // A sub-chunk whose size reaches past the end: its bytes that are there are read, nothing after.
    Bytes lying{'a', 'd', 't', 'l'};
    appendSub(lying, "labl", labl(4, "Cut"), 0x7FFFFFFF);
    EXPECT_EQ(parseLabels(lying), (std::map<uint32_t, std::string>{{4, "Cut"}}));
    Bytes tiny{'a', 'd', 't', 'l'};
    appendSub(tiny, "labl", Bytes{1, 0}, 2); // too short to hold an id
    appendSub(tiny, "la", {});               // a header cut short
    EXPECT_TRUE(parseLabels(tiny).empty());
}
