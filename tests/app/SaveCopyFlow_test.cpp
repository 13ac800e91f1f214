// The save-copy conversation, driven through its real modal dialogs: the save dialog (folder rule,
// offered name, format chooser and its note, the name's extension following the chooser), the
// confirmation (numbered name for a taken one, "Change…" back to a fresh dialog, cancelling anywhere),
// and the report in its two forms. The PNGs of the dialogs go to the gallery folder.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSettings>
#include <QTimer>

#include <filesystem>

#include "app/SaveCopyFlow.h"
#include "support/Fixtures.h"
#include "support/ModalDialogs.h"
#include "ui/UserDefaults.h"

#ifndef QUORVEL_GALLERY_DIR
// Without a build-supplied QUORVEL_GALLERY_DIR the gallery is the relative folder "gallery", so
// the dialog PNGs land under the test's working directory.
#define QUORVEL_GALLERY_DIR "gallery"
#endif

using namespace quorvel;
using namespace quorvel::test;
namespace fs = std::filesystem;

namespace {

// TempDir::file gives std::string paths; this turns them into QString so they compare directly
// with what the flow and its dialogs report.
QString q(const std::string& s) { return QString::fromStdString(s); }

// The lookups go by object name, so these names must match the ones the flow gives its widgets;
// findChild returns null when nothing matches.
QLineEdit* nameField(QWidget* dialog) { return dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")); }
QComboBox* formatPopup(QWidget* dialog) { return dialog->findChild<QComboBox*>(QStringLiteral("formatPopup")); }
// A missing note label gives the placeholder "(no note)" instead of an empty string, so an
// expectation on the note fails with a readable value.
QString noteText(QWidget* dialog) {
    auto* note = dialog->findChild<QLabel*>(QStringLiteral("formatNote"));
    return note ? note->text() : QStringLiteral("(no note)");
}
// The static cast holds only for the save dialog, which is the only widget these handlers pass in;
// absolutePath gives the folder in the same form as dir.file, so the two compare as strings.
QString folderShown(QWidget* dialog) { return static_cast<QFileDialog*>(dialog)->directory().absolutePath(); }

// mkpath creates the folder and any parents and succeeds when they already exist, so every shot
// can call it. grab renders the window as it is at that moment, and the shot's name becomes the
// file name, e.g. "save-copy-dialog" is saved as gallery/save-copy-dialog.png.
void saveShot(QWidget* window, const char* name) {
    QDir().mkpath(QStringLiteral(QUORVEL_GALLERY_DIR));
    window->grab().save(QStringLiteral(QUORVEL_GALLERY_DIR "/%1.png").arg(QString::fromUtf8(name)));
}

// What an alert showed.
struct AlertSeen {
    // text is the alert's main line and lines its informative text, which is where the
    // confirmation and report bodies are shown.
    QString text, lines;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
};
// Copies out everything the tests check while the alert is still open, so the values can be
// compared after choose or report has returned. A widget that is not a QMessageBox gives the
// placeholder "(not an alert)" so a comparison fails visibly.
AlertSeen seen(QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (!box) return {QStringLiteral("(not an alert)"), {}, QMessageBox::NoIcon, {}};
    AlertSeen s{box->text(), box->informativeText(), box->icon(), {}};
    // Button texts are gathered in the box's own order; the tests check them with size and
    // contains, so that order never matters to them.
    for (QAbstractButton* b : box->buttons()) s.buttons << b->text();
    return s;
}

// Each dialog test gets its own temporary folder, its own settings file and a watchdog for a
// dialog that nobody answers.
class SaveCopyFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // QSettings objects created afterwards in native user scope use a file under the temporary
        // folder instead of the user's own, and clear empties whatever the defaults hold, so each
        // test starts with nothing remembered.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, q(dir.file("defaults")));
        UserDefaults::open()->clear();
        // The sources go into "sounds", which is also the folder the dialog falls back to when no
        // usable folder is remembered.
        fs::create_directories(dir.file("sounds"));
        // A dialog a failed expectation left open would hold the test forever: close it.
        QObject::connect(&guard, &QTimer::timeout, [] {
            // Whatever modal dialog is still open when the timer fires is reported as a failure
            // and rejected, which lets the blocked call return and the test reach its own
            // expectations.
            if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                ADD_FAILURE() << "a dialog was left open: " << modal->windowTitle().toStdString();
                modal->reject();
            }
        });
        // A minute is far longer than a passing test needs, so the guard only ever fires on a
        // dialog that a handler failed to answer.
        guard.start(60'000);
    }

