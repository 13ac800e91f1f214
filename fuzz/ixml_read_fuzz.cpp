// Parses arbitrary bytes as an iXML chunk and reads the AI note from what was collected.

#include <cstdint>
#include <span>

#include "analysis/NativeAnalyzer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto info = quorvel::NativeAnalyzer::parseIXML(std::span<const uint8_t>(data, size));
    auto tags = quorvel::FileTags::parse(info.scene.value_or(""), info.note);
    (void)tags;
    return 0;
}
