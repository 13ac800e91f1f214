#include "wavmeta/BextData.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "wavmeta/Text.h"

namespace quorvel {

namespace {

std::string textField(std::span<const uint8_t> raw, size_t offset, size_t size) {
    if (raw.size() < offset + size) return {};
    auto field = raw.subspan(offset, size);
    auto zero = std::find(field.begin(), field.end(), uint8_t(0));
    return text::trimWhitespaceAndNewlines(text::decodeUtf8Lossy(field.first(size_t(zero - field.begin()))));
}

} // namespace

BextData::BextData(std::span<const uint8_t> bytes) : raw(bytes.begin(), bytes.end()) {
    description = textField(bytes, descriptionOffset, descriptionSize);
    originator = textField(bytes, originatorOffset, originatorSize);
    if (bytes.size() >= timeReferenceOffset + 8)
        timeReference = uint64_t(readU32le(bytes, timeReferenceOffset)) |
                        uint64_t(readU32le(bytes, timeReferenceOffset + 4)) << 32;
    if (bytes.size() > 414) {
        const int16_t v = readI16le(bytes, loudnessValueOffset);
        if (v != 0) loudnessLUFS = v / 100.0;
    }
}

std::string BextData::timecode(double sampleRate, double fps) const {
    if (!(sampleRate > 0)) return "00:00:00:00";
    // Clamped so that absurd rates or references stay within the integer range.
    const double seconds = std::min(double(timeReference) / sampleRate, 9.0e18);
    const long long frames = (long long)(fps * (seconds - std::floor(seconds)));
    const long long s = (long long)seconds;
    char buf[96];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld:%02lld", s / 3600, (s % 3600) / 60, s % 60, frames);
    return buf;
}

Bytes BextData::withDescription(const std::optional<Bytes>& data, const std::string& description) {
    Bytes out = data.value_or(Bytes{});
    if (out.size() < fixedSize) out.resize(fixedSize, 0);
    const size_t n = std::min<size_t>(description.size(), descriptionSize - 1);
    std::fill(out.begin(), out.begin() + descriptionSize, uint8_t(0));
    std::copy_n(description.begin(), n, out.begin());
    return out;
}

Bytes BextData::withTimeReference(const Bytes& data, uint64_t samples) {
    Bytes out = data;
    if (out.size() < timeReferenceOffset + 8) return out;
    writeU32le(out, timeReferenceOffset, uint32_t(samples & 0xFFFFFFFFu));
    writeU32le(out, timeReferenceOffset + 4, uint32_t(samples >> 32));
    return out;
}

} // namespace quorvel