    // An (empty) source file: the flow reads nothing of it but its name.
    QString source(const std::string& name) {
        // Three arbitrary bytes give the source a body; the returned path is under "sounds", the
        // fallback folder the dialog tests expect.
        writeBytes(dir.file("sounds/" + name), Bytes{1, 2, 3});
        return q(dir.file("sounds/" + name));
    }
    // An unset key reads back as an empty string, which is what the cases with an empty remembered
    // folder compare against.
    QString remembered() { return UserDefaults::open()->value(QString::fromUtf8(SaveCopyFlow::lastCopyFolderKey)).toString(); }
    void remember(const std::string& folder) {
        // Storing an empty string is how a case says that nothing is remembered.
        UserDefaults::open()->setValue(QString::fromUtf8(SaveCopyFlow::lastCopyFolderKey), q(folder));
    }

    // Members are destroyed in reverse order, so the guard timer stops before the temporary folder
    // is removed.
    TempDir dir;
    QTimer guard;
};

// --- The texts ---

TEST(SaveCopyTexts, OfferedNameCarriesTheLengthAndTheExtensionOfACopyInTheSameFormat) {
    // Each offered name is the base name, "_trim-", the kept length in seconds and the extension a
    // same-format copy would get. Traced: 1 to 4.5 keeps 3.5 s, written "3.50s"; 10 to 160 keeps
    // 150 s, written "150.0s"; 0 to 10.004 is written "10s".
    struct Case {
        const char* source;
        double start, end;
        const char* name;
    } cases[] = {
        {"/s/door.wav", 0, 2, "door_trim-2s.wav"},
        {"/s/door.wav", 1, 4.5, "door_trim-3.50s.wav"},
        {"/s/door.wav", 10, 160, "door_trim-150.0s.wav"},
        {"/s/door.wav", 0, 10.004, "door_trim-10s.wav"},
        {"/s/Take.One.MP3", 0, 1.25, "Take.One_trim-1.25s.mp3"},
        {"/s/clip.mp4", 0, 2, "clip_trim-2s.m4a"},  // MPEG-4 audio is copied as .m4a
        {"/s/rain.ogg", 0, 2, "rain_trim-2s.wav"},  // what can't be cut as it is becomes WAV
        {"/s/v1.0/noext", 0, 2, "noext_trim-2s.wav"}, // a dot in the folder is no extension
    };
    // A failing case prints its source and range so the row can be told apart.
    for (const Case& c : cases)
        EXPECT_EQ(SaveCopyFlow::defaultName(QString::fromUtf8(c.source), c.start, c.end), QString::fromUtf8(c.name))
            << c.source << " " << c.start << "…" << c.end;
}

