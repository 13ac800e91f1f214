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
    // Counts pixels whose grey level is above 128. QRect's right() and bottom() are inclusive, so
    // the loops cover exactly the widget's geometry.
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (qGray(image.pixel(x, y)) > 128) ++n;
    return n;
}

// Delivers a left press and release at the widget's centre synchronously through sendEvent,
// without the window system. The release carries NoButton as its button state because no button is
// held once it is over.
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
    // Two sines of 60000 frames at 48000 Hz make a 1.25 s stereo 24-bit file, which is where the
    // subtitle's 0:01.250 and the duration of 1.25 come from.
    writeWav(path, {sine(440, 0.5, 48000, 60000), sine(660, 0.5, 48000, 60000)}, 48000, 24);
    const auto meta = NativeAnalyzer::metadata(path);
    ASSERT_TRUE(meta);

    BubbleContentView view;
    // Loading comes first so the test can see configure stop the spinner that showLoading started.
    view.showLoading(QStringLiteral("Door Slam 01.wav"));
    EXPECT_EQ(view.subtitleLabel->text(), QStringLiteral("Analysing…"));
    EXPECT_TRUE(view.spinner->isAnimating());

    view.configure(meta->first, meta->second);
    // Sized to its fitting height so the labels have their laid-out geometry when the view is
    // grabbed below.
    view.resize(BubbleContentView::fixedWidth, view.fittingHeight());
    EXPECT_FALSE(view.spinner->isAnimating());
    EXPECT_EQ(view.titleLabel->text(), QStringLiteral("Door Slam 01.wav"));
    EXPECT_EQ(view.subtitleLabel->text(), QStringLiteral("48kHz · 24-bit · 2ch · 0:01.250"));
    EXPECT_EQ(view.tcLabel->text(), QStringLiteral("No timecode"));
    EXPECT_EQ(view.flagLabel->text(), QStringLiteral("⚠ 1 issue flagged")); // under 3 s
    EXPECT_DOUBLE_EQ(view.duration, 1.25);

    // grab() paints the view offscreen. The label geometries are in the view's coordinates, so
    // they index the image directly.
    const QImage image = view.grab().toImage();
    ASSERT_EQ(image.width(), BubbleContentView::fixedWidth);
    EXPECT_GT(brightPixels(image, view.titleLabel->geometry()), 20) << "title text drawn";
    EXPECT_GT(brightPixels(image, view.subtitleLabel->geometry()), 10) << "format line drawn";
    // QRect(0, h - 6, w, 5) covers rows h - 6 to h - 2, a strip just above the bottom edge where
    // no row draws.
    EXPECT_EQ(brightPixels(image, QRect(0, image.height() - 6, image.width(), 5)), 0) << "background stays dark";
}

TEST(BubbleContentView, LoadingClearsThePreviousFileAndAReadErrorShowsInRed) {
    // The sections of an Analysis are optional and are filled by hand, so only timecode,
    // description and one flag are set here.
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
    // Colours are compared as ARGB hex names, so a difference in alpha alone also fails the check.
    EXPECT_EQ(Style::textColour(view.tcLabel).name(QColor::HexArgb), Style::colour(Palette::cyan).name(QColor::HexArgb));
    EXPECT_EQ(view.noteLabel->text(), QStringLiteral("Forest ambience"));

    view.showLoading(QStringLiteral("b.wav"));
    EXPECT_EQ(view.titleLabel->text(), QStringLiteral("b.wav"));
    // The casts give the braced list one element type, QLabel*, because tcLabel and noteLabel are
    // declared with other label types.
    for (const QLabel* label : {static_cast<QLabel*>(view.tcLabel), view.flagLabel, view.flagChevron,
                                view.flagDetailLabel, static_cast<QLabel*>(view.noteLabel)})
        EXPECT_TRUE(label->text().isEmpty()) << label->text().toStdString();

    // An error after loading has to stop the spinner and hide it, not only replace the subtitle
    // text.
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
    // Counts refit requests; each toggle of the issue details must ask exactly once.
    view.onLayoutChanged = [&] { ++layoutChanges; };
    view.configure(a, std::nullopt);
    view.resize(BubbleContentView::fixedWidth, view.fittingHeight());
    // Shown so that isVisible reports the detail label's own state; it is false for any widget
    // whose window is hidden.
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
    // Collapsing gives back exactly the height the view had before it expanded.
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
    // visibleLines keeps the full text: 200 characters stay in text() while the one drawn line at
    // 150 px ends in an ellipsis.
    const QStringList single = one.visibleLines(150);
    ASSERT_EQ(single.size(), 1);
    EXPECT_TRUE(single[0].endsWith(QStringLiteral("…")));
    EXPECT_EQ(one.text().size(), 200);

    ElidedLabel two(Qt::ElideRight, 2);
    two.setText(QStringLiteral("word ").repeated(80));
    const QStringList lines = two.visibleLines(150);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("…")));
    // Two lines take the first line's height plus one line spacing for the second.
    EXPECT_EQ(two.heightForWidth(150), two.fontMetrics().height() + two.fontMetrics().lineSpacing());
    two.setText(QStringLiteral("short"));
    EXPECT_EQ(two.visibleLines(150), QStringList{QStringLiteral("short")});
}

// ---- Every row of the bubble and its callbacks ----

#include <QCheckBox>
#include <QLineEdit>
#include <QClipboard>
#include <QAccessible>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "ui/ChannelStripView.h"
#include "ui/EditableWaveformView.h"
#include "ui/IconButton.h"
#include "ui/LoudnessView.h"
#include "ui/ToggleChip.h"
#include "ui/TrimControl.h"
#include "RowOverlap.h"
#include "ViewTesting.h"

#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>

#include <functional>
#include <set>

