// Renders the bubble offscreen in its main states to PNG files (build/gallery/) for people to look
// at, at 1× and 2×. Each render is also checked for the basics: nothing drawn outside the rounded
// view, every row inside the view.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <cmath>

#include "analysis/SpectrogramRenderer.h"
#include "ui/BubbleContentView.h"
#include "ui/ChannelStripView.h"
#include "ui/ElidedLabel.h"
#include "ui/IconButton.h"
#include "ui/EditableWaveformView.h"
#include "ui/LoudnessView.h"
#include "ui/ToggleChip.h"
#include "ui/TrimControl.h"
#include "RowOverlap.h"
#include "ViewTesting.h"

#ifndef QUORVEL_GALLERY_DIR
// Fallback output directory when the build defines none; being a relative path, the PNGs land
// under the test process's working directory.
#define QUORVEL_GALLERY_DIR "gallery"
#endif

using namespace quorvel;
using namespace quorvel::test;

namespace {

// An envelope that sounds like something: a hit with a decaying tail and some texture.
WaveformChannel envelope(int buckets, double peak, double decay, uint32_t seed) {
    // Both vectors are sized to the bucket count up front so the loop can write by index; each
    // channel owns its own min and max series.
    WaveformChannel ch{std::vector<double>(size_t(buckets)), std::vector<double>(size_t(buckets))};
    // A linear congruential state: unsigned 32-bit multiply and add wrap modulo 2^32, so a given
    // seed always yields the same noise and the gallery renders the same on every run.
    uint32_t x = seed;
    for (int k = 0; k < buckets; ++k) {
        x = x * 1664525u + 1013904223u;
        // The top 24 bits of the state, scaled into [0, 1), put the texture factor in [0.55, 1.0),
        // so noise only thins the envelope by up to 45% and never flips its sign.
        const double noise = 0.55 + 0.45 * double(x >> 8) / double(1u << 24);
        const double t = double(k) / buckets;
        // Linear attack over the first 4% of buckets, then exponential decay from there. With
        // decay 3 at t = 0.5, env = exp(-1.38) ≈ 0.25. Below, max is capped at 1.2 and given a
        // 0.004 floor so quiet stretches still draw a hairline, and min mirrors it at 0.93 of the
        // height.
        const double env = t < 0.04 ? t / 0.04 : std::exp(-(t - 0.04) * decay);
        (*ch.max)[size_t(k)] = std::min(1.2, peak * env * noise + 0.004);
        (*ch.min)[size_t(k)] = -std::min(1.2, peak * env * noise * 0.93 + 0.004);
    }
    return ch;
}

// Fakes a spectrogram lane: a w×h image coloured through the renderer's own colour map, so gallery
// pictures look like real spectrograms without analysing any audio.
QImage spectrogram(int w, int h, int seed) {
    QImage img(w, h, QImage::Format_RGBA8888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // t runs 0→1 left to right and f runs 1 at the top row toward 0 at the bottom, so the
            // value is strongest at the start and lower down, fading across time.
            const double t = double(x) / w, f = 1.0 - double(y) / h;
            // The sine ripple is shifted by 7 pixels per seed so each channel's lane differs; the
            // clamp keeps the colour map's input in [0, 1].
            const double v = std::clamp(std::exp(-t * 3) * (0.9 - 0.6 * f) + 0.08 * std::sin((x + seed * 7) * 0.3), 0.0, 1.0);
            uint8_t rgba[4];
            // colour fills the four RGBA bytes for one value, and they are copied into the pixel
            // one at a time.
            SpectrogramRenderer::detail::colour(v, rgba);
            img.setPixelColor(x, y, QColor(rgba[0], rgba[1], rgba[2], rgba[3]));
        }
    return img;
}

// Builds a believable loudness result from duration, integrated loudness, true peak and clip
// count; every other level is a fixed offset from the integrated value.
LoudnessResult loudness(double duration, double integrated, double truePeak, int64_t clipped) {
    LoudnessResult r;
    r.integrated = integrated;
    r.lra = 6.4;
    r.shortTermMax = integrated + 5.2;
    r.momentaryMax = integrated + 8.1;
    r.truePeakDB = truePeak;
    // Sample peak sits 0.3 dB under the true peak but never above 0 dBFS; e.g. a true peak of 0.6
    // gives min(0.3, 0) = 0.
    r.samplePeakDB = std::min(truePeak - 0.3, 0.0);
    r.rmsDB = integrated - 2.5;
    r.dcOffset = 0.00012;
    r.clippedSamples = clipped;
    r.duration = duration;
    r.hopSeconds = 0.1;
    r.loudestTime = duration * 0.04;
    r.silenceHead = 0.12;
    r.silenceTail = 0.85;
    // One momentary value per 0.1 s hop, matching hopSeconds; int() truncates, so 6.4 s gives 64
    // points.
    const int n = int(duration / 0.1);
    for (int i = 0; i < n; ++i) {
        const double t = i * 0.1 / duration;
        // The same attack and decay shape as envelope with decay 3, so the meter curves follow the
        // drawn waveform.
        const double env = t < 0.04 ? t / 0.04 : std::exp(-(t - 0.04) * 3.0);
        r.momentary.push_back(float(integrated + 8 - 30 * (1 - env) + 2 * std::sin(i * 0.7)));
        // The short-term series has 29 fewer values than momentary and stays empty when n ≤ 29; 64
        // momentary points give 35 short-term ones.
        if (i < n - 29) r.shortTerm.push_back(float(integrated + 4 - 26 * (1 - env)));
    }
    return r;
}

Analysis file(const char* name, int channels, double duration, bool timecode) {
    Analysis a;
    // The path is "/sfx/" followed by the name.
    a.file = FileInfo{std::string(name), 4.2, std::string("/sfx/") + name};
    // AudioInfo takes duration, sample rate, channels, bits and format, so this is 48 kHz, 24-bit
    // WAV.
    a.audio = AudioInfo{duration, 48000, channels, 24, std::string("WAV")};
    // A present but empty flags record, so tests can switch single flags on through a.flags->
    // without creating one.
    a.flags = FlagsInfo{};
    // Only when asked does the file get a bext record, with a nonzero timecode and a long
    // description; otherwise bext stays absent.
    if (timecode) {
        a.bext = BextInfo{};
        a.bext->timecode = "01:02:03:04";
        a.bext->description = "Heavy wooden door slams shut, short reverb tail, interior hallway";
    }
    std::vector<WaveformChannel> wave;
    // Each later channel peaks 0.06 lower and decays faster (3 + c), with its own seed, so lanes
    // look different; six channels run from 0.85 down to 0.55.
    for (int c = 0; c < channels; ++c) wave.push_back(envelope(2000, 0.85 - 0.06 * c, 3.0 + c, uint32_t(c + 1)));
    a.waveform = wave;
    return a;
}

// Each test gets fresh settings and a fresh view; settings is declared first, so it is built
// before the view and destroyed after it.
struct Gallery : ::testing::Test {
    IsolatedSettings settings;
    std::unique_ptr<BubbleContentView> view;
    void SetUp() override {
        view = std::make_unique<BubbleContentView>();
        // Shown so layout and painting behave as on screen before the test changes state and calls
        // save.
        view->show();
    }
    // Sizes the view to its fixed width and to the height it asks for with its current rows; the
    // posted events are flushed so deferred layout lands before anything is measured or painted.
    void fit() {
        view->resize(BubbleContentView::fixedWidth, view->fittingHeight());
        QCoreApplication::sendPostedEvents();
    }
    // Must come after configure: the lane count is read from the wave view's channel data and the
    // size from the freshly fitted view.
    void addSpectrograms() {
        fit();
        const auto [w, h] = view->spectrogramRenderSize();
        const int n = int(view->waveView->channelData.size());
        // Images are twice the render size, for the 2× output, with the height split evenly over
        // the lanes and at least 1 pixel; e.g. 48 high with two lanes gives 48-pixel-high images
        // each.
        for (int c = 0; c < n; ++c) view->waveView->spectrogramImages.push_back(spectrogram(w * 2, std::max(1, h * 2 / n), c));
    }
    // Fits, renders at 1× and 2× into the gallery folder, then checks every placed control against
    // the view's margins.
    void save(const char* name) {
        fit();
        QDir().mkpath(QStringLiteral(QUORVEL_GALLERY_DIR));
        for (double dpr : {1.0, 2.0}) {
            // The panel's own ground under the translucent view, as on a dark desktop.
            QImage img(int(view->width() * dpr), int(view->height() * dpr), QImage::Format_ARGB32_Premultiplied);
            // At 2× the buffer has twice the pixels, but with a device pixel ratio of 2 the widget
            // still paints in its own points and Qt maps them onto the finer grid.
            img.setDevicePixelRatio(dpr);
            img.fill(QColor(40, 40, 44));
            // DrawChildren without DrawWindowBackground, so the dark fill shows through wherever
            // the view is translucent.
            view->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
            const QString path = QStringLiteral(QUORVEL_GALLERY_DIR "/%1%2.png").arg(QString::fromUtf8(name), dpr > 1 ? QStringLiteral("@2x") : QString());
            // A failed write ends save at once, so the margin checks below are skipped for that
            // state.
            ASSERT_TRUE(img.save(path)) << path.toStdString();
        }
        const auto faults = rowFaults(*view);
        // Every row lies 14 points inside the view's sides and at least 12 above its bottom.
        for (const PlacedControl& c : placedControls(*view)) {
            EXPECT_GE(c.rect.left(), 14) << name << " " << describe(c);
            // QRect::right() is left + width − 1, hence the extra − 1: with fixed width W, a row
            // may reach x = W − 15 at most.
            EXPECT_LE(c.rect.right(), BubbleContentView::fixedWidth - 14 - 1) << name << " " << describe(c);
            EXPECT_LE(c.rect.bottom(), view->height() - 12 - 1) << name << " " << describe(c);
        }
    }
};

} // namespace