// The source kind only changes the note when the format is "same"; every explicit format gives the
// decode note, and M4A adds the AAC encode step after it.
TEST(SaveCopyTexts, MethodNoteFollowsFormatAndSourceKind) {
    struct Case {
        ExportFormat format;
        SourceKind kind;
        const char* note;
    } cases[] = {
        {ExportFormat::wav, SourceKind::mp3, "Decoded and cut sample-accurately"},
        {ExportFormat::aiff, SourceKind::pcm, "Decoded and cut sample-accurately"},
        {ExportFormat::flac, SourceKind::mpeg4, "Decoded and cut sample-accurately"},
        {ExportFormat::m4a, SourceKind::pcm, "Decoded, cut sample-accurately, then encoded to AAC 256 kbps"},
        {ExportFormat::same, SourceKind::mp3, "Lossless MP3 frame cut — no re-encode, lands on a ~26 ms frame boundary"},
        {ExportFormat::same, SourceKind::mpeg4, "Lossless passthrough cut — no re-encode"},
        {ExportFormat::same, SourceKind::other, "This format can't be cut in place — saved as WAV, sample-accurate"},
        {ExportFormat::same, SourceKind::pcm, "Sample-accurate cut, original bit depth and sample rate"},
        {ExportFormat::same, SourceKind::flac, "Sample-accurate cut, original bit depth and sample rate"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SaveCopyFlow::methodNote(c.format, c.kind), QString::fromUtf8(c.note)) << int(c.format) << "/" << int(c.kind);
}

// In the first case the name asked for and the name used are the same, so no warning follows. In
// the second, door.flac is taken and door-2.flac is used, which adds a blank line and the warning.
// Times print as m:ss.mmm: 62.25 s is 1:02.250, and 62.25 − 0.5 = 61.75 s is 1:01.750.
TEST(SaveCopyTexts, ConfirmationListsWhatIsWrittenAndWarnsOfATakenName) {
    EXPECT_EQ(SaveCopyFlow::confirmationText("/s/door.wav", "/c/door_trim-2s.wav", "/c/door_trim-2s.wav",
                                             ExportFormat::same, 1, 3)
                  .toStdString(),
              "Name:       door_trim-2s.wav\n"
              "Folder:     /c\n"
              "Format:     same as original (WAV) — Sample-accurate cut, original bit depth and sample rate\n"
              "Keeps:      0:01.000 → 0:03.000\n"
              "New length: 0:02.000\n"
              "Original:   door.wav — stays exactly as it is");
    EXPECT_EQ(SaveCopyFlow::confirmationText("/s/door.mp3", "/c/door.flac", "/c/door-2.flac", ExportFormat::flac, 0.5, 62.25)
                  .toStdString(),
              "Name:       door-2.flac\n"
              "Folder:     /c\n"
              "Format:     FLAC — Decoded and cut sample-accurately\n"
              "Keeps:      0:00.500 → 1:02.250\n"
              "New length: 1:01.750\n"
              "Original:   door.mp3 — stays exactly as it is\n"
              "\n"
              "⚠︎ “door.flac” already exists there, so this copy will be saved as “door-2.flac” — nothing is overwritten.");
}

TEST(SaveCopyTexts, NoteAndConfirmationSayWhatAFormatCannotHold) {
    TempDir dir;
    const std::string ixml = "<BWFXML><NOTE>Boom op</NOTE><TRACK_LIST/></BWFXML>";
    Bytes bext = bextRecord("Door", "Recorder", 48000, -2300);
    // The coding history is appended after the bext record, so the loss sentences can name "the
    // bext loudness and coding history".
    for (char c : std::string("A=PCM,F=48000\r\n")) bext.push_back(uint8_t(c));
    writeWav(dir.file("door.wav"), {sine(440, 0.1, 48000, 48000)}, 48000, 16, false,
             {{"bext", bext}, {"iXML", Bytes(ixml.begin(), ixml.end())}, {"cue ", Bytes(4, 0)}, {"ABCD", {1, 2}}});
    writeWav(dir.file("plain.wav"), {sine(440, 0.1, 48000, 48000)}, 48000);
    const QString door = q(dir.file("door.wav"));
    const char* method = "Decoded and cut sample-accurately";
    struct Case {
        QString source;
        ExportFormat format;
        // The M4A sentence leaves out the iXML document while the AIFF one names it, so the loss
        // list depends on the target format and not only on the chunks in the source.
        const char* lost; // empty: nothing is lost
    } cases[] = {
        {door, ExportFormat::same, ""},
        {door, ExportFormat::wav, ""},
        {door, ExportFormat::flac, ""},
        {door, ExportFormat::aiff,
         "AIFF can't hold the bext loudness and coding history, the iXML document (track names, scene, take), the "
         "cue markers and the \"ABCD\" chunk: they won't be in the copy"},
        {door, ExportFormat::m4a,
         "M4A can't hold the bext loudness and coding history, the cue markers and the \"ABCD\" chunk: they won't be "
         "in the copy"},
        {q(dir.file("plain.wav")), ExportFormat::aiff, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.format));
        const QString note = SaveCopyFlow::formatNote(c.source, c.format);
        const QString confirmation = SaveCopyFlow::confirmationText(c.source, "/c/x", "/c/x", c.format, 0, 1);
        // With nothing lost, the note stays a single line and the confirmation says nothing about
        // what can't be held. Otherwise the note is the method line, a newline and the loss
        // sentence, and the confirmation ends with that same sentence after a warning sign.
        if (*c.lost == 0) {
            EXPECT_FALSE(note.contains(u'\n')) << note.toStdString();
            EXPECT_FALSE(confirmation.contains(QString::fromUtf8("can't hold"))) << confirmation.toStdString();
        } else {
            EXPECT_EQ(note, QString::fromUtf8(c.format == ExportFormat::m4a
                                                  ? "Decoded, cut sample-accurately, then encoded to AAC 256 kbps"
                                                  : method) + u'\n' + QString::fromUtf8(c.lost));
            EXPECT_TRUE(confirmation.endsWith(QString::fromUtf8("\n⚠︎ ") + QString::fromUtf8(c.lost)))
                << confirmation.toStdString();
        }
    }
}

