// The tags of every format through TagLib: any file bytes, read and then rewritten with a rating.
// The first byte picks the extension the rest is stored under. Properties: what is read stays within
// its bounds and is valid UTF-8; a write either reads back as written or leaves the file as it was.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "wavmeta/FormatTagWriter.h"
#include "wavmeta/FormatTags.h"
#include "wavmeta/Text.h"

#include "FuzzCheck.h"

using namespace quorvel;
using quorvel::fuzz::check;

namespace {

bool validUtf8(const std::string& s) {
    return text::decodeUtf8Lossy({reinterpret_cast<const uint8_t*>(s.data()), s.size()}) == s;
}

std::vector<char> contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::string& folder() {
    static const std::string made = [] {
        char name[] = "/tmp/quorvel-format-tags-fuzz-XXXXXX";
        const char* dir = ::mkdtemp(name);
        return std::string(dir ? dir : "/tmp");
    }();
    return made;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const char* const extensions[] = {"mp3", "flac", "ogg", "opus", "m4a", "wav", "aiff"};
    const std::string path = folder() + "/input." + extensions[data[0] % std::size(extensions)];
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data + 1), std::streamsize(size - 1));
    }

    if (const auto tags = FormatTags::read(path)) {
        check(tags->fields.size() <= FormatTags::maxNames, "names bounded");
        for (const auto& [name, values] : tags->fields) {
            check(values.size() <= FormatTags::maxValuesPerName, "values bounded");
            check(validUtf8(name), "names are UTF-8");
            for (const auto& v : values) check(validUtf8(v) && v.size() <= FormatTags::maxValueBytes + 3, "values");
        }
    }

    const std::vector<char> before = contents(path);
    if (FormatTagWriter::setTags(path, {{"QUALITY", "GOOD"}}, std::nullopt)) {
        const auto after = FormatTags::read(path);
        check(after && after->own.quality == "good", "a written rating reads back");
    } else {
        check(contents(path) == before, "a failed write leaves the file as it was");
    }
    ::unlink(path.c_str());
    return 0;
}
