// The shell around the bubble: the desktop's selection channels (the previewer called with gdbus
// as the file managers call it, the clipboard, the selection command), the watcher's reports and
// explicit opens, the tray menu, its dialogs, launch at login and the preferences migration.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFileDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QWindow>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/AppDelegate.h"
#include "app/BubblePanel.h"
#include "app/DesktopSelection.h"
#include "app/FinderWatcher.h"
#include "app/LaunchAtLogin.h"
#include "app/PreviewerService.h"
#include "app/SettingsDialogs.h"
#include "naming/Settings.h"
#include "support/Fixtures.h"
#include "support/ModalDialogs.h"
#include "support/PrivateBus.h"
#include "support/QtWait.h"
#include "support/ScopedEnv.h"
#include "ui/BubbleContentView.h"
#include "ui/UserDefaults.h"

using namespace quorvel;
using namespace quorvel::test;
using Front = SelectionSource::Front;

namespace {

class Shell : public ::testing::Test {
protected:
    void SetUp() override {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(dir.file("defaults")));
        UserDefaults::open()->clear();
        QSettings(QStringLiteral("Brindlo"), QStringLiteral("Brindlo")).clear();
        env.set("HOME", dir.file("home"));
        env.set("XDG_CONFIG_HOME", dir.file("config"));
        // The delegate must not find a real session bus; buses of its own are attached explicitly.
        env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.file("no-bus"));
        std::filesystem::create_directories(dir.file("home"));
    }
    QString wav(const std::string& name) {
        const std::string path = dir.file(name);
        writeWav(path, {sine(440, 0.5, 48000, 4800)}, 48000);
        return QString::fromStdString(path);
    }
    // A started delegate whose watcher sees a file manager in front.
    std::unique_ptr<AppDelegate> started() {
        auto d = std::make_unique<AppDelegate>();
        d->applicationDidFinishLaunching();
        d->desktop->frontOverride = [this] { return front; };
        return d;
    }
    static QString uri(const QString& path) { return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded); }

    TempDir dir;
    ScopedEnv env;
    Front front = Front::fileManager;
};

bool shownWith(AppDelegate& d, const QString& path) {
    return waitUntil([&] { return d.panel->isShown() && d.currentPath == path; });
}
bool hidden(AppDelegate& d) {
    return waitUntil([&] { return !d.panel->isVisible(); });
}

// Runs `drive` on the next modal dialog once it is up, while the caller's action runs it.
template <class Dialog, class Drive>
void whenModal(Drive drive) {
    QTimer::singleShot(0, [drive] {
        QWidget* modal = nullptr;
        waitUntil([&] { return (modal = QApplication::activeModalWidget()) != nullptr; });
        if (auto* dialog = qobject_cast<Dialog*>(modal)) drive(dialog);
        else if (modal) modal->close();
    });
}

} // namespace

