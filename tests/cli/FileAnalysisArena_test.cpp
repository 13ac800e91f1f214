// One arena carried through files of different shapes gives every file exactly the figures it gets
// alone: nothing of an earlier file (its channels, its length, its samples) shows in a later one.

#include <gtest/gtest.h>

#include "analysis/AnalysisArena.h"
#include "cli/AnalysisJson.h"
#include "cli/FileAnalysis.h"
#include "cli/LoudnessJson.h"
#include "support/Fixtures.h"

using namespace quorvel;
using namespace quorvel::cli;
using namespace quorvel::test;

namespace {

// Everything analyze --json prints of the file, or the reason it cannot be read.
std::string figures(const std::string& path, AnalysisArena* arena) {
    auto r = analyzeFile(path, false, arena);
    if (auto* why = std::get_if<std::string>(&r)) return "error: " + *why;
    const FileAnalysis& a = std::get<FileAnalysis>(r);
    Json j;
    j["analysis"] = toJson(a.analysis);
    if (a.loudness) j["loudness"] = toJson(*a.loudness, true);
    if (a.features) j["features"] = toJson(*a.features);
    j["verdict"] = toJson(a.verdict);
    return j.dump();
}

} // namespace

TEST(FileAnalysisArena, FilesOfAnyShapeInAnyOrderGiveTheirOwnFigures) {
    TempDir dir;
    const std::string stereo = dir.file("stereo.wav"), mono = dir.file("mono.wav"), six = dir.file("six.wav"),
                      longer = dir.file("longer.wav"), tiny = dir.file("tiny.wav"), text = dir.file("text.wav");
    writeWav(stereo, {whiteNoise(0.3, 6 * 48000, 1), sine(440, 0.5, 48000, 6 * 48000)}, 48000, 24);
    writeWav(mono, {sine(60, 0.2, 44100, 2 * 44100)}, 44100, 16);
    Channels six_;
    for (uint32_t c = 0; c < 6; ++c) six_.push_back(whiteNoise(0.1 * (c + 1), 5 * 32000, 10 + c));
    writeWav(six, six_, 32000, 32, true);
    // Longer than one decode block, so the arena's block is filled more than once per file.
    writeWav(longer, {whiteNoise(0.5, 14 * 48000, 7), whiteNoise(0.05, 14 * 48000, 8)}, 48000, 16);
    writeWav(tiny, {std::vector<float>(100, 0.25f)}, 48000, 16); // too short for an excerpt
    writeBytes(text, Bytes(64, uint8_t('x')));

    const std::vector<std::string> order = {longer, stereo, mono, text, six, tiny, stereo, six, mono, longer};
    AnalysisArena arena;
    for (const auto& path : order) {
        SCOPED_TRACE(path);
        const std::string alone = figures(path, nullptr);
        EXPECT_EQ(figures(path, &arena), alone);
        EXPECT_NE(alone.find(path == text ? "error" : "\"loudness\""), std::string::npos);
    }
}
