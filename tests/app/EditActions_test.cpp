// Saving a trimmed copy and trimming the original from the bubble: the range check, the trim warning
// and its three answers, the work in the background with its progress and disabled buttons, the
// outcome texts (in the status line; a box only for a failed copy or one with warnings), a trim while
// playing, another file selected while the work runs, failures, and pressing twice. The save dialogs are answered by hooks; the exporter's calls can be held back. The
// player renders offline.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

#include <atomic>
#include <filesystem>
#include <future>

#include <sys/stat.h>
#include <unistd.h>

#include "analysis/NativeAnalyzer.h"
#include "app/ActiveWindow.h"
#include "app/AppDelegate.h"
#include "app/BubblePanel.h"
#include "app/Dispatch.h"
#include "export/Exporter.h"
#include "playback/HostClock.h"
#include "support/FileFaults.h"
#include "support/Fixtures.h"
#include "support/OfflinePlayback.h"
#include "support/IsolatedUser.h"
#include "support/ModalDialogs.h"
#include "support/QtWait.h"
#include "support/ScopedEnv.h"
#include "ui/BubbleContentView.h"
#include "ui/ChannelStripView.h"
#include "ui/EditableWaveformView.h"
#include "ui/ContentText.h"
#include "ui/ElidedLabel.h"
#include "ui/Style.h"
#include "ui/ToggleChip.h"
#include "ui/TrimControl.h"
#include "ui/UserDefaults.h"

using namespace quorvel;
using namespace quorvel::test;
namespace fs = std::filesystem;

namespace {

// Sample rate of every written file and every frame count here: 2.0 s is 96000 frames, `rate / 2`
// is half a second, and a `totalFrames` of `rate` means exactly one second.
constexpr int rate = 48000;

// Work held back on the background pool until the test lets it through.
struct Gate {
    // `open` is declared before `opened`, so the promise exists when the member initialiser below
    // takes its future.
    std::promise<void> open;
    // A shared future can be waited on from any pool thread, and again by later calls, without
    // using it up.
    std::shared_future<void> opened = open.get_future().share();
    std::atomic<bool> released{false};
    // The exchange lets only the first call reach `set_value`, which may run once per promise, so
    // a test and `TearDown` can both release the same gate.
    void release() {
        if (!released.exchange(true)) open.set_value();
    }
    void wait() const { opened.wait(); }
};

// While it lives, answers every modal dialog with Cancel and counts them.
class CancelDialogs {
public:
    // The timer fires on the GUI thread, including inside a modal dialog's own event loop, so each
    // modal that opens is found within about 10 ms and cancelled there.
    CancelDialogs() {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            // Counts only dialogs where a Cancel button was found and pressed, so a modal without
            // one is not counted.
            if (modal && modal->isVisible() && pressButton(modal, QStringLiteral("Cancel"))) ++seen;
        });
        timer.start(10);
    }
    int seen = 0;

private:
    QTimer timer;
};

// Picks which of the two bubble actions `act` performs, so one case table can drive both.
enum class Action { copy, trim };

class EditActions : public ::testing::Test {
protected:
    // Each test starts a fresh delegate with offline output and a manual clock, with the save
    // dialog and the outcome boxes replaced by the recording hooks below.
    void SetUp() override {
        isolateUser(dir, env);
        // The player shares `clock` and renders only when the test pulls frames, so playback
        // position moves only through `pull`.
        d = std::make_unique<AppDelegate>(PlayerController::Options{AudioEngine::Output::offline, clock, nullptr, nullptr});
        d->applicationDidFinishLaunching();
        view = d->panel->contentViewCustom;
        // Stands in for the save dialog: it records each request, then runs `onChoose` as if the
        // dialog were still open, and answers with `copyDest` in the source's own format, or with
        // no choice (cancel) when `copyDest` is unset.
        d->chooseCopy = [this](const QString& source, double start, double end) -> std::optional<SaveCopyFlow::Choice> {
            asked.push_back({source, start, end});
            if (onChoose) onChoose();
            if (!copyDest) return std::nullopt;
            return SaveCopyFlow::Choice{QString::fromStdString(*copyDest), ExportFormat::same};
        };
        // Records the report box instead of showing it; the tests expect this only for a copy
        // saved with warnings.
        d->reportCopy = [this](const ExportReport& report, const QString& source) { reported.push_back({report, source}); };
        // Stores the failure as "message / source" so a test can compare it with the error it
        // injected.
        d->reportCopyFailure = [this](const ExportError& error, const QString& source) {
            failures.push_back(error.message + " / " + source.toStdString());
        };
        // Held work must not keep the next file's metadata waiting.
        if (Dispatch::userInitiated().maxThreadCount() < 3) Dispatch::userInitiated().setMaxThreadCount(3);
    }
    // The gates are opened first so that any exporter call still blocked can return; otherwise
    // `waitForDone` would wait forever on a held pool thread. The delegate is destroyed only after
    // its background work has ended.
    void TearDown() override {
        first->release();
        second->release();
        Dispatch::userInitiated().waitForDone();
        d.reset();
    }