TEST_F(Shell, SpaceInFilesShowsFollowsAndClosesTheBubble) {
    PrivateBus bus;
    if (!bus.running()) GTEST_SKIP() << "dbus-daemon is not available";
    const QString a = wav("a.wav"), b = wav("b.wav");
    auto d = started();
    d->attachPreviewer(std::make_unique<PreviewerService>(bus.connect()));
    ASSERT_TRUE(d->previewer->owned());
    EXPECT_TRUE(d->previewItem->isChecked());
    auto showFile = [&](const QString& u, bool closeIfShown) {
        return bus.callPreviewer(QStringLiteral("org.gnome.NautilusPreviewer2.ShowFile"),
                                 {u, QStringLiteral("x11:3a00007"), closeIfShown ? QStringLiteral("true") : QStringLiteral("false")}).status;
    };
    auto visibleProperty = [&] {
        return bus.callPreviewer(QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                                 {QStringLiteral("org.gnome.NautilusPreviewer2"), QStringLiteral("Visible")}).out;
    };

    // Space on a file: the bubble appears and Files sees the previewer visible.
    EXPECT_EQ(showFile(uri(a), true), 0);
    ASSERT_TRUE(shownWith(*d, a));
    EXPECT_EQ(visibleProperty(), QStringLiteral("(<true>,)"));
    // While visible, Files follows the selection with close_if_shown false.
    EXPECT_EQ(showFile(uri(b), false), 0);
    ASSERT_TRUE(shownWith(*d, b));
    // A file that is not audio hides the bubble.
    EXPECT_EQ(showFile(uri(QString::fromStdString(dir.file("notes.txt"))), false), 0);
    ASSERT_TRUE(hidden(*d));
    EXPECT_EQ(visibleProperty(), QStringLiteral("(<false>,)"));
    // Space again on an audio file, then Space on the shown file closes it.
    EXPECT_EQ(showFile(uri(a), true), 0);
    ASSERT_TRUE(shownWith(*d, a));
    EXPECT_EQ(showFile(uri(a), true), 0);
    ASSERT_TRUE(hidden(*d));
    // Space after the user closed the bubble shows the file again.
    EXPECT_EQ(showFile(uri(a), true), 0);
    ASSERT_TRUE(shownWith(*d, a));
    d->panel->contentViewCustom->closeButton->click();
    ASSERT_TRUE(hidden(*d));
    EXPECT_EQ(d->dismissedPath, a);
    EXPECT_EQ(showFile(uri(a), true), 0);
    ASSERT_TRUE(shownWith(*d, a));
    // A URI that names no local file counts as a file that is not audio; Close hides.
    EXPECT_EQ(showFile(QStringLiteral("trash:///a.wav"), false), 0);
    ASSERT_TRUE(hidden(*d));
    EXPECT_EQ(showFile(uri(b), true), 0);
    ASSERT_TRUE(shownWith(*d, b));
    EXPECT_EQ(bus.callPreviewer(QStringLiteral("org.gnome.NautilusPreviewer2.Close")).status, 0);
    ASSERT_TRUE(hidden(*d));

    // Turning the menu item off gives the name back; on takes it again.
    d->previewItem->trigger();
    EXPECT_FALSE(d->previewer->owned());
    EXPECT_FALSE(d->previewItem->isChecked());
    EXPECT_EQ(UserDefaults::open()->value(AppDelegate::previewInFilesKey), QVariant(false));
    d->previewItem->trigger();
    EXPECT_TRUE(d->previewer->owned());
}

TEST_F(Shell, SpaceInNemoShowsAndClosesTheBubble) {
    PrivateBus bus;
    if (!bus.running()) GTEST_SKIP() << "dbus-daemon is not available";
    const QString a = wav("a.wav"), b = wav("b.wav");
    auto d = started();
    d->attachPreviewer(std::make_unique<PreviewerService>(bus.connect()));
    ASSERT_TRUE(d->previewer->owns(PreviewerService::nemo));
    // As Nemo calls it: uri, its window as a number, close_if_already_visible.
    auto showFile = [&](const QString& u) {
        return bus.callNemoPreviewer(QStringLiteral("org.nemo.Preview.ShowFile"), {u, QStringLiteral("81788933"), QStringLiteral("true")})
            .status;
    };
    EXPECT_EQ(showFile(uri(a)), 0);
    ASSERT_TRUE(shownWith(*d, a));
    EXPECT_EQ(showFile(uri(b)), 0);
    ASSERT_TRUE(shownWith(*d, b));
    EXPECT_EQ(showFile(uri(b)), 0); // Space again on the file on show
    ASSERT_TRUE(hidden(*d));
    EXPECT_EQ(showFile(uri(a)), 0);
    ASSERT_TRUE(shownWith(*d, a));
    EXPECT_EQ(bus.callNemoPreviewer(QStringLiteral("org.nemo.Preview.Close")).status, 0);
    ASSERT_TRUE(hidden(*d));
}

TEST_F(Shell, WatcherReportsDismissalAndTheHideSuppression) {
    const QString a = wav("a.wav"), b = wav("b.wav");
    auto started_ = started();
    AppDelegate& d = *started_;
    d.selectionChanged(a);
    ASSERT_TRUE(shownWith(d, a));
    d.panel->contentViewCustom->closeButton->click();
    ASSERT_TRUE(hidden(d));
    // The dismissed file reported again stays closed; another file shows.
    d.selectionChanged(a);
    spin(50);
    EXPECT_FALSE(d.panel->isVisible());
    d.selectionChanged(b);
    ASSERT_TRUE(shownWith(d, b));
    EXPECT_EQ(d.dismissedPath, a);
    // No selection forgets both paths, so A shows again afterwards.
    d.selectionChanged(std::nullopt);
    ASSERT_TRUE(hidden(d));
    EXPECT_FALSE(d.currentPath);
    EXPECT_FALSE(d.dismissedPath);
    d.selectionChanged(a);
    ASSERT_TRUE(shownWith(d, a));
    // During a filing no report of no selection hides the bubble.
    d.suppressHideUntil = AppDelegate::Clock::now() + std::chrono::seconds(8);
    d.selectionChanged(std::nullopt);
    spin(250);
    EXPECT_TRUE(d.panel->isShown());
    d.suppressHideUntil = AppDelegate::Clock::now() - std::chrono::milliseconds(1);
    d.selectionChanged(std::nullopt);
    EXPECT_TRUE(hidden(d));
    // An explicit open shows a file the user closed.
    d.selectionChanged(a);
    ASSERT_TRUE(shownWith(d, a));
    d.panel->contentViewCustom->closeButton->click();
    ASSERT_TRUE(hidden(d));
    d.openFile(a);
    EXPECT_TRUE(shownWith(d, a));
    EXPECT_FALSE(d.dismissedPath);
}