namespace {

// One waveform array pair per channel, capped at 64, each 200 points at ±0.5. Track names, when
// given, become iXML tracks with a "name" key in the order given.
Analysis fileWith(int64_t channels, double duration, std::optional<std::vector<std::string>> trackNames = std::nullopt) {
    Analysis a;
    a.file = FileInfo{std::string("Take 7.wav"), 1.0, std::string("/x/Take 7.wav")};
    a.audio = AudioInfo{duration, 48000, channels, 24, std::string("WAV")};
    std::vector<WaveformChannel> wave;
    for (int64_t c = 0; c < channels && c < 64; ++c)
        wave.push_back({std::vector<double>(200, 0.5), std::vector<double>(200, -0.5)});
    a.waveform = wave;
    if (trackNames) {
        a.ixmp = IxmlInfo{};
        a.ixmp->tracks = std::vector<IxmlTrack>{};
        for (const auto& n : *trackNames) a.ixmp->tracks->push_back({{"name", n}});
    }
    return a;
}

// Only the fields these tests read are set; integrated loudness is -23 and the loudest moment is
// at 4.8 s.
LoudnessResult loudnessOf(double duration, double head, double tail) {
    LoudnessResult r;
    r.integrated = -23;
    r.duration = duration;
    r.silenceHead = head;
    r.silenceTail = tail;
    r.loudestTime = 4.8;
    return r;
}

// The settings member is declared first, so it is constructed before the view and outlives it;
// views created inside a test read what that test stored.
struct ContentViewTest : ::testing::Test {
    quorvel::test::IsolatedSettings settings;
    std::unique_ptr<BubbleContentView> view;
    void SetUp() override {
        view = std::make_unique<BubbleContentView>();
        view->show();
    }
    // Lays the view out the way the shell does: fixed width and the height the rows ask for.
    void fit() { view->resize(BubbleContentView::fixedWidth, view->fittingHeight()); }
};

} // namespace

TEST_F(ContentViewTest, ChannelCountSizesTheWaveformAndTheStrip) {
    const struct {
        int64_t channels;
        int height;
        bool strip;
    } cases[] = {{1, 48, false}, {2, 48, true}, {3, 72, true}, {6, 144, true}, {8, 160, true}};
    for (const auto& c : cases) {
        view->configure(fileWith(c.channels, 10), std::nullopt);
        fit();
        EXPECT_EQ(view->waveView->height(), c.height) << c.channels;
        EXPECT_EQ(view->channelStrip->isVisible(), c.strip) << c.channels;
        EXPECT_EQ(view->channelStrip->rows.size(), c.strip ? size_t(c.channels) : 0u);
        // The waveform spans the row less the strip and its 6-point gap.
        EXPECT_EQ(view->waveView->width(), 272 - (c.strip ? 50 : 0)) << c.channels;
        if (c.strip) {
            EXPECT_EQ(view->channelStrip->geometry().top(), view->waveView->geometry().top());
            EXPECT_EQ(view->channelStrip->height(), view->waveView->height());
        }
    }
    // Two names for six channels: a named channel uses its track name, and an unnamed one falls
    // back to a letter, C for index 2.
    view->configure(fileWith(6, 10, std::vector<std::string>{"Boom", "Lav"}), std::nullopt);
    EXPECT_EQ(view->channelStrip->rows[0]->soloChip->accessibleName(), QStringLiteral("Solo channel Boom"));
    EXPECT_EQ(view->channelStrip->rows[2]->soloChip->accessibleName(), QStringLiteral("Solo channel C"));
}

TEST_F(ContentViewTest, EveryButtonReachesItsCallback) {
    view->configure(fileWith(2, 10), std::nullopt);
    std::vector<std::string> fired;
    view->onPlayPause = [&] { fired.push_back("play"); };
    view->onStop = [&] { fired.push_back("stop"); };
    view->onClose = [&] { fired.push_back("close"); };
    view->onRename = [&] { fired.push_back("rename"); };
    view->onOpenInApp = [&] { fired.push_back("open"); };
    view->onSaveCopy = [&](double s, double e) { fired.push_back("save " + std::to_string(s) + " " + std::to_string(e)); };
    view->onApplyTrim = [&](double s, double e) { fired.push_back("trim " + std::to_string(s) + " " + std::to_string(e)); };
    view->onQualityChosen = [&](const std::string& key) { fired.push_back("quality " + key); };
    view->onLoudestToggled = [&](bool on) { fired.push_back(on ? "loudest on" : "loudest off"); };
    view->onChannelSolo = [&](int i, bool on) { fired.push_back("solo " + std::to_string(i) + (on ? " on" : " off")); };
    view->onChannelMute = [&](int i, bool on) { fired.push_back("mute " + std::to_string(i) + (on ? " on" : " off")); };
    view->onSeek = [&](double f) { fired.push_back("seek " + std::to_string(f)); };

    // A verdict is set first because, as a later test shows, a missing verdict disables the
    // quality buttons.
    view->setQuality(QualityVerdict{"good", {}}, std::nullopt);
    // A 1 to 9 s range on a 10 s file is what save and trim report, and it also enables the trim
    // button, which stays off while the whole file is selected.
    view->trimControl->set(1, 9);
    QTest::mouseClick(view->playButton, Qt::LeftButton);
    QTest::mouseClick(view->stopButton, Qt::LeftButton);
    QTest::mouseClick(view->closeButton, Qt::LeftButton);
    QTest::mouseClick(view->renameButton, Qt::LeftButton);
    QTest::mouseClick(view->openButton, Qt::LeftButton);
    QTest::mouseClick(view->saveCopyButton, Qt::LeftButton);
    QTest::mouseClick(view->applyTrimButton, Qt::LeftButton);
    // Index 1 is the middle quality choice and reports the key "needs_polishing".
    QTest::mouseClick(view->qualityButtons[1], Qt::LeftButton);
    QTest::mouseClick(view->loudestCheckbox, Qt::LeftButton);
    QTest::mouseClick(view->channelStrip->rows[1]->soloChip, Qt::LeftButton);
    QTest::mouseClick(view->channelStrip->rows[0]->muteChip, Qt::LeftButton);
    // Laid out before the waveform click so that half its final width maps to the fraction 0.5.
    fit();
    QTest::mouseClick(view->waveView, Qt::LeftButton, {}, QPoint(view->waveView->width() / 2, 10));
    const std::vector<std::string> expected = {
        "play", "stop", "close", "rename", "open", "save 1.000000 9.000000", "trim 1.000000 9.000000",
        "quality needs_polishing", "loudest on", "solo 1 on", "mute 0 on", "seek 0.500000"};
    // The expected vector checks both that each control fired exactly once and that it reached its
    // own callback.
    EXPECT_EQ(fired, expected);
    EXPECT_TRUE(UserDefaults::open()->value(BubbleContentView::startAtLoudestKey).toBool());
    // A fresh view reads the loudest-start setting the click stored.
    BubbleContentView second;
    EXPECT_TRUE(second.loudestCheckbox->isChecked()) << "the checkbox starts from the stored state";
    EXPECT_EQ(view->loudestCheckbox->toolTip(), QStringLiteral("Automatically play from the loudest moment of each file"));
    EXPECT_EQ(view->saveCopyButton->toolTip(), QStringLiteral("Save the trimmed section as a new file — the original is never touched"));
    EXPECT_EQ(view->applyTrimButton->toolTip(), QStringLiteral("Permanently trim the original file (asks first)"));
    EXPECT_TRUE(view->resetTrimButton->toolTip().isEmpty());
}

