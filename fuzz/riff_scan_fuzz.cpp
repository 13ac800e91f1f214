// Feeds arbitrary bytes as a file to the chunk walks (RIFF, and RF64 with its ds64 sizes) and the
// chunk reader.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "wavmeta/RIFF.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int fd = memfd_create("riff", 0);
    if (fd < 0) return 0;
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size)) return 0;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (auto chunks = quorvel::RIFF::scan(path)) {
        for (const auto& c : *chunks)
            if (c.dataOffset + c.size > size + (uint64_t(1) << 32)) __builtin_trap(); // offsets stay sane
        quorvel::RIFF::read(path, "bext", 1 << 20);
        quorvel::RIFF::read(path, "ixml", 1 << 20);
    }
    // RF64 too: sizes from ds64 may be anything a 64-bit field holds.
    if (auto wave = quorvel::RIFF::scanWave(path)) {
        for (const auto& c : wave->chunks)
            if (c.dataOffset > size) __builtin_trap(); // every listed header lies inside the file
        quorvel::RIFF::damage(wave->chunks, size);
    }
    return 0;
}