TEST_F(Shell, CopyingOneAudioFileShowsIt) {
    const QString a = wav("a.wav");
    auto d = started();
    ASSERT_TRUE(d->copiedAudioItem->isChecked()) << "on by default";
    auto copy = [](const QList<QUrl>& urls, const QString& text = {}) {
        auto* data = new QMimeData;
        if (!urls.isEmpty()) data->setUrls(urls);
        if (!text.isEmpty()) data->setText(text);
        QGuiApplication::clipboard()->setMimeData(data);
    };
    copy({QUrl::fromLocalFile(a)});
    ASSERT_TRUE(shownWith(*d, a));
    // Copying text elsewhere says nothing about the file manager's selection.
    copy({}, QStringLiteral("some words"));
    spin(100);
    EXPECT_TRUE(d->panel->isShown());
    // Two files are not one selection.
    copy({QUrl::fromLocalFile(a), QUrl::fromLocalFile(QString::fromStdString(dir.file("b.wav")))});
    ASSERT_TRUE(hidden(*d));
    copy({QUrl::fromLocalFile(a)});
    ASSERT_TRUE(shownWith(*d, a));
    // Switched off in the menu: copies are not followed.
    d->copiedAudioItem->trigger();
    EXPECT_EQ(UserDefaults::open()->value(AppDelegate::showCopiedAudioKey), QVariant(false));
    copy({QUrl(QStringLiteral("sftp://host/x.wav"))});
    spin(100);
    EXPECT_TRUE(d->panel->isShown());
}

TEST(DesktopSelection, WhatTheClipboardSays) {
    auto said = [](const QList<QUrl>& urls, const QString& text = {}) {
        QMimeData data;
        if (!urls.isEmpty()) data.setUrls(urls);
        if (!text.isEmpty()) data.setText(text);
        return DesktopSelection::clipboardSelection(&data);
    };
    EXPECT_EQ(said({QUrl::fromLocalFile(QStringLiteral("/a b/c.wav"))}), QStringLiteral("/a b/c.wav"));
    EXPECT_EQ(said({QUrl::fromLocalFile(QStringLiteral("/a/notes.txt"))}), QStringLiteral("/a/notes.txt"));
    EXPECT_EQ(said({QUrl::fromLocalFile(QStringLiteral("/a.wav")), QUrl::fromLocalFile(QStringLiteral("/b.wav"))}), QString());
    EXPECT_EQ(said({QUrl(QStringLiteral("smb://host/c.wav"))}), QString());
    EXPECT_EQ(said({}, QStringLiteral("/a/c.wav")), std::nullopt) << "plain text is not a copied file";
    EXPECT_EQ(DesktopSelection::clipboardSelection(nullptr), std::nullopt);
}

