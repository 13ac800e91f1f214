#include "analysis/BextLoudness.h"

#include <algorithm>
#include <cmath>

#include "analysis/StreamAnalysis.h"
#include "platform/AudioFile.h"

namespace quorvel::BextLoudness {

int16_t hundredths(std::optional<double> level) {
    if (!level || !std::isfinite(*level)) return BextData::loudnessUnset;
    const double scaled = std::round(*level * 100.0);
    return int16_t(std::clamp(scaled, -32768.0, double(BextData::loudnessUnset - 1)));
}

BextData::Loudness fields(const LoudnessResult& r) {
    return {hundredths(r.integrated), hundredths(r.lra), hundredths(r.truePeakDB), hundredths(r.momentaryMax),
            hundredths(r.shortTermMax)};
}

std::optional<BextData::Loudness> measure(const std::string& path, std::string* failure) {
    auto fail = [failure](const char* why) -> std::optional<BextData::Loudness> {
        if (failure) *failure = why;
        return std::nullopt;
    };
    int64_t length = 0;
    double rate = 0;
    if (auto file = AudioFileReader::open(path)) {
        length = file->length();
        rate = file->sampleRate();
    } else {
        return fail("its audio could not be read");
    }
    const auto pass = StreamAnalysis::run(path);
    if (!pass) return fail("its audio could not be read");
    if (!pass->first || length <= 0) return fail("it holds no audio to measure");
    // The pass stops early at a read error and reports what it read: figures of part of the file.
    if (std::llround(pass->first->duration * rate) < length) return fail("its audio could not be read to the end");
    return fields(*pass->first);
}

} // namespace quorvel::BextLoudness
