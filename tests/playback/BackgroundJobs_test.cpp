// The background jobs of the loaded file: nothing before a load, the excerpt boundary of the
// features job, results and progress dropped once another file is loaded, and what an unreadable
// file gives.

#include <gtest/gtest.h>

#include "PlaybackHarness.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

// Tallies what each job delivers. featuresDelivered is kept apart from lastFeatures because a
// delivery of "no features" leaves lastFeatures empty, just as no delivery would.
struct Counts {
    int progress = 0, loudness = 0, features = 0, spectrograms = 0;
    std::optional<AcousticFeatures> lastFeatures;
    bool featuresDelivered = false;
    size_t images = 0;
};

// Starts all three jobs on the loaded file. The callbacks hold n by reference, so n must outlive
// every delivery; each test waits for them before n goes out of scope. Progress may be called many
// times; loudness, features and spectrograms each once.
void startAll(PlayerController& player, Counts& n) {
    player.analyzeStreaming([&](double, const std::vector<WaveformChannel>&) { ++n.progress; },
                            [&](const std::optional<LoudnessResult>&, const std::vector<WaveformChannel>&) { ++n.loudness; });
    player.computeFeatures(1.0, [&](const std::optional<AcousticFeatures>& f) {
        ++n.features;
        n.featuresDelivered = true;
        n.lastFeatures = f;
    });
    player.renderSpectrograms(64, 32, [&](const std::vector<SpectrogramImage>& images) {
        ++n.spectrograms;
        n.images = images.size();
    });
}

} // namespace

TEST(BackgroundJobs, NothingBeforeTheFirstLoad) {
    OfflinePlayer p;
    Counts n;
    startAll(p.player, n);
    // Waiting 300 ms gives any delivery time to arrive. Before a load even "no features" must not
    // be delivered.
    spin(300);
    EXPECT_EQ(n.progress + n.loudness + n.features + n.spectrograms, 0);
}

TEST(BackgroundJobs, ReadableAndUnreadableFiles) {
    TempDir dir;
    const std::string stereo = dir.file("stereo.wav");
    // Two channels of 2 s at 48 kHz. Spectrograms give one image per channel, hence 2 images.
    writeWav(stereo, {sine(440, 0.5, 48000, 48000 * 2), sine(660, 0.5, 48000, 48000 * 2)}, 48000);
    OfflinePlayer p;
    ASSERT_TRUE(p.load(stereo));
    Counts n;
    startAll(p.player, n);
    ASSERT_TRUE(waitUntil([&] { return n.loudness == 1 && n.features == 1 && n.spectrograms == 1; }));
    EXPECT_TRUE(n.lastFeatures.has_value());
    EXPECT_EQ(n.images, 2u);

    // A path that does not open: no loudness, features delivered as none, no spectrograms.
    const std::string junk = dir.file("junk.wav");
    // 64 zero bytes do not open as audio. The result of load is ignored here, and the jobs run
    // against this unreadable file.
    writeBytes(junk, Bytes(64, 0));
    p.player.load(QString::fromStdString(junk));
    Counts m;
    startAll(p.player, m);
    ASSERT_TRUE(waitUntil([&] { return m.featuresDelivered; }));
    // Features arrive as none, but loudness and spectrograms never call back. The wait lets a
    // stray delivery show up before the counts are checked.
    spin(200);
    EXPECT_FALSE(m.lastFeatures.has_value());
    EXPECT_EQ(m.loudness + m.spectrograms, 0);
}

TEST(BackgroundJobs, FeaturesNeedMoreThan4096Frames) {
    TempDir dir;
    struct Case {
        int64_t frames;
        bool features;
    };
    // The boundary is strict: 4096 frames of noise give no features, 4097 give some.
    for (const Case c : {Case{4096, false}, Case{4097, true}}) {
        SCOPED_TRACE(c.frames);
        const std::string path = dir.file(std::to_string(c.frames) + ".wav");
        writeWav(path, {whiteNoise(0.3, c.frames)}, 44100);
        OfflinePlayer p;
        ASSERT_TRUE(p.load(path));
        bool delivered = false;
        std::optional<AcousticFeatures> features;
        p.player.computeFeatures(0, [&](const std::optional<AcousticFeatures>& f) {
            delivered = true;
            features = f;
        });
        ASSERT_TRUE(waitUntil([&] { return delivered; }));
        EXPECT_EQ(features.has_value(), c.features);
    }
}

TEST(BackgroundJobs, AnotherFileWhileTheLoudnessPassRunsDropsTheFirstFilesResults) {
    TempDir dir;
    const std::string a = dir.file("a.wav"), b = dir.file("b.wav");
    // 240 s at 48 kHz is 11,520,000 frames, so the loudness pass is still running when b is
    // loaded.
    writeWav(a, {whiteNoise(0.3, 48000 * 240)}, 48000); // long enough to be still running
    writeWav(b, {whiteNoise(0.3, 48000)}, 48000);
    OfflinePlayer p;
    ASSERT_TRUE(p.load(a));
    int aProgress = 0, aDone = 0;
    p.player.analyzeStreaming([&](double, const std::vector<WaveformChannel>&) { ++aProgress; },
                              [&](const std::optional<LoudnessResult>&, const std::vector<WaveformChannel>&) { ++aDone; });
    ASSERT_TRUE(waitUntil([&] { return aProgress > 0; }));
    p.player.load(QString::fromStdString(b)); // from here on, nothing more of a
    const int progressAtSwitch = aProgress;
    bool bDone = false;
    std::vector<WaveformChannel> bWaveforms;
    // b is mono, so a node count of 1 shows b's load is in place before its own pass starts.
    ASSERT_TRUE(waitUntil([&] { return p.player.state().nodeCount == 1; }));
    p.player.analyzeStreaming({}, [&](const std::optional<LoudnessResult>& l, const std::vector<WaveformChannel>& w) {
        bDone = l.has_value();
        bWaveforms = w;
    });
    ASSERT_TRUE(waitUntil([&] { return bDone; }));
    spin(300);
    // a's completion never fires, and its progress stays where it was at the switch. b's pass
    // returns one waveform for its one channel.
    EXPECT_EQ(aDone, 0);
    EXPECT_EQ(aProgress, progressAtSwitch);
    EXPECT_EQ(bWaveforms.size(), 1u);
}