// A report with notes and no warnings gets the verified heading and a "Note:" line. 2.0005 s is
// shown as 0:02.001, since the length is shown to the millisecond.
TEST(SaveCopyTexts, ReportSaysWhatWasVerifiedOrWhatToCheck) {
    ExportReport r;
    r.path = "/c/clip_trim-2s.m4a";
    r.verifiedDuration = 2.0005;
    r.detail = "M4A · 48000 Hz · 2 ch";
    r.notes = {"Passthrough cut — no re-encode"};
    EXPECT_EQ(SaveCopyFlow::reportMessage(r).toStdString(), "✓ Copy saved and verified");
    EXPECT_EQ(SaveCopyFlow::reportText(r).toStdString(),
              "File:    clip_trim-2s.m4a\n"
              "Folder:  /c\n"
              "Length:  0:02.001 (re-opened from disk)\n"
              "Format:  M4A · 48000 Hz · 2 ch\n"
              "Note:    Passthrough cut — no re-encode");

    r.notes.clear();
    // With the notes cleared and warnings set, the heading changes and each warning becomes its
    // own line marked with ⚠︎, in the given order.
    r.warnings = {"Length is 1.500 s but 2.000 s was expected", "Channel count changed (2 → 1)"};
    EXPECT_EQ(SaveCopyFlow::reportMessage(r).toStdString(), "⚠︎ Copy saved — but check this");
    EXPECT_EQ(SaveCopyFlow::reportText(r).toStdString(),
              "File:    clip_trim-2s.m4a\n"
              "Folder:  /c\n"
              "Length:  0:02.001 (re-opened from disk)\n"
              "Format:  M4A · 48000 Hz · 2 ch\n"
              "⚠︎ Length is 1.500 s but 2.000 s was expected\n"
              "⚠︎ Channel count changed (2 → 1)");
}

// --- The dialogs ---