    // Two seconds of stereo noise with a tone, shown in the bubble with its metadata read and loaded.
    QString shown(const std::string& name, double seconds = 2.0) {
        // The frame count comes from seconds times rate, so 2.0 s gives 96000 frames per channel.
        const std::vector<float> signal = whiteNoise(0.05, int64_t(seconds * rate));
        // Two channels, noise and a 440 Hz sine, written at 24 bits; the tests rely on the two
        // rows of the channel strip this gives.
        writeWav(dir.file(name), Channels{signal, sine(440, 0.3, rate, int64_t(seconds * rate))}, rate, 24);
        const QString path = QString::fromStdString(dir.file(name));
        d->openFile(path);
        // `EXPECT` rather than `ASSERT`, so the path is still returned and the test goes on,
        // failing later, if loading times out.
        EXPECT_TRUE(waitUntil([&] { return d->currentAnalysis.has_value() && loaded(path); }));
        return path;
    }
    bool loaded(const QString& path) const { return hasLoaded(*d->player, path); }
    // Advances the offline player by that many frames; this is the only way its position moves.
    void pull(int frames) { pullFrames(*d->player, frames); }
    void act(Action action, double start, double end) {
        if (action == Action::copy) d->performSaveCopy(start, end);
        else d->performTrim(start, end);
    }
    // True once no edit is running, or false if `waitUntil` gives up first; tests `ASSERT` on it
    // before reading outcomes.
    bool finished() { return waitUntil([&] { return !d->editRunning(); }); }

    QString status() const { return view->trimStatusLabel->text(); }
    // The kind the status line's colour stands for; -1 for none of them.
    int statusKind() const {
        for (int kind : {0, 1, 2})
            if (Style::textColour(view->trimStatusLabel) == Style::colour(ContentText::trimStatusColour(kind))) return kind;
        return -1;
    }
    // Not held back by work: "Trim Original…" then waits only for a range shorter than the file.
    bool buttonsEnabled() const {
        // The `!=` between two bools is an exclusive or. With a range of 0–2 s on a 2 s file,
        // `coversWholeFile` is true, so "Trim Original…" must be off. With 0.5–1.5 s it must be
        // on.
        const TrimModel& m = view->trimControl->model;
        return view->saveCopyButton->isEnabled() &&
               view->applyTrimButton->isEnabled() != ContentText::coversWholeFile(m.start, m.end, view->duration);
    }
    bool buttonsDisabled() const { return !view->saveCopyButton->isEnabled() && !view->applyTrimButton->isEnabled(); }

    // The exporter's calls wait for `first`, report 42 %, wait for `second`, then do the real work (or
    // fail with `failWith`).
    void holdExporter(std::optional<std::string> failWith = std::nullopt) {
        // Both hooks capture `this` and read `first` and `second` when called, not when installed,
        // so gates replaced later by a test are the ones that hold the call.
        d->copyExporter = [this, failWith](const std::string& source, const std::string& dest, double start, double end,
                                           ExportFormat format, const AppDelegate::Progress& progress) -> ExportResult<ExportReport> {
            // One counter for both hooks, atomic because it is raised on a pool thread and read on
            // the main thread.
            ++exports;
            first->wait();
            // 0.42 is what the status line later shows as " 42 %".
            progress(0.42);
            second->wait();
            // An injected failure returns before the real exporter runs, so the file on disk is
            // never touched.
            if (failWith) return ExportError{*failWith};
            return Exporter::exportFile(source, dest, start, end, format, progress);
        };
        // Same gating for a trim of the original, ending in the real in-place trim.
        d->trimmer = [this, failWith](const std::string& path, double start, double end,
                                      const AppDelegate::Progress& progress) -> ExportResult<ExportReport> {
            ++exports;
            first->wait();
            progress(0.42);
            second->wait();
            if (failWith) return ExportError{*failWith};
            return Exporter::trimInPlace(path, start, end, progress);
        };
    }

    // One request to the save-dialog hook: the source and the range it was asked to keep.
    struct Asked {
        QString source;
        double start, end;
    };
    // One report box that would have opened, with the source it was for.
    struct Reported {
        ExportReport report;
        QString source;
    };

    TempDir dir;
    ScopedEnv env;
    // Shared with the player through its options, so the test and the player see the same stopped
    // time.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::unique_ptr<AppDelegate> d;
    BubbleContentView* view = nullptr;
    std::optional<std::string> copyDest; // what the save dialog answers; none: cancelled
    std::function<void()> onChoose;      // runs while the save dialog is "open"
    std::vector<Asked> asked;
    std::vector<Reported> reported;
    std::vector<std::string> failures; // "message / source" of each failed copy told in a message box
    // Stays 0 in tests that never call `holdExporter`, since only its hooks raise it.
    std::atomic<int> exports{0};
    // Held by pointer because a promise can be fulfilled only once; each run needs fresh gates.
    std::unique_ptr<Gate> first = std::make_unique<Gate>(), second = std::make_unique<Gate>();
};

