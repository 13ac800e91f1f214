// The selection pipeline end to end: the bubble shows the loading state at once, the metadata comes
// back from the background pool into the rows, stale results are dropped, unreadable files say so,
// and closing the bubble remembers the dismissed file.

#include <gtest/gtest.h>

#include <QImage>
#include <QSettings>
#include <QToolButton>

#include "analysis/NativeAnalyzer.h"
#include "app/AppDelegate.h"
#include "app/BubblePanel.h"
#include "support/FileFaults.h"
#include "support/Fixtures.h"
#include "support/QtWait.h"
#include "ui/BubbleContentView.h"
#include "ui/BusyIndicator.h"
#include "ui/ElidedLabel.h"
#include "ui/Style.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

class Pipeline : public ::testing::Test {
protected:
    void SetUp() override {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(dir.path().string()));
    }
    QString wav(const std::string& name, int rate, int bits, int channels, double seconds) {
        const std::string path = dir.file(name);
        Channels signal(size_t(channels), sine(440, 0.5, rate, int64_t(seconds * rate)));
        writeWav(path, signal, rate, bits);
        return QString::fromStdString(path);
    }
    TempDir dir;
};

int brightPixels(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) > 128) ++n;
    return n;
}

} // namespace

TEST_F(Pipeline, ShowBubbleFillsTheRowsFromTheBackgroundAnalysis) {
    const QString path = wav("Rain on Tin 01.wav", 48000, 24, 2, 1.25);
    AppDelegate delegate;
    BubbleContentView* view = delegate.panel->contentViewCustom;

    delegate.showBubble(path);
    // At once, before any file reading: the loading state beside the pointer.
    EXPECT_TRUE(delegate.panel->isVisible());
    EXPECT_EQ(view->titleLabel->text(), QStringLiteral("Rain on Tin 01.wav"));
    EXPECT_EQ(view->subtitleLabel->text(), QStringLiteral("Analysing…"));
    EXPECT_FALSE(delegate.currentAnalysis.has_value());

    ASSERT_TRUE(waitUntil([&] { return delegate.currentAnalysis.has_value(); }));
    EXPECT_EQ(delegate.currentPath, path);
    EXPECT_EQ(view->titleLabel->text(), QStringLiteral("Rain on Tin 01.wav"));
    EXPECT_EQ(view->subtitleLabel->text(), QStringLiteral("48kHz · 24-bit · 2ch · 0:01.250"));
    EXPECT_EQ(Style::textColour(view->subtitleLabel).name(QColor::HexArgb), Style::colour(Palette::grey(0.6)).name(QColor::HexArgb));
    EXPECT_EQ(view->tcLabel->text(), QStringLiteral("No timecode"));
    EXPECT_FALSE(view->spinner->isAnimating());
    // Fitted to the content: 300 wide, as high as the rows need.
    EXPECT_EQ(delegate.panel->width(), 300);
    EXPECT_EQ(delegate.panel->height(), std::max(120, view->fittingHeight()));

    const QImage image = delegate.panel->grab().toImage();
    EXPECT_EQ(image.size(), delegate.panel->size());
    EXPECT_GT(brightPixels(image), 200) << "texts drawn";
}

TEST_F(Pipeline, AResultForAnEarlierRequestIsDropped) {
    const QString a = wav("a.wav", 44100, 16, 1, 0.5);
    const QString b = wav("b.wav", 96000, 24, 2, 0.25);
    const auto metaA = NativeAnalyzer::metadata(a.toStdString());
    ASSERT_TRUE(metaA);

    AppDelegate delegate;
    BubbleContentView* view = delegate.panel->contentViewCustom;
    delegate.showBubble(a);
    delegate.showBubble(b);
    EXPECT_EQ(delegate.pendingRequestGeneration, 2);
    ASSERT_TRUE(waitUntil([&] { return delegate.currentAnalysis.has_value(); }));
    spin(100); // A's own result, if it came later, is dropped too
    EXPECT_EQ(view->subtitleLabel->text(), QStringLiteral("96kHz · 24-bit · 2ch · 0:00.250"));

    // A late result of A (old path, old generation), and one carrying the current path but an old
    // generation, change nothing.
    delegate.deliverMetadata(a, 1, metaA);
    delegate.deliverMetadata(b, 1, metaA);
    delegate.deliverMetadata(b, 2, std::nullopt);
    EXPECT_EQ(delegate.currentAnalysis->file->name, std::optional<std::string>("b.wav"));
    EXPECT_EQ(view->titleLabel->text(), QStringLiteral("b.wav"));
    EXPECT_EQ(view->subtitleLabel->text(), QStringLiteral("Can't read this audio file"))
        << "the current request's result is used";
}

TEST_F(Pipeline, AnUnreadableFileSaysSoInRed) {
    const std::string path = dir.file("not audio.wav");
    writeBytes(path, Bytes(1000, 0x5A));
    AppDelegate delegate;
    BubbleContentView* view = delegate.panel->contentViewCustom;
    delegate.showBubble(QString::fromStdString(path));
    ASSERT_TRUE(waitUntil([&] { return !view->spinner->isAnimating(); }));
    EXPECT_EQ(view->subtitleLabel->text(), QStringLiteral("Can't read this audio file"));
    EXPECT_EQ(Style::textColour(view->subtitleLabel).name(QColor::HexArgb), Style::colour(Palette::errorRed).name(QColor::HexArgb));
    EXPECT_EQ(view->titleLabel->text(), QStringLiteral("not audio.wav"));
    EXPECT_FALSE(delegate.currentAnalysis.has_value());
}

TEST_F(Pipeline, AFifoNamedLikeAudioIsUnreadableAndTheNextFileStillShows) {
    // As Space in Files or `quorvel x.wav` hands it over. Opened for reading, the FIFO would hold the
    // metadata worker and the player's I/O worker for ever, and the GUI thread with them at the next
    // file; the trap lets them go after a while and remembers it had to.
    FifoTrap fifo(dir.file("x.wav"));
    ASSERT_TRUE(fifo.ok());
    AppDelegate delegate;
    BubbleContentView* view = delegate.panel->contentViewCustom;
    delegate.openFile(QString::fromStdString(fifo.path()));
    ASSERT_TRUE(waitUntil([&] { return !view->spinner->isAnimating(); }, 60'000));
    EXPECT_EQ(view->subtitleLabel->text(), QStringLiteral("Can't read this audio file"));

    const QString next = wav("next.wav", 48000, 16, 1, 0.5);
    delegate.openFile(next);
    ASSERT_TRUE(waitUntil([&] { return delegate.currentAnalysis.has_value(); }, 60'000));
    EXPECT_EQ(view->titleLabel->text(), QStringLiteral("next.wav"));
    EXPECT_FALSE(fifo.sprung()) << "the app waited on the FIFO";
}

TEST_F(Pipeline, CloseHidesTheBubbleAndRemembersTheDismissedFile) {
    const QString path = wav("c.wav", 48000, 16, 1, 0.1);
    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    delegate.showBubble(path);
    ASSERT_TRUE(waitUntil([&] { return delegate.currentAnalysis.has_value(); }));
    delegate.panel->contentViewCustom->closeButton->click();
    EXPECT_EQ(delegate.dismissedPath, path);
    EXPECT_EQ(delegate.currentPath, path);
    EXPECT_TRUE(waitUntil([&] { return !delegate.panel->isVisible(); }, 3000));
}

TEST(AppDelegate, VersionItemNamesTheVersion) {
    EXPECT_EQ(AppDelegate::versionTitle(), QStringLiteral("Quorvel ") + QStringLiteral(QUORVEL_VERSION));
}