TEST_F(SaveCopyFlowTest, DialogOpensInTheRememberedFolderOrElseBesideTheSource) {
    // "copies" exists and is used as remembered. "deleted" is never created, so the dialog falls
    // back beside the source, as it does with nothing remembered.
    const QString door = source("door.wav");
    fs::create_directories(dir.file("copies"));
    struct Case {
        std::string remembered, expected;
    } cases[] = {
        {dir.file("copies"), dir.file("copies")},
        {dir.file("deleted"), dir.file("sounds")}, // remembered, then removed
        {"", dir.file("sounds")},
    };
    for (const Case& c : cases) {
        remember(c.remembered);
        QString folder, title, message, name, selected, note;
        QStringList formats;
        bool hasContinue = false;
        // Everything is read before Cancel is pressed, because the dialog closes after that.
        whenModal([&](QWidget* d) {
            folder = folderShown(d);
            title = d->windowTitle();
            if (auto* m = d->findChild<QLabel*>(QStringLiteral("saveCopyMessage"))) message = m->text();
            name = nameField(d) ? nameField(d)->text() : QString();
            // Only the stem is selected, so text typed into the field replaces the name and leaves
            // ".wav" in place.
            selected = nameField(d) ? nameField(d)->selectedText() : QString();
            if (auto* popup = formatPopup(d))
                for (int i = 0; i < popup->count(); ++i) formats << popup->itemText(i);
            note = noteText(d);
            hasContinue = findButton(d, QStringLiteral("Continue")) != nullptr;
            pressButton(d, QStringLiteral("Cancel"));
        });
        // A cancelled conversation gives an empty optional, and the expectation below checks that
        // it stores no folder either.
        EXPECT_FALSE(SaveCopyFlow::choose(door, 1, 3)) << "cancelled";
        EXPECT_EQ(folder, q(c.expected)) << "remembered: " << c.remembered;
        EXPECT_EQ(remembered(), q(c.remembered)) << "a cancelled dialog remembers nothing";
        EXPECT_EQ(title, QStringLiteral("Save a trimmed copy"));
        EXPECT_EQ(message, QStringLiteral("The original is never touched. Choose where the copy goes and what it's called."));
        EXPECT_TRUE(hasContinue);
        EXPECT_EQ(name, QStringLiteral("door_trim-2s.wav"));
        EXPECT_EQ(selected, QStringLiteral("door_trim-2s")) << "typing keeps the extension";
        EXPECT_EQ(formats, (QStringList{"Same format as the original", "WAV (sample-accurate)", "AIFF (sample-accurate)",
                                        "FLAC (sample-accurate, lossless)", "M4A / AAC 256 kbps"}));
        EXPECT_EQ(note, QStringLiteral("Sample-accurate cut, original bit depth and sample rate"));
    }
}

// The popup's index is set from the ExportFormat value, so the tests rely on its items being in
// the enum's order; the list checked above shows "same" first, then WAV, AIFF, FLAC, M4A.
TEST_F(SaveCopyFlowTest, ChoosingFlacChangesTheNameAndTheNoteAndSavesAsFlac) {
    const QString door = source("door.wav");
    QString nameAfter, noteAfter;
    QStringList filtersBefore, filtersAfter;
    AlertSeen confirmation;
    whenModal([&](QWidget* d) {
        auto* dialog = static_cast<QFileDialog*>(d);
        filtersBefore = dialog->nameFilters();
        formatPopup(d)->setCurrentIndex(int(ExportFormat::flac));
        nameAfter = nameField(d)->text();
        noteAfter = noteText(d);
        filtersAfter = dialog->nameFilters();
        saveShot(d, "save-copy-dialog");
        pressButton(d, QStringLiteral("Continue"));
        // This handler is set up inside the first one, so it answers the confirmation that follows
        // the save dialog.
        whenModal([&](QWidget* alert) {
            confirmation = seen(alert);
            saveShot(alert, "save-copy-confirmation");
            pressButton(alert, QStringLiteral("Save Copy"));
        });
    });
    const auto choice = SaveCopyFlow::choose(door, 1, 3);
    EXPECT_EQ(nameAfter, QStringLiteral("door_trim-2s.flac"));
    EXPECT_EQ(noteAfter, QStringLiteral("Decoded and cut sample-accurately"));
    ASSERT_EQ(filtersBefore.size(), 1);
    // Before the change the single filter lists .wav; afterwards it ends with exactly "(*.flac)",
    // so the filter follows the chosen format.
    EXPECT_TRUE(filtersBefore[0].contains(QStringLiteral("(*.wav"))) << filtersBefore[0].toStdString();
    ASSERT_EQ(filtersAfter.size(), 1);
    EXPECT_TRUE(filtersAfter[0].endsWith(QStringLiteral("(*.flac)"))) << filtersAfter[0].toStdString();

    EXPECT_EQ(confirmation.text, QStringLiteral("Check before saving"));
    EXPECT_EQ(confirmation.icon, QMessageBox::Information);
    // The name was free, so the name asked for and the name used are the same path and no warning
    // line appears.
    EXPECT_EQ(confirmation.lines, SaveCopyFlow::confirmationText(door, q(dir.file("sounds/door_trim-2s.flac")),
                                                                 q(dir.file("sounds/door_trim-2s.flac")), ExportFormat::flac, 1, 3));
    EXPECT_EQ(confirmation.buttons.size(), 3);
    for (const char* b : {"Save Copy", "Change…", "Cancel"}) EXPECT_TRUE(confirmation.buttons.contains(QString::fromUtf8(b))) << b;
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->dest, q(dir.file("sounds/door_trim-2s.flac")));
    EXPECT_EQ(choice->format, ExportFormat::flac);
    // Accepting the confirmation stores the destination's folder for the next dialog.
    EXPECT_EQ(remembered(), q(dir.file("sounds")));
}