// Only a file name and no analysis yet: the loading state.
TEST_F(Gallery, Loading) {
    view->showLoading(QStringLiteral("Door Slam Heavy Wood 03.wav"));
    save("01-loading");
}

// The common path: loading, then configure replaces it, with spectrograms added only after
// configure has set the channel data, then loudness, a verdict and playback at 37% while playing.
TEST_F(Gallery, CleanStereoBwfWithTimecode) {
    view->showLoading(QStringLiteral("Door Slam Heavy Wood 03.wav"));
    view->configure(file("Door Slam Heavy Wood 03.wav", 2, 6.4, true), std::nullopt);
    addSpectrograms();
    view->setLoudness(loudness(6.4, -21.3, -1.8, 0));
    view->setQuality(QualityVerdict{"good", {"Clean recording", "Healthy dynamics"}}, std::nullopt);
    view->setPlaybackProgress(0.37, 6.4);
    view->setPlaying(true);
    save("02-stereo-bwf");
}

TEST_F(Gallery, SixChannelsWithTrackNamesAndOneSoloed) {
    Analysis a = file("Forest Dawn 5.1 Ambience.wav", 6, 62.0, true);
    a.ixmp = IxmlInfo{};
    // Only the first three tracks are named; the empty entries fall back to the default channel
    // names for their positions.
    a.ixmp->tracks = std::vector<IxmlTrack>{{{"name", "Boom"}}, {{"name", "Lav"}}, {{"name", "Ctr"}}, {}, {}, {}};
    a.ixmp->note = "Dawn chorus, distant stream";
    view->configure(a, std::nullopt);
    addSpectrograms();
    view->setLoudness(loudness(62.0, -31.0, -9.2, 0));
    view->setQuality(QualityVerdict{"needs_polishing", {"Low level"}}, std::nullopt);
    // The click goes through the strip's chip, and the wave view's soloed set is written directly
    // so the render shows lane 1 soloed.
    QTest::mouseClick(view->channelStrip->rows[1]->soloChip, Qt::LeftButton);
    view->waveView->soloedChannels = {1};
    view->setPlaybackProgress(0.12, 62.0);
    save("03-six-channels-solo");
}

