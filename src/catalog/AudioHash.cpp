#include "catalog/AudioHash.h"

#include <bit>
#include <cstdio>

#include "platform/AudioFile.h"

namespace quorvel::catalog {

namespace {

uint64_t avalanche(uint64_t x) {
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ull;
    x ^= x >> 33;
    return x;
}

} // namespace

void AudioHasher::add(uint64_t v) {
    laneA = std::rotl((laneA ^ v) * 0xFF51AFD7ED558CCDull, 29);
    laneB = std::rotl((laneB + v) * 0xC4CEB9FE1A85EC53ull, 37) ^ laneA;
}

void AudioHasher::begin(double sampleRate, int channels) {
    *this = {};
    channelCount = channels;
    add(std::bit_cast<uint64_t>(sampleRate));
    add(uint64_t(channels));
}

void AudioHasher::consume(const float* const* channels, int64_t count) {
    for (int64_t i = 0; i < count; ++i)
        for (int c = 0; c < channelCount; ++c) {
            float s = channels[c][i];
            if (s == 0) s = 0; // −0 and +0 are the same sound
            add(std::bit_cast<uint32_t>(s));
        }
    frames += uint64_t(count);
}

void AudioHasher::end(bool complete) {
    if (!complete || channelCount <= 0) return;
    add(frames);
    char text[33];
    std::snprintf(text, sizeof text, "%016llx%016llx", (unsigned long long)avalanche(laneA),
                  (unsigned long long)avalanche(laneB ^ laneA));
    hash = text;
}

std::optional<std::string> audioHash(const std::string& path) {
    auto reader = AudioFileReader::open(path);
    if (!reader || reader->channelCount() <= 0) return std::nullopt;
    AudioHasher h;
    h.begin(reader->sampleRate(), reader->channelCount());
    constexpr int64_t block = 65'536; // frames per read
    AudioBuffer buffer(reader->channelCount(), block);
    for (;;) {
        if (!reader->read(buffer, block)) return std::nullopt;
        if (buffer.frameLength == 0) break;
        h.consume(buffer.channelPointers().data(), buffer.frameLength);
    }
    h.end(true);
    return h.result();
}

} // namespace quorvel::catalog
