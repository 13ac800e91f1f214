/*
 * Finds the timestamp elements of an iXML document with expat and records where each one's digits
 * lie in the raw bytes, so that read can report the numbers and forCut can splice new digits in at
 * those places. scan drives onStart and onEnd, which keep three parallel stacks (open element
 * names, where each element's content begins, whether it has a child element); onEnd keeps the
 * first matching element of each Field. pair joins two 32-bit halves into one count, and forCut
 * replaces each field's digits in offset order, copying every other byte.
 */
#include "wavmeta/IXMLTimestamp.h"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

namespace quorvel::IXMLTimestamp {

namespace {

// Indexes into Scan::places; fieldCount is the array's length.
enum Field { hi, lo, rate, bextHigh, bextLow, fieldCount };

// Where a field's value lies in the document: the digits between its start and end tags.
struct Place {
    // Offset and length cover the trimmed content, a rate's fraction included ("48000.0" is 7
    // bytes), while value holds only the whole part.
    size_t offset = 0, length = 0;
    uint64_t value = 0;
};

struct Scan {
    XML_Parser parser = nullptr;
    std::span<const uint8_t> doc;
    std::vector<std::string> path; // names of the open elements, root first
    // The byte offset just past each open element's start tag, where its content begins.
    std::vector<size_t> contentStart;
    // An element with a child element is never taken as a field, so recorded digits never include
    // markup.
    std::vector<bool> hasChild;
    std::optional<Place> places[fieldCount];
};

// The three TIMESTAMP names match at any depth; the BWF names match only directly inside BEXT, so
// <BEXT><BWF_TIME_REFERENCE_LOW> counts and <X><BWF_TIME_REFERENCE_LOW> does not.
std::optional<Field> fieldOf(const std::vector<std::string>& path) {
    const std::string& name = path.back();
    if (name == "TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI") return hi;
    if (name == "TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO") return lo;
    if (name == "TIMESTAMP_SAMPLE_RATE") return rate;
    if (path.size() >= 2 && path[path.size() - 2] == "BEXT") {
        if (name == "BWF_TIME_REFERENCE_HIGH") return bextHigh;
        if (name == "BWF_TIME_REFERENCE_LOW") return bextLow;
    }
    return std::nullopt;
}

bool isSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The digits of raw element content with blanks around them: a number up to 20 digits and the place
// of its digits, or nothing (entities, CDATA, signs, fractions are not a plain count).
std::optional<Place> digitsIn(std::span<const uint8_t> doc, size_t begin, size_t end, bool allowFraction) {
    while (begin < end && isSpace(doc[begin])) ++begin;
    while (end > begin && isSpace(doc[end - 1])) --end;
    // Twenty digits is the length of UINT64_MAX, 18446744073709551615.
    if (begin == end || end - begin > 20) return std::nullopt;
    Place p{begin, end - begin, 0};
    size_t i = begin;
    for (; i < end && doc[i] >= '0' && doc[i] <= '9'; ++i) {
        const uint64_t digit = doc[i] - '0';
        // Stops before the value passes UINT64_MAX: after 1844674407370955161, the digit 5 is
        // accepted (giving UINT64_MAX) and 6 is refused.
        if (p.value > (UINT64_MAX - digit) / 10) return std::nullopt;
        p.value = p.value * 10 + digit;
    }
    // Content that does not begin with a digit, such as "-5", ".5" or "&#49;", is not a count.
    if (i == begin) return std::nullopt;
    if (i < end) {
        // A sample rate may be written "48000.0"; its whole part is what counts.
        if (!allowFraction || doc[i] != '.') return std::nullopt;
        for (++i; i < end; ++i)
            if (doc[i] < '0' || doc[i] > '9') return std::nullopt;
    }
    return p;
}

void XMLCALL onStart(void* user, const XML_Char* name, const XML_Char**) {
    auto* s = static_cast<Scan*>(user);
    // Marks the enclosing element as having a child.
    if (!s->hasChild.empty()) s->hasChild.back() = true;
    s->path.emplace_back(name);
    // The start event's byte index plus its byte count is the first byte after the start tag.
    s->contentStart.push_back(size_t(XML_GetCurrentByteIndex(s->parser) + XML_GetCurrentByteCount(s->parser)));
    s->hasChild.push_back(false);
}

void XMLCALL onEnd(void* user, const XML_Char*) {
    auto* s = static_cast<Scan*>(user);
    if (s->path.empty()) return;
    const auto field = fieldOf(s->path);
    const size_t begin = s->contentStart.back();
    // The end event's index is where the end tag begins, so the content is the bytes from
    // contentStart up to it; a negative index means the position is unknown, and the checks below
    // then skip the element.
    const long long end = XML_GetCurrentByteIndex(s->parser);
    // The first element of each kind counts; <X/> has no content (its end comes before its start).
    if (field && !s->places[*field] && !s->hasChild.back() && end >= 0 && size_t(end) >= begin &&
        size_t(end) <= s->doc.size())
        s->places[*field] = digitsIn(s->doc, begin, size_t(end), *field == rate);
    s->path.pop_back();
    s->contentStart.pop_back();
    s->hasChild.pop_back();
}

Scan scan(std::span<const uint8_t> ixml) {
    Scan s;
    // Parsing stops at the first zero byte, so zero padding after the document is never fed to
    // expat.
    const auto zero = std::find(ixml.begin(), ixml.end(), uint8_t(0));
    s.doc = ixml.first(size_t(zero - ixml.begin()));
    // XML_Parse takes an int length, so a longer document is not parsed and yields no places.
    if (s.doc.size() > size_t(INT_MAX)) return s;
    // Expat loads no external entities and stops runaway entity expansion.
    s.parser = XML_ParserCreate(nullptr);
    if (!s.parser) return s;
    XML_SetUserData(s.parser, &s);
    XML_SetElementHandler(s.parser, onStart, onEnd);
    // The result is ignored: places recorded before a parse error are kept.
    XML_Parse(s.parser, reinterpret_cast<const char*>(s.doc.data()), int(s.doc.size()), XML_TRUE);
    XML_ParserFree(s.parser);
    s.parser = nullptr;
    return s;
}

// Each half must fit in 32 bits; high 1 and low 5 give 4294967301.
std::optional<uint64_t> pair(const std::optional<Place>& high, const std::optional<Place>& low) {
    if (!high || !low || high->value > UINT32_MAX || low->value > UINT32_MAX) return std::nullopt;
    return high->value << 32 | low->value;
}

} // namespace

Stamps read(std::span<const uint8_t> ixml) {
    const Scan s = scan(ixml);
    Stamps st;
    st.samplesSinceMidnight = pair(s.places[hi], s.places[lo]);
    st.bextTimeReference = pair(s.places[bextHigh], s.places[bextLow]);
    // A rate of 0 is reported as absent.
    if (s.places[rate] && s.places[rate]->value > 0) st.timestampRate = double(s.places[rate]->value);
    return st;
}

Bytes forCut(const Bytes& ixml, uint64_t startFrame, double fileSampleRate) {
    const Scan s = scan(ixml);
    std::vector<std::pair<Place, std::string>> edits; // a field's digits and what replaces them
    auto put = [&edits](const Place& place, uint64_t value) { edits.emplace_back(place, std::to_string(value)); };
    if (const auto since = pair(s.places[hi], s.places[lo])) {
        uint64_t shift = startFrame;
        // The shift is converted only when the stamp's rate is known and differs from the file's:
        // cutting at frame 48000 of a 96000 Hz file with a 48000 Hz stamp shifts it by 24000. The
        // bext reference below is always shifted in file frames.
        const double stampRate = s.places[rate] && s.places[rate]->value > 0 ? double(s.places[rate]->value) : 0;
        if (stampRate > 0 && fileSampleRate > 0 && stampRate != fileSampleRate)
            shift = uint64_t(std::llround(double(startFrame) * stampRate / fileSampleRate));
        const uint64_t moved = *since + shift;
        // Split back into halves: 4294967301 gives high 1 and low 5.
        put(*s.places[hi], moved >> 32);
        put(*s.places[lo], moved & UINT32_MAX);
    }
    if (const auto reference = pair(s.places[bextHigh], s.places[bextLow])) {
        const uint64_t moved = *reference + startFrame;
        put(*s.places[bextHigh], moved >> 32);
        put(*s.places[bextLow], moved & UINT32_MAX);
    }
    // With neither pair complete the input is returned byte for byte.
    if (edits.empty()) return ixml;
    // Sorting lets one forward pass splice every edit; the places cannot overlap, as each is the
    // content of a different leaf element.
    std::sort(edits.begin(), edits.end(), [](const auto& a, const auto& b) { return a.first.offset < b.first.offset; });
    Bytes result;
    // Twenty bytes per edit covers the longest decimal form of a 64-bit value.
    result.reserve(ixml.size() + edits.size() * 20);
    size_t at = 0;
    for (const auto& [place, digits] : edits) {
        result.insert(result.end(), ixml.begin() + long(at), ixml.begin() + long(place.offset));
        result.insert(result.end(), digits.begin(), digits.end());
        at = place.offset + place.length;
    }
    // The rest after the last edit is copied as it is, including anything past a zero byte that
    // scan did not parse.
    result.insert(result.end(), ixml.begin() + long(at), ixml.end());
    return result;
}

} // namespace quorvel::IXMLTimestamp
