// Audition with the keyboard once the bubble has it (a click into it): Space plays and pauses (and
// plays a finished file again from the start), Shift+Space stops, Shift+arrows move 5 s, Esc closes
// as the close button does, and the arrows walk the audio files of the folder in the file manager's
// order, or, when Files' previewer opened the bubble, ask Files to move its selection (the
// SelectionEvent signal, read on a test bus as Files receives it). A focused trim field keeps the
// keys it edits with. The player renders offline: the test pulls its frames by hand.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QSettings>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <QWindow>

#include <algorithm>
#include <filesystem>
#include <random>

#include "app/AppDelegate.h"
#include "app/BubblePanel.h"
#include "app/DesktopSelection.h"
#include "app/FinderWatcher.h"
#include "app/NaturalOrder.h"
#include "app/PreviewerService.h"
#include "playback/HostClock.h"
#include "support/Fixtures.h"
#include "support/OfflinePlayback.h"
#include "support/IsolatedUser.h"
#include "support/PrivateBus.h"
#include "support/QtWait.h"
#include "support/ScopedEnv.h"
#include "ui/BubbleContentView.h"
#include "ui/ElidedLabel.h"
#include "ui/IconButton.h"
#include "ui/TrimControl.h"
#include "ui/UserDefaults.h"

using namespace quorvel;
using namespace quorvel::test;
using Front = SelectionSource::Front;

namespace {

constexpr int rate = 48000;

TEST(NaturalOrder, ListsNamesAsTheFileManagerDoes) {
    // In order; every earlier name must sort before every later one.
    const QStringList ordered = {
        "Ébauche.wav",      // accents do not count
        "echo.wav",
        "f99999999999999999999.wav",
        "f100000000000000000000.wav", // numbers longer than any integer type
        "Rain.wav",         // a dot before a number and before any other character
        "rain1.wav",        // case does not count
        "Rain 2.wav",
        "rain 10.wav",      // numbers by value
        "Rain 010.wav",     // the same value: fewer leading zeros first
        "Rain 10b.wav",     // the rest of the name decides before leading zeros
        "rain_a.wav",
        "rain_b.wav",
        "rain_B 2.wav",     // an equal start: the name that ends there first
        "take.wav",
        "Take.wav",         // the same letters: lower case first
        "take1.wav",
        "take1a.wav",
        "take01a.wav",
        "take2.wav",
    };
    for (qsizetype i = 0; i < ordered.size(); ++i) {
        EXPECT_EQ(NaturalOrder::compare(ordered[i], ordered[i]), 0);
        for (qsizetype j = i + 1; j < ordered.size(); ++j) {
            const std::string pair = ordered[i].toStdString() + " < " + ordered[j].toStdString();
            EXPECT_LT(NaturalOrder::compare(ordered[i], ordered[j]), 0) << pair;
            EXPECT_GT(NaturalOrder::compare(ordered[j], ordered[i]), 0) << pair;
        }
    }
    QStringList shuffled = ordered;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    std::sort(shuffled.begin(), shuffled.end(), NaturalOrder::less);
    EXPECT_EQ(shuffled, ordered);
}

TEST(NaturalOrder, NeighboursAreTheAudioFilesOfTheFolder) {
    TempDir dir;
    auto touch = [&](const std::string& name) { writeBytes(dir.file(name), Bytes{}); };
    for (const char* name : {"Rain 10.wav", "Rain 1.wav", "rain 2.WAV", "Rain 9.flac", "Rain 3.txt", "Rain 4", ".Rain 5.wav",
                             "Rain 6.wav.part"})
        touch(name);
    std::filesystem::create_directory(dir.file("Rain 7.wav"));                        // a folder
    std::filesystem::create_symlink(dir.file("nowhere.wav"), dir.file("Rain 8.wav"));   // a broken link
    std::filesystem::create_symlink(dir.file("Rain 1.wav"), dir.file("Rain 11.aiff"));  // a link to a file
    auto path = [&](const char* name) { return QString::fromStdString(dir.file(name)); };

    const QStringList walk = {path("Rain 1.wav"), path("rain 2.WAV"), path("Rain 9.flac"), path("Rain 10.wav"), path("Rain 11.aiff")};
    for (qsizetype i = 0; i < walk.size(); ++i) {
        EXPECT_EQ(NaturalOrder::neighbour(walk[i], 1), i + 1 < walk.size() ? std::optional(walk[i + 1]) : std::nullopt) << i;
        EXPECT_EQ(NaturalOrder::neighbour(walk[i], -1), i > 0 ? std::optional(walk[i - 1]) : std::nullopt) << i;
    }
    EXPECT_EQ(NaturalOrder::neighbour(walk[0], 0), std::nullopt);
    // A file that is gone still has its place; so does one that is not audio.
    EXPECT_EQ(NaturalOrder::neighbour(path("Rain 5.wav"), 1), path("Rain 9.flac"));
    EXPECT_EQ(NaturalOrder::neighbour(path("Rain 3.txt"), -1), path("rain 2.WAV"));
    EXPECT_EQ(NaturalOrder::neighbour(path("no such folder/a.wav"), 1), std::nullopt);
}

class KeyboardAudition : public ::testing::Test {
protected:
    void SetUp() override {
        isolateUser(dir, env);
        d = std::make_unique<AppDelegate>(PlayerController::Options{AudioEngine::Output::offline, clock, nullptr, nullptr});
        d->applicationDidFinishLaunching();
        d->desktop->frontOverride = [this] { return front; };
        view = d->panel->contentViewCustom;
    }
    void TearDown() override { d.reset(); }

