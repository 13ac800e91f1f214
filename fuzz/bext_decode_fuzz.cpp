// Decodes arbitrary bytes as a bext record, then its timecode and the tags in its description, and
// makes the edits of a cut: a Coding History line appended, the loudness fields written.

#include <cstdint>
#include <span>
#include <string>

#include "wavmeta/BextData.h"
#include "wavmeta/FileTags.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quorvel::BextData b(std::span<const uint8_t>(data, size));
    (void)b.timecode(size ? data[0] * 1000.0 : 48000.0, 25);
    (void)b.timecode(1, 25);
    auto tags = quorvel::FileTags::parse(b.description, b.originator);
    (void)tags;
    auto rewritten = quorvel::BextData::withDescription(b.raw, b.originator);
    if (rewritten.size() < 602) __builtin_trap();
    (void)quorvel::BextData::withTimeReference(rewritten, b.timeReference + 1);

    const std::string line = "A=PCM,F=48000,W=24,M=stereo,T=fuzz\r\n";
    const auto history = quorvel::BextData::withCodingHistoryLine(b.raw, line);
    if (!quorvel::BextData::codingHistory(history).ends_with(line)) __builtin_trap();
    const quorvel::BextData::Loudness values{-2300, 500, -100, -2000, -2100};
    (void)quorvel::BextData::carriesLoudness(b.raw);
    const auto measured = quorvel::BextData::withLoudness(b.raw, values);
    if (quorvel::BextData::version(measured) < 2 || quorvel::BextData::loudness(measured) != values) __builtin_trap();
    return 0;
}