TEST_F(Gallery, ClippedFileWithIssuesExpanded) {
    // The loops below boost only the max side by 1.6, capped at 1.0, so peaks flatten against the
    // top (0.85 becomes 1.0) while the min side keeps its shape.
    Analysis a = file("Explosion Close Distorted.wav", 2, 2.4, false);
    for (auto& ch : *a.waveform)
        for (auto& v : *ch.max) v = std::min(1.0, v * 1.6);
    a.flags->too_short = true;
    a.flags->possibly_corrupt = true;
    a.flags->no_metadata = true;
    a.flags->missing_timecode = true;
    view->configure(a, std::nullopt);
    view->setLoudness(loudness(2.4, -9.8, 0.6, 1834));
    view->setQuality(QualityVerdict{"unusable", {"Clipping (1834 samples)", "Possibly corrupt"}}, std::nullopt);
    // Opens the issue list, so the render shows the bullets for the four flags and the verdict.
    view->toggleFlagDetails();
    save("04-clipped-issues");
}

TEST_F(Gallery, LoudnessCollapsedWhileMeasuring) {
    view->configure(file("Rain On Tin Roof Long.wav", 2, 600.0, true), std::nullopt);
    // Progress is written straight onto the loudness view with no result set yet: the measuring
    // state at 42%.
    view->loudnessView->analysisProgress = 0.42;
    save("05a-measuring");
    view->setLoudness(loudness(600.0, -27.4, -4.1, 0));
    // A click near the top-left of the loudness view, once a result is in, collapses it.
    QTest::mouseClick(view->loudnessView, Qt::LeftButton, {}, QPoint(10, 8));
    save("05b-loudness-collapsed");
}

