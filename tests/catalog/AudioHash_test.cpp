// The decoded-audio hash and the row mapping: the same sound in another container or with other
// metadata hashes alike, another sound does not; the loudness pass hashes a file as a read of its own
// would; the row takes its columns from the analysis records.

#include <gtest/gtest.h>

#include <functional>

#include "analysis/StreamAnalysis.h"
#include "catalog/AudioHash.h"
#include "catalog/RowMapper.h"
#include "support/Fixtures.h"

using namespace quorvel;
using namespace quorvel::catalog;
using namespace quorvel::test;

namespace {

// Whole 16-bit steps, so that every format and every library decodes the same floats.
std::vector<float> ramp(int64_t frames, int channel) {
    std::vector<float> v(static_cast<size_t>(frames));
    for (int64_t i = 0; i < frames; ++i) v[size_t(i)] = float(int((i * 7919 + channel * 104729) % 65536) - 32768) / 32768.0f;
    return v;
}

} // namespace

TEST(AudioHash, SameSoundAnyContainerOrMetadataOtherSoundDiffers) {
    TempDir dir;
    const Channels sound{sine(440, 0.5, 48000, 24000), whiteNoise(0.25, 24000)};
    writeWav(dir.file("plain.wav"), sound, 48000);
    writeWav(dir.file("described.wav"), sound, 48000, 16, false,
             {{"bext", bextRecord("DOOR wood creak", "Quorvel", 0)}});

    Channels quieter = sound;
    quieter[1][12000] *= 0.5f; // one sample
    writeWav(dir.file("other.wav"), quieter, 48000);
    writeWav(dir.file("swapped.wav"), {sound[1], sound[0]}, 48000);
    writeWav(dir.file("slower.wav"), sound, 44100);

    const auto plain = audioHash(dir.file("plain.wav"));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->size(), 32u);
    EXPECT_EQ(audioHash(dir.file("described.wav")), plain);
    // The flac tool's lossless copy (test_pkgs) holds the same samples in another container.
    if (haveTool("flac")) {
        const auto made = runCommand("flac --silent -o " + shellQuote(dir.file("same.flac")) + " " + shellQuote(dir.file("plain.wav")));
        ASSERT_EQ(made.status, 0);
        EXPECT_EQ(audioHash(dir.file("same.flac")), plain);
    }
    for (const char* other : {"other.wav", "swapped.wav", "slower.wav"}) {
        const auto h = audioHash(dir.file(other));
        ASSERT_TRUE(h) << other;
        EXPECT_NE(*h, *plain) << other;
    }

    writeBytes(dir.file("junk.wav"), Bytes(100, 0x41));
    EXPECT_FALSE(audioHash(dir.file("junk.wav")));
    EXPECT_FALSE(audioHash(dir.file("missing.wav")));
}

// Catalogs already stored hold these values; a change to how the hash is computed must not move them.
TEST(AudioHash, KeepsTheValuesStoredCatalogsHold) {
    TempDir dir;
    writeWav(dir.file("s16.wav"), {ramp(4801, 0), ramp(4801, 1)}, 48000, 16);
    writeWav(dir.file("f32.wav"), {ramp(3001, 2)}, 44100, 32, true);
    EXPECT_EQ(audioHash(dir.file("s16.wav")), "28062dd2444bd485c5b39221c408a9d0");
    EXPECT_EQ(audioHash(dir.file("f32.wav")), "abc5bbb4b2215e44678e3b98f1e7bde9");
}