// The MP3 keeps its own type, and its filter also lists .mpga. BWF has no filter of its own, so
// "(*)" is used, and its extension comes out in lower case: "take.BWF" gives "take_trim-3.50s.bwf"
// for 0 to 3.5.
TEST_F(SaveCopyFlowTest, SameFormatKeepsTheSourcesTypeAndSaysHowItIsCut) {
    struct Case {
        const char* source;
        const char* name;
        const char* note;
        const char* filter; // how the type filter ends
    } cases[] = {
        {"take.mp3", "take_trim-3.50s.mp3", "Lossless MP3 frame cut — no re-encode, lands on a ~26 ms frame boundary",
         "(*.mp3 *.mpga)"},
        {"take.BWF", "take_trim-3.50s.bwf", "Sample-accurate cut, original bit depth and sample rate", "(*)"},
    };
    for (const Case& c : cases) {
        const QString take = source(c.source);
        QString name, note, filter, nameBack, noteBack, filterBack;
        whenModal([&](QWidget* d) {
            auto* dialog = static_cast<QFileDialog*>(d);
            name = nameField(d)->text();
            note = noteText(d);
            filter = dialog->nameFilters().join(u';');
            if (name.endsWith(QStringLiteral(".mp3"))) saveShot(d, "save-copy-dialog-mp3");
            // To FLAC and back.
            formatPopup(d)->setCurrentIndex(int(ExportFormat::flac));
            formatPopup(d)->setCurrentIndex(int(ExportFormat::same));
            nameBack = nameField(d)->text();
            noteBack = noteText(d);
            filterBack = dialog->nameFilters().join(u';');
            pressButton(d, QStringLiteral("Cancel"));
        });
        EXPECT_FALSE(SaveCopyFlow::choose(take, 0, 3.5));
        for (const QString& n : {name, nameBack}) EXPECT_EQ(n, QString::fromUtf8(c.name)) << c.source;
        for (const QString& n : {note, noteBack}) EXPECT_EQ(n, QString::fromUtf8(c.note)) << c.source;
        for (const QString& f : {filter, filterBack})
            EXPECT_TRUE(f.endsWith(QString::fromUtf8(c.filter))) << c.source << ": " << f.toStdString();
    }
}