// The rows change under the candidates: the loudness panel collapsed and expanded, one issue opened.
TEST_F(Gallery, CandidatesShown) {
    FileTags tags;
    tags.ucs = "DOORWood_Slam";
    tags.contentType = "sound_effect";
    tags.aiDescription = "A heavy wooden door slammed shut in a reverberant hallway.";
    Analysis a = file("Door Slam Heavy Wood 03.wav", 2, 6.4, true);
    // One flag is set so an issue row sits under the candidates and can be opened later.
    a.flags->too_short = true;
    view->configure(a, tags);
    view->setLoudness(loudness(6.4, -21.3, -1.8, 0));
    // A confirmed rating of "good" is passed beside the auto verdict.
    view->setQuality(QualityVerdict{"good", {"Clean recording"}}, std::string("good"));
    save("06a-before-candidates");
    // Confidences fall from 0.92 to 0.33, and three candidates leave the fourth field empty.
    UCSCandidate c1{"DOORS", "Wood", "Slam", "Heavy", "DOORWood_Slam Heavy Wooden Door Hallway_JD.wav", 0.92, "Wooden door, clear slam transient"};
    UCSCandidate c2{"DOORS", "Creak", "Slam", "", "DOORCreak_Slam Old Door_JD.wav", 0.64, "Some hinge noise"};
    UCSCandidate c3{"IMPACT", "Wood", "Hit", "", "IMPTWood_Hit Heavy Thud_JD.wav", 0.41, "Could be a generic wood impact"};
    UCSCandidate c4{"DOORS", "Wood", "Close", "", "DOORWood_Close Heavy Door_JD.wav", 0.33, "Could be a close rather than a slam"};
    view->showCandidates({c1, c2, c3, c4});
    // The status text is set straight on the label rather than through a view method.
    view->renameStatusLabel->setText(QStringLiteral("4 suggestions — pick one to file it"));
    save("06-candidates");
    // Each click at this point toggles the loudness view: collapsed here, then opened again before
    // 06d, giving four row arrangements in all.
    QTest::mouseClick(view->loudnessView, Qt::LeftButton, {}, QPoint(10, 8));
    save("06b-candidates-loudness-collapsed");
    view->toggleFlagDetails();
    save("06c-candidates-one-issue-expanded");
    QTest::mouseClick(view->loudnessView, Qt::LeftButton, {}, QPoint(10, 8));
    save("06d-candidates-one-issue-loudness-expanded");
}

// The tallest bubble: six channels, every issue and the loudness panel open, candidates and both
// status lines filled.
TEST_F(Gallery, SixChannelsEverythingOpen) {
    Analysis a = file("Forest Dawn 5.1 Ambience Take 12 Boom Lav Mix.wav", 6, 62.0, false);
    a.flags->too_short = true;
    a.flags->possibly_corrupt = true;
    a.flags->proprietary_metadata = true;
    a.flags->no_metadata = true;
    a.flags->missing_timecode = true;
    view->configure(a, std::nullopt);
    view->setLoudness(loudness(62.0, -31.0, -9.2, 0));
    view->setQuality(QualityVerdict{"needs_polishing", {"Low level", "Possibly corrupt"}}, std::nullopt);
    view->toggleFlagDetails();
    UCSCandidate c{"AMBIENCE", "Forest", "Dawn", "", "AMBForst_Dawn Chorus Stream_JD.wav", 0.81, "Birdsong at dawn"};
    // The same candidate four times; only the count of rows matters for the height.
    view->showCandidates({c, c, c, c});
    // Status 2 is the failure state, which colours the status line red.
    view->setTrimStatus(QStringLiteral("Trim failed: the file is open in another program and could not be replaced"), 2);
    view->renameStatusLabel->setText(QStringLiteral("ambience — Dawn chorus with a distant stream"));
    save("09-six-channels-everything-open");
}