// Both actions, across three ranges: 5 ms and a reversed range are refused with a status text,
// while exactly 10 ms reaches its dialog.
TEST_F(EditActions, RangesShorterThanTenMillisecondsAreRefusedWithoutADialog) {
    const QString path = shown("take.wav");
    const auto before = readBytes(path.toStdString());
    struct Case {
        double start, end;
        bool accepted;
    };
    // {1.000, 1.005} keeps 5 ms and {1.0, 0.5} ends before it starts; {1.00, 1.01} keeps 10 ms and
    // is the shortest accepted range.
    const Case cases[] = {{1.000, 1.005, false}, {1.0, 0.5, false}, {1.00, 1.01, true}};
    for (Action action : {Action::copy, Action::trim})
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << (action == Action::copy ? "copy " : "trim ") << c.start << "…" << c.end);
            // A kind-1 text set beforehand shows whether an accepted range leaves the status line
            // alone.
            view->setTrimStatus(QStringLiteral("earlier text"), 1);
            asked.clear();
            // The trim's warning is answered with Cancel, the save dialog by the hook with cancel.
            CancelDialogs dialogs;
            act(action, c.start, c.end);
            // A copy's dialog is the hook, seen in `asked`; a trim's is the warning, seen by
            // `dialogs`.
            const bool dialogShown = action == Action::copy ? !asked.empty() : dialogs.seen == 1;
            EXPECT_EQ(dialogShown, c.accepted);
            if (c.accepted) {
                EXPECT_EQ(status(), QStringLiteral("earlier text"));
                EXPECT_EQ(statusKind(), 1);
            } else {
                EXPECT_EQ(status(), QStringLiteral("Nothing selected to keep"));
                EXPECT_EQ(statusKind(), 2);
            }
            EXPECT_TRUE(buttonsEnabled());
            EXPECT_FALSE(d->editRunning());
        }
    EXPECT_EQ(exports.load(), 0);
    // The original's bytes are the proof that no case wrote anything.
    EXPECT_EQ(readBytes(path.toStdString()), before);

    // Without a file nothing happens at all.
    d->currentPath.reset();
    // Cleared first: with no current path, neither call may even set the refusal text.
    view->setTrimStatus(QString(), 1);
    d->performSaveCopy(0, 1);
    d->performTrim(0, 1);
    EXPECT_TRUE(status().isEmpty());
    EXPECT_TRUE(asked.empty());
}

// A copy of 0.5–1.5 s made while playing: working text and disabled buttons at once, then the
// success line, with the original and playback untouched.
TEST_F(EditActions, ASavedCopyIsToldInTheStatusLineAndLeavesTheOriginalAndThePlaybackAlone) {
    const QString path = shown("take.wav");
    const auto before = readBytes(path.toStdString());
    copyDest = dir.file("copies/take_trim-1s.wav");
    // Playback starts here so the test can check that a copy never stops it.
    view->onPlayPause();
    ASSERT_TRUE(waitUntil([&] { return d->player->isPlaying(); }));

    view->onSaveCopy(0.5, 1.5);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].source, path);
    EXPECT_EQ(asked[0].start, 0.5);
    EXPECT_EQ(asked[0].end, 1.5);
    // Set synchronously once the dialog answers, before any background work ends.
    EXPECT_EQ(status(), QStringLiteral("Saving copy…"));
    EXPECT_EQ(statusKind(), 0);
    EXPECT_TRUE(buttonsDisabled());
    EXPECT_TRUE(d->player->isPlaying());

    ASSERT_TRUE(finished());
    // 0.5–1.5 s keeps 1 s, shown as m:ss.mmm, so "0:01.000", followed by the destination path.
    EXPECT_EQ(status(), QStringLiteral("✓ Copy saved & verified — 0:01.000 · ") + QString::fromStdString(*copyDest));
    EXPECT_EQ(statusKind(), 1);
    EXPECT_TRUE(buttonsEnabled());
    EXPECT_TRUE(reported.empty()) << "a verified copy opens no box away from the bubble";
    EXPECT_TRUE(d->player->isPlaying());
    EXPECT_EQ(d->currentPath, path);
    EXPECT_EQ(readBytes(path.toStdString()), before);
    // The copy is read back from disk; its duration must be the kept second.
    const auto copy = NativeAnalyzer::metadata(*copyDest);
    ASSERT_TRUE(copy && copy->first.audio);
    EXPECT_NEAR(copy->first.audio->duration_sec.value_or(0), 1.0, 1e-3);
}