// ".aif" was typed after M4A was chosen; the chosen format wins, so the copy is boom.m4a.
TEST_F(SaveCopyFlowTest, TypedExtensionGivesWayToTheChosenFormat) {
    const QString door = source("door.wav");
    whenModal([&](QWidget* d) {
        formatPopup(d)->setCurrentIndex(int(ExportFormat::m4a));
        nameField(d)->setText(QStringLiteral("boom.aif")); // typed after choosing M4A
        pressButton(d, QStringLiteral("Continue"));
        answerNextModal(QStringLiteral("Save Copy"));
    });
    const auto choice = SaveCopyFlow::choose(door, 0, 2);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->dest, q(dir.file("sounds/boom.m4a")));
    EXPECT_EQ(choice->format, ExportFormat::m4a);
}

TEST_F(SaveCopyFlowTest, TakenNameIsNumberedAndNothingIsOverwritten) {
    const QString door = source("door.wav");
    fs::create_directories(dir.file("copies"));
    // Arbitrary bytes under the offered name, read back at the end to show the existing file was
    // left as it was.
    const Bytes earlier{'R', 'I', 'F', 'F', 9, 9};
    writeBytes(dir.file("copies/door_trim-2s.wav"), earlier);
    remember(dir.file("copies"));
    AlertSeen confirmation;
    whenModal([&](QWidget* d) {
        pressButton(d, QStringLiteral("Continue")); // the offered name, which is taken
        answerNextModal(QStringLiteral("Save Copy"), [&](QWidget* alert) {
            confirmation = seen(alert);
            saveShot(alert, "save-copy-confirmation-taken");
        });
    });
    const auto choice = SaveCopyFlow::choose(door, 1, 3);
    ASSERT_TRUE(choice);
    // The offered name is taken, so "-2" is added before the extension.
    EXPECT_EQ(choice->dest, q(dir.file("copies/door_trim-2s-2.wav")));
    EXPECT_EQ(choice->format, ExportFormat::same);
    EXPECT_TRUE(confirmation.lines.startsWith(QStringLiteral("Name:       door_trim-2s-2.wav\n"))) << confirmation.lines.toStdString();
    EXPECT_TRUE(confirmation.lines.endsWith(
        QString::fromUtf8("\n\n⚠︎ “door_trim-2s.wav” already exists there, so this copy will be saved as "
                          "“door_trim-2s-2.wav” — nothing is overwritten.")))
        << confirmation.lines.toStdString();
    EXPECT_EQ(readBytes(dir.file("copies/door_trim-2s.wav")), earlier);
    // choose only picks the destination; nothing is written to the numbered name either.
    EXPECT_FALSE(fs::exists(dir.file("copies/door_trim-2s-2.wav")));
}

// "Change…" opens a fresh dialog in "elsewhere", the folder picked in the first one, but with the
// offered name and "same" at index 0 again instead of first.aif and AIFF.
TEST_F(SaveCopyFlowTest, ChangeOpensAFreshDialogInTheFolderJustChosen) {
    const QString door = source("door.wav");
    fs::create_directories(dir.file("elsewhere"));
    QString secondFolder, secondName;
    int secondFormat = -1;
    whenModal([&](QWidget* d) {
        static_cast<QFileDialog*>(d)->setDirectory(q(dir.file("elsewhere")));
        formatPopup(d)->setCurrentIndex(int(ExportFormat::aiff));
        nameField(d)->setText(QStringLiteral("first.aif"));
        pressButton(d, QStringLiteral("Continue"));
        whenModal([&](QWidget* alert) {
            pressButton(alert, QString::fromUtf8("Change…"));
            whenModal([&](QWidget* again) {
                secondFolder = folderShown(again);
                secondName = nameField(again)->text();
                secondFormat = formatPopup(again)->currentIndex();
                pressButton(again, QStringLiteral("Continue"));
                answerNextModal(QStringLiteral("Save Copy"));
            });
        });
    });
    const auto choice = SaveCopyFlow::choose(door, 1, 3);
    EXPECT_EQ(secondFolder, q(dir.file("elsewhere")));
    EXPECT_EQ(secondName, QStringLiteral("door_trim-2s.wav")) << "a fresh dialog offers the name again";
    EXPECT_EQ(secondFormat, 0);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->dest, q(dir.file("elsewhere/door_trim-2s.wav")));
    EXPECT_EQ(choice->format, ExportFormat::same);
}

