// Feeds arbitrary bytes as a FLAC file to the reader of the WAV chunks kept in its riff APPLICATION
// blocks, and arbitrary iXML documents to the timestamp mover.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "wavmeta/FlacForeign.h"
#include "wavmeta/IXMLTimestamp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int fd = memfd_create("flac", 0);
    if (fd < 0) return 0;
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size)) return 0;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    std::string problem;
    if (auto chunks = quorvel::FlacForeign::read(path, &problem)) {
        uint64_t total = 0;
        for (const auto& c : *chunks) total += c.data.size();
        if (total > size) __builtin_trap(); // nothing is read that the file does not hold
    }
    const quorvel::Bytes doc(data, data + size);
    const quorvel::Bytes moved = quorvel::IXMLTimestamp::forCut(doc, 48000, 48000);
    if (moved.size() + 80 < doc.size()) __builtin_trap(); // only digits change
    return 0;
}
