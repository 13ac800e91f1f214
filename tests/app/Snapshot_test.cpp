// `quorvel snapshot`: the PNG the binary writes is pixel for pixel the bubble of the same file built
// here by hand from the analysis results (metadata, loudness pass, spectrograms, descriptors,
// verdict), at the default width and at another width and scale; it runs without a display and
// leaves a running instance and the user's settings alone; an unreadable file reads as in the other
// verbs.

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QLocalServer>
#include <QSettings>

#include <fstream>

#include "analysis/AcousticFeatures.h"
#include "analysis/Excerpt.h"
#include "analysis/NativeAnalyzer.h"
#include "analysis/QualityVerdict.h"
#include "analysis/SpectrogramRenderer.h"
#include "analysis/StreamAnalysis.h"
#include "app/BubblePanel.h"
#include "app/SnapshotCommand.h"
#include "support/Fixtures.h"
#include "support/QtWait.h"
#include "ui/BubbleContentView.h"
#include "ui/EditableWaveformView.h"
#include "ui/LoudnessView.h"
#include "ui/UserDefaults.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

struct Outcome {
    int status;
    std::string out, err;
};

class SnapshotCommand : public ::testing::Test {
protected:
    void SetUp() override {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(dir.file("defaults")));
        UserDefaults::open()->clear();
    }

    // The binary without a display, with a home, settings and an instance name of the test's own.
    Outcome snapshot(const std::string& args) {
        const std::string errFile = dir.file("stderr.txt");
        const std::string env = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME=" + shellQuote(dir.file("home")) +
                                " XDG_CONFIG_HOME=" + shellQuote(dir.file("home/.config")) +
                                " DBUS_SESSION_BUS_ADDRESS=unix:path=" + shellQuote(dir.file("no-bus")) +
                                " QUORVEL_INSTANCE_NAME=" + shellQuote(instanceName()) + " ";
        const CommandResult r =
            runCommand(env + shellQuote(QUORVEL_BINARY) + " snapshot " + args + " 2>" + shellQuote(errFile));
        std::ifstream e(errFile);
        return {r.status, r.out, std::string(std::istreambuf_iterator<char>(e), {})};
    }
    std::string instanceName() const { return dir.file("instance.sock"); }

    // The bubble of `path` as the pipeline leaves it once every result is in, built from the
    // analysis operations directly and drawn the way the snapshot draws.
    QImage expectedBubble(const std::string& path, int width, double scale) {
        BubblePanel panel;
        Snapshot::setWidth(panel, width);
        panel.show(QPoint(200, 200));
        BubbleContentView* view = panel.contentViewCustom;
        view->showLoading(QString::fromStdString(std::filesystem::path(path).filename().string()));
        const auto meta = NativeAnalyzer::metadata(path);
        EXPECT_TRUE(meta);
        if (!meta) return {};
        view->configure(meta->first, meta->second);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);

        const auto [w, h] = view->spectrogramRenderSize();
        for (const SpectrogramImage& s : SpectrogramRenderer::renderAll(path, w, h, 2048, [] { return false; }))
            view->waveView->spectrogramImages.push_back(
                QImage(s.rgba.data(), s.width, s.height, s.width * 4, QImage::Format_RGBA8888).copy());
        const auto pass = StreamAnalysis::run(path);
        EXPECT_TRUE(pass && pass->first);
        if (!pass || !pass->first) return {};
        view->waveView->channelData = pass->second;
        view->setLoudness(pass->first);
        std::optional<AcousticFeatures> features;
        if (auto excerpt = readExcerpt(path, pass->first->loudestTime + 0.2))
            features = AcousticFeatures::compute(excerpt->channels, excerpt->sampleRate);
        EXPECT_TRUE(features);
        if (meta->first.audio->channels > int64_t(1)) {
            EXPECT_TRUE(features && features->humDetected);
        }
        view->setQuality(QualityVerdict::evaluate(meta->first, pass->first, features), meta->second.quality);
        return Snapshot::render(panel, scale);
    }

    TempDir dir;
};

// Differing pixels of two images of the same size, as straight RGBA.
int differingPixels(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_RGBA8888), y = b.convertToFormat(QImage::Format_RGBA8888);
    int n = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col)
            if (reinterpret_cast<const quint32*>(x.constScanLine(row))[col] != reinterpret_cast<const quint32*>(y.constScanLine(row))[col])
                ++n;
    return n;
}

