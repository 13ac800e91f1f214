// Decodes arbitrary bytes as a bext record, then its timecode and the tags in its description.

#include <cstdint>
#include <span>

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
    return 0;
}
