#include "analysis/Excerpt.h"

#include <algorithm>
#include <cmath>

#include "platform/AudioFile.h"

namespace quorvel {

std::optional<Excerpt> readExcerpt(const std::string& path, double centerSeconds) {
    Excerpt e;
    AudioBuffer block(0, 0);
    if (!readExcerpt(path, centerSeconds, e, block)) return std::nullopt;
    return e;
}

bool readExcerpt(const std::string& path, double centerSeconds, Excerpt& e, AudioBuffer& buffer) {
    auto file = AudioFileReader::open(path);
    if (!file) return false;
    const int64_t length = file->length();
    if (length <= 4096) return false;

    const double sr = file->sampleRate();
    const int64_t n = std::min(int64_t(4 * sr), length);
    // The centre in frames, truncated; clamped first so that any double converts safely.
    double centre = centerSeconds * sr;
    if (std::isnan(centre)) centre = 0;
    centre = std::clamp(centre, -9.0e15, 9.0e15);
    int64_t start = std::min(int64_t(centre) - n / 2, length - n);
    start = std::max<int64_t>(start, 0);

    if (!file->setFramePosition(start)) return false;
    buffer.reshape(file->channelCount(), n);
    // One read delivers the whole range from both decoders; keep reading only if one comes up short.
    int64_t got = 0;
    e.channels.resize(size_t(file->channelCount()));
    for (auto& ch : e.channels) {
        ch.clear();
        ch.reserve(size_t(n));
    }
    while (got < n) {
        if (!file->read(buffer, n - got)) return false;
        if (buffer.frameLength == 0) break;
        for (int c = 0; c < buffer.channels(); ++c)
            e.channels[size_t(c)].insert(e.channels[size_t(c)].end(), buffer.channel(c), buffer.channel(c) + buffer.frameLength);
        got += buffer.frameLength;
    }
    e.sampleRate = sr;
    e.startFrame = start;
    return true;
}

} // namespace quorvel
