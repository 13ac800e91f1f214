// The selection pipeline with the player in it: a reported file fills the whole bubble (metadata,
// waveform, loudness, spectrograms, verdict) and plays; results of earlier selections are dropped;
// closing, reselecting and the hide suppression; "Start at loudest" on a new file and on Stop;
// progress without a known duration; a file whose metadata fails but which still plays. The player
// renders offline: the test pulls its frames by hand.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QLabel>
#include <QSettings>
#include <QToolButton>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>

#include "analysis/NativeAnalyzer.h"
#include "app/AppDelegate.h"
#include "app/BubblePanel.h"
#include "app/DesktopSelection.h"
#include "playback/HostClock.h"
#include "support/Fixtures.h"
#include "support/OfflinePlayback.h"
#include "support/IsolatedUser.h"
#include "support/PrivateBus.h"
#include "support/QtWait.h"
#include "support/ScopedEnv.h"
#include "ui/BubbleContentView.h"
#include "ui/BusyIndicator.h"
#include "ui/ChannelStripView.h"
#include "ui/EditableWaveformView.h"
#include "ui/ElidedLabel.h"
#include "ui/IconButton.h"
#include "ui/LoudnessView.h"
#include "ui/ToggleChip.h"
#include "ui/UserDefaults.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

constexpr int rate = 48000;

// Metadata held back until the test lets it through.
struct Gate {
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
    void release() {
        if (!released.exchange(true)) open.set_value();
    }
    std::atomic<bool> released{false};
};

class SelectionPipeline : public ::testing::Test {
protected:
    void SetUp() override {
        isolateUser(dir, env);
        d = std::make_unique<AppDelegate>(PlayerController::Options{AudioEngine::Output::offline, clock, nullptr, nullptr});
        d->applicationDidFinishLaunching();
        d->desktop->frontOverride = [] { return SelectionSource::Front::fileManager; };
        view = d->panel->contentViewCustom;
    }
    void TearDown() override {
        gate.release();
        d.reset();
    }

    // A mono or stereo file of `seconds` of faint noise with a loud tone from `burstAt` for 0.4 s.
    QString file(const std::string& name, double seconds, double burstAt, int channels = 1) {
        const auto frames = int64_t(seconds * rate);
        std::vector<float> signal = whiteNoise(0.01, frames);
        const std::vector<float> tone = sine(1000, 0.8, rate, int64_t(0.4 * rate));
        for (size_t i = 0; i < tone.size() && size_t(burstAt * rate) + i < signal.size(); ++i)
            signal[size_t(burstAt * rate) + i] += tone[i];
        writeWav(dir.file(name), Channels(size_t(channels), signal), rate, 24);
        return QString::fromStdString(dir.file(name));
    }
    void holdMetadata() {
        d->metadataReader = [g = &gate](const std::string& path) {
            g->opened.wait();
            return NativeAnalyzer::metadata(path);
        };
    }
    bool loaded(const QString& path) {
        return waitUntil([&] { return hasLoaded(*d->player, path); });
    }
    // The loudness of the file of `seconds` has arrived.
    bool loudnessDone(double seconds) {
        return waitUntil([&] {
            return d->currentLoudness && std::abs(d->currentLoudness->duration - seconds) < 1e-6 &&
                   !view->loudnessView->analysisProgress;
        });
    }
    void pull(int frames) { pullFrames(*d->player, frames); }
    // Plays on until the time label shows something other than `before`.
    QString integratedTile() const {
        for (QWidget* w : view->loudnessView->findChildren<QWidget*>())
            if (w->accessibleName().startsWith(QStringLiteral("Integrated "))) return w->accessibleName();
        return {};
    }
    void setStartAtLoudest(bool on) { UserDefaults::open()->setValue(BubbleContentView::startAtLoudestKey, on); }

    TempDir dir;
    ScopedEnv env;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    Gate gate;
    std::unique_ptr<AppDelegate> d;
    BubbleContentView* view = nullptr;
};

