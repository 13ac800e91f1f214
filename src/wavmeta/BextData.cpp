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
        // 0x7FFF is how a version 2 record says that it holds no loudness value.
        if (v != 0 && v != loudnessUnset) loudnessLUFS = v / 100.0;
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

namespace {

void writeI16le(Bytes& b, size_t off, int16_t v) {
    b[off] = uint8_t(uint16_t(v));
    b[off + 1] = uint8_t(uint16_t(v) >> 8);
}

} // namespace

uint16_t BextData::version(std::span<const uint8_t> data) {
    return data.size() >= versionOffset + 2 ? readU16le(data, versionOffset) : 0;
}

std::optional<BextData::Loudness> BextData::loudness(std::span<const uint8_t> data) {
    if (data.size() < loudnessFieldsEnd) return std::nullopt;
    const size_t at = loudnessValueOffset;
    return Loudness{readI16le(data, at), readI16le(data, at + 2), readI16le(data, at + 4), readI16le(data, at + 6),
                    readI16le(data, at + 8)};
}

bool BextData::carriesLoudness(std::span<const uint8_t> data) {
    if (version(data) < 2) return false;
    const auto fields = loudness(data);
    return fields && *fields != Loudness{};
}

Bytes BextData::withLoudness(const std::optional<Bytes>& data, const Loudness& values) {
    Bytes out = data.value_or(Bytes{});
    if (out.size() < fixedSize) out.resize(fixedSize, 0);
    if (readU16le(out, versionOffset) < 2) {
        out[versionOffset] = 2;
        out[versionOffset + 1] = 0;
    }
    const size_t at = loudnessValueOffset;
    writeI16le(out, at, values.value);
    writeI16le(out, at + 2, values.range);
    writeI16le(out, at + 4, values.maxTruePeak);
    writeI16le(out, at + 6, values.maxMomentary);
    writeI16le(out, at + 8, values.maxShortTerm);
    return out;
}

std::string BextData::codingHistory(std::span<const uint8_t> data) {
    if (data.size() <= fixedSize) return {};
    const auto history = data.subspan(fixedSize);
    const auto end = std::find(history.begin(), history.end(), uint8_t(0));
    return std::string(history.begin(), end);
}

Bytes BextData::withCodingHistoryLine(const Bytes& data, std::string_view line) {
    Bytes out = data;
    if (out.size() < fixedSize) out.resize(fixedSize, 0);
    // Readers take the history up to its first zero byte: what follows could never be read.
    const auto end = std::find(out.begin() + long(fixedSize), out.end(), uint8_t(0));
    out.erase(end, out.end());
    if (out.size() > fixedSize && out.back() != '\n') {
        if (out.back() != '\r') out.push_back('\r');
        out.push_back('\n');
    }
    out.insert(out.end(), line.begin(), line.end());
    return out;
}

std::string BextData::codingHistoryLine(std::string_view algorithm, int64_t sampleRate, std::optional<int> wordLength,
                                        int channels, std::string_view software, std::string_view note) {
    std::string line = "A=" + std::string(algorithm) + ",F=" + std::to_string(sampleRate);
    if (wordLength) line += ",W=" + std::to_string(*wordLength);
    if (channels == 1) line += ",M=mono";
    else if (channels == 2) line += ",M=stereo";
    std::string text(software);
    if (channels > 2) text += "; " + std::to_string(channels) + " channels";
    if (!note.empty()) text += "; " + std::string(note);
    std::replace(text.begin(), text.end(), ',', ';');
    return line + ",T=" + text + "\r\n";
}

} // namespace quorvel
