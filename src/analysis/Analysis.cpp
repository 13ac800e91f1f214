#include "analysis/Analysis.h"

#include <array>

namespace quorvel {

int64_t FlagsInfo::activeCount() const {
    int64_t n = 0;
    for (const auto& flag : {too_short, very_short, possibly_corrupt, proprietary_metadata})
        if (flag.value_or(false)) ++n;
    return n;
}

bool isAudioExtension(std::string_view ext) {
    static constexpr std::array<std::string_view, 10> audioExtensions = {
        "wav", "bwav", "bwf", "aif", "aiff", "flac", "mp3", "ogg", "w64", "m4a"};
    for (auto e : audioExtensions)
        if (e == ext) return true;
    return false;
}

} // namespace quorvel