// Canned exporter results drive the status text, its kind and which box, if any, opens.
TEST_F(EditActions, OutcomeTextsOfACopy) {
    const QString path = shown("take.wav");
    copyDest = dir.file("out.wav");
    struct Case {
        const char* name;
        ExportResult<ExportReport> result;
        QString text;
        int kind;
        bool report;  // the report box: only for a copy saved with warnings
        bool failure; // the failure box
    };
    // The path "/x/out.wav" differs from `copyDest`, so the expected texts prove the line shows
    // the report's path and verified length (1.25 s gives "0:01.250").
    ExportReport clean;
    clean.path = "/x/out.wav";
    clean.verifiedDuration = 1.25;
    ExportReport warned = clean;
    warned.warnings = {"Length differs by 0.2 s"};
    const Case cases[] = {
        {"verified", clean, QStringLiteral("✓ Copy saved & verified — 0:01.250 · /x/out.wav"), 1, false, false},
        {"one warning", warned, QStringLiteral("⚠︎ Copy saved, check warnings — 0:01.250 · /x/out.wav"), 2, true, false},
        {"failed", ExportError{"No space left on device"}, QStringLiteral("Copy failed: No space left on device"), 2, false, true},
        // The reason comes first, so the middle of a long line is what gets cut.
        {"failed with a reason", ExportError{"Couldn't write “/very/long/folder/out.wav”: Read-only file system"},
         QStringLiteral("Copy failed: Read-only file system — Couldn't write “/very/long/folder/out.wav”"), 2, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reported.clear();
        failures.clear();
        // Returns the case's result at once with no file written, so only the delegate's handling
        // of the result is tested.
        d->copyExporter = [&c](const std::string&, const std::string&, double, double, ExportFormat,
                               const AppDelegate::Progress&) { return c.result; };
        // `copyDest` is set, so the save hook answers and the work starts.
        d->performSaveCopy(0, 1.25);
        ASSERT_TRUE(finished());
        EXPECT_EQ(status(), c.text);
        EXPECT_EQ(statusKind(), c.kind);
        EXPECT_TRUE(buttonsEnabled());
        EXPECT_EQ(reported.size(), c.report ? 1u : 0u);
        if (c.report) {
            EXPECT_EQ(reported[0].source, path);
        }
        ASSERT_EQ(failures.size(), c.failure ? 1u : 0u);
        if (c.failure) {
            // The failure box gets the error's own message, not the reordered status text.
            EXPECT_EQ(failures[0], c.result.error().message + " / " + path.toStdString());
        }
    }
}

// Two real failures, a read-only destination and a source removed while the dialog is open, each
// with a reason and no file left in the destination folder.
TEST_F(EditActions, ACopyThatCannotBeWrittenSaysWhyAndLeavesNothing) {
    struct Case {
        const char* name;
        bool readOnlyFolder;
        bool deleteSource;
    };
    const Case cases[] = {{"read-only folder", true, false}, {"source deleted while the dialog is open", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first four letters of the case name give "read.wav" and "sour.wav", one fresh file
        // per case.
        const QString path = shown(std::string(c.name).substr(0, 4) + ".wav");
        const auto before = readBytes(path.toStdString());
        const std::string folder = dir.file(std::string("dest ") + c.name);
        fs::create_directories(folder);
        // The folder is made unwritable with `ImmutableFile` or, failing that, with mode 0555. If
        // it is still writable (as for a user who ignores permissions), the case is skipped.
        std::unique_ptr<ImmutableFile> locked;
        if (c.readOnlyFolder) {
            locked = std::make_unique<ImmutableFile>(folder);
            if (!locked->ok()) {
                ::chmod(folder.c_str(), 0555);
                if (::access(folder.c_str(), W_OK) == 0) continue; // nothing here can make a folder read-only
            }
        }
        copyDest = folder + "/copy.wav";
        // Runs inside the save hook, so the source disappears after it was chosen but before the
        // work reads it.
        onChoose = [&] {
            if (c.deleteSource) fs::remove(path.toStdString());
        };
        reported.clear();
        d->performSaveCopy(0.5, 1.5);
        ASSERT_TRUE(finished());
        EXPECT_TRUE(status().startsWith(QStringLiteral("Copy failed: "))) << status().toStdString();
        EXPECT_GT(status().size(), QStringLiteral("Copy failed: ").size());
        EXPECT_EQ(statusKind(), 2);
        EXPECT_TRUE(reported.empty());
        EXPECT_EQ(failures.size(), 1u);
        failures.clear();
        EXPECT_TRUE(buttonsEnabled());
        // An empty folder means that neither the copy nor any partial file was left there.
        EXPECT_TRUE(fs::is_empty(folder));
        // The deleted source has no bytes left to compare.
        if (!c.deleteSource) {
            EXPECT_EQ(readBytes(path.toStdString()), before);
        }
        // Cleared so the next case's dialog removes nothing.
        onChoose = nullptr;
    }
}

// The warning box's title, text, icon, default and buttons; cancelling it leaves file, status and
// buttons as they were.
TEST_F(EditActions, TheTrimWarningNamesTheFileAndTheRangeAndCancelChangesNothing) {
    const QString path = shown("take.wav");
    const auto before = readBytes(path.toStdString());
    view->setTrimStatus(QStringLiteral("earlier text"), 1);
    QString text, informative, defaultButton;
    QStringList buttons;
    // The inspector reads the box before Cancel is pressed; the fields are filled only if a box
    // actually appeared.
    answerNextModal(QStringLiteral("Cancel"), [&](QWidget* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        ASSERT_TRUE(box);
        text = box->text();
        informative = box->informativeText();
        EXPECT_EQ(box->icon(), QMessageBox::Warning);
        if (box->defaultButton()) defaultButton = box->defaultButton()->text();
        for (QAbstractButton* b : box->buttons()) buttons << b->text();
    });
    // The whole file offers nothing to trim; a shorter range does.
    EXPECT_FALSE(view->applyTrimButton->isEnabled());
    // A range shorter than the file, which is what enables "Trim Original…".
    view->trimControl->set(0.25, 1.75);
    view->applyTrimButton->click();
    EXPECT_EQ(text, QStringLiteral("Permanently trim the original?"));
    // 0.25–1.75 s gives "Keeps 0:00.250 → 0:01.750" and a new length of 1.5 s, after the file name
    // and its folder.
    EXPECT_EQ(informative, QStringLiteral("take.wav\nin ") + QString::fromStdString(dir.path().string()) +
                               QStringLiteral("\n\nKeeps 0:00.250 → 0:01.750  (new length 0:01.500).\n"
                                              "Everything outside that range is removed from this file and can't be "
                                              "recovered.\n\nSave Copy… is the safe way to do this."));
    EXPECT_EQ(defaultButton, QStringLiteral("Save Copy… (safer)"));
    // Sorted because a message box lays out its buttons in the platform's order.
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList{QStringLiteral("Cancel"), QStringLiteral("Save Copy… (safer)"), QStringLiteral("Trim Original")}));

    EXPECT_EQ(status(), QStringLiteral("earlier text"));
    EXPECT_TRUE(buttonsEnabled());
    EXPECT_FALSE(d->editRunning());
    EXPECT_EQ(exports.load(), 0);
    EXPECT_TRUE(asked.empty());
    // Gives any queued work time to run before the bytes are compared.
    spin(50);
    EXPECT_EQ(readBytes(path.toStdString()), before);
    EXPECT_EQ(d->currentPath, path);

    // The middle of a file named in its folder.
    EXPECT_EQ(AppDelegate::trimWarningText(QStringLiteral("/a/b c/x.wav"), 61.5, 3723.25).section(QLatin1Char('\n'), 0, 3),
              QStringLiteral("x.wav\nin /a/b c\n\nKeeps 1:01.500 → 1:02:03.250  (new length 1:01:01.750)."));
}

