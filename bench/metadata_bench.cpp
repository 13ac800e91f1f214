// Metadata of a Broadcast Wave file must not depend on its length: the analyzer reads headers and
// metadata chunks only. Times a 1 MB file against a 2 GB one (sparse tail) and prints the ratio.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "analysis/NativeAnalyzer.h"

namespace {

std::string fixture(uint64_t bytes) {
    static const std::string dir = [] {
        std::string d = (std::filesystem::temp_directory_path() / "quorvel-bench-XXXXXX").string();
        if (!::mkdtemp(d.data())) std::abort();
        return d;
    }();
    const std::string path = dir + "/take-" + std::to_string(bytes) + ".wav";
    if (!std::filesystem::exists(path)) {
        const std::string cmd = std::string(QUORVEL_MAKE_BWF) + " " + path + " " + std::to_string(bytes);
        if (std::system(cmd.c_str()) != 0) std::abort();
    }
    return path;
}

void BM_Metadata(benchmark::State& state) {
    const std::string path = fixture(uint64_t(state.range(0)));
    for (auto _ : state) {
        auto m = quorvel::NativeAnalyzer::metadata(path);
        if (!m || !m->first.ixmp) state.SkipWithError("metadata missing");
        benchmark::DoNotOptimize(m);
    }
}
BENCHMARK(BM_Metadata)->Arg(1 << 20)->Arg(2'000'000'000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