TEST_F(Shell, TheSelectionCommandIsRunWithoutAShellAndBounded) {
    const QString a = wav("a b.wav");
    DesktopSelection desktop;
    std::vector<std::optional<QString>> reports;
    desktop.onChanged = [&] { reports.push_back(desktop.selection()); };
    // Runs the command once (as the next tick would) and waits until it has finished or was stopped.
    // Commands expected to answer get a limit no loaded machine reaches; the hanging one the real one.
    auto runOnce = [&](const std::string& command, int limitMs = 30'000) {
        Settings::save(DesktopSelection::commandKey, command);
        desktop.commandTimeLimitMs = limitMs;
        const int before = desktop.commandStarts();
        EXPECT_TRUE(waitUntil([&] {
            desktop.selection();
            return desktop.commandStarts() > before;
        }));
        EXPECT_TRUE(waitUntil([&] { return !desktop.commandRunning(); }, 60'000));
    };
    // The path as the program prints it, trimmed; quotes group an argument, `$HOME` stays text.
    runOnce("printf \"  %s\\n\" \"" + a.toStdString() + "\"");
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), a);
    reports.clear();
    runOnce("printf %s \"$HOME;echo x\"");
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), QStringLiteral("$HOME;echo x"));
    // A program that hangs is stopped at the limit and reads as no selection; so does a flood.
    runOnce("printf %s \"" + a.toStdString() + "\"");
    reports.clear();
    runOnce("sleep 30", 500);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), std::nullopt);
    runOnce("printf %s \"" + a.toStdString() + "\"");
    reports.clear();
    runOnce("yes " + a.toStdString(), 500);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), std::nullopt);
    // A program that does not exist is no selection either, and nothing hangs.
    runOnce("printf %s \"" + a.toStdString() + "\"");
    reports.clear();
    runOnce("/nonexistent/selection-helper");
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), std::nullopt);
    EXPECT_EQ(DesktopSelection::commandArguments(QStringLiteral("helper --one \"two words\"")),
              (QStringList{QStringLiteral("helper"), QStringLiteral("--one"), QStringLiteral("two words")}));
}

// Whether process pid has not ended (a zombie has ended: nobody may reap an orphan here), and its group.
static bool living(pid_t pid, pid_t* group = nullptr) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return false;
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream fields(stat.substr(close + 1));
    char state = 0;
    pid_t parent = 0, pgrp = 0;
    if (!(fields >> state >> parent >> pgrp)) return false;
    if (group) *group = pgrp;
    return state != 'Z';
}

// The processes of group pgid that have not ended.
static int livingMembers(pid_t pgid) {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        pid_t pid = 0, group = 0;
        if (std::istringstream(entry.path().filename().string()) >> pid && living(pid, &group) && group == pgid) ++n;
    }
    return n;
}