// A screen reader presses a checkable control through its one action, "Toggle", which flips the
// button without a click: every such control must still do what a click does.
TEST_F(ContentViewTest, EveryCheckableControlsAccessibleActionDoesWhatAClickDoes) {
    view->configure(fileWith(2, 10), std::nullopt);
    view->setQuality(QualityVerdict{"good", {"clean"}}, std::nullopt);
    std::vector<std::string> fired;
    view->onQualityChosen = [&](const std::string& key) { fired.push_back("quality " + key); };
    view->onLoudestToggled = [&](bool on) { fired.push_back(on ? "loudest on" : "loudest off"); };
    view->onChannelSolo = [&](int i, bool on) { fired.push_back("solo " + std::to_string(i) + (on ? " on" : " off")); };
    view->onChannelMute = [&](int i, bool on) { fired.push_back("mute " + std::to_string(i) + (on ? " on" : " off")); };
    const TrimModel& m = view->trimControl->model;
    // The three lock flags as one string: locking the start gives "100", and locking the length
    // afterwards gives "101" because the start lock is still on.
    auto locks = [&] { return std::to_string(m.lockStart) + std::to_string(m.lockEnd) + std::to_string(m.lockLength); };

    const struct {
        QAbstractButton* button;
        std::function<std::string()> effect; // what a click has changed, read after the action
        std::string expected;
    } cases[] = {
        {view->qualityButtons[0], [&] { return fired.empty() ? "" : fired.back(); }, "quality good"},
        {view->qualityButtons[2], [&] { return fired.empty() ? "" : fired.back(); }, "quality unusable"},
        {view->loudestCheckbox, [&] { return fired.empty() ? "" : fired.back(); }, "loudest on"},
        {view->channelStrip->rows[1]->soloChip, [&] { return fired.empty() ? "" : fired.back(); }, "solo 1 on"},
        {view->channelStrip->rows[1]->muteChip, [&] { return fired.empty() ? "" : fired.back(); }, "mute 1 on"},
        {view->trimControl->lockStart, locks, "100"},
        {view->trimControl->lockLength, locks, "101"},
    };
    // Records which buttons were exercised so the sweep at the end can find any checkable control
    // not covered.
    std::set<QAbstractButton*> covered;
    for (const auto& c : cases) {
        covered.insert(c.button);
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(c.button);
        ASSERT_TRUE(a && a->actionInterface()) << c.expected;
        const QStringList actions = a->actionInterface()->actionNames();
        ASSERT_TRUE(actions.contains(QAccessibleActionInterface::toggleAction())) << c.expected;
        // The toggle action flips the check state without a mouse event; the effect read next
        // shows whether the control's handler still ran.
        a->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        EXPECT_EQ(c.effect(), c.expected);
    }
    // The shell's answer is shown without being reported again.
    fired.clear();
    // A chosen rating from the shell checks its button but must not be echoed back through
    // onQualityChosen.
    view->setQuality(QualityVerdict{"good", {"clean"}}, std::string("unusable"));
    EXPECT_TRUE(view->qualityButtons[2]->isChecked());
    EXPECT_TRUE(fired.empty());
    // Every checkable control of the bubble is one of those above (or of the same kind).
    for (QAbstractButton* b : view->findChildren<QAbstractButton*>()) {
        if (!b->isCheckable() || covered.count(b)) continue;
        // A checkable button not in the table passes only if it is another quality button, a
        // ToggleChip or the end lock, which work the same way as the ones tested.
        const bool sameKind = std::find(view->qualityButtons.begin(), view->qualityButtons.end(), b) != view->qualityButtons.end() ||
                              dynamic_cast<ToggleChip*>(b) || b == view->trimControl->lockEnd;
        EXPECT_TRUE(sameKind) << b->accessibleName().toStdString();
    }
}