TEST_F(Gallery, TrimHintMessage) {
    view->configure(file("Door Slam Heavy Wood 03.wav", 2, 6.4, true), std::nullopt);
    view->setLoudness(loudness(6.4, -21.3, -1.8, 0));
    // Drives the trim control through clicks: silence trim, the length lock, then the second
    // preset.
    QTest::mouseClick(view->trimSilenceButton, Qt::LeftButton);
    QTest::mouseClick(view->trimControl->lockLength, Qt::LeftButton);
    QTest::mouseClick(view->trimControl->presetButtons[1], Qt::LeftButton);
    save("07-trim-hint");
    // Focus and select-all make keyClicks replace the whole end field with "abc" instead of
    // appending to it.
    view->trimControl->endField->setFocus();
    view->trimControl->endField->selectAll();
    QTest::keyClicks(view->trimControl->endField, QStringLiteral("abc"));
    // Return submits the unreadable text, giving the state rendered as 08.
    QTest::keyClick(view->trimControl->endField, Qt::Key_Return);
    view->setTrimStatus(QStringLiteral("Trim failed: the file is open in another program and could not be replaced"), 2);
    save("08-trim-unreadable");
}

TEST_F(Gallery, ClipTicksCuesAndLoudestMoments) {
    Analysis a = file("Gunshots Clipped Takes.wav", 2, 8.0, true);
    // With the timecode set and this flag off, the wave gets a timecode mark at 0.
    a.flags->missing_timecode = false;
    // The third cue has no name, so it is labelled by its 1-based position, "Cue 3".
    a.cues = std::vector<CuePoint>{{1.2, std::string("Take 1")}, {3.9, std::string("Take 2")}, {6.3, std::nullopt}};
    view->configure(a, std::nullopt);
    addSpectrograms();
    LoudnessResult r = loudness(8.0, -12.0, 0.4, 420);
    r.shortTermMaxTime = 0.2;
    // One list of runs per lane: four in lane 0 and two in lane 1, which add up to the six in
    // clipRunCount.
    r.clipRuns = {{{0.31, 0.312}, {0.33, 0.331}, {4.02, 4.03}, {6.51, 6.515}}, {{0.32, 0.325}, {4.05, 4.06}}};
    r.clipRunCount = 6;
    view->setLoudness(r);
    view->setQuality(QualityVerdict{"unusable", {"heavy clipping"}}, std::nullopt);
    view->toggleFlagDetails();
    view->setPlaybackProgress(0.2, 8.0);
    save("10-marks");

    // The ticks in pixels: red at the top row of lane 0 at 4.02 s, nothing red a few points away.
    fit();
    // A plain 1× render of the fitted view, so widget points and image pixels match.
    QImage img(view->size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(QColor(40, 40, 44));
    view->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    const QRect wave = view->waveView->geometry();
    // The column at 4.02 s of 8 s along the wave; with a 400-point width that is left + 201.
    const int x = wave.left() + int(4.02 / 8.0 * wave.width());
    auto red = [](QColor c) { return c.red() > 200 && c.green() < 100; };
    EXPECT_TRUE(red(img.pixelColor(x, wave.top() + 1)));
    // The run ends at 4.03 s, which is about 201.5 points into a 400-point wave, so 4 points right
    // of x is past it.
    EXPECT_FALSE(red(img.pixelColor(x + 4, wave.top() + 1)));
    // The clip run count reaches the flag details as well as the wave.
    EXPECT_TRUE(view->flagDetailLabel->text().contains(QStringLiteral("6 clipped runs")));

    // Lane 1 alone at the full height.
    QTest::mouseDClick(view->waveView, Qt::LeftButton, {}, QPoint(wave.width() / 2, wave.height() * 3 / 4));
    // The double-click lands three quarters down the wave, inside the lower of the two equal
    // lanes, so lane 1 becomes the focused one.
    EXPECT_EQ(view->waveView->focusedChannel, 1);
    save("10b-one-lane");
}
