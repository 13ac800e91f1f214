/*
 * Produces the command line's per-file result. Metadata comes first; unless only metadata is
 * wanted, one streaming decode then gives the loudness, and a short excerpt around the loudest
 * point gives the acoustic features. The quality verdict is computed last from whatever was
 * gathered. rememberTransformPlans sets where the FFT plans are cached before any analysis runs.
 */
#include "cli/FileAnalysis.h"

#include <cstdlib>
#include <filesystem>

#include "analysis/Excerpt.h"
#include "analysis/NativeAnalyzer.h"
#include "analysis/RealFFT.h"
#include "analysis/StreamAnalysis.h"
#include "cli/Commands.h"

namespace quorvel::cli {

void rememberTransformPlans() {
    std::filesystem::path dir;
    // Only absolute environment values are used. A relative or empty XDG_CACHE_HOME falls back to
    // HOME, and with neither, plans are not kept.
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache == '/') dir = cache;
    else if (const char* home = std::getenv("HOME"); home && *home == '/') dir = std::filesystem::path(home) / ".cache";
    else return;
    dir /= "quorvel";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // Plans are kept only when the cache folder exists or could be created.
    if (!ec) RealFFT::keepWisdomIn((dir / "fftw-wisdom").string());
}

std::variant<FileAnalysis, std::string> analyzeFile(const std::string& path, bool metadataOnly, AnalysisArena* arena,
                                                    StreamAnalysis::BlockConsumer* consumer) {
    if (auto why = unreadableReason(path); !why.empty()) return why;
    auto meta = NativeAnalyzer::metadata(path);
    // The file can be opened but has no metadata the analyzer understands.
    if (!meta) return std::string("not a readable audio file");

    FileAnalysis a;
    a.analysis = std::move(meta->first);
    a.tags = std::move(meta->second);
    if (!metadataOnly) {
        std::optional<AnalysisArena> local;
        // Without a caller's arena, a local one serves this call alone and is freed on return.
        if (!arena) arena = &local.emplace();
        auto pass = StreamAnalysis::run(path, {}, {}, arena, consumer);
        if (!pass) return std::string("the audio could not be decoded");
        a.decoded = true;
        a.loudness = pass->first;
        // The excerpt is centred on the middle of the loudest 400 ms window, as the app takes it
        // once the loudness has arrived.
        if (a.loudness && a.loudness->duration > 0)
            if (readExcerpt(path, a.loudness->loudestTime + 0.2, arena->excerpt, arena->block))
                a.features = AcousticFeatures::compute(arena->excerpt.channels, arena->excerpt.sampleRate,
                                                       arena->features);
    }
    // The verdict is computed in both modes; with metadataOnly the loudness and features are
    // simply empty.
    a.verdict = QualityVerdict::evaluate(a.analysis, a.loudness, a.features);
    return a;
}

} // namespace quorvel::cli
