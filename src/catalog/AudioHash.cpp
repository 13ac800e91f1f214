#include "catalog/AudioHash.h"

#include <bit>
#include <cstdint>
#include <cstdio>

#include "platform/AudioFile.h"

namespace quorvel::catalog {

namespace {

// Two lanes with different multipliers and rotations; each is a multiply–rotate mix per 32-bit word,
// with a final avalanche, so that a 128-bit value is cheap to compute in a decode loop.
struct TwoLaneHash {
    uint64_t a = 0x9E3779B97F4A7C15ull, b = 0xC2B2AE3D27D4EB4Full;

    void add(uint64_t v) {
        a = std::rotl((a ^ v) * 0xFF51AFD7ED558CCDull, 29);
        b = std::rotl((b + v) * 0xC4CEB9FE1A85EC53ull, 37) ^ a;
    }
    static uint64_t finish(uint64_t x) {
        x ^= x >> 33;
        x *= 0xFF51AFD7ED558CCDull;
        x ^= x >> 33;
        x *= 0xC4CEB9FE1A85EC53ull;
        x ^= x >> 33;
        return x;
    }
    std::string hex() const {
        char text[33];
        std::snprintf(text, sizeof text, "%016llx%016llx", (unsigned long long)finish(a), (unsigned long long)finish(b ^ a));
        return text;
    }
};

} // namespace

std::optional<std::string> audioHash(const std::string& path) {
    auto reader = AudioFileReader::open(path);
    if (!reader || reader->channelCount() <= 0) return std::nullopt;
    const int channels = reader->channelCount();
    TwoLaneHash h;
    h.add(std::bit_cast<uint64_t>(reader->sampleRate()));
    h.add(uint64_t(channels));
    constexpr int64_t block = 65'536; // frames per read
    AudioBuffer buffer(channels, block);
    uint64_t frames = 0;
    for (;;) {
        if (!reader->read(buffer, block)) return std::nullopt;
        if (buffer.frameLength == 0) break;
        for (int64_t i = 0; i < buffer.frameLength; ++i)
            for (int c = 0; c < channels; ++c) {
                float s = buffer.channel(c)[i];
                if (s == 0) s = 0; // −0 and +0 are the same sound
                h.add(std::bit_cast<uint32_t>(s));
            }
        frames += uint64_t(buffer.frameLength);
    }
    h.add(frames);
    return h.hex();
}

} // namespace quorvel::catalog