// "Save Copy… (safer)" in the warning leads to the copy flow with the trim's own range, first
// cancelled, then saved.
TEST_F(EditActions, TheSaferChoiceOpensTheCopyFlowForTheSameRange) {
    const QString path = shown("take.wav");
    const auto before = readBytes(path.toStdString());
    // `copyDest` is still unset, so the save hook answers cancel.
    answerNextModal(QStringLiteral("Save Copy… (safer)"));
    d->performTrim(0.25, 1.75);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].source, path);
    EXPECT_EQ(asked[0].start, 0.25);
    EXPECT_EQ(asked[0].end, 1.75);
    // Cancelled there: nothing else happens.
    EXPECT_FALSE(d->editRunning());
    EXPECT_TRUE(status().isEmpty());
    EXPECT_EQ(readBytes(path.toStdString()), before);

    // Saved there: a copy, the original as it was.
    copyDest = dir.file("safer.wav");
    answerNextModal(QStringLiteral("Save Copy… (safer)"));
    d->performTrim(0.25, 1.75);
    ASSERT_TRUE(finished());
    // 0.25–1.75 s keeps 1.5 s, hence "0:01.500".
    EXPECT_TRUE(status().startsWith(QStringLiteral("✓ Copy saved & verified — 0:01.500 · "))) << status().toStdString();
    EXPECT_TRUE(reported.empty());
    EXPECT_EQ(readBytes(path.toStdString()), before);
}

