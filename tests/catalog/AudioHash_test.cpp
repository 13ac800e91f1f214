// The decoded-audio hash and the row mapping: the same sound in another container or with other
// metadata hashes alike, another sound does not; the row takes its columns from the analysis records.

#include <gtest/gtest.h>

#include "catalog/AudioHash.h"
#include "catalog/RowMapper.h"
#include "support/Fixtures.h"

using namespace quorvel;
using namespace quorvel::catalog;
using namespace quorvel::test;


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