// A stereo BWF with a timecode and mains hum (which only the descriptors, the last result, reveal to
// the verdict), or a mono WAV without metadata: faint noise and a loud burst.
std::string fixture(const TempDir& dir, const std::string& name, int channels, int rate) {
    std::vector<float> signal = whiteNoise(0.02, 3 * rate);
    if (channels > 1) {
        const std::vector<float> hum = sine(50, 0.05, rate, 3 * rate);
        for (size_t i = 0; i < signal.size(); ++i) signal[i] += hum[i];
    }
    const std::vector<float> tone = sine(700, 0.7, rate, rate / 2);
    for (size_t i = 0; i < tone.size(); ++i) signal[size_t(rate) + i] += tone[i] * float(1.0 - double(i) / double(tone.size()));
    Channels data(size_t(channels), signal);
    if (channels > 1)
        for (float& v : data[1]) v *= 0.5f;
    std::vector<Chunk> extra;
    if (channels > 1) extra.push_back({"bext", bextRecord("Door slam, hallway", "Quorvel test", uint64_t(rate) * 3600)});
    writeWav(dir.file(name), data, rate, 24, false, extra);
    return dir.file(name);
}

} // namespace

TEST_F(SnapshotCommand, TheWrittenBubbleIsTheOneBuiltFromTheResults) {
    QLocalServer instance;
    ASSERT_TRUE(instance.listen(QString::fromStdString(instanceName())));
    struct Case {
        const char* name;
        int channels, rate, width;
        double scale;
    };
    for (const Case c : {Case{"Door Slam.wav", 2, 48000, 0, 1}, Case{"Mono Hit.wav", 1, 44100, 460, 2}}) {
        SCOPED_TRACE(c.name);
        const std::string wav = fixture(dir, c.name, c.channels, c.rate);
        const std::string png = dir.file(std::string(c.name) + ".png");
        std::string args = shellQuote(wav) + " --out " + shellQuote(png);
        if (c.width) args += " --width " + std::to_string(c.width) + " --scale " + std::to_string(c.scale);
        const Outcome r = snapshot(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, png + "\n");
        EXPECT_EQ(r.err, "");

        const QImage written(QString::fromStdString(png));
        ASSERT_FALSE(written.isNull());
        const int width = c.width ? c.width : 300;
        EXPECT_EQ(written.width(), int(width * c.scale));
        const QImage expected = expectedBubble(wav, width, c.scale);
        ASSERT_EQ(written.size(), expected.size());
        const int differing = differingPixels(written, expected);
        if (differing) expected.save(QString::fromStdString(png + ".expected.png"));
        EXPECT_EQ(differing, 0) << "compare " << png << " with its .expected.png";
        // The corners outside the rounded bubble stay transparent; its inside is nearly opaque.
        EXPECT_EQ(written.pixelColor(0, 0).alpha(), 0);
        EXPECT_GT(written.pixelColor(written.width() / 2, written.height() / 2).alpha(), 230);
    }

    // Nothing reached the running instance, and no settings were written.
    QCoreApplication::processEvents();
    EXPECT_FALSE(instance.hasPendingConnections());
    EXPECT_FALSE(QDir(QString::fromStdString(dir.file("home/.config/Quorvel"))).exists());
    EXPECT_FALSE(QDir(QString::fromStdString(dir.file("home/.quorvel"))).exists());
}

TEST_F(SnapshotCommand, AFileThatIsNotAudioReadsAsInTheOtherVerbs) {
    const std::string junk = dir.file("junk.wav");
    writeBytes(junk, Bytes(4000, 0x5A));
    const std::string png = dir.file("junk.png");
    const Outcome r = snapshot(shellQuote(junk) + " --out " + shellQuote(png));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quorvel snapshot: " + junk + ": not a readable audio file\n");
    EXPECT_FALSE(std::filesystem::exists(png));
    EXPECT_EQ(snapshot(shellQuote(fixture(dir, "a.wav", 1, 8000)) + " --out " + shellQuote(dir.file("no/such/folder.png"))).err,
              "quorvel snapshot: cannot write " + dir.file("no/such/folder.png") + ": No such file or directory\n");
}