// A trim while playing: playback stops, the file is cut to 1 s and reloaded at its start, with
// mute and solo kept.
TEST_F(EditActions, ATrimWhilePlayingStopsCutsTheFileAndReloadsItAtTheStart) {
    const QString path = shown("take.wav");
    ASSERT_EQ(view->channelStrip->rows.size(), 2u);
    // Row 0 muted and row 1 soloed, to be checked again after the reload.
    view->channelStrip->rows[0]->muteChip->click();
    view->channelStrip->rows[1]->soloChip->click();
    ASSERT_EQ(d->player->mutedChannels(), std::set<int>{0});
    view->onPlayPause();
    ASSERT_TRUE(waitUntil([&] { return d->player->isPlaying(); }));
    // Half a second of a 2 s file puts the position near 0.25, above the 0.1 checked next.
    pull(rate / 2);
    ASSERT_GT(d->player->currentFraction(), 0.1);

    const AppDelegate::Clock::time_point t = AppDelegate::Clock::now(); // the shell's clock stands still
    // With the delegate's time frozen, the neighbour selection below counts as right after the
    // trim, however long the waits take.
    d->now = [t] { return t; };
    answerNextModal(QStringLiteral("Trim Original"));
    view->onApplyTrim(0.5, 1.5);
    EXPECT_EQ(status(), QStringLiteral("Trimming original…"));
    EXPECT_EQ(statusKind(), 0);
    EXPECT_TRUE(buttonsDisabled());
    // Playback is stopped before the work starts, synchronously with the accepted warning.
    EXPECT_FALSE(d->player->isPlaying());

    ASSERT_TRUE(finished());
    EXPECT_EQ(status(), QStringLiteral("✓ Trimmed to 0:01.000 and verified"));
    EXPECT_EQ(statusKind(), 1);
    EXPECT_TRUE(buttonsEnabled());
    EXPECT_EQ(d->currentPath, path);
    EXPECT_EQ(view->titleLabel->text(), QStringLiteral("take.wav"));
    // The shorter file: on disk, in the records, in the trim control, in the player.
    const auto reread = NativeAnalyzer::metadata(path.toStdString());
    ASSERT_TRUE(reread && reread->first.audio);
    EXPECT_NEAR(reread->first.audio->duration_sec.value_or(0), 1.0, 1e-3);
    ASSERT_TRUE(d->currentAnalysis && d->currentAnalysis->audio);
    EXPECT_NEAR(d->currentAnalysis->audio->duration_sec.value_or(0), 1.0, 1e-3);
    EXPECT_NEAR(view->trimControl->model.end, 1.0, 1e-3);
    // 48000 frames means the reloaded file is the trimmed 1 s one.
    ASSERT_TRUE(waitUntil([&] { return loaded(path) && d->player->state().totalFrames == rate; }));
    EXPECT_FALSE(d->player->isPlaying());
    EXPECT_EQ(d->player->currentFraction(), 0.0);
    EXPECT_EQ(d->player->mutedChannels(), std::set<int>{0});
    EXPECT_EQ(d->player->soloedChannels(), std::set<int>{1});
    // and shown as before.
    ASSERT_EQ(view->channelStrip->rows.size(), 2u);
    EXPECT_TRUE(view->channelStrip->rows[0]->muteChip->isOn());
    EXPECT_FALSE(view->channelStrip->rows[0]->soloChip->isOn());
    EXPECT_TRUE(view->channelStrip->rows[1]->soloChip->isOn());
    EXPECT_FALSE(view->channelStrip->rows[1]->muteChip->isOn());
    EXPECT_EQ(view->waveView->mutedChannels, std::set<int>{0});
    EXPECT_EQ(view->waveView->soloedChannels, std::set<int>{1});
    // The loaded-file chain measures the new length.
    ASSERT_TRUE(waitUntil([&] { return d->currentLoudness && std::abs(d->currentLoudness->duration - 1.0) < 1e-6; }));
    EXPECT_FALSE(d->player->isPlaying());
    // `rfind(prefix, 0) == 0` is a prefix test: no file starting with ".bqtrim-" may be left in
    // the folder.
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_NE(entry.path().filename().string().rfind(".bqtrim-", 0), 0u) << entry.path();
    // The file manager, seeing the file replaced, may select a neighbour: right after the trim that
    // is its answer to us, and the bubble stays with the trimmed file.
    writeWav(dir.file("neighbour.wav"), {sine(440, 0.5, rate, rate)}, rate);
    // Selecting the neighbour now leaves the bubble on the trimmed file, with its outcome line.
    d->selectionChanged(QString::fromStdString(dir.file("neighbour.wav")));
    EXPECT_EQ(d->currentPath, path);
    EXPECT_EQ(status(), QStringLiteral("✓ Trimmed to 0:01.000 and verified"));
}

TEST_F(EditActions, AFailedTrimSaysWhyAndLeavesTheFile) {
    const QString path = shown("take.wav");
    const auto before = readBytes(path.toStdString());
    // A trim to past the end of the file leaves nothing to keep.
    answerNextModal(QStringLiteral("Trim Original"));
    // 5–6 s on a 2 s file passes the length check and the warning, then fails in the trim itself.
    d->performTrim(5.0, 6.0);
    ASSERT_TRUE(finished());
    EXPECT_EQ(status(), QStringLiteral("Trim failed: The selected range is empty"));
    EXPECT_EQ(statusKind(), 2);
    EXPECT_TRUE(buttonsEnabled());
    EXPECT_EQ(readBytes(path.toStdString()), before);
}