    QString wav(const std::string& name, double seconds = 0.5) {
        writeWav(dir.file(name), {sine(440, 0.5, rate, int64_t(seconds * rate))}, rate, 16);
        return QString::fromStdString(dir.file(name));
    }
    static QString uri(const QString& path) { return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded); }
    bool loaded(const QString& path) {
        return waitUntil([&] { return hasLoaded(*d->player, path); });
    }
    bool shownWith(const QString& path) { return waitUntil([&] { return d->panel->isShown() && d->currentPath == path; }); }

    // The user clicks into the bubble (beside the title, on nothing that takes the click), which
    // gives it the keyboard; the desktop then sees this application in front.
    void clickIntoBubble() {
        ASSERT_TRUE(d->panel->windowHandle());
        EXPECT_FALSE(d->panel->acceptsFocus()) << "appearing takes no keyboard";
        QTest::mouseClick(d->panel->windowHandle(), Qt::LeftButton, {}, QPoint(20, 40));
        EXPECT_TRUE(d->panel->acceptsFocus());
        ASSERT_TRUE(waitUntil([&] { return d->panel->isActiveWindow(); }));
        front = Front::thisApplication;
    }
    // A key as the keyboard delivers it: to the focused widget of the active window.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* target = QApplication::focusWidget();
        QTest::keyClick(target ? target : d->panel.get(), key, modifiers);
    }
    void pull(int frames) { pullFrames(*d->player, frames); }
    double seconds() const { return d->player->currentFraction() * double(d->player->state().totalFrames) / rate; }

    TempDir dir;
    ScopedEnv env;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    Front front = Front::fileManager;
    std::unique_ptr<AppDelegate> d;
    BubbleContentView* view = nullptr;
};

} // namespace

TEST_F(KeyboardAudition, TheButtonsNameTheirKeys) {
    EXPECT_EQ(view->playButton->toolTip(), QStringLiteral("Play/Pause (Space)"));
    EXPECT_EQ(view->stopButton->toolTip(), QStringLiteral("Stop (Shift+Space)"));
    EXPECT_EQ(view->closeButton->toolTip(), QStringLiteral("Close (Esc)"));
    EXPECT_TRUE(view->timeLabel->toolTip().contains(QStringLiteral("Shift+←/→")));
    EXPECT_TRUE(d->panel->testAttribute(Qt::WA_AlwaysShowToolTips)) << "also while the file manager has the keyboard";
}