TEST_F(ContentViewTest, LoudnessEnablesTrimSilenceAndPlacesTheLoudestMarker) {
    view->configure(fileWith(2, 10), std::nullopt);
    EXPECT_FALSE(view->trimSilenceButton->isEnabled());
    // Without a loudness result there is nothing to trim, so neither the range nor the status line
    // changes.
    view->trimSilence(); // no result: nothing
    EXPECT_TRUE(view->trimStatusLabel->text().isEmpty());

    view->setLoudness(loudnessOf(10, 1.234, 0.5));
    EXPECT_TRUE(view->trimSilenceButton->isEnabled());
    EXPECT_DOUBLE_EQ(*view->waveView->loudestFraction, 0.5);
    QTest::mouseClick(view->trimSilenceButton, Qt::LeftButton);
    // Head 1.234 s and tail 0.5 s leave 10 ms of margin on each side: start 1.234 - 0.01 = 1.224
    // and end 10 - 0.5 + 0.01 = 9.51, or 0.1224 and 0.951 of the 10 s waveform.
    EXPECT_NEAR(view->trimControl->model.start, 1.224, 1e-12);
    EXPECT_NEAR(view->trimControl->model.end, 9.51, 1e-12);
    EXPECT_NEAR(view->waveView->trimStart, 0.1224, 1e-12);
    EXPECT_NEAR(view->waveView->trimEnd, 0.951, 1e-12);
    // The status rounds the head and tail to two decimals, so 1.234 reads as 1.23s.
    EXPECT_EQ(view->trimStatusLabel->text(), QStringLiteral("Silence selected: 1.23s head, 0.50s tail — Save Copy… to keep the rest"));
    EXPECT_EQ(Style::textColour(view->trimStatusLabel), Style::colour(Palette::orange));

    QTest::mouseClick(view->resetTrimButton, Qt::LeftButton);
    EXPECT_EQ(view->trimControl->model.start, 0);
    EXPECT_EQ(view->trimControl->model.end, 10);
    EXPECT_EQ(view->waveView->trimStart, 0);
    EXPECT_EQ(view->waveView->trimEnd, 1);
    EXPECT_TRUE(view->trimStatusLabel->text().isEmpty());

    view->setLoudness(loudnessOf(10, 0.02, 0.02));
    view->trimSilence();
    // 20 ms of head and tail is reported as nothing to trim.
    EXPECT_EQ(view->trimStatusLabel->text(), QStringLiteral("No silence to trim"));
    LoudnessResult zero = loudnessOf(0, 1, 1);
    view->setLoudness(zero);
    // A result with zero duration leaves the previous marker, so no fraction is computed from it.
    EXPECT_DOUBLE_EQ(*view->waveView->loudestFraction, 0.5) << "a result without duration leaves the marker";
    view->setLoudness(std::nullopt);
    EXPECT_FALSE(view->trimSilenceButton->isEnabled());
}

TEST_F(ContentViewTest, DisplayGainStaysWithinItsLimitsAndOnlyScalesTheDrawing) {
    // Fifteen steps each way run past both ends; the gain stops at 6.0 going up and at 0.25 going
    // down.
    for (int i = 0; i < 15; ++i) QTest::mouseClick(view->waveView->gainUpButton, Qt::LeftButton);
    EXPECT_EQ(view->manualGain, 6.0);
    EXPECT_EQ(view->waveView->manualGain, 6.0);
    for (int i = 0; i < 15; ++i) QTest::mouseClick(view->waveView->gainDownButton, Qt::LeftButton);
    EXPECT_EQ(view->waveView->manualGain, 0.25);
    // A new file starts from unity gain in both the view and its waveform.
    view->showLoading(QStringLiteral("next.wav"));
    EXPECT_EQ(view->manualGain, 1.0);
    EXPECT_EQ(view->waveView->manualGain, 1.0);
}

TEST_F(ContentViewTest, CollapsingTheLoudnessPanelResizesItsRowAndIsRemembered) {
    view->configure(fileWith(2, 10), std::nullopt);
    fit();
    int layouts = 0;
    view->onLayoutChanged = [&] { ++layouts; };
    EXPECT_EQ(view->loudnessView->height(), 214);
    const int tall = view->fittingHeight();
    // A click in the panel's header row collapses it.
    QTest::mouseClick(view->loudnessView, Qt::LeftButton, {}, QPoint(10, 8));
    EXPECT_EQ(layouts, 1);
    EXPECT_EQ(view->loudnessHeight(), 18);
    // The panel goes from 214 to 18 points, and the fitting height falls by the same 196.
    EXPECT_EQ(view->fittingHeight(), tall - 196);
    EXPECT_TRUE(UserDefaults::open()->value(LoudnessView::collapsedKey).toBool());
    // A new view reads the stored collapsed state and starts at 18 points.
    BubbleContentView next;
    EXPECT_EQ(next.loudnessHeight(), 18);
    EXPECT_EQ(next.loudnessView->height(), 18);
}

TEST_F(ContentViewTest, CopyPutsTheReportOnTheClipboard) {
    view->configure(fileWith(2, 10), std::nullopt);
    view->setLoudness(loudnessOf(10, 0, 0));
    fit();
    // Clicking 20 points in from the right end of the panel's header copies the report instead of
    // collapsing the panel.
    QTest::mouseClick(view->loudnessView, Qt::LeftButton, {}, QPoint(view->loudnessView->width() - 20, 8));
    const QString text = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Take 7.wav\nIntegrated loudness : -23.0 LUFS"))) << text.toStdString();
    EXPECT_EQ(view->trimStatusLabel->text(), QStringLiteral("Loudness report copied"));
    EXPECT_EQ(Style::textColour(view->trimStatusLabel), Style::colour(Palette::green));
}