// index takes the hash from the loudness pass's blocks instead of decoding the file again: it must
// be the value a read of its own gives, for every format and for files whose stated length is wrong.
TEST(AudioHash, TheLoudnessPassHashesAsAReadOfItsOwn) {
    TempDir dir;
    const Channels sound{sine(440, 0.5, 48000, 70'000), whiteNoise(0.25, 70'000)};
    // Loud, then silent: an MP3 encoded at a varying rate without a frame count has its length
    // estimated from the first (large) frames, short of what it decodes to.
    std::vector<float> fading = whiteNoise(0.9, 96'000, 3);
    std::fill(fading.begin() + 4'800, fading.end(), 0.f);
    writeWav(dir.file("fading.wav"), {fading}, 48000);
    const auto withFfmpeg = [&](const std::string& from, const std::string& options, const std::string& to) {
        return runCommand("ffmpeg -nostdin -loglevel error -y -i " + shellQuote(dir.file(from)) + " " + options + " " +
                          shellQuote(dir.file(to))).status == 0;
    };
    struct Case {
        const char* name;
        std::function<bool()> make; // false: the tool that makes it is missing
    };
    const std::vector<Case> cases{
        {"s16.wav", [&] { return writeWav(dir.file("s16.wav"), sound, 48000, 16), true; }},
        {"s24.wav", [&] { return writeWav(dir.file("s24.wav"), sound, 48000, 24), true; }},
        {"f32.wav", [&] { return writeWav(dir.file("f32.wav"), sound, 96000, 32, true), true; }},
        {"empty.wav", [&] { return writeWav(dir.file("empty.wav"), {{}, {}}, 48000), true; }},
        {"short.wav", [&] { // the data chunk says more than the file holds
             writeRiff(dir.file("short.wav"), {{"fmt ", fmtChunk(2, 48000, 16, false)},
                                               {"data", pcmData(sound, 16, false), 1'000'000}});
             return true;
         }},
        {"s16.flac", [&] { return haveTool("ffmpeg") && withFfmpeg("s24.wav", "-sample_fmt s16", "s16.flac"); }},
        {"cbr.mp3", [&] { return haveTool("ffmpeg") && withFfmpeg("s16.wav", "-b:a 128k", "cbr.mp3"); }},
        {"estimated.mp3", [&] { return haveTool("ffmpeg") && withFfmpeg("fading.wav", "-q:a 0 -write_xing 0", "estimated.mp3"); }},
        {"sound.ogg", [&] { return haveTool("ffmpeg") && withFfmpeg("s16.wav", "-c:a libvorbis", "sound.ogg"); }},
        {"sound.m4a", [&] { return haveTool("ffmpeg") && withFfmpeg("s16.wav", "-c:a aac", "sound.m4a"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.make()) continue;
        const auto own = audioHash(dir.file(c.name));
        ASSERT_TRUE(own);
        AudioHasher hasher;
        ASSERT_TRUE(StreamAnalysis::run(dir.file(c.name), {}, {}, nullptr, &hasher));
        EXPECT_EQ(hasher.result(), own);
    }
    // A pass that is cancelled hashes nothing.
    AudioHasher cancelled;
    EXPECT_FALSE(StreamAnalysis::run(dir.file("s16.wav"), {}, [] { return true; }, nullptr, &cancelled));
    EXPECT_FALSE(cancelled.result());
}

TEST(RowMapper, TagsAndAnalysisBecomeColumnsAndSearchWords) {
    AnalysedFile f;
    f.analysis.audio = AudioInfo{1.5, 48000, 2, 24, "WAV"};
    f.analysis.bext = BextInfo{"Wooden door, slow créak", "Field Rec", "01:00:00:00", std::nullopt};
    f.analysis.ixmp = IxmlInfo{"12", "3", "", std::vector<IxmlTrack>{{{"name", "Boom"}}, {{"name", std::nullopt}}}};
    f.tags.ucs = "DOORS/Wood";
    f.tags.keywords = {"hinge", "old house"};
    f.tags.aiDescription = "An old door";
    LoudnessResult loudness;
    loudness.integrated = -23.5;
    loudness.lra = 4;
    loudness.truePeakDB = LoudnessResult::minusInfinity; // a silent file: not a number a column holds
    f.loudness = loudness;
    f.verdict = QualityVerdict{"needs_polishing", {"clipped"}};

    const CatalogRow row = catalogRow("/lib/DOOR_Creak.wav", {10, 20, 1, 2}, f);
    EXPECT_EQ(row.name, "DOOR_Creak.wav");
    EXPECT_EQ(row.level, IndexLevel::full);
    EXPECT_EQ(row.ucsCategory, "DOORS");
    EXPECT_EQ(row.ucsSubcategory, "Wood");
    EXPECT_EQ(row.ucsCatId, "DOORWood");
    EXPECT_EQ(row.rating, "needs_polishing"); // no quality tag: the verdict's rating
    EXPECT_EQ(row.integratedLufs, -23.5);
    EXPECT_FALSE(row.truePeakDb);
    EXPECT_FALSE(row.note) << "an empty text is absent";
    EXPECT_EQ(row.trackNames, std::vector<std::string>{"Boom"});

    const SearchColumns c = searchColumns(row);
    EXPECT_EQ(c.name, "door creak wav");
    EXPECT_EQ(c.category, "doors wood doorwood");
    EXPECT_EQ(c.description, "wooden door slow creak an old door");
    EXPECT_EQ(c.keywords, "hinge old house");
    EXPECT_EQ(c.other, "field rec 12 3 boom");

    f.tags.quality = "good";
    f.loudness.reset();
    f.verdict.reset();
    const CatalogRow tagged = catalogRow("x.wav", {}, f);
    EXPECT_EQ(tagged.rating, "good");
    EXPECT_EQ(tagged.level, IndexLevel::metadata);
    EXPECT_FALSE(tagged.integratedLufs);
}
