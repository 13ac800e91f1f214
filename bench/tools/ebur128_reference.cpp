// Reference for the loudness benchmark: libebur128 measuring integrated loudness, loudness range,
// true peak and sample peak, fed from libsndfile in the same 524,288-frame blocks (interleaved float).
// Usage: ebur128_reference FILE   (prints I, LRA, true peak and sample peak)

#include <ebur128.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: ebur128_reference FILE\n");
        return 2;
    }
    SF_INFO info{};
    SNDFILE* f = sf_open(argv[1], SFM_READ, &info);
    if (!f) {
        std::fprintf(stderr, "ebur128_reference: %s\n", sf_strerror(nullptr));
        return 1;
    }
    sf_command(f, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    ebur128_state* st = ebur128_init(unsigned(info.channels), unsigned(info.samplerate),
                                     EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK |
                                         EBUR128_MODE_SAMPLE_PEAK);
    if (!st) {
        sf_close(f);
        return 1;
    }
    constexpr sf_count_t block = 524288;
    std::vector<float> buf(size_t(block) * size_t(info.channels));
    for (sf_count_t got; (got = sf_readf_float(f, buf.data(), block)) > 0;)
        ebur128_add_frames_float(st, buf.data(), size_t(got));
    sf_close(f);

    double integrated = 0, range = 0, truePeak = 0, samplePeak = 0;
    ebur128_loudness_global(st, &integrated);
    ebur128_loudness_range(st, &range);
    for (unsigned c = 0; c < unsigned(info.channels); ++c) {
        double tp = 0, sp = 0;
        ebur128_true_peak(st, c, &tp);
        ebur128_sample_peak(st, c, &sp);
        truePeak = std::max(truePeak, tp);
        samplePeak = std::max(samplePeak, sp);
    }
    ebur128_destroy(&st);
    std::printf("integrated %.2f LUFS, range %.2f LU, true peak %.2f dBTP, sample peak %.2f dBFS\n", integrated,
                range, 20 * std::log10(truePeak), 20 * std::log10(samplePeak));
    return 0;
}