TEST_F(ContentViewTest, StatusPlayingProgressAndQuality) {
    view->configure(fileWith(2, 10), std::nullopt);
    // The second argument picks the state: 0 is busy in grey with both trim buttons off, 1 is
    // success, 2 is failure in red.
    view->setTrimStatus(QStringLiteral("Saving…"), 0);
    EXPECT_FALSE(view->saveCopyButton->isEnabled());
    EXPECT_FALSE(view->applyTrimButton->isEnabled());
    EXPECT_EQ(Style::textColour(view->trimStatusLabel), Style::colour(Palette::grey(0.65)));
    view->setTrimStatus(QStringLiteral("Trim failed: disk full"), 2);
    EXPECT_TRUE(view->saveCopyButton->isEnabled());
    EXPECT_EQ(Style::textColour(view->trimStatusLabel), Style::colour(Palette::red));

    view->setPlaying(true);
    EXPECT_EQ(view->playButton->symbol(), QStringLiteral("pause.fill"));
    EXPECT_EQ(view->playButton->accessibleName(), QStringLiteral("Pause"));
    view->setPlaying(false);
    EXPECT_EQ(view->playButton->accessibleName(), QStringLiteral("Play"));

    // Half of 10 s is 5 s, which shows as 0:05.00, moves both progress markers to 0.5 and becomes
    // the trim control's playhead.
    view->setPlaybackProgress(0.5, 10);
    EXPECT_EQ(view->timeLabel->text(), QStringLiteral("0:05.00"));
    EXPECT_EQ(view->waveView->progress, 0.5);
    EXPECT_EQ(view->loudnessView->progress, 0.5);
    ASSERT_TRUE(view->trimControl->playheadSeconds);
    EXPECT_DOUBLE_EQ(view->trimControl->playheadSeconds(), 5.0);

    // The shell's confirmed rating overrides the analysed verdict in the label and the checked
    // button, while the reasons still come from the verdict.
    view->setQuality(QualityVerdict{"needs_polishing", {"Hum", "Noise"}}, std::string("good"));
    EXPECT_EQ(view->qualityLabel->text(), QStringLiteral("● GOOD  (confirmed)"));
    EXPECT_EQ(Style::textColour(view->qualityLabel), Style::colour(Palette::green));
    EXPECT_EQ(view->qualityReason->text(), QStringLiteral("Hum · Noise"));
    EXPECT_TRUE(view->qualityButtons[0]->isChecked());
    EXPECT_FALSE(view->qualityButtons[1]->isChecked());
    view->setQuality(std::nullopt, std::nullopt);
    EXPECT_TRUE(view->qualityLabel->text().isEmpty());
    // Without a verdict every quality button is disabled.
    for (QPushButton* b : view->qualityButtons) EXPECT_FALSE(b->isEnabled());

    fit();
    const auto size = view->spectrogramRenderSize();
    // The spectrogram width follows the waveform, never below 200, and its height is 48 for a
    // two-channel file.
    EXPECT_EQ(size.first, std::max(200, view->waveView->width()));
    EXPECT_EQ(size.second, 48);
}

TEST_F(ContentViewTest, CandidatesArePickedOnceAndTheListClears) {
    UCSCandidate a, b;
    a.category = "AMB";
    a.subcategory = "Forest";
    a.suggestedName = "AMB_Forest_Birds.wav";
    a.confidence = 0.87;
    a.reasoning = "Birdsong over wind";
    b = a;
    b.suggestedName = "AMB_Forest_Wind.wav";
    b.confidence = 0.999;
    std::vector<std::string> picked;
    view->onCandidatePicked = [&](const UCSCandidate& c) { picked.push_back(c.suggestedName); };
    view->showCandidates({a, b});
    fit();
    auto buttons = view->candidateStack->findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 2);
    // A confidence of 0.999 shows as 99%, so the percentage is not rounded up to 100.
    EXPECT_EQ(buttons[1]->accessibleName(), QStringLiteral("AMB/Forest  AMB_Forest_Wind.wav  99%"));
    EXPECT_EQ(buttons[0]->toolTip(), QStringLiteral("Birdsong over wind"));
    // Index 7 is past the two candidates and must not call onCandidatePicked.
    view->candidateTapped(7); // outside the list: ignored
    EXPECT_TRUE(picked.empty());
    QTest::mouseClick(buttons[1], Qt::LeftButton);
    EXPECT_EQ(picked, std::vector<std::string>{"AMB_Forest_Wind.wav"});
    EXPECT_TRUE(view->candidatePicks.empty());
    // The candidate buttons are gone only after the posted DeferredDelete events are delivered.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(view->candidateStack->findChildren<QPushButton*>().isEmpty());
}

TEST_F(ContentViewTest, TrimOriginalWaitsForARangeShorterThanTheFile) {
    view->configure(fileWith(2, 10), std::nullopt);
    EXPECT_FALSE(view->applyTrimButton->isEnabled());
    // A copy of the whole file is allowed; trimming the original needs a shorter range.
    EXPECT_TRUE(view->saveCopyButton->isEnabled()) << "a whole-file copy in another format is fine";
    EXPECT_EQ(view->applyTrimButton->toolTip(), QStringLiteral("Choose a shorter range first — the whole file is selected"));
    // Ending the range at 9.5 s makes it shorter than the 10 s file, which enables the trim button
    // and restores its normal tooltip.
    view->trimControl->set(0, 9.5);
    EXPECT_TRUE(view->applyTrimButton->isEnabled());
    EXPECT_EQ(view->applyTrimButton->toolTip(), QStringLiteral("Permanently trim the original file (asks first)"));
    view->setTrimStatus(QStringLiteral("Saving copy…"), 0);
    // While a save is running the original cannot be trimmed; a success status enables it again.
    EXPECT_FALSE(view->applyTrimButton->isEnabled());
    view->setTrimStatus(QStringLiteral("✓ Copy saved"), 1);
    EXPECT_TRUE(view->applyTrimButton->isEnabled());
    view->resetTrim();
    EXPECT_FALSE(view->applyTrimButton->isEnabled());
}