// Both actions with gates held: working text, then " 42 %"; every second press while running opens
// nothing and starts no second run.
TEST_F(EditActions, WhileTheWorkRunsItsProgressShowsAndASecondPressIsIgnored) {
    for (Action action : {Action::copy, Action::trim}) {
        SCOPED_TRACE(action == Action::copy ? "copy" : "trim");
        // Fresh gates and count each pass, since the previous pass already released its gates.
        first = std::make_unique<Gate>();
        second = std::make_unique<Gate>();
        exports = 0;
        asked.clear();
        const QString path = shown(action == Action::copy ? "c.wav" : "t.wav");
        const auto before = readBytes(path.toStdString());
        // A trim never asks for a destination, so its value is never used.
        copyDest = dir.file(action == Action::copy ? "c-copy.wav" : "unused.wav");
        holdExporter();
        // Pressed again while the save dialog is open.
        onChoose = [&] { d->performSaveCopy(0.5, 1.5); };
        if (action == Action::trim) answerNextModal(QStringLiteral("Trim Original"));
        act(action, 0.5, 1.5);
        onChoose = nullptr;
        const QString working = action == Action::copy ? QStringLiteral("Saving copy…") : QStringLiteral("Trimming original…");
        // Before `first` opens, no progress has been reported, so no percentage shows.
        EXPECT_EQ(status(), working);
        EXPECT_EQ(asked.size(), action == Action::copy ? 1u : 0u);

        first->release();
        // 0.42 from the held exporter appears as " 42 %" after the working text.
        ASSERT_TRUE(waitUntil([&] { return status() == working + QStringLiteral(" 42 %"); })) << status().toStdString();
        EXPECT_EQ(statusKind(), 0);
        EXPECT_TRUE(buttonsDisabled());
        // Pressed again, by any route: no dialog, no second run.
        {
            CancelDialogs dialogs;
            view->saveCopyButton->click();
            view->applyTrimButton->click();
            d->performSaveCopy(0.5, 1.5);
            d->performTrim(0.5, 1.5);
            EXPECT_EQ(dialogs.seen, 0);
        }
        EXPECT_EQ(asked.size(), action == Action::copy ? 1u : 0u);
        EXPECT_EQ(status(), working + QStringLiteral(" 42 %"));

        second->release();
        ASSERT_TRUE(finished());
        EXPECT_TRUE(status().startsWith(action == Action::copy ? QStringLiteral("✓ Copy saved & verified")
                                                               : QStringLiteral("✓ Trimmed to 0:01.000")))
            << status().toStdString();
        EXPECT_TRUE(buttonsEnabled());
        // One export call in all, despite the repeated presses.
        EXPECT_EQ(exports.load(), 1);
        if (action == Action::copy) {
            EXPECT_EQ(readBytes(path.toStdString()), before);
        }
    }
}

// A trim of file a, succeeding or failing, while b is shown: neither its progress nor its outcome
// reaches b's bubble, and b's records stay its own.
TEST_F(EditActions, AnotherFileSelectedWhileATrimRunsHearsNothingOfIt) {
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "trim fails" : "trim succeeds");
        first = std::make_unique<Gate>();
        second = std::make_unique<Gate>();
        const QString a = shown(fails ? "a2.wav" : "a1.wav");
        const auto before = readBytes(a.toStdString());
        holdExporter(fails ? std::optional<std::string>("Disk on fire") : std::nullopt);
        answerNextModal(QStringLiteral("Trim Original"));
        d->performTrim(0.5, 1.5);
        // The trim is held at `first`, so b is loaded while it runs.
        ASSERT_TRUE(d->editRunning());

        // Needs a free pool thread besides the held one, which the thread count raised in `SetUp`
        // provides.
        const QString b = shown(fails ? "b2.wav" : "b1.wav");
        first->release(); // its progress comes while b is shown
        second->release();
        ASSERT_TRUE(finished());
        // Gives any late callback of a's trim time to arrive before b's bubble is checked.
        spin(100);
        EXPECT_EQ(d->currentPath, b);
        EXPECT_EQ(view->titleLabel->text(), QFileInfo(b).fileName());
        // The status line was not changed by a's trim, whether it succeeded or failed.
        EXPECT_TRUE(status().isEmpty()) << status().toStdString();
        EXPECT_TRUE(buttonsEnabled());
        ASSERT_TRUE(d->currentAnalysis && d->currentAnalysis->audio);
        EXPECT_NEAR(d->currentAnalysis->audio->duration_sec.value_or(0), 2.0, 1e-3);
        EXPECT_TRUE(loaded(b));
        if (fails) {
            EXPECT_EQ(readBytes(a.toStdString()), before);
        } else {
            // On success a was still cut to the kept second, though it was no longer shown.
            EXPECT_NEAR(NativeAnalyzer::metadata(a.toStdString())->first.audio->duration_sec.value_or(0), 1.0, 1e-3);
        }
    }
}

// Unlike a trim, a copy's progress and success line still show after b is selected.
TEST_F(EditActions, AnotherFileSelectedWhileACopyRunsStillShowsItAndItsReport) {
    const QString a = shown("a.wav");
    const auto before = readBytes(a.toStdString());
    copyDest = dir.file("a-copy.wav");
    holdExporter();
    d->performSaveCopy(0.5, 1.5);
    const QString b = shown("b.wav");
    first->release();
    ASSERT_TRUE(waitUntil([&] { return status() == QStringLiteral("Saving copy… 42 %"); })) << status().toStdString();
    EXPECT_TRUE(buttonsDisabled());
    second->release();
    ASSERT_TRUE(finished());
    EXPECT_EQ(d->currentPath, b);
    EXPECT_EQ(status(), QStringLiteral("✓ Copy saved & verified — 0:01.000 · ") + QString::fromStdString(*copyDest));
    EXPECT_EQ(statusKind(), 1);
    EXPECT_TRUE(reported.empty());
    EXPECT_EQ(readBytes(a.toStdString()), before);
}