// A file manager on the bus that records the items it was asked to show.
class FakeFileManager : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != QStringLiteral("ShowItems")) return false;
        shown.push_back(message.arguments().value(0).toStringList());
        connection.send(message.createReply());
        return true;
    }
    std::vector<QStringList> shown;
};

} // namespace

TEST_F(SelectionPipeline, AReportedFileFillsTheWholeBubbleAndPlays) {
    const QString path = file("Door Slam 01.wav", 2.0, 1.0, 2);
    holdMetadata();
    d->selectionChanged(path);
    // At once: the loading state.
    EXPECT_TRUE(d->panel->isVisible());
    EXPECT_EQ(view->titleLabel->text(), QStringLiteral("Door Slam 01.wav"));
    EXPECT_TRUE(view->spinner->isAnimating());
    EXPECT_FALSE(d->currentAnalysis);
    gate.release();

    // The metadata rows.
    ASSERT_TRUE(waitUntil([&] { return d->currentAnalysis.has_value(); }));
    EXPECT_EQ(view->subtitleLabel->text(), QStringLiteral("48kHz · 24-bit · 2ch · 0:02.000"));
    EXPECT_FALSE(view->spinner->isAnimating());

    // Waveform, loudness (the tile says it), spectrograms, features and the verdict.
    ASSERT_TRUE(loudnessDone(2.0));
    ASSERT_TRUE(view->loudness);
    EXPECT_EQ(view->loudness->integrated, d->currentLoudness->integrated);
    ASSERT_EQ(view->waveView->channelData.size(), 2u);
    ASSERT_TRUE(view->waveView->channelData[0].max);
    EXPECT_FALSE(view->waveView->channelData[0].max->empty());
    ASSERT_TRUE(waitUntil([&] { return integratedTile().endsWith(QStringLiteral(" LUFS")); })) << integratedTile().toStdString();
    ASSERT_TRUE(waitUntil([&] { return view->waveView->spectrogramImages.size() == 2; }));
    // Drawn at the waveform's size; the exact size in either order of arrival is checked below.
    for (const QImage& image : view->waveView->spectrogramImages) {
        EXPECT_GE(image.width(), 200);
        EXPECT_EQ(image.height(), view->spectrogramRenderSize().second);
    }
    ASSERT_TRUE(waitUntil([&] { return d->currentFeatures.has_value(); }));
    ASSERT_TRUE(d->currentVerdict);
    const QualityVerdict expected = QualityVerdict::evaluate(*d->currentAnalysis, d->currentLoudness, d->currentFeatures);
    EXPECT_EQ(d->currentVerdict->rating, expected.rating);
    EXPECT_EQ(d->currentVerdict->reasons, expected.reasons);
    EXPECT_FALSE(view->qualityLabel->text().isEmpty());
    ASSERT_TRUE(d->loudestStartFraction);
    EXPECT_NEAR(*d->loudestStartFraction, (d->currentLoudness->loudestTime - 0.25) / 2.0, 1e-9);
    EXPECT_FALSE(d->player->isPlaying()) << "\"Start at loudest\" is off";

    // Play: the playhead and the time label move.
    const QString before = view->timeLabel->text();
    view->playButton->click();
    ASSERT_TRUE(waitUntil([&] { return d->player->isPlaying(); }));
    // The first tick may report the start itself (the label then changes to the start's own form), so
    // wait for the playhead to leave the start before reading the label.
    ASSERT_TRUE(waitUntil([&] {
        pull(1024);
        return view->waveView->progress > 0.0;
    }));
    EXPECT_NE(view->timeLabel->text(), before);
    EXPECT_EQ(view->loudnessView->progress, view->waveView->progress);

    // Soloing a channel reaches the player and is mirrored in the waveform.
    view->onChannelSolo(1, true);
    EXPECT_EQ(d->player->soloedChannels(), std::set<int>{1});
    EXPECT_EQ(view->waveView->soloedChannels, std::set<int>{1});
    view->onChannelMute(0, true);
    EXPECT_EQ(view->waveView->mutedChannels, std::set<int>{0});
    view->onChannelSolo(1, false);
    EXPECT_TRUE(view->waveView->soloedChannels.empty());
}