TEST_F(ContentViewTest, ACandidateSaysWhereItFilesTheSoundBeforeThePick) {
    UCSCandidate a;
    a.category = "AMB";
    a.subcategory = "Forest";
    a.suggestedName = "AMB_Forest_Birds.wav";
    a.confidence = 0.87;
    a.reasoning = "Birdsong over wind";
    view->candidateDestination = [](const UCSCandidate& c) {
        return QStringLiteral("Library/AMB/Forest/") + QString::fromStdString(c.suggestedName);
    };
    // A status that is already showing, with its colour, which hovering must put back unchanged.
    view->renameStatusLabel->setText(QStringLiteral("ambience — Birds"));
    Style::setTextColour(view->renameStatusLabel, Palette::green);
    view->showCandidates({a});
    fit();
    auto buttons = view->candidateStack->findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 1);
    // The tooltip puts the destination from candidateDestination ahead of the reasoning, separated
    // by an empty line.
    EXPECT_EQ(buttons[0]->toolTip(), QStringLiteral("Moves this file to Library/AMB/Forest/AMB_Forest_Birds.wav\n\nBirdsong over wind"));
    // Pointing at it (or tabbing to it) says the same in the status line; leaving gives the line back.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(buttons[0], &enter);
    EXPECT_EQ(view->renameStatusLabel->text(), QStringLiteral("Pick to move it to Library/AMB/Forest/AMB_Forest_Birds.wav"));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(buttons[0], &leave);
    EXPECT_EQ(view->renameStatusLabel->text(), QStringLiteral("ambience — Birds"));
    EXPECT_EQ(Style::textColour(view->renameStatusLabel), Style::colour(Palette::green));
    // A result that arrives while pointing (a rating written) stays when the pointer leaves.
    QApplication::sendEvent(buttons[0], &enter);
    // Status text set while pointing replaces what would be restored, so leaving keeps the new
    // text.
    view->setNamingStatus(QStringLiteral("\u2713 Rated GOOD \u2014 tagged in the file"), Palette::green);
    QApplication::sendEvent(buttons[0], &leave);
    EXPECT_EQ(view->renameStatusLabel->text(), QStringLiteral("\u2713 Rated GOOD \u2014 tagged in the file"));
    // A pick while pointing: the shell's next text is not overwritten by the line from before.
    QApplication::sendEvent(buttons[0], &enter);
    view->onCandidatePicked = [this](const UCSCandidate&) { view->renameStatusLabel->setText(QStringLiteral("Filing…")); };
    // The pick's own callback writes the status, and the leave that follows must not restore the
    // earlier line over it.
    buttons[0]->click();
    QApplication::sendEvent(buttons[0], &leave);
    EXPECT_EQ(view->renameStatusLabel->text(), QStringLiteral("Filing…"));
}

TEST_F(ContentViewTest, LongNamesAreCutInTheMiddleAndShownWholeOnRequest) {
    const std::string name = "SFX_Door_Wooden_Slam_Heavy_Interior_Reverb_Close_Perspective_Take_07.wav";
    Analysis a = fileWith(2, 10, std::vector<std::string>{"Boom_Schoeps_CMIT_Left", "Boom_Schoeps_CMIT_Right"});
    a.file->name = name;
    view->configure(a, std::nullopt);
    fit();
    const QStringList title = view->titleLabel->visibleLines(view->titleLabel->width());
    ASSERT_EQ(title.size(), 1);
    EXPECT_TRUE(title[0].contains(QStringLiteral("…")));
    // The name is cut in the middle, so its end with the take number stays readable.
    EXPECT_TRUE(title[0].endsWith(QStringLiteral("Take_07.wav"))) << title[0].toStdString();
    EXPECT_TRUE(view->titleLabel->isElided());
    EXPECT_EQ(view->titleLabel->text(), QString::fromStdString(name));
    // A short name is not cut and needs no tooltip.
    a.file->name = "Door.wav";
    view->configure(a, std::nullopt);
    EXPECT_FALSE(view->titleLabel->isElided());
    // Track names on the chips: the end stays in sight, the whole name is in every tooltip.
    const ChannelRow* right = view->channelStrip->rows[1];
    // Chip labels are cut so that their end ("ht" of Right) stays, which tells the Left and Right
    // tracks apart.
    EXPECT_TRUE(right->label->text().contains(QStringLiteral("…")) && right->label->text().endsWith(QStringLiteral("ht")))
        << right->label->text().toStdString();
    EXPECT_EQ(right->label->toolTip(), QStringLiteral("Boom_Schoeps_CMIT_Right"));
    EXPECT_EQ(right->muteChip->toolTip(), QStringLiteral("Mute Boom_Schoeps_CMIT_Right"));
    EXPECT_EQ(right->soloChip->toolTip(), QStringLiteral("Solo Boom_Schoeps_CMIT_Right"));
}

TEST_F(ContentViewTest, TheVerdictsProblemsJoinTheIssueRowAndOpenDetailsStayOpen) {
    Analysis a = fileWith(2, 10);
    a.flags = FlagsInfo{};
    a.flags->no_metadata = true;
    view->configure(a, std::nullopt);
    // Missing metadata alone does not count as an issue.
    EXPECT_EQ(view->flagLabel->text(), QStringLiteral("✓ No issues"));
    view->setQuality(QualityVerdict{"needs_polishing", {"mains hum"}}, std::nullopt);
    // Each problem in the verdict's reasons adds to the issue count.
    EXPECT_EQ(view->flagLabel->text(), QStringLiteral("⚠ 1 issue flagged"));
    EXPECT_EQ(view->flagRow->accessibleName(), QStringLiteral("⚠ 1 issue flagged"));
    view->toggleFlagDetails();
    // A later verdict (the features arrived) keeps the details open and brings its reasons.
    view->setQuality(QualityVerdict{"needs_polishing", {"mains hum", "heavy clipping"}}, std::nullopt);
    EXPECT_TRUE(view->flagsExpanded);
    EXPECT_FALSE(view->flagDetailLabel->isHidden());
    EXPECT_EQ(view->flagChevron->text(), QStringLiteral("▲"));
    // Verdict reasons come first with a filled bullet and their first letter capitalised; the
    // metadata note follows with a hollow bullet.
    EXPECT_EQ(view->flagDetailLabel->text(), QStringLiteral("• Mains hum\n• Heavy clipping\n◦ No embedded production metadata (BWF/iXML)"));
    view->setQuality(QualityVerdict{"good", {"clean — no clipping, hum or dead air"}}, std::nullopt);
    EXPECT_EQ(view->flagLabel->text(), QStringLiteral("✓ No issues"));
    // A good verdict clears the count and hides the details even though they were open.
    EXPECT_TRUE(view->flagDetailLabel->isHidden());
    // While a file loads there is no issue row to speak of, verdict or not.
    view->showLoading(QStringLiteral("next.wav"));
    EXPECT_TRUE(view->flagLabel->text().isEmpty());
}

