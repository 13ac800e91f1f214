// The content view rendered offscreen: metadata of a real file in its rows, the loading and error
// states, and the issue details opening and closing.

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QApplication>

#include "analysis/NativeAnalyzer.h"
#include "support/Fixtures.h"
#include "ui/BubbleContentView.h"
#include "ui/BusyIndicator.h"
#include "ui/ClickableContainer.h"
#include "ui/ElidedLabel.h"
#include "ui/Style.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

// Pixels clearly brighter than the dark background inside `area`.
int brightPixels(const QImage& image, const QRect& area) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (qGray(image.pixel(x, y)) > 128) ++n;
    return n;
}

void click(QWidget* w) {
    const QPointF local(w->width() / 2.0, w->height() / 2.0);
    const QPointF global = w->mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QApplication::sendEvent(w, &release);
}

} // namespace

TEST(BubbleContentView, ShowsTheMetadataOfARealFileAndRendersIt) {
    TempDir dir;
    const std::string path = dir.file("Door Slam 01.wav");
    writeWav(path, {sine(440, 0.5, 48000, 60000), sine(660, 0.5, 48000, 60000)}, 48000, 24);
    const auto meta = NativeAnalyzer::metadata(path);
    ASSERT_TRUE(meta);

    BubbleContentView view;
    view.showLoading(QStringLiteral("Door Slam 01.wav"));
    EXPECT_EQ(view.subtitleLabel->text(), QStringLiteral("Analysing…"));
    EXPECT_TRUE(view.spinner->isAnimating());

    view.configure(meta->first, meta->second);
    view.resize(BubbleContentView::fixedWidth, view.fittingHeight());
    EXPECT_FALSE(view.spinner->isAnimating());
    EXPECT_EQ(view.titleLabel->text(), QStringLiteral("Door Slam 01.wav"));
    EXPECT_EQ(view.subtitleLabel->text(), QStringLiteral("48kHz · 24-bit · 2ch · 0:01.25"));
    EXPECT_EQ(view.tcLabel->text(), QStringLiteral("No timecode"));
    EXPECT_EQ(view.flagLabel->text(), QStringLiteral("⚠ 1 issue flagged")); // under 3 s
    EXPECT_DOUBLE_EQ(view.duration, 1.25);

    const QImage image = view.grab().toImage();
    ASSERT_EQ(image.width(), BubbleContentView::fixedWidth);
    EXPECT_GT(brightPixels(image, view.titleLabel->geometry()), 20) << "title text drawn";
    EXPECT_GT(brightPixels(image, view.subtitleLabel->geometry()), 10) << "format line drawn";
    EXPECT_EQ(brightPixels(image, QRect(0, image.height() - 6, image.width(), 5)), 0) << "background stays dark";
}

TEST(BubbleContentView, LoadingClearsThePreviousFileAndAReadErrorShowsInRed) {
    Analysis a;
    a.file = FileInfo{std::string("a.wav"), 0.1, std::string("/x/a.wav")};
    a.audio = AudioInfo{12.34, 48000, 2, 24, std::string("WAV")};
    a.bext = BextInfo{};
    a.bext->timecode = "01:00:00:00";
    a.bext->description = "Forest ambience";
    a.flags = FlagsInfo{};
    a.flags->possibly_corrupt = true;

    BubbleContentView view;
    view.configure(a, std::nullopt);
    EXPECT_EQ(view.tcLabel->text(), QStringLiteral("01:00:00:00"));
    EXPECT_EQ(Style::textColour(view.tcLabel).name(QColor::HexArgb), Style::colour(Palette::cyan).name(QColor::HexArgb));
    EXPECT_EQ(view.noteLabel->text(), QStringLiteral("Forest ambience"));

    view.showLoading(QStringLiteral("b.wav"));
    EXPECT_EQ(view.titleLabel->text(), QStringLiteral("b.wav"));
    for (const QLabel* label : {static_cast<QLabel*>(view.tcLabel), view.flagLabel, view.flagChevron,
                                view.flagDetailLabel, static_cast<QLabel*>(view.noteLabel)})
        EXPECT_TRUE(label->text().isEmpty()) << label->text().toStdString();

    view.showReadError(QStringLiteral("Can't read this audio file"));
    EXPECT_FALSE(view.spinner->isAnimating());
    EXPECT_TRUE(view.spinner->isHidden());
    EXPECT_EQ(view.subtitleLabel->text(), QStringLiteral("Can't read this audio file"));
    EXPECT_EQ(Style::textColour(view.subtitleLabel).name(QColor::HexArgb), Style::colour(Palette::errorRed).name(QColor::HexArgb));
}

TEST(BubbleContentView, IssueRowOpensAndClosesTheDetailsAndAsksForARefit) {
    Analysis a;
    a.flags = FlagsInfo{};
    a.flags->very_short = true;
    a.flags->too_short = true;
    a.flags->missing_timecode = true;

    BubbleContentView view;
    int layoutChanges = 0;
    view.onLayoutChanged = [&] { ++layoutChanges; };
    view.configure(a, std::nullopt);
    view.resize(BubbleContentView::fixedWidth, view.fittingHeight());
    view.show();
    const int collapsed = view.fittingHeight();
    EXPECT_EQ(view.flagChevron->text(), QStringLiteral("▼"));
    EXPECT_FALSE(view.flagDetailLabel->isVisible());

    click(view.flagRow);
    EXPECT_TRUE(view.flagsExpanded);
    EXPECT_TRUE(view.flagDetailLabel->isVisible());
    EXPECT_EQ(view.flagChevron->text(), QStringLiteral("▲"));
    EXPECT_GT(view.fittingHeight(), collapsed);
    EXPECT_EQ(layoutChanges, 1);

    click(view.flagRow);
    EXPECT_FALSE(view.flagDetailLabel->isVisible());
    EXPECT_EQ(view.flagChevron->text(), QStringLiteral("▼"));
    EXPECT_EQ(view.fittingHeight(), collapsed);

    // A new file starts collapsed again.
    click(view.flagRow);
    view.configure(a, std::nullopt);
    EXPECT_FALSE(view.flagsExpanded);
    EXPECT_FALSE(view.flagDetailLabel->isVisible());
}

TEST(ElidedLabel, LongTextKeepsItsLinesAndEndsInAnEllipsis) {
    ElidedLabel one(Qt::ElideRight, 1);
    one.setText(QString(200, QLatin1Char('x')));
    const QStringList single = one.visibleLines(150);
    ASSERT_EQ(single.size(), 1);
    EXPECT_TRUE(single[0].endsWith(QStringLiteral("…")));
    EXPECT_EQ(one.text().size(), 200);

    ElidedLabel two(Qt::ElideRight, 2);
    two.setText(QStringLiteral("word ").repeated(80));
    const QStringList lines = two.visibleLines(150);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("…")));
    EXPECT_EQ(two.heightForWidth(150), two.fontMetrics().height() + two.fontMetrics().lineSpacing());
    two.setText(QStringLiteral("short"));
    EXPECT_EQ(two.visibleLines(150), QStringList{QStringLiteral("short")});
}
