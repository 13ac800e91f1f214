#pragma once
// A property a fuzz target asserts: when it fails, the input at hand is reported and kept as a crash.

#include <cstdio>
#include <cstdlib>

namespace quorvel::fuzz {

inline void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "property failed: %s\n", what);
        std::abort();
    }
}

} // namespace quorvel::fuzz