TEST_F(KeyboardAudition, SpaceShiftSpaceAndShiftArrowsDriveThePlayer) {
    const QString tone = wav("tone.wav", 8.0);
    d->openFile(tone);
    ASSERT_TRUE(loaded(tone));
    clickIntoBubble();

    // Space plays and pauses where it was.
    press(Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return d->player->isPlaying(); }));
    pull(rate / 2);
    press(Qt::Key_Space);
    EXPECT_FALSE(d->player->isPlaying());
    const double paused = seconds();
    EXPECT_GT(paused, 0.1);

    // Shift+arrows: 5 s forward and back, held within the file.
    press(Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_NEAR(seconds(), paused + 5, 1e-3);
    press(Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_NEAR(seconds(), 8.0, 1e-3);
    press(Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_NEAR(seconds(), 3.0, 1e-3);
    press(Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(seconds(), 0.0);
    EXPECT_FALSE(d->player->isPlaying()) << "seeking does not start playback";
    EXPECT_EQ(d->currentPath, tone) << "Shift+arrows do not change the file";

    // Shift+Space stops: the playhead goes back to the start.
    press(Qt::Key_Right, Qt::ShiftModifier);
    press(Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return d->player->isPlaying(); }));
    press(Qt::Key_Space, Qt::ShiftModifier);
    EXPECT_FALSE(d->player->isPlaying());
    EXPECT_EQ(d->player->currentFraction(), 0.0);
}

TEST_F(KeyboardAudition, SpacePlaysAFinishedFileAgainFromTheStart) {
    const QString shortTone = wav("short.wav", 0.3);
    d->openFile(shortTone);
    ASSERT_TRUE(loaded(shortTone));
    clickIntoBubble();
    press(Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return d->player->isPlaying(); }));
    ASSERT_TRUE(waitUntil([&] {
        pull(4096);
        return !d->player->isPlaying();
    }));
    EXPECT_EQ(d->player->state().startFrameOffset, 0);
    press(Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return d->player->isPlaying(); }));
    EXPECT_EQ(d->player->state().startFrameOffset, 0);
}

TEST_F(KeyboardAudition, ATrimFieldKeepsTheKeysItEditsWith) {
    const QString a = wav("a.wav", 2.0);
    wav("b.wav");
    d->openFile(a);
    ASSERT_TRUE(loaded(a));
    ASSERT_TRUE(waitUntil([&] { return d->currentAnalysis.has_value(); }));
    clickIntoBubble();
    QLineEdit* field = view->trimControl->startField;
    QTest::mouseClick(field, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); }));
    field->setCursorPosition(1);
    const QString before = field->text();

    press(Qt::Key_Right);
    press(Qt::Key_Space);
    press(Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(field->text(), before.left(2) + u' ' + before.mid(2)) << "typed into the field";
    EXPECT_TRUE(field->hasSelectedText());
    EXPECT_FALSE(d->player->isPlaying());
    EXPECT_EQ(d->currentPath, a) << "the arrows moved the text cursor, not the file";
    EXPECT_EQ(d->player->currentFraction(), 0.0);

    // A click outside the field gives the keys back to the bubble.
    QTest::mouseClick(d->panel->windowHandle(), Qt::LeftButton, {}, QPoint(20, 40));
    ASSERT_TRUE(waitUntil([&] { return !field->hasFocus(); }));
    press(Qt::Key_Space);
    EXPECT_TRUE(waitUntil([&] { return d->player->isPlaying(); }));
}

TEST_F(KeyboardAudition, EscClosesAsTheCloseButtonDoes) {
    const QString a = wav("a.wav", 2.0);
    d->selectionChanged(a);
    ASSERT_TRUE(loaded(a));
    clickIntoBubble();
    press(Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return d->player->isPlaying(); }));
    press(Qt::Key_Escape);
    EXPECT_FALSE(d->player->isPlaying());
    EXPECT_TRUE(waitUntil([&] { return !d->panel->isVisible(); }));
    EXPECT_EQ(d->dismissedPath, a);
    const int64_t generation = d->pendingRequestGeneration;
    d->selectionChanged(a);
    EXPECT_EQ(d->pendingRequestGeneration, generation) << "the dismissed file stays closed";
}

TEST_F(KeyboardAudition, ArrowsWalkTheAudioFilesOfTheFolder) {
    const QString first = wav("Take 2.wav"), second = wav("take 10.WAV"), last = wav("Take 11.flac");
    writeBytes(dir.file("Take 3.txt"), Bytes{});
    writeBytes(dir.file(".Take 4.wav"), Bytes{});
    std::filesystem::create_directory(dir.file("Take 5.wav"));
    d->openFile(first);
    ASSERT_TRUE(loaded(first));
    clickIntoBubble();

    // The first file has nothing before it.
    const int64_t generation = d->pendingRequestGeneration;
    press(Qt::Key_Left);
    EXPECT_EQ(d->pendingRequestGeneration, generation);
    EXPECT_EQ(d->currentPath, first);

    press(Qt::Key_Right);
    ASSERT_TRUE(shownWith(second));
    EXPECT_EQ(view->titleLabel->text(), QStringLiteral("take 10.WAV"));
    ASSERT_TRUE(loaded(second));
    EXPECT_TRUE(d->panel->acceptsFocus()) << "the bubble keeps the keyboard";
    press(Qt::Key_Right);
    ASSERT_TRUE(shownWith(last));
    press(Qt::Key_Right);
    EXPECT_EQ(d->currentPath, last) << "nothing after the last file";

    // A closed file is shown again when the walk comes back to it, as an explicit open shows it.
    d->dismissedPath = second;
    press(Qt::Key_Left);
    ASSERT_TRUE(shownWith(second));
    EXPECT_FALSE(d->dismissedPath);
}