TEST_F(ContentViewTest, LoadingResetsEveryRow) {
    view->configure(fileWith(2, 10), std::nullopt);
    view->setLoudness(loudnessOf(10, 1, 1));
    view->setQuality(QualityVerdict{"good", {}}, std::nullopt);
    view->setTrimStatus(QStringLiteral("Saved"), 1);
    // Muted channels are set directly on the waveform to check that loading clears them too.
    view->waveView->mutedChannels = {1};
    view->setPlaying(true);
    view->setPlaybackProgress(0.3, 10);
    view->showLoading(QStringLiteral("next.wav"));
    EXPECT_TRUE(view->waveView->channelData.empty());
    EXPECT_FALSE(view->waveView->loudestFraction);
    EXPECT_TRUE(view->waveView->mutedChannels.empty());
    EXPECT_EQ(view->waveView->progress, 0);
    EXPECT_FALSE(view->loudness);
    EXPECT_FALSE(view->loudnessView->result);
    EXPECT_FALSE(view->trimSilenceButton->isEnabled());
    EXPECT_TRUE(view->qualityLabel->text().isEmpty());
    EXPECT_TRUE(view->trimStatusLabel->text().isEmpty());
    EXPECT_TRUE(view->channelStrip->rows.empty());
    EXPECT_EQ(view->playButton->accessibleName(), QStringLiteral("Play"));
    EXPECT_EQ(view->timeLabel->text(), QStringLiteral("0:00"));
}

TEST_F(ContentViewTest, BadInputNeitherCrashesNorSpillsOutOfItsRow) {
    // 64 channels and 10 hours push the waveform to its 160-point maximum and the time fields to
    // an hours format.
    Analysis a = fileWith(64, 36000); // 64 channels, 10 hours
    a.file->name = std::string(2000, 'W') + ".wav";
    a.bext = BextInfo{};
    a.bext->description = std::string(2000, 'd');
    (*a.waveform)[3].min->resize(10);                                    // unequal arrays
    (*a.waveform)[4].max->assign(200, std::numeric_limits<double>::quiet_NaN());
    (*a.waveform)[5].min->assign(200, -std::numeric_limits<double>::infinity());
    (*a.waveform)[6] = WaveformChannel{};                                // absent arrays
    view->configure(a, std::nullopt);
    // Fewer spectrogram images than channels, so drawing must cope with the channels that have
    // none.
    view->waveView->spectrogramImages = {QImage(200, 10, QImage::Format_RGBA8888)}; // fewer than channels
    view->waveView->spectrogramImages[0].fill(Qt::blue);
    LoudnessResult bad = loudnessOf(std::numeric_limits<double>::quiet_NaN(), std::nan(""), 1);
    bad.truePeakDB = std::numeric_limits<double>::infinity();
    view->setLoudness(bad);
    fit();
    const QImage img = renderOver(*view, 0, 2.0);
    EXPECT_FALSE(img.isNull());
    EXPECT_EQ(view->waveView->height(), 160);
    EXPECT_EQ(view->titleLabel->visibleLines(view->titleLabel->width()).size(), 1);
    EXPECT_TRUE(view->titleLabel->visibleLines(view->titleLabel->width())[0].contains(QStringLiteral("…")));
    EXPECT_LE(view->noteLabel->visibleLines(view->noteLabel->width()).size(), 2);
    // The title keeps at least 8 points clear of the close button however long the name is.
    EXPECT_LE(view->titleLabel->geometry().right(), view->closeButton->geometry().left() - 8);
    // 36000 s is exactly 10 hours, shown as 10:00:00.000.
    EXPECT_EQ(view->subtitleLabel->text(), QStringLiteral("48kHz · 24-bit · 64ch · 10:00:00.000"));
    EXPECT_EQ(view->trimControl->endField->text(), QStringLiteral("10:00:00.000"));

    // A zero-length file: the overlay is left alone and nothing divides by zero.
    view->configure(fileWith(1, 0), std::nullopt);
    view->setLoudness(loudnessOf(0, 1, 1));
    view->trimSilence();
    view->resetTrim();
    // With a zero-length file, trimming silence and resetting leave the trim end fraction at 1.
    EXPECT_EQ(view->waveView->trimEnd, 1);
    (void)renderOver(*view);
}

// Every change of the rows answers its new height at once, before the event loop has laid anything
// out: the shell fits the panel right after the change, and a stale height squeezed the rows over each
// other (candidates printed over the loudness panel and the verdict).
TEST_F(ContentViewTest, EveryRowChangeAnswersItsHeightAtOnceAndKeepsRowsApart) {
    Analysis a = fileWith(6, 10);
    a.flags = FlagsInfo{};
    a.flags->too_short = true;
    a.flags->possibly_corrupt = true;
    view->configure(a, std::nullopt);
    fit();
    // The first layout is finished before the changes, so each one is measured on its own.
    QCoreApplication::processEvents();
    const UCSCandidate c{"DOORS", "Wood", "Slam", "", "DOORWood_Slam Heavy_JD.wav", 0.9, "reason"};
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"candidates shown", [&] { view->showCandidates({c, c, c, c}); }},
        {"issues expanded", [&] { view->toggleFlagDetails(); }},
        {"loudness panel toggled", [&] { QTest::mouseClick(view->loudnessView, Qt::LeftButton, {}, QPoint(10, 8)); }},
        {"loudness panel toggled back", [&] { QTest::mouseClick(view->loudnessView, Qt::LeftButton, {}, QPoint(10, 8)); }},
        {"two-line trim status", [&] {
             view->setTrimStatus(QStringLiteral("Trim failed: the file is open in another program and could not be replaced"), 2);
         }},
        {"naming status", [&] { view->renameStatusLabel->setText(QStringLiteral("sound effect — a door")); }},
        {"one candidate picked", [&] { view->candidateTapped(1); }},
        {"candidates shown again", [&] { view->showCandidates({c, c}); }},
        {"read error", [&] { view->showReadError(QStringLiteral("The file could not be read")); }},
        {"next file loading", [&] { view->showLoading(QStringLiteral("next.wav")); }},
    };
    for (const auto& [name, change] : changes) {
        change();
        // The height is read right after the change, before any queued layout work runs; after the
        // events are processed it must be the same.
        const int atOnce = view->fittingHeight();
        view->resize(BubbleContentView::fixedWidth, atOnce);
        // rowFaults lists rows that overlap or leave their area; joined prints them when the check
        // fails.
        EXPECT_TRUE(rowFaults(*view).empty()) << name << ":\n" << joined(rowFaults(*view));
        QCoreApplication::processEvents();
        EXPECT_EQ(view->fittingHeight(), atOnce) << name;
        EXPECT_FALSE(view->scrollArea->verticalScrollBar()->isVisible()) << name << ": all rows fit";
        EXPECT_TRUE(rowFaults(*view).empty()) << name << ":\n" << joined(rowFaults(*view));
    }
}

