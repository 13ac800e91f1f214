// Reference for the loudness benchmark: decodes a file with libsndfile to interleaved 32-bit float
// in 524,288-frame blocks and does nothing else, so its run time is the cost of decoding alone.
// Usage: decode_only FILE   (prints the frame count)

#include <sndfile.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: decode_only FILE\n");
        return 2;
    }
    SF_INFO info{};
    SNDFILE* f = sf_open(argv[1], SFM_READ, &info);
    if (!f) {
        std::fprintf(stderr, "decode_only: %s\n", sf_strerror(nullptr));
        return 1;
    }
    sf_command(f, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    constexpr sf_count_t block = 524288;
    std::vector<float> buf(size_t(block) * size_t(info.channels));
    sf_count_t total = 0;
    for (sf_count_t got; (got = sf_readf_float(f, buf.data(), block)) > 0;) total += got;
    sf_close(f);
    std::printf("%lld\n", static_cast<long long>(total));
    return 0;
}