TEST_F(KeyboardAudition, InFilesPreviewerTheArrowsMoveFilesSelection) {
    PrivateBus bus;
    if (!bus.running()) GTEST_SKIP() << "dbus-daemon is not available";
    const QString a = wav("a.wav"), b = wav("b.wav"), c = wav("c.wav");
    d->attachPreviewer(std::make_unique<PreviewerService>(bus.connect()));
    ASSERT_TRUE(d->previewer->owned());
    auto showFile = [&](const QString& path, bool closeIfShown) {
        return bus.callPreviewer(QStringLiteral("org.gnome.NautilusPreviewer2.ShowFile"),
                                 {uri(path), QStringLiteral("x11:3a00007"), closeIfShown ? QStringLiteral("true") : QStringLiteral("false")})
            .status;
    };

    // Files listens for the previewer's signals as gdbus monitor does: by the previewer's name.
    QProcess monitor;
    monitor.start(QStringLiteral("gdbus"), {QStringLiteral("monitor"), QStringLiteral("--address"), bus.address,
                                            QStringLiteral("--dest"), QString::fromLatin1(PreviewerService::serviceName)});
    ASSERT_TRUE(monitor.waitForStarted(10'000));
    QString heard;
    auto seen = [&](const QString& text, int times = 1) {
        return waitUntil([&] {
            heard += QString::fromUtf8(monitor.readAllStandardOutput());
            return heard.count(text) >= times;
        }, 20'000);
    };
    ASSERT_TRUE(seen(QStringLiteral("is owned by")));

    // Space on a.wav in Files; then the user clicks into the bubble and presses the arrows.
    ASSERT_EQ(showFile(a, true), 0);
    ASSERT_TRUE(shownWith(a));
    clickIntoBubble();
    const QString right = QStringLiteral("org.gnome.NautilusPreviewer2.SelectionEvent (uint32 5,)");
    const QString left = QStringLiteral("org.gnome.NautilusPreviewer2.SelectionEvent (uint32 4,)");
    press(Qt::Key_Right);
    ASSERT_TRUE(seen(right)) << heard.toStdString();
    EXPECT_EQ(d->currentPath, a) << "the bubble waits for Files to answer";
    press(Qt::Key_Left);
    ASSERT_TRUE(seen(left)) << heard.toStdString();

    // Files moves its selection and asks for the file it landed on; the bubble, which has the
    // keyboard, shows it and keeps the keyboard.
    press(Qt::Key_Right);
    ASSERT_TRUE(seen(right, 2));
    ASSERT_EQ(showFile(b, false), 0);
    ASSERT_TRUE(shownWith(b));
    EXPECT_TRUE(d->panel->acceptsFocus());
    // A file that is not audio is stepped over in the same direction.
    press(Qt::Key_Right);
    ASSERT_TRUE(seen(right, 3));
    ASSERT_EQ(showFile(QString::fromStdString(dir.file("notes.txt")), false), 0);
    ASSERT_TRUE(seen(right, 4)) << heard.toStdString();
    EXPECT_EQ(d->currentPath, b);
    ASSERT_EQ(showFile(c, false), 0);
    ASSERT_TRUE(shownWith(c));

    // Back in Files, the watcher has the file already: it is not loaded once more.
    const int64_t generation = d->pendingRequestGeneration;
    front = Front::fileManager;
    d->watcher->poll();
    EXPECT_EQ(d->pendingRequestGeneration, generation);

    // Nemo, on the older interface, does not listen for the signal: the arrows walk the folder.
    ASSERT_EQ(bus.callPreviewer(QStringLiteral("org.gnome.NautilusPreviewer.ShowFile"),
                                {uri(a), QStringLiteral("0"), QStringLiteral("false")}).status,
              0);
    ASSERT_TRUE(shownWith(a));
    press(Qt::Key_Right);
    ASSERT_TRUE(shownWith(b));
    spin(200);
    heard += QString::fromUtf8(monitor.readAllStandardOutput());
    EXPECT_EQ(heard.count(right), 4) << heard.toStdString();
    monitor.kill();
    monitor.waitForFinished();
}
