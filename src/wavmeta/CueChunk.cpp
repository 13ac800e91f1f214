#include "wavmeta/CueChunk.h"

#include <algorithm>

#include "wavmeta/ByteOrder.h"
#include "wavmeta/Text.h"

namespace quorvel::CueChunk {

namespace {

constexpr size_t pointSize = 24; // id, position, fccChunk, chunkStart, blockStart, sampleOffset

} // namespace

std::vector<Point> parsePoints(std::span<const uint8_t> data) {
    std::vector<Point> points;
    if (data.size() < 4) return points;
    const size_t stated = readU32le(data, 0);
    const size_t held = (data.size() - 4) / pointSize;
    const size_t count = std::min({stated, held, maxPoints});
    points.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const size_t at = 4 + i * pointSize;
        points.push_back({readU32le(data, at), readU32le(data, at + 20)});
    }
    return points;
}

std::map<uint32_t, std::string> parseLabels(std::span<const uint8_t> data) {
    std::map<uint32_t, std::string> labels;
    if (data.size() < 4 || text::asciiLower(std::string(data.begin(), data.begin() + 4)) != "adtl") return labels;
    size_t at = 4;
    while (at <= data.size() && data.size() - at >= 8 && labels.size() < maxPoints) {
        const std::string id(data.begin() + long(at), data.begin() + long(at + 4));
        const uint64_t size = readU32le(data, at + 4);
        const size_t body = at + 8;
        const size_t available = std::min<uint64_t>(size, data.size() - body);
        if (text::asciiLower(id) == "labl" && available >= 4) {
            const auto text = data.subspan(body + 4, available - 4);
            const auto end = std::find(text.begin(), text.end(), uint8_t(0));
            labels.emplace(readU32le(data, body),
                           text::trimWhitespaceAndNewlines(text::decodeUtf8Lossy(text.first(size_t(end - text.begin())))));
        }
        if (size > data.size() - body) break; // a size past the end: nothing after it is readable
        at = body + size_t(size) + (size & 1);
    }
    return labels;
}

} // namespace quorvel::CueChunk