TEST_F(Shell, TheSelectionCommandsTimeLimitEndsWhatItStarted) {
    DesktopSelection desktop;
    const std::string pids = dir.file("pids");
    // A helper that starts a child of its own and hangs waiting for it: the limit must end both.
    Settings::save(DesktopSelection::commandKey,
                   "sh -c \"sleep 300 & echo $$ $! > " + pids + ".part && mv " + pids + ".part " + pids + "; wait\"");
    pid_t helper = 0, child = 0;
    // The limit is long enough for the helper to have started its child on a loaded machine; should it
    // not have, the run is simply repeated.
    for (int attempt = 0; attempt < 5 && child == 0; ++attempt) {
        desktop.commandTimeLimitMs = 3000 * (attempt + 1);
        const int before = desktop.commandStarts();
        ASSERT_TRUE(waitUntil([&] {
            desktop.selection();
            return desktop.commandStarts() > before;
        }));
        ASSERT_TRUE(waitUntil([&] { return !desktop.commandRunning(); }, 60'000));
        std::ifstream(pids) >> helper >> child;
    }
    ASSERT_GT(child, 0) << "the helper never started its child";
    const bool childEnded = waitUntil([&] { return !living(child); }, 10'000);
    EXPECT_TRUE(childEnded) << "the helper's child outlived its time limit";
    EXPECT_TRUE(waitUntil([&] { return livingMembers(helper) == 0; }, 10'000)) << "the helper's group outlived it";
    if (!childEnded) ::kill(child, SIGKILL); // nothing left behind
}

TEST_F(Shell, TheMenuInOrder) {
    auto d = started();
    QStringList titles;
    for (QAction* a : d->menu->actions()) titles << (a->isSeparator() ? QStringLiteral("—") : a->text());
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Search Library…"), QStringLiteral("—"),
                                   QStringLiteral("Set Anthropic API key…"), QStringLiteral("Choose library folder…"),
                                   QStringLiteral("Set creator ID…"), QStringLiteral("Undo last filing"),
                                   QStringLiteral("Reset bubble position"),
                                   QStringLiteral("Launch at login"), QStringLiteral("Preview audio with Space in Files"),
                                   QStringLiteral("Show copied audio files"), QStringLiteral("—"),
                                   AppDelegate::versionTitle(), QStringLiteral("Quit")}));
    EXPECT_FALSE(d->menu->actions()[11]->isEnabled());
    EXPECT_EQ(d->menu->actions()[12]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
}

TEST_F(Shell, TheKeyDialogIsMaskedNeverPrefilledAndTrims) {
    AppDelegate d;
    struct Case {
        const char* typed;
        std::optional<std::string> stored;
    };
    Settings::save(Settings::apiKeyKey, "old-key");
    for (const Case& c : {Case{"  sk-ant-123 \t", "sk-ant-123"}, Case{"", "sk-ant-123"}, Case{"   ", ""},
                          Case{"\nsk-ant-456\n", "sk-ant-456"}}) {
        bool sawDialog = false;
        whenModal<TextFieldAlert>([&](TextFieldAlert* alert) {
            sawDialog = true;
            EXPECT_EQ(alert->messageLabel->text(), QStringLiteral("Anthropic API key"));
            EXPECT_EQ(alert->informativeLabel->text(),
                      QStringLiteral("Used to name and describe sounds. Stored locally in ~/.quorvel/settings.json."));
            EXPECT_EQ(alert->field->echoMode(), QLineEdit::Password);
            EXPECT_TRUE(alert->field->text().isEmpty()) << "the stored key is never shown";
            EXPECT_EQ(alert->field->size(), QSize(300, 24));
            EXPECT_TRUE(alert->saveButton->isDefault());
            alert->field->setText(QString::fromUtf8(c.typed));
            QTest::mouseClick(alert->saveButton, Qt::LeftButton);
        });
        d.setAPIKey();
        EXPECT_TRUE(sawDialog);
        EXPECT_EQ(Settings::text(Settings::apiKeyKey), c.stored) << "typed «" << c.typed << "»";
    }
    // Cancel changes nothing.
    whenModal<TextFieldAlert>([](TextFieldAlert* alert) {
        alert->field->setText(QStringLiteral("other"));
        QTest::mouseClick(alert->cancelButton, Qt::LeftButton);
    });
    d.setAPIKey();
    EXPECT_EQ(Settings::text(Settings::apiKeyKey), std::optional<std::string>("sk-ant-456"));

    // A control character inside the key (pasted along with it) would end the request's header line:
    // the key is refused with the reason and the stored one kept.
    QString refusal;
    whenModal<TextFieldAlert>([&](TextFieldAlert* alert) {
        alert->field->setText(QStringLiteral("sk-ant-789\x1b[2Jx"));
        answerNextModal(QStringLiteral("OK"), [&](QWidget* box) {
            if (auto* m = qobject_cast<QMessageBox*>(box)) refusal = m->text();
        });
        QTest::mouseClick(alert->saveButton, Qt::LeftButton);
    });
    d.setAPIKey();
    EXPECT_EQ(refusal, QStringLiteral("The key was not saved"));
    EXPECT_EQ(Settings::text(Settings::apiKeyKey), std::optional<std::string>("sk-ant-456"));
}

TEST_F(Shell, TheCreatorIDDialogShowsTheIDAndTrimsBlanks) {
    AppDelegate d;
    Settings::save(Settings::creatorIDKey, "OLD");
    struct Case {
        const char* typed;
        const char* stored;
    };
    for (const Case& c : {Case{"  RN ", "RN"}, Case{"\tJ D\t", "J D"}, Case{"", ""}, Case{" \t ", ""}}) {
        const QString before = QString::fromStdString(Settings::creatorID());
        whenModal<TextFieldAlert>([&](TextFieldAlert* alert) {
            EXPECT_EQ(alert->messageLabel->text(), QStringLiteral("Creator ID"));
            EXPECT_EQ(alert->informativeLabel->text(), QStringLiteral("Appended to UCS names (e.g. RN → …_RN.wav). Leave empty for none."));
            EXPECT_EQ(alert->field->echoMode(), QLineEdit::Normal);
            EXPECT_EQ(alert->field->text(), before);
            EXPECT_EQ(alert->field->size(), QSize(200, 24));
            alert->field->selectAll();
            alert->field->del();
            QTest::keyClicks(alert->field, QString::fromUtf8(c.typed));
            QTest::keyClick(alert->field, Qt::Key_Return); // the default button
        });
        d.setCreatorID();
        EXPECT_EQ(Settings::text(Settings::creatorIDKey), std::optional<std::string>(c.stored)) << c.typed;
    }
    EXPECT_EQ(SettingsDialogs::creatorIDToSave(QStringLiteral(" \nRN\n ")), QStringLiteral("\nRN\n")) << "only blanks";
}

TEST_F(Shell, LaunchAtLoginWritesAndRemovesTheAutostartEntry) {
    auto d = started();
    const QString entry = QString::fromStdString(dir.file("config")) + QStringLiteral("/autostart/quorvel.desktop");
    EXPECT_EQ(LaunchAtLogin::entryPath(), entry);
    EXPECT_FALSE(d->launchItem->isChecked());
    d->launchItem->trigger();
    ASSERT_TRUE(QFile::exists(entry));
    EXPECT_TRUE(d->launchItem->isChecked());
    QFile f(entry);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(text.startsWith(QStringLiteral("[Desktop Entry]\nType=Application\n")));
    // The public command, not the program behind it (here no quorvel lies beside the test: PATH's).
    EXPECT_TRUE(text.contains(QStringLiteral("\nExec=\"quorvel\"\n"))) << text.toStdString();
    d->launchItem->trigger();
    EXPECT_FALSE(QFile::exists(entry));
    EXPECT_FALSE(d->launchItem->isChecked());

    // Where the entry cannot be written, the alert says why and where else to go.
    env.set("XDG_CONFIG_HOME", dir.file("blocked"));
    writeBytes(dir.file("blocked"), Bytes{1});
    QString informative;
    whenModal<QMessageBox>([&](QMessageBox* box) {
        EXPECT_EQ(box->text(), QStringLiteral("Couldn't change launch-at-login"));
        informative = box->informativeText();
        box->accept();
    });
    d->launchItem->trigger();
    EXPECT_TRUE(informative.endsWith(QStringLiteral("\n\nYou can also add Quorvel to your desktop's startup applications.")));
    EXPECT_GT(informative.size(), 70) << "the error comes first";
    EXPECT_FALSE(d->launchItem->isChecked());

    // Exec quoting: the quoted characters escaped, backslashes doubled once more for the file.
    EXPECT_TRUE(LaunchAtLogin::desktopEntry(QStringLiteral("/opt/a \"b\"/$x\\y%z"))
                    .contains(QStringLiteral("Exec=\"/opt/a \\\\\"b\\\\\"/\\\\$x\\\\\\\\y%%z\"\n")));
}

// Launch at login starts the quorvel people run, of the same installation or build tree as the
// desktop program; PATH's when neither is found.
TEST(LaunchAtLoginCommand, ThePublicCommandBesideTheDesktopProgram) {
    TempDir dir;
    struct Case {
        const char* name;
        std::vector<std::string> executables;
        std::string expected; // relative to dir, or a bare command
    };
    const Case cases[] = {
        {"installed", {"usr/bin/quorvel", "usr/lib/quorvel/quorvel-app"}, "usr/bin/quorvel"},
        {"build tree", {"build/quorvel", "build/lib/quorvel/quorvel-app"}, "build/quorvel"},
        {"app alone", {"opt/lib/quorvel/quorvel-app"}, "quorvel"},
    };
    for (const Case& c : cases) {
        for (const std::string& file : c.executables) {
            std::filesystem::create_directories(std::filesystem::path(dir.file(file)).parent_path());
            writeBytes(dir.file(file), Bytes{'#', '!'});
            std::filesystem::permissions(dir.file(file), std::filesystem::perms::owner_all);
        }
        const std::string app = dir.file(c.executables.back());
        const QString expected = c.expected.find('/') == std::string::npos ? QString::fromStdString(c.expected)
                                                                            : QString::fromStdString(dir.file(c.expected));
        EXPECT_EQ(LaunchAtLogin::publicCommand(QString::fromStdString(app)), expected) << c.name;
    }
    // Not executable: not a command.
    std::filesystem::permissions(dir.file("usr/bin/quorvel"), std::filesystem::perms::owner_read);
    EXPECT_EQ(LaunchAtLogin::publicCommand(QString::fromStdString(dir.file("usr/lib/quorvel/quorvel-app"))), QStringLiteral("quorvel"));
}

// "Choose library folder…": the chooser is titled, opens in the library folder when there is one
// and in the home folder otherwise, and keeps what the user picked.
TEST_F(Shell, TheLibraryChooserOpensInTheLibraryFolderOrHome) {
    AppDelegate d;
    const QString home = QString::fromStdString(dir.file("home"));
    const std::string library = dir.file("home/Sounds");
    std::filesystem::create_directories(library);
    struct Case {
        std::string stored;
        QString start;
    };
    const Case cases[] = {
        {"", home},                                     // none set (and no ~/Quorvel Library yet)
        {library, QString::fromStdString(library)},     // the library folder
        {dir.file("gone/Library"), home},               // a library folder that is no longer there
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Settings::save(Settings::libraryRootKey, c.stored));
        QString title, start, confirm;
        whenModal<QFileDialog>([&](QFileDialog* chooser) {
            title = chooser->windowTitle();
            start = chooser->directory().absolutePath();
            confirm = chooser->labelText(QFileDialog::Accept);
            chooser->reject();
        });
        d.chooseLibrary();
        EXPECT_EQ(title, QStringLiteral("Choose Library Folder"));
        EXPECT_EQ(start, c.start) << c.stored;
        EXPECT_EQ(confirm, QStringLiteral("Use as library"));
        EXPECT_EQ(Settings::text(Settings::libraryRootKey), std::optional<std::string>(c.stored)) << "cancel keeps it";
    }
    const std::string picked = dir.file("elsewhere");
    std::filesystem::create_directories(picked);
    whenModal<QFileDialog>([&](QFileDialog* chooser) {
        chooser->setDirectory(QString::fromStdString(picked));
        static_cast<QDialog*>(chooser)->accept(); // the dialog's own accept, as its button
    });
    d.chooseLibrary();
    EXPECT_EQ(Settings::text(Settings::libraryRootKey), std::optional<std::string>(picked));
}

TEST_F(Shell, PreferencesAreMigratedOnce) {
    {
        QSettings old(QStringLiteral("Brindlo"), QStringLiteral("Brindlo"));
        old.setValue("bubbleTopLeft", QVariantList{120.0, 700.0});
        old.setValue("loudnessCollapsed", true);
        old.setValue("unrelated", 5);
    }
    UserDefaults::open()->setValue("bubbleTopLeft", QVariantList{1.0, 2.0});
    AppDelegate d;
    d.migratePreferences();
    auto defaults = UserDefaults::open();
    EXPECT_EQ(defaults->value("bubbleTopLeft").toList(), (QVariantList{120.0, 700.0})) << "replaces what was there";
    EXPECT_EQ(defaults->value("loudnessCollapsed").toBool(), true);
    EXPECT_FALSE(defaults->contains("startAtLoudest"));
    EXPECT_FALSE(defaults->contains("lastCopyFolder"));
    EXPECT_FALSE(defaults->contains("unrelated"));
    EXPECT_TRUE(defaults->value("migratedPreferences").toBool());

    // A second start copies nothing.
    QSettings(QStringLiteral("Brindlo"), QStringLiteral("Brindlo")).setValue("startAtLoudest", true);
    defaults->remove("bubbleTopLeft");
    d.migratePreferences();
    EXPECT_FALSE(UserDefaults::open()->contains("startAtLoudest"));
    EXPECT_FALSE(UserDefaults::open()->contains("bubbleTopLeft"));
}

TEST_F(Shell, NoPredecessorStillMarksTheMigrationDone) {
    AppDelegate d;
    d.migratePreferences();
    EXPECT_TRUE(UserDefaults::open()->value("migratedPreferences").toBool());
    EXPECT_FALSE(UserDefaults::open()->contains("bubbleTopLeft"));
}

TEST_F(Shell, ThePanelTakesTheKeyboardOnlyForTyping) {
    BubblePanel panel;
    auto* field = new QLineEdit(panel.contentViewCustom);
    panel.acceptTyping(field);
    panel.show(QPoint(100, 100));
    ASSERT_TRUE(panel.windowHandle());
    EXPECT_FALSE(panel.acceptsFocus()) << "appearing takes no focus from the file manager";
    EXPECT_TRUE(panel.testAttribute(Qt::WA_ShowWithoutActivating));
    QTest::mouseClick(field, Qt::LeftButton);
    EXPECT_TRUE(panel.acceptsFocus());
    EXPECT_TRUE(waitUntil([&] { return field->hasFocus(); }, 3000));
    EXPECT_TRUE(panel.isVisible()) << "the flag changes on the native window without hiding it";
    panel.show(QPoint(100, 100));
    EXPECT_FALSE(panel.acceptsFocus());
}