// The player and the metadata may finish in either order; the spectrograms end up drawn at the size
// of the lanes the metadata lays out (channel strip, waveform height), not stretched from another.
TEST_F(SelectionPipeline, SpectrogramsMatchTheLanesWhicheverFinishesFirst) {
    struct Case {
        const char* name;
        int channels;
        bool loadFirst;
        QSize lanes; // the waveform view once the metadata is shown
    };
    const Case cases[] = {
        {"2ch loaded first.wav", 2, true, {222, 48}},
        {"2ch metadata first.wav", 2, false, {222, 48}},
        {"3ch loaded first.wav", 3, true, {222, 72}},
        {"3ch metadata first.wav", 3, false, {222, 72}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = file(c.name, 1.0, 0.3, c.channels);
        auto spectrogramsOf = [&](QSize size) {
            const auto& images = view->waveView->spectrogramImages;
            return images.size() == size_t(c.channels) &&
                   std::all_of(images.begin(), images.end(), [&](const QImage& i) { return i.size() == size; });
        };
        if (c.loadFirst) {
            auto g = std::make_shared<Gate>();
            d->metadataReader = [g](const std::string& p) {
                g->opened.wait();
                return NativeAnalyzer::metadata(p);
            };
            d->selectionChanged(path);
            // Drawn while the lanes are still those of the loading state: full width, 48 high.
            const bool early = waitUntil([&] { return spectrogramsOf({272, 48}); });
            g->release();
            ASSERT_TRUE(early);
        } else {
            d->metadataReader = nullptr;
            std::function<void()> chain = d->player->onLoaded;
            bool held = false;
            d->player->onLoaded = [&] { held = true; };
            d->selectionChanged(path);
            const bool both = waitUntil([&] { return held && d->currentAnalysis; });
            d->player->onLoaded = chain;
            ASSERT_TRUE(both);
            chain();
        }
        ASSERT_TRUE(waitUntil([&] { return d->currentAnalysis.has_value(); }));
        EXPECT_EQ(view->waveView->size(), c.lanes);
        EXPECT_TRUE(waitUntil([&] { return spectrogramsOf(c.lanes); }));
        ASSERT_TRUE(loudnessDone(1.0));
    }
}

TEST_F(SelectionPipeline, TheLoadingStateShowsNoChannelsOfThePreviousFile) {
    const QString six = file("six.wav", 1.0, 0.3, 6), next = file("next.wav", 1.0, 0.3, 2);
    d->selectionChanged(six);
    ASSERT_TRUE(waitUntil([&] { return d->currentAnalysis.has_value(); }));
    ASSERT_EQ(view->channelStrip->rows.size(), 6u);
    ASSERT_EQ(view->waveHeight(), 144);

    holdMetadata();
    d->selectionChanged(next);
    EXPECT_TRUE(view->channelStrip->rows.empty());
    for (const ChannelRow* row : view->channelStrip->findChildren<ChannelRow*>())
        EXPECT_FALSE(row->isVisibleTo(view)) << "row " << row->index << " of the previous file";
    EXPECT_FALSE(view->channelStrip->isVisibleTo(view));
    EXPECT_EQ(view->waveHeight(), 48);
    EXPECT_EQ(view->waveView->height(), 48);
    EXPECT_TRUE(view->waveView->channelData.empty());
    EXPECT_TRUE(view->waveView->spectrogramImages.empty());

    gate.release();
    ASSERT_TRUE(waitUntil([&] { return d->currentAnalysis.has_value(); }));
    EXPECT_EQ(view->channelStrip->rows.size(), 2u);
    EXPECT_TRUE(view->channelStrip->isVisibleTo(view));
}

// The chips never disagree with what plays: a muted channel of one file is not silent in the next,
// and the same file shown again shows the choices it kept.
TEST_F(SelectionPipeline, ChannelChoicesBelongToTheFileAndTheChipsShowThePlayersSets) {
    const QString a = file("a.wav", 2.0, 0.5, 2), b = file("b.wav", 2.0, 0.5, 2);
    auto shown = [&](const QString& path) {
        return loaded(path) && waitUntil([&] { return d->currentAnalysis && view->channelStrip->rows.size() == 2; });
    };
    auto muteChip = [&] { return view->channelStrip->rows[1]->muteChip; };
    d->selectionChanged(a);
    ASSERT_TRUE(shown(a));
    muteChip()->click(); // mute R
    EXPECT_EQ(d->player->mutedChannels(), std::set<int>{1});
    EXPECT_EQ(view->waveView->mutedChannels, std::set<int>{1});

    d->selectionChanged(b);
    ASSERT_TRUE(shown(b));
    d->selectionChanged(a);
    ASSERT_TRUE(shown(a));
    EXPECT_FALSE(muteChip()->isOn());
    EXPECT_TRUE(d->player->mutedChannels().empty());
    EXPECT_TRUE(view->waveView->mutedChannels.empty());
    // Both sides sound.
    d->player->play();
    ASSERT_TRUE(waitUntil([&] { return d->player->isPlaying(); }));
    std::vector<float> out(2 * 4096);
    double left = 0, right = 0;
    for (int block = 0; block < 24 && (left == 0 || right == 0); ++block) {
        d->player->audioEngine().renderOffline(out.data(), 4096);
        d->player->waitForIo();
        QCoreApplication::processEvents();
        for (size_t i = 0; i < out.size(); i += 2) {
            left += std::abs(out[i]);
            right += std::abs(out[i + 1]);
        }
    }
    EXPECT_GT(left, 0);
    EXPECT_GT(right, 0) << "R was muted on the other file";

    // The same file shown again (Open With while it is up) keeps R muted, and its chip says so.
    muteChip()->click();
    d->openFile(a);
    ASSERT_TRUE(waitUntil([&] { return d->currentAnalysis && view->channelStrip->rows.size() == 2; }));
    EXPECT_EQ(d->player->mutedChannels(), std::set<int>{1});
    EXPECT_TRUE(muteChip()->isOn());
    EXPECT_EQ(view->waveView->mutedChannels, std::set<int>{1});
}

TEST_F(SelectionPipeline, ProgressBeforeTheMetadataMovesNothingAndAnotherSelectionDropsIt) {
    const QString a = file("a.wav", 1.5, 0.5), b = file("b.wav", 2.5, 0.5);
    holdMetadata();
    d->selectionChanged(a);
    ASSERT_TRUE(loaded(a));
    const QString before = view->timeLabel->text();
    view->playButton->click();
    ASSERT_TRUE(waitUntil([&] { return d->player->isPlaying(); }));
    pull(rate / 2);
    spin(150); // several progress ticks
    ASSERT_GT(d->player->currentFraction(), 0.1);
    EXPECT_EQ(view->timeLabel->text(), before);
    EXPECT_EQ(view->waveView->progress, 0.0);

    // B before A's metadata: A's result, once it comes, is dropped; B's is shown and B plays.
    d->metadataReader = nullptr;
    d->selectionChanged(b);
    gate.release();
    ASSERT_TRUE(waitUntil([&] { return d->currentAnalysis.has_value(); }));
    spin(100);
    EXPECT_EQ(d->currentAnalysis->file->name, std::optional<std::string>("b.wav"));
    EXPECT_EQ(view->titleLabel->text(), QStringLiteral("b.wav"));
    ASSERT_TRUE(loudnessDone(2.5)) << "the loudness of B";
}

TEST_F(SelectionPipeline, CloseStopsAndReselectingAfterNoSelectionShowsAgain) {
    const QString a = file("a.wav", 1.0, 0.2);
    d->selectionChanged(a);
    ASSERT_TRUE(loaded(a));
    view->onPlayPause();
    ASSERT_TRUE(waitUntil([&] { return d->player->isPlaying(); }));

    view->closeButton->click();
    EXPECT_FALSE(d->player->isPlaying());
    EXPECT_TRUE(waitUntil([&] { return !d->panel->isVisible(); }));
    EXPECT_FALSE(d->player->state().outputOpen) << "stopped and hidden: the output is closed";
    EXPECT_EQ(d->dismissedPath, a);
    EXPECT_EQ(d->currentPath, a);
    const int64_t generation = d->pendingRequestGeneration;
    d->selectionChanged(a);
    EXPECT_EQ(d->pendingRequestGeneration, generation) << "the dismissed file stays closed";
    d->selectionChanged(std::nullopt);
    d->selectionChanged(a);
    EXPECT_TRUE(d->panel->isVisible());
    EXPECT_EQ(d->pendingRequestGeneration, generation + 1);
    ASSERT_TRUE(waitUntil([&] { return d->currentAnalysis.has_value(); }));
    // Play opens the output again and the file is heard.
    ASSERT_TRUE(loaded(a));
    view->onPlayPause();
    ASSERT_TRUE(waitUntil([&] { return d->player->isPlaying(); }));
    EXPECT_TRUE(d->player->state().outputOpen);
    std::vector<float> block(2 * 4096);
    bool heard = false;
    for (int i = 0; i < 20 && !heard; ++i) {
        d->player->audioEngine().renderOffline(block.data(), 4096);
        heard = std::any_of(block.begin(), block.end(), [](float v) { return v != 0; });
        d->player->waitForIo();
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(heard);
}

TEST_F(SelectionPipeline, NoSelectionDuringTheSuppressionLeavesTheBubbleUpAndPlaying) {
    const QString a = file("a.wav", 1.0, 0.2);
    auto fakeNow = AppDelegate::Clock::now();
    d->now = [&] { return fakeNow; };
    d->selectionChanged(a);
    ASSERT_TRUE(loaded(a));
    view->onPlayPause();
    ASSERT_TRUE(waitUntil([&] { return d->player->isPlaying(); }));

    d->suppressHideUntil = fakeNow + std::chrono::seconds(8);
    fakeNow += std::chrono::milliseconds(7999);
    d->selectionChanged(std::nullopt);
    EXPECT_TRUE(d->panel->isShown());
    EXPECT_TRUE(d->player->isPlaying());
    EXPECT_EQ(d->currentPath, a);

    fakeNow += std::chrono::milliseconds(1);
    d->selectionChanged(std::nullopt);
    EXPECT_FALSE(d->player->isPlaying());
    EXPECT_TRUE(waitUntil([&] { return !d->panel->isVisible(); }));
    EXPECT_FALSE(d->player->state().outputOpen);
    EXPECT_FALSE(d->currentPath);
    EXPECT_FALSE(d->dismissedPath);
}

TEST_F(SelectionPipeline, StartAtLoudestPlaysFromJustBeforeTheLoudestMomentAndStopRestsThere) {
    setStartAtLoudest(true);
    // Loudest at about 0.1 s: playback starts at the very beginning.
    const QString early = file("early.wav", 2.0, 0.1);
    d->selectionChanged(early);
    ASSERT_TRUE(loudnessDone(2.0));
    ASSERT_LT(d->currentLoudness->loudestTime, 0.25);
    EXPECT_EQ(d->loudestStartFraction, 0.0);
    EXPECT_TRUE(waitUntil([&] { return d->player->isPlaying(); }));
    EXPECT_EQ(d->player->state().startFrameOffset, 0);

    // Loudest at about 2 s of 3: starts 0.25 s earlier, and Stop leaves the playhead there.
    const QString late = file("late.wav", 3.0, 2.0);
    d->selectionChanged(late);
    ASSERT_TRUE(loudnessDone(3.0));
    ASSERT_GT(d->currentLoudness->loudestTime, 1.5);
    const double start = (d->currentLoudness->loudestTime - 0.25) / d->currentLoudness->duration;
    ASSERT_TRUE(d->loudestStartFraction);
    EXPECT_DOUBLE_EQ(*d->loudestStartFraction, start);
    EXPECT_TRUE(waitUntil([&] { return d->player->isPlaying(); }));
    EXPECT_NEAR(d->player->currentFraction(), start, 1.0 / (3.0 * rate) + 1e-9);
    pull(rate / 4);
    view->stopButton->click();
    EXPECT_FALSE(d->player->isPlaying());
    EXPECT_NEAR(d->player->currentFraction(), start, 1.0 / (3.0 * rate) + 1e-9);

    // Off: Stop goes back to the start and a new file does not play by itself.
    setStartAtLoudest(false);
    view->onPlayPause();
    ASSERT_TRUE(waitUntil([&] { return d->player->isPlaying(); }));
    view->stopButton->click();
    EXPECT_EQ(d->player->currentFraction(), 0.0);
    d->selectionChanged(early);
    ASSERT_TRUE(loudnessDone(2.0));
    spin(100);
    EXPECT_FALSE(d->player->isPlaying());
}

TEST_F(SelectionPipeline, AFileWhoseMetadataFailsStillPlaysWithWaveformAndLoudness) {
    const QString a = file("a.wav", 1.5, 0.5, 2);
    d->metadataReader = [](const std::string&) { return std::optional<std::pair<Analysis, FileTags>>(); };
    d->selectionChanged(a);
    ASSERT_TRUE(waitUntil([&] { return !view->spinner->isAnimating(); }));
    EXPECT_EQ(view->subtitleLabel->text(), QStringLiteral("Can't read this audio file"));
    ASSERT_TRUE(loudnessDone(1.5));
    EXPECT_EQ(view->waveView->channelData.size(), 2u);
    EXPECT_FALSE(d->currentVerdict) << "no verdict without metadata";

    const QString before = view->timeLabel->text();
    view->onPlayPause();
    ASSERT_TRUE(waitUntil([&] { return d->player->isPlaying(); }));
    pull(rate / 2);
    EXPECT_GT(d->player->currentFraction(), 0.1) << "it plays";
    EXPECT_EQ(view->timeLabel->text(), before) << "without a known duration nothing is shown";
    ASSERT_TRUE(waitUntil([&] { return d->currentFeatures.has_value(); }));
    EXPECT_FALSE(d->currentVerdict);
}

TEST_F(SelectionPipeline, ShowInFileManagerAsksTheFileManagerAndElseOpensTheFolder) {
    PrivateBus bus;
    if (!bus.running()) GTEST_SKIP() << "dbus-daemon is not available";
    const QString a = file("a b;$(x).wav", 0.5, 0.1);
    std::vector<QString> opened;
    d->fileManagerBus = bus.connect();
    d->openFolder = [&](const QString& folder) { opened.push_back(folder); };
    view->onOpenInApp();
    spin(100);
    EXPECT_TRUE(opened.empty()) << "nothing shown, nothing to reveal";

    d->selectionChanged(a);
    // No file manager on the bus: the folder opens instead.
    view->onOpenInApp();
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 1; }));
    EXPECT_EQ(opened[0], QString::fromStdString(dir.path().string()));

    // A file manager: it is asked to show the file, selected.
    QDBusConnection service = bus.connect();
    FakeFileManager manager;
    ASSERT_TRUE(service.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    view->onOpenInApp();
    ASSERT_TRUE(waitUntil([&] { return manager.shown.size() == 1; }));
    EXPECT_EQ(manager.shown[0], QStringList{QUrl::fromLocalFile(a).toString(QUrl::FullyEncoded)});
    spin(100);
    EXPECT_EQ(opened.size(), 1u);
    service.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
}