// Shorter than its rows, the view scrolls the rows below the transport; the title, the waveform and
// the transport stay where they are, and the rows keep their width beside the bar.
TEST_F(ContentViewTest, AShortViewScrollsTheRowsBelowTheTransport) {
    Analysis a = fileWith(6, 10);
    a.flags = FlagsInfo{};
    a.flags->too_short = true;
    view->configure(a, std::nullopt);
    view->toggleFlagDetails();
    fit();
    QCoreApplication::processEvents();
    const int full = view->fittingHeight();
    const QRect title = view->titleLabel->geometry();
    const QRect play = view->playButton->geometry();
    const int rowWidth = view->trimControl->width();

    // 420 points is shorter than the rows here, with six channels and the details open, so the
    // scroll bar must appear.
    view->resize(BubbleContentView::fixedWidth, 420);
    QCoreApplication::processEvents();
    // The fitting height belongs to the rows, not the view, so the shell can still ask for the
    // full height.
    EXPECT_EQ(view->fittingHeight(), full) << "the rows' own height does not follow the view's";
    QScrollBar* bar = view->scrollArea->verticalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    EXPECT_EQ(view->titleLabel->geometry(), title);
    EXPECT_EQ(view->playButton->geometry(), play);
    EXPECT_LE(view->playButton->geometry().bottom(), view->scrollArea->geometry().top());
    EXPECT_EQ(view->trimControl->width(), rowWidth);
    EXPECT_TRUE(rowFaults(*view).empty()) << joined(rowFaults(*view));

    // Scrolled to the end: the last row comes into view, the transport has not moved.
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
    // The last row's rectangle in the view's coordinates, to test that scrolling brings it inside
    // the scroll area.
    const QRect last(view->renameStatusLabel->mapTo(view.get(), QPoint(0, 0)), view->renameStatusLabel->size());
    EXPECT_TRUE(view->scrollArea->geometry().contains(last));
    EXPECT_EQ(view->playButton->geometry(), play);
    EXPECT_TRUE(rowFaults(*view).empty()) << joined(rowFaults(*view));

    // Tall enough again: no bar, every row at the top.
    view->resize(BubbleContentView::fixedWidth, full);
    QCoreApplication::processEvents();
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(view->trimControl->width(), rowWidth);
}

TEST_F(ContentViewTest, MarksReachTheWaveformAndClipRunsTheIssueRow) {
    Analysis a = fileWith(2, 10);
    a.bext = BextInfo{};
    a.bext->timecode = "01:00:00:00";
    a.flags = FlagsInfo{};
    a.flags->missing_timecode = false;
    a.cues = std::vector<CuePoint>{{2.5, std::string("Door")}};
    view->configure(a, std::nullopt);
    // The BWF timecode becomes a cue at the start labelled "TC", ahead of the file's own cue at
    // 2.5 s.
    ASSERT_EQ(view->waveView->cues().size(), 2u);
    EXPECT_EQ(view->waveView->cues()[0].label, QStringLiteral("TC 01:00:00:00"));
    EXPECT_EQ(view->waveView->cues()[1].label, QStringLiteral("Door"));
    std::vector<double> seeks;
    view->onSeek = [&](double f) { seeks.push_back(f); };
    fit();
    const double x = view->waveView->width() * 0.25;
    // The cue at 2.5 s of 10 s sits at a quarter of the width; a click one point to its right
    // seeks to exactly 0.25.
    QTest::mouseClick(view->waveView, Qt::LeftButton, {}, QPoint(int(x + 1), view->waveView->height() / 2));
    EXPECT_EQ(seeks, (std::vector<double>{0.25})) << "a click beside the cue lands on it";

    LoudnessResult r = loudnessOf(10, 0, 0);
    r.clippedSamples = 9;
    r.clipRunCount = 3;
    // Three runs spread over two channels; the issue detail reports the run count, 3, not the 9
    // clipped samples.
    r.clipRuns = {{{1, 1.001}, {2, 2.001}}, {{3, 3.001}}};
    view->setLoudness(r);
    EXPECT_EQ(view->waveView->clipRuns(), r.clipRuns);
    view->setQuality(QualityVerdict{"needs_polishing", {"clipping"}}, std::nullopt);
    EXPECT_TRUE(view->flagDetailLabel->text().contains(QStringLiteral("• Clipping — 3 clipped runs"))) << view->flagDetailLabel->text().toStdString();

    // Cues and clip runs belong to one file and are cleared when the next one loads.
    view->showLoading(QStringLiteral("next.wav"));
    EXPECT_TRUE(view->waveView->cues().empty());
    EXPECT_TRUE(view->waveView->clipRuns().empty());
}

TEST_F(ContentViewTest, TheFrequencyAxisIsStoredAndAsksForNewSpectrograms) {
    EXPECT_EQ(view->waveView->frequencyAxis, FrequencyAxis::linear);
    int asked = 0;
    view->onFrequencyAxisChanged = [&] { ++asked; };
    std::unique_ptr<QMenu> menu(view->waveView->buildContextMenu(nullptr));
    // The second menu action switches the axis to logarithmic, stores it and asks once for new
    // spectrograms.
    menu->actions()[1]->trigger();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(UserDefaults::open()->value(BubbleContentView::frequencyAxisKey).toString(), QStringLiteral("logarithmic"));
    // A view created afterwards starts from the stored axis.
    BubbleContentView reopened;
    EXPECT_EQ(reopened.waveView->frequencyAxis, FrequencyAxis::logarithmic);
}