TEST_F(SaveCopyFlowTest, CancellingTheConfirmationGivesNothingButRemembersTheFolder) {
    const QString door = source("door.wav");
    fs::create_directories(dir.file("elsewhere"));
    // Both a plain Cancel and "Change…" followed by a cancelled dialog must give nothing, yet
    // remember "elsewhere".
    for (const char* answer : {"Cancel", "Change…"}) {
        // The defaults are cleared each round, so the remembered folder can only come from this
        // round's answer.
        UserDefaults::open()->clear();
        whenModal([&](QWidget* d) {
            static_cast<QFileDialog*>(d)->setDirectory(q(dir.file("elsewhere")));
            pressButton(d, QStringLiteral("Continue"));
            whenModal([&](QWidget* alert) {
                pressButton(alert, QString::fromUtf8(answer));
                // After "Change…", the fresh dialog is cancelled.
                if (QString::fromUtf8(answer) != QStringLiteral("Cancel")) answerNextModal(QStringLiteral("Cancel"));
            });
        });
        EXPECT_FALSE(SaveCopyFlow::choose(door, 1, 3)) << answer;
        EXPECT_EQ(remembered(), q(dir.file("elsewhere"))) << answer;
        // No copy is written to the folder that was remembered.
        EXPECT_FALSE(fs::exists(dir.file("elsewhere/door_trim-2s.wav")));
    }
}

TEST_F(SaveCopyFlowTest, ReportShowsTheVerifiedCopyOrWhatToCheck) {
    ExportReport r;
    r.path = dir.file("copies/clip_trim-2s.m4a");
    r.verifiedDuration = 2;
    r.detail = "M4A · 48000 Hz · 2 ch";
    r.notes = {"Passthrough cut — no re-encode"};
    QStringList revealed;
    // The reveal callback records each path it gets, so the test can count what was revealed.
    const auto reveal = [&](const QString& path) { revealed << path; };

    AlertSeen shown;
    // The answer is set up before report is called, since report shows the alert itself.
    answerNextModal(QStringLiteral("Show in File Manager"), [&](QWidget* alert) {
        shown = seen(alert);
        saveShot(alert, "save-copy-report");
    });
    SaveCopyFlow::report(r, QStringLiteral("/s/clip.m4a"), reveal);
    EXPECT_EQ(shown.icon, QMessageBox::Information);
    EXPECT_EQ(shown.text, QString::fromUtf8("✓ Copy saved and verified"));
    EXPECT_EQ(shown.lines, SaveCopyFlow::reportText(r));
    EXPECT_EQ(shown.buttons.size(), 2);
    EXPECT_TRUE(shown.buttons.contains(QStringLiteral("Show in File Manager")));
    EXPECT_TRUE(shown.buttons.contains(QStringLiteral("Done")));
    // "Show in File Manager" passes the copy's path to the reveal callback exactly once.
    EXPECT_EQ(revealed, QStringList{q(r.path)});

    // A warning switches the alert to the Warning icon and heading, and the warning closes the
    // text.
    r.warnings = {"The file looks empty (44 bytes)"};
    answerNextModal(QStringLiteral("Done"), [&](QWidget* alert) {
        shown = seen(alert);
        saveShot(alert, "save-copy-report-warning");
    });
    SaveCopyFlow::report(r, QStringLiteral("/s/clip.m4a"), reveal);
    EXPECT_EQ(shown.icon, QMessageBox::Warning);
    EXPECT_EQ(shown.text, QString::fromUtf8("⚠︎ Copy saved — but check this"));
    EXPECT_TRUE(shown.lines.endsWith(QString::fromUtf8("\n⚠︎ The file looks empty (44 bytes)")));
    // The count stays at one from the first report, so pressing "Done" reveals nothing.
    EXPECT_EQ(revealed.size(), 1) << "Done reveals nothing";
}

} // namespace