// Refocusing after a dialog is decided from the window that was in front, this process's id and
// this app's window ids.
TEST(FocusAfterDialogs, GoesBackOnlyToAKnownWindowOfAnotherApplication) {
    using ActiveWindow::FrontWindow;
    const uint32_t self = 4242;
    const std::vector<uint32_t> ours{0x1400003, 0x1400010};
    struct Case {
        const char* name;
        std::optional<FrontWindow> before;
        bool back;
    };
    // In these cases it is true only for a nonzero window that belongs neither to this process nor
    // to `ours`; an unknown process id is not enough to refuse.
    const Case cases[] = {
        {"no window known (Wayland, no window manager)", std::nullopt, false},
        {"no window had the focus", FrontWindow{0, std::nullopt}, false},
        {"a window of this process", FrontWindow{0x3a00007, self}, false},
        {"one of our windows that does not say its process", FrontWindow{0x1400010, std::nullopt}, false},
        {"the file manager", FrontWindow{0x2200004, 3131}, true},
        {"a window that does not say its process", FrontWindow{0x2200004, std::nullopt}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ActiveWindow::shouldReactivate(c.before, self, ours), c.back);
    }
}

} // namespace

// The whole conversation as a user has it: the bubble's button, the real save dialog with FLAC chosen,
// the confirmation, the copy written and verified, the report; then the original trimmed after the
// warning. The copy is a FLAC of the kept range; the original stays byte-identical until it is trimmed.
TEST(EditActionsEndToEnd, ATrimmedFlacCopyFromTheBubbleThenTheOriginalTrimmedAfterTheWarning) {
    // Builds its own delegate with no hooks, so the real save dialog, confirmation and exporter
    // run.
    TempDir dir;
    ScopedEnv env;
    isolateUser(dir, env);
    auto clock = std::make_shared<ManualClock>();
    auto d = std::make_unique<AppDelegate>(PlayerController::Options{AudioEngine::Output::offline, clock, nullptr, nullptr});
    d->applicationDidFinishLaunching();
    BubbleContentView* view = d->panel->contentViewCustom;
    std::vector<QString> revealed;

    const std::string take = dir.file("take.wav");
    // Three seconds of two channels, so 0.5–2.5 s keeps two seconds.
    writeWav(take, Channels{whiteNoise(0.05, 3 * rate), sine(440, 0.3, rate, 3 * rate)}, rate, 24);
    const QString path = QString::fromStdString(take);
    d->openFile(path);
    ASSERT_TRUE(waitUntil([&] { return d->currentAnalysis.has_value() && d->player->state().currentPath == path; }));
    const Bytes original = readBytes(take);

    view->trimControl->set(0.5, 2.5);
    bool confirmed = false;
    // In the save dialog: FLAC is chosen by using the enum's value as the popup's index, then
    // Continue is pressed. The confirmation's answer is armed only then, and it records that the
    // confirmation appeared.
    whenModal([&](QWidget* dialog) {
        auto* format = dialog->findChild<QComboBox*>(QStringLiteral("formatPopup"));
        ASSERT_TRUE(format);
        format->setCurrentIndex(int(ExportFormat::flac));
        pressButton(dialog, QStringLiteral("Continue"));
        answerNextModal(QStringLiteral("Save Copy"), [&](QWidget*) { confirmed = true; });
    });
    view->saveCopyButton->click();
    ASSERT_TRUE(waitUntil([&] { return !d->editRunning(); }));
    EXPECT_TRUE(confirmed);
    // The outcome is in the bubble; no box opens away from it.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // The default name comes from the source name and the kept length: take_trim-2s, with the
    // chosen format's extension.
    const std::string copy = dir.file("take_trim-2s.flac");
    EXPECT_EQ(view->trimStatusLabel->text(),
              QStringLiteral("✓ Copy saved & verified — 0:02.000 · ") + QString::fromStdString(copy));
    const auto written = NativeAnalyzer::metadata(copy);
    ASSERT_TRUE(written && written->first.audio);
    const Bytes copyBytes = readBytes(copy);
    ASSERT_GE(copyBytes.size(), 4u);
    // "fLaC" is the marker every FLAC stream starts with, so the copy really is FLAC.
    EXPECT_EQ(std::string(copyBytes.begin(), copyBytes.begin() + 4), "fLaC");
    EXPECT_NEAR(*written->first.audio->duration_sec, 2.0, 1e-6);
    // Until the trim below, the original stays byte-identical.
    EXPECT_EQ(readBytes(take), original);

    // The original itself, after the warning.
    answerNextModal(QStringLiteral("Trim Original"));
    // The trim control still holds 0.5–2.5 s, so the original is cut to the same two seconds as
    // the copy.
    view->applyTrimButton->click();
    ASSERT_TRUE(waitUntil([&] { return !d->editRunning(); }));
    EXPECT_EQ(view->trimStatusLabel->text(), QStringLiteral("✓ Trimmed to 0:02.000 and verified"));
    const auto trimmed = NativeAnalyzer::metadata(take);
    ASSERT_TRUE(trimmed && trimmed->first.audio);
    EXPECT_NEAR(*trimmed->first.audio->duration_sec, 2.0, 1e-6);
    EXPECT_NE(readBytes(take), original);
    d.reset();
}
