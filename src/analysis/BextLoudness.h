#pragma once
// The loudness fields of a Broadcast Wave record (version 2) from the loudness pass: integrated
// loudness, loudness range, true peak and the momentary and short-term maxima, each in hundredths.

#include <optional>
#include <string>

#include "analysis/LoudnessResult.h"
#include "wavmeta/BextData.h"

namespace quorvel::BextLoudness {

// A level in hundredths, rounded to the nearest (halves away from zero) and kept within the 16-bit
// field below the value that means "unset"; an absent or infinite level (silence) is "unset".
int16_t hundredths(std::optional<double> level);

// The five fields of a measured file.
BextData::Loudness fields(const LoudnessResult& result);

// Measures the whole file at path with the loudness pass. Absent, with the reason in `failure`, when
// the file cannot be decoded, holds no audio, or could not be read to its end.
std::optional<BextData::Loudness> measure(const std::string& path, std::string* failure = nullptr);

} // namespace quorvel::BextLoudness
