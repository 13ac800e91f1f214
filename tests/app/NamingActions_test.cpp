// Naming from the bubble against a naming service on the loopback: asking for names shows the
// candidates, picking one files the sound into the library with its tags while the bubble follows it
// and playback resumes where it was; service and filing errors show in red and give the button back;
// a late answer for another file is dropped; a confirmed rating is written into the file. The player
// renders offline: the test pulls its frames by hand.

#include <gtest/gtest.h>

#include <QAction>
#include <QFileDialog>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

#include <filesystem>
#include <set>
#include <nlohmann/json.hpp>

#include "analysis/NativeAnalyzer.h"
#include "app/AppDelegate.h"
#include "app/BubblePanel.h"
#include "app/DesktopSelection.h"
#include "catalog/CatalogSync.h"
#include "catalog/SqliteCatalog.h"
#include "export/Exporter.h"
#include "naming/ClaudeClient.h"
#include "naming/Settings.h"
#include "playback/HostClock.h"
#include "support/Fixtures.h"
#include "support/OfflinePlayback.h"
#include "support/IsolatedUser.h"
#include "support/LocalHttpServer.h"
#include "support/ModalDialogs.h"
#include "support/QtWait.h"
#include "support/ScopedEnv.h"
#include "ui/BubbleContentView.h"
#include "ui/ChannelStripView.h"
#include "ui/ElidedLabel.h"
#include "ui/Style.h"
#include "ui/ToggleChip.h"
#include "ui/UserDefaults.h"

using namespace quorvel;
using namespace quorvel::test;
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

constexpr int rate = 48000;

// A service reply whose text is the given answer.
std::string serviceReply(const std::string& answer) {
    const std::string body =
        Json{{"id", "msg_1"}, {"content", Json::array({Json{{"type", "text"}, {"text", answer}}})}}.dump();
    return LocalHttpServer::response(200, body);
}

const std::string answer =
    R"({"content_type":"ambience_exterior","description":"Crickets at dusk.","keywords":["night","insects"],)"
    R"("candidates":[{"category":"AMB","subcategory":"Forest","fx_name":"Crickets","variation":"Dusk",)"
    R"("suggested_name":"AMB_Forest_Crickets_Dusk.wav","confidence":0.8,"reasoning":"Because."},)"
    R"({"category":"ANML","subcategory":"Insect","fx_name":"Crickets","variation":"",)"
    R"("suggested_name":"ANML_Insect_Crickets.wav","confidence":0.5,"reasoning":"Maybe."}]})";

class NamingActions : public ::testing::Test {
protected:
    void SetUp() override {
        isolateUser(dir, env);
        env.set(Settings::apiKeyEnvironment, "sk-test-key");
        env.unset(Settings::apiBaseURLEnvironment);
        ASSERT_TRUE(Settings::save(Settings::libraryRootKey, libraryRoot()));
        ASSERT_TRUE(Settings::save(Settings::creatorIDKey, "rn"));
        d = std::make_unique<AppDelegate>(PlayerController::Options{AudioEngine::Output::offline, clock, nullptr, nullptr});
        d->applicationDidFinishLaunching();
        view = d->panel->contentViewCustom;
    }
    void TearDown() override { d.reset(); }

    std::string libraryRoot() const { return dir.file("Quorvel Library"); }

    // Two seconds of stereo noise with a tone, shown in the bubble with its metadata read.
    QString shown(const std::string& name) {
        const std::vector<float> signal = whiteNoise(0.05, 2 * rate);
        writeWav(dir.file(name), Channels{signal, signal}, rate, 24);
        const QString path = QString::fromStdString(dir.file(name));
        d->openFile(path);
        EXPECT_TRUE(waitUntil([&] { return d->currentAnalysis.has_value() && loaded(path); }));
        return path;
    }
    bool loaded(const QString& path) { return hasLoaded(*d->player, path); }
    void pull(int frames) { pullFrames(*d->player, frames); }
    QString status() const { return view->renameStatusLabel->text(); }
    QColor statusColour() const { return Style::textColour(view->renameStatusLabel); }

    TempDir dir;
    ScopedEnv env;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::unique_ptr<AppDelegate> d;
    BubbleContentView* view = nullptr;
};

TEST_F(NamingActions, SuggestThenFileMovesTheSoundIntoTheLibraryAndTheBubbleFollowsIt) {
    // Before the metadata has arrived nothing is asked.
    d->currentAnalysis.reset();
    d->performSuggest();
    EXPECT_TRUE(status().isEmpty());

    const QString source = shown("Take 3.wav");
    ASSERT_TRUE(waitUntil([&] { return d->currentVerdict.has_value() && d->currentFeatures.has_value(); }));
    const std::string verdict = d->currentVerdict->rating;

    LocalHttpServer server(serviceReply(answer));
    env.set(Settings::apiBaseURLEnvironment, server.baseURL());
    // The first name is taken in the library already: the filing numbers it, and says so before.
    fs::create_directories(libraryRoot() + "/AMB/Forest");
    writeBytes(libraryRoot() + "/AMB/Forest/AMB_Forest_Crickets_Dusk_RN.wav", Bytes{'x'});
    view->renameButton->click();
    EXPECT_EQ(status(), QStringLiteral("Asking Claude for UCS name…"));
    EXPECT_EQ(statusColour(), Style::colour(Palette::workingGrey));
    EXPECT_FALSE(view->renameButton->isEnabled());

    ASSERT_TRUE(waitUntil([&] { return view->renameButton->isEnabled(); }));
    EXPECT_EQ(status(), QStringLiteral("ambience exterior — Crickets at dusk."));
    EXPECT_EQ(statusColour(), Style::colour(Palette::successGreen));
    ASSERT_EQ(view->candidatePicks.size(), 2u);
    ASSERT_TRUE(d->lastSuggestion);
    const auto buttons = view->candidateStack->findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_TRUE(buttons[0]->toolTip().startsWith(QStringLiteral("Moves this file to Library/AMB/Forest/AMB_Forest_Crickets_Dusk_RN-2.wav\n\n")))
        << buttons[0]->toolTip().toStdString();
    EXPECT_NE(server.request().find("Take 3.wav"), std::string::npos);

    // Playing at 40 % when the pick comes.
    view->onPlayPause();
    ASSERT_TRUE(waitUntil([&] { return d->player->isPlaying(); }));
    pull(int(0.8 * rate));
    const double fraction = d->player->currentFraction();
    ASSERT_GT(fraction, 0.35);

    // A muted channel stays muted, and its chip says so after the strip is rebuilt.
    view->onChannelMute(1, true);
    view->candidateTapped(0);
    EXPECT_EQ(status(), QString::fromUtf8(AppDelegate::filingText));
    EXPECT_EQ(statusColour(), Style::colour(Palette::workingGrey));
    EXPECT_FALSE(view->renameButton->isEnabled());
    EXPECT_FALSE(d->player->isPlaying());
    EXPECT_GT(d->suppressHideUntil, d->now() + std::chrono::seconds(7));
    // The file leaving its folder empties the selection: the bubble stays.
    d->selectionChanged(std::nullopt);
    EXPECT_TRUE(d->panel->isShown());

    const std::string target = libraryRoot() + "/AMB/Forest/AMB_Forest_Crickets_Dusk_RN-2.wav";
    ASSERT_TRUE(waitUntil([&] { return view->renameButton->isEnabled(); }));
    EXPECT_EQ(status(), QStringLiteral("✓ Filed → Library/AMB/Forest/AMB_Forest_Crickets_Dusk_RN-2.wav"));
    EXPECT_EQ(statusColour(), Style::colour(Palette::successGreen));
    EXPECT_FALSE(fs::exists(source.toStdString()));
    ASSERT_TRUE(fs::exists(target));

    // The filed file carries the name, the computed rating and the service's description.
    const auto reread = NativeAnalyzer::metadata(target);
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->second.ucs, "AMB/Forest");
    EXPECT_EQ(reread->second.quality, verdict);
    EXPECT_EQ(reread->second.contentType, "ambience_exterior");
    EXPECT_EQ(reread->second.aiDescription, "Crickets at dusk.");

    // The bubble follows: path, title, records, and the player plays on from the same place.
    EXPECT_EQ(d->currentPath, QString::fromStdString(target));
    EXPECT_FALSE(d->dismissedPath);
    EXPECT_EQ(view->titleLabel->text(), QStringLiteral("AMB_Forest_Crickets_Dusk_RN-2.wav"));
    EXPECT_EQ(d->currentTags.ucs, "AMB/Forest");
    ASSERT_TRUE(waitUntil([&] { return loaded(QString::fromStdString(target)) && d->player->isPlaying(); }));
    EXPECT_NEAR(d->player->currentFraction(), fraction, 0.05);
    EXPECT_EQ(d->player->mutedChannels(), (std::set<int>{1}));
    ASSERT_EQ(view->channelStrip->rows.size(), 2u);
    EXPECT_TRUE(view->channelStrip->rows[1]->muteChip->isChecked());
    EXPECT_FALSE(view->channelStrip->rows[0]->muteChip->isChecked());
}

// Filing takes the file out of its folder; the file manager then selects a neighbour and says so
// through the desktop's channels. Within two seconds of our own move that is its answer, not the
// user's choice: the bubble stays on the filed file with its status. Explicit opens still show.
TEST_F(NamingActions, AfterFilingTheFileManagersNewSelectionDoesNotTakeTheBubbleAway) {
    auto written = [&](const std::string& name) {
        writeWav(dir.file(name), {sine(440, 0.5, rate, rate)}, rate);
        return QString::fromStdString(dir.file(name));
    };
    const QString take4 = written("Take 4.wav"), take5 = written("Take 5.wav"), take6 = written("Take 6.wav");
    fs::create_directory(dir.file("elsewhere"));
    const QString elsewhere = written("elsewhere/Rain.wav");
    d->desktop->frontOverride = [] { return SelectionSource::Front::fileManager; };
    AppDelegate::Clock::time_point t = AppDelegate::Clock::now();
    d->now = [&] { return t; };
    auto fileAs = [&](const std::string& name) {
        UCSCandidate c;
        c.category = "AMB";
        c.subcategory = "Forest";
        c.suggestedName = name;
        c.confidence = 0.9;
        d->performFile(c);
    };
    auto filed = [&] { return waitUntil([&] { return status().startsWith(QStringLiteral("✓ Filed")); }); };

    shown("Take 3.wav");
    fileAs("AMB_Forest_Night.wav");
    d->desktop->report(take4); // while the file moves
    ASSERT_TRUE(filed());
    const QString target = QString::fromStdString(libraryRoot() + "/AMB/Forest/AMB_Forest_Night_RN.wav");
    t += std::chrono::milliseconds(1900);
    d->desktop->report(take5); // just after
    d->selectionChanged(take6);
    EXPECT_EQ(d->currentPath, target);
    EXPECT_EQ(status(), QStringLiteral("✓ Filed → Library/AMB/Forest/AMB_Forest_Night_RN.wav"));
    // A file in another folder is the user's choice, and so is an explicit open.
    d->selectionChanged(elsewhere);
    EXPECT_EQ(d->currentPath, elsewhere);
    d->openFile(take4);
    EXPECT_EQ(d->currentPath, take4);

    // Once the two seconds have passed, a selection in that folder is the user's again.
    ASSERT_TRUE(waitUntil([&] { return d->currentAnalysis.has_value() && loaded(take4); }));
    fileAs("AMB_Forest_Dusk.wav");
    ASSERT_TRUE(filed());
    t += std::chrono::milliseconds(2100);
    d->desktop->report(take6);
    EXPECT_EQ(d->currentPath, take6);
}

TEST_F(NamingActions, NamesOutsideTheUcsListAreMarkedAndComeLast) {
    shown("a.wav");
    // The service ranks a misspelt pair and a category of its own above a name from the list.
    const std::string mixed =
        R"({"content_type":"ambience","description":"Wind.","candidates":[)"
        R"({"category":"AMBIENCE","subcategory":"FORESTT","suggested_name":"AMBIENCE_FORESTT_Wind.wav",)"
        R"("confidence":0.9,"reasoning":"Trees."},)"
        R"({"category":"NATURE","subcategory":"Wind","suggested_name":"NATURE_Wind_Gust.wav","confidence":0.7},)"
        R"({"category":"WIND","subcategory":"Gust","suggested_name":"WIND_Gust_Strong.wav","confidence":0.5,)"
        R"("reasoning":"Gusts."}]})";
    LocalHttpServer server(serviceReply(mixed));
    env.set(Settings::apiBaseURLEnvironment, server.baseURL());
    view->renameButton->click();
    ASSERT_TRUE(waitUntil([&] { return view->renameButton->isEnabled(); }));

    const auto buttons = view->candidateStack->findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 3);
    EXPECT_EQ(buttons[0]->accessibleName(), QStringLiteral("WIND/Gust  WIND_Gust_Strong.wav  50%"));
    EXPECT_EQ(buttons[0]->toolTip(), QStringLiteral("Moves this file to Library/WIND/Gust/WIND_Gust_Strong_RN.wav\n\nGusts."));
    EXPECT_EQ(buttons[1]->accessibleName(), QStringLiteral("? AMBIENCE/FORESTT  AMBIENCE_FORESTT_Wind.wav  90%"));
    EXPECT_EQ(buttons[1]->toolTip(), QStringLiteral("Moves this file to Library/AMBIENCE/FORESTT/AMBIENCE_FORESTT_Wind_RN.wav\n\n"
                                                    "“AMBIENCE / FORESTT” is not in the UCS 8.2.1 list\n\nTrees."));
    EXPECT_EQ(buttons[2]->accessibleName(), QStringLiteral("? NATURE/Wind  NATURE_Wind_Gust.wav  70%"));
    EXPECT_EQ(buttons[2]->toolTip(), QStringLiteral("Moves this file to Library/NATURE/Wind/NATURE_Wind_Gust_RN.wav\n\n"
                                                    "“NATURE / Wind” is not in the UCS 8.2.1 list"));

    // A button picks the name it shows.
    std::vector<std::string> picked;
    view->onCandidatePicked = [&](const UCSCandidate& c) { picked.push_back(c.suggestedName); };
    buttons[1]->click();
    EXPECT_EQ(picked, std::vector<std::string>{"AMBIENCE_FORESTT_Wind.wav"});
}

TEST_F(NamingActions, ServiceErrorsShowInRedAndGiveTheButtonBack) {
    const QString path = shown("a.wav");
    struct Case {
        const char* name;
        std::optional<std::string> reply; // absent: no key at all
        QString expected;                  // empty: any non-empty message
    };
    const Case cases[] = {
        {"no key", std::nullopt, QString::fromUtf8(ClaudeClient::noKeyMessage)},
        {"service fails", LocalHttpServer::response(500, R"({"error":{"message":"overloaded"}})"), QString()},
        {"not an answer", serviceReply("I cannot help with that."), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<LocalHttpServer> server;
        if (c.reply) {
            env.set(Settings::apiKeyEnvironment, "sk-test-key");
            server = std::make_unique<LocalHttpServer>(*c.reply);
            env.set(Settings::apiBaseURLEnvironment, server->baseURL());
        } else {
            env.unset(Settings::apiKeyEnvironment);
        }
        d->performSuggest();
        ASSERT_TRUE(waitUntil([&] { return view->renameButton->isEnabled(); }));
        if (c.expected.isEmpty()) EXPECT_FALSE(status().isEmpty());
        else EXPECT_EQ(status(), c.expected);
        EXPECT_NE(status(), QStringLiteral("Asking Claude for UCS name…"));
        EXPECT_EQ(statusColour(), Style::colour(Palette::errorRed));
        EXPECT_TRUE(view->candidatePicks.empty());
        EXPECT_EQ(d->currentPath, path);
    }
}

TEST_F(NamingActions, ALateAnswerForAnotherFileIsDroppedAndTheButtonComesBack) {
    shown("a.wav");
    LocalHttpServer server(serviceReply(answer));
    env.set(Settings::apiBaseURLEnvironment, server.baseURL());
    d->performSuggest();
    const QString b = shown("b.wav");
    server.request(); // the answer for a.wav has been sent
    ASSERT_TRUE(waitUntil([&] { return view->renameButton->isEnabled(); }));
    spin(50);
    EXPECT_EQ(d->currentPath, b);
    EXPECT_FALSE(d->lastSuggestion);
    EXPECT_TRUE(view->candidatePicks.empty());
    EXPECT_FALSE(status().startsWith(QStringLiteral("ambience")));
}

TEST_F(NamingActions, FilingFailureLeavesTheFileAndShowsTheReason) {
    const QString path = shown("a.wav");
    const auto before = readBytes(path.toStdString());
    // The library root is taken by a plain file: no folder can be made there.
    writeBytes(libraryRoot(), Bytes{'x'});
    view->onPlayPause();
    ASSERT_TRUE(waitUntil([&] { return d->player->isPlaying(); }));

    UCSCandidate candidate;
    candidate.category = "AMB";
    candidate.subcategory = "Forest";
    candidate.suggestedName = "AMB_Forest_Crickets.wav";
    d->performFile(candidate);
    ASSERT_TRUE(waitUntil([&] { return view->renameButton->isEnabled(); }));
    EXPECT_TRUE(status().startsWith(QStringLiteral("Filing failed: "))) << status().toStdString();
    EXPECT_GT(status().size(), QStringLiteral("Filing failed: ").size());
    EXPECT_EQ(statusColour(), Style::colour(Palette::errorRed));
    EXPECT_EQ(d->currentPath, path);
    EXPECT_EQ(readBytes(path.toStdString()), before);
    EXPECT_FALSE(d->player->isPlaying());
}

// Undo after a filing, one click away beside the status (and in the tray menu): the file goes back,
// the bubble follows it and plays on; with nothing left to undo the item is off, and a refused undo
// says why in a message box.
TEST_F(NamingActions, UndoLastFilingTakesTheFileBackAndTheBubbleFollows) {
    const QString source = shown("Take 9.wav");
    const auto before = readBytes(source.toStdString());
    ASSERT_TRUE(d->undoFilingItem);
    EXPECT_FALSE(d->undoFilingItem->isEnabled()) << "nothing filed yet";

    UCSCandidate candidate;
    candidate.category = "AMB";
    candidate.subcategory = "Forest";
    candidate.suggestedName = "AMB_Forest_Crickets.wav";
    d->performFile(candidate);
    const QString filed = QString::fromStdString(libraryRoot() + "/AMB/Forest/AMB_Forest_Crickets_RN.wav");
    ASSERT_TRUE(waitUntil([&] { return d->currentPath == filed && loaded(filed); }));
    EXPECT_TRUE(d->undoFilingItem->isEnabled());
    EXPECT_FALSE(view->undoFilingButton->isHidden());

    view->onPlayPause();
    ASSERT_TRUE(waitUntil([&] { return d->player->isPlaying(); }));
    pull(int(0.5 * rate));
    const double fraction = d->player->currentFraction();

    view->undoFilingButton->click();
    EXPECT_TRUE(view->undoFilingButton->isHidden()) << "one undo per filing";
    ASSERT_TRUE(waitUntil([&] { return d->currentPath == source; }));
    EXPECT_EQ(status(), QStringLiteral("✓ Filing undone → ") + source);
    EXPECT_EQ(readBytes(source.toStdString()), before) << "back as it was, tags and all";
    EXPECT_FALSE(fs::exists(filed.toStdString()));
    EXPECT_EQ(view->titleLabel->text(), QStringLiteral("Take 9.wav"));
    EXPECT_FALSE(d->currentTags.ucs);
    EXPECT_FALSE(d->undoFilingItem->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return loaded(source) && d->player->isPlaying(); }));
    EXPECT_NEAR(d->player->currentFraction(), fraction, 0.05);

    QString shownText;
    answerNextModal(QStringLiteral("OK"), [&](QWidget* box) {
        if (auto* m = qobject_cast<QMessageBox*>(box)) shownText = m->text() + " / " + m->informativeText();
    });
    d->undoLastFiling();
    ASSERT_TRUE(waitUntil([&] { return !shownText.isEmpty(); }));
    EXPECT_TRUE(shownText.contains(QStringLiteral("was undone already"))) << shownText.toStdString();
    EXPECT_EQ(d->currentPath, source);
}

// A rating confirmed right after the filing rewrites the filed file; the filing stays undoable, and
// the undo takes the rating back with it.
TEST_F(NamingActions, AFilingRatedAfterwardsCanStillBeUndone) {
    const QString source = shown("Take 7.wav");
    const auto before = readBytes(source.toStdString());
    UCSCandidate candidate;
    candidate.category = "AMB";
    candidate.subcategory = "Forest";
    candidate.suggestedName = "AMB_Forest_Crickets.wav";
    d->performFile(candidate);
    const QString filed = QString::fromStdString(libraryRoot() + "/AMB/Forest/AMB_Forest_Crickets_RN.wav");
    ASSERT_TRUE(waitUntil([&] { return d->currentPath == filed && loaded(filed); }));

    view->qualityButtons[2]->click();
    ASSERT_TRUE(waitUntil([&] { return status().startsWith(QStringLiteral("✓ Rated")); })) << status().toStdString();
    const auto rated = NativeAnalyzer::metadata(filed.toStdString());
    ASSERT_TRUE(rated);
    EXPECT_EQ(rated->second.quality, "unusable");
    EXPECT_TRUE(d->undoFilingItem->isEnabled());

    // A refusal comes as a message box: answered here, so that it cannot hold the test up.
    QString refusal;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            refusal = box->informativeText();
            pressButton(box, QStringLiteral("OK"));
        }
    });
    answer.start(10);
    d->undoLastFiling();
    ASSERT_TRUE(waitUntil([&] { return d->currentPath == source || !refusal.isEmpty(); }));
    EXPECT_EQ(refusal.toStdString(), "");
    EXPECT_EQ(status(), QStringLiteral("✓ Filing undone → ") + source);
    EXPECT_EQ(readBytes(source.toStdString()), before) << "the rating went with the filing";
    EXPECT_FALSE(fs::exists(filed.toStdString()));
}

// The catalog's row follows a filing, a rating and the undo made in the bubble, and keeps what was
// measured of the file's audio all the way.
TEST_F(NamingActions, TheCatalogRowFollowsAFilingARatingAndItsUndo) {
    const QString source = shown("Take 5.wav");
    auto opened = catalog::openSqliteCatalog(catalog::defaultSqlitePath());
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<catalog::Catalog>>(opened)) << std::get<std::string>(opened);
    catalog::Catalog& lib = *std::get<std::unique_ptr<catalog::Catalog>>(opened);
    catalog::Batch batch;
    batch.upserts.emplace_back();
    catalog::CatalogRow& stored = batch.upserts.back();
    stored.path = source.toStdString();
    stored.name = "Take 5.wav";
    stored.identity = *catalog::fileIdentity(stored.path);
    stored.level = catalog::IndexLevel::full;
    stored.audioHash = "h1";
    std::string error;
    ASSERT_TRUE(lib.apply(batch, &error)) << error;
    const auto rowAt = [&](const QString& path) { return lib.row(path.toStdString(), &error); };

    UCSCandidate candidate;
    candidate.category = "AMB";
    candidate.subcategory = "Forest";
    candidate.suggestedName = "AMB_Forest_Crickets.wav";
    d->performFile(candidate);
    const QString filed = QString::fromStdString(libraryRoot() + "/AMB/Forest/AMB_Forest_Crickets_RN.wav");
    ASSERT_TRUE(waitUntil([&] { return rowAt(filed).has_value(); })) << error;
    EXPECT_FALSE(rowAt(source));
    EXPECT_EQ(rowAt(filed)->ucsCatId, "AMBForst");
    ASSERT_TRUE(waitUntil([&] { return d->currentPath == filed && loaded(filed); }));

    view->qualityButtons[2]->click();
    ASSERT_TRUE(waitUntil([&] {
        const auto r = rowAt(filed);
        return r && r->rating == std::optional<std::string>("unusable");
    }));

    d->undoLastFiling();
    ASSERT_TRUE(waitUntil([&] { return rowAt(source).has_value(); })) << error;
    EXPECT_FALSE(rowAt(filed));
    EXPECT_FALSE(rowAt(source)->ucsCatId);
    EXPECT_EQ(rowAt(source)->audioHash, "h1");
    EXPECT_EQ(rowAt(source)->identity, catalog::fileIdentity(source.toStdString()));
}

// With no library folder ever set, the first filing says where sounds will go before anything moves:
// Cancel files nothing, "Choose Folder…" opens the chooser and files into the chosen folder, which is
// kept, so the next filing asks nothing.
TEST_F(NamingActions, TheFirstFilingAsksWhereTheLibraryIs) {
    ASSERT_TRUE(Settings::save(Settings::libraryRootKey, ""));
    const QString source = shown("Take 5.wav");
    const auto before = readBytes(source.toStdString());
    UCSCandidate candidate;
    candidate.category = "AMB";
    candidate.subcategory = "Forest";
    candidate.suggestedName = "AMB_Forest_Crickets.wav";

    QString text, informative;
    bool offersDefault = false;
    answerNextModal(QStringLiteral("Cancel"), [&](QWidget* box) {
        auto* m = qobject_cast<QMessageBox*>(box);
        ASSERT_TRUE(m);
        text = m->text();
        informative = m->informativeText();
        offersDefault = findButton(box, QStringLiteral("Use Quorvel Library")) != nullptr;
    });
    d->performFile(candidate);
    EXPECT_EQ(text, QStringLiteral("No library folder is set"));
    EXPECT_EQ(informative, QStringLiteral("Filed sounds are moved into category folders inside the library folder. "
                                          "Unless you choose another one, they go into ~/Quorvel Library."));
    EXPECT_TRUE(offersDefault);
    test::spin(100);
    EXPECT_EQ(d->currentPath, source);
    EXPECT_EQ(readBytes(source.toStdString()), before);
    EXPECT_TRUE(view->renameButton->isEnabled());
    EXPECT_EQ(Settings::text(Settings::libraryRootKey), std::optional<std::string>(""));

    const std::string picked = dir.file("Sound Library");
    fs::create_directories(picked);
    QString chooserTitle, chooserStart;
    whenModal([&](QWidget* box) {
        whenModal([&](QWidget* chooser) {
            auto* files = qobject_cast<QFileDialog*>(chooser);
            ASSERT_TRUE(files);
            chooserTitle = files->windowTitle();
            chooserStart = files->directory().absolutePath();
            files->setDirectory(QString::fromStdString(picked));
            static_cast<QDialog*>(files)->accept(); // the dialog's own accept, as its button
        });
        pressButton(box, QStringLiteral("Choose Folder\u2026"));
    });
    d->performFile(candidate);
    const QString filed = QString::fromStdString(picked + "/AMB/Forest/AMB_Forest_Crickets_RN.wav");
    ASSERT_TRUE(waitUntil([&] { return d->currentPath == filed && loaded(filed); }));
    EXPECT_EQ(chooserTitle, QStringLiteral("Choose Library Folder"));
    EXPECT_EQ(chooserStart, QString::fromStdString(dir.file("home"))) << "no library folder yet: the home folder";
    EXPECT_EQ(Settings::text(Settings::libraryRootKey), std::optional<std::string>(picked));
    EXPECT_EQ(status(), QStringLiteral("\u2713 Filed \u2192 Library/AMB/Forest/AMB_Forest_Crickets_RN.wav"));

    // Set now: the next filing goes straight there.
    auto asked = std::make_shared<bool>(false);
    const QPointer<QTimer> watch = whenModal([asked](QWidget* box) {
        *asked = true;
        box->close();
    });
    shown("Take 6.wav");
    candidate.suggestedName = "AMB_Forest_Owl.wav";
    d->performFile(candidate);
    const QString second = QString::fromStdString(picked + "/AMB/Forest/AMB_Forest_Owl_RN.wav");
    ASSERT_TRUE(waitUntil([&] { return d->currentPath == second; }));
    EXPECT_FALSE(*asked);
    delete watch.data();
}

// A confirmed rating goes into the file and the status line says so, also that a first tag adds a
// bext chunk to the original. Switching away and back shows it as a rating, never as the raw tag.
TEST_F(NamingActions, ConfirmingARatingWritesItIntoTheFileAndSaysSo) {
    const QString path = shown("a.wav");
    const QString other = shown("b.wav");
    d->openFile(path);
    ASSERT_TRUE(waitUntil([&] { return d->currentAnalysis.has_value() && loaded(path); }));
    view->qualityButtons[1]->click();
    EXPECT_EQ(d->currentTags.quality, "needs_polishing");
    EXPECT_EQ(status(), QStringLiteral("Tagging the file…"));
    ASSERT_TRUE(waitUntil([&] { return status().startsWith(QStringLiteral("✓")); }));
    EXPECT_EQ(status(), QStringLiteral("✓ Rated NEEDS POLISH — tagged in the file (bext chunk added)"));
    EXPECT_EQ(statusColour(), Style::colour(Palette::successGreen));
    const auto bytes = readBytes(path.toStdString());
    EXPECT_NE(std::string(bytes.begin(), bytes.end()).find("QUALITY:NEEDS_POLISHING"), std::string::npos);

    // Quick clicks are written in order; the last one is what the file holds and what is said.
    view->qualityButtons[2]->click();
    view->qualityButtons[0]->click();
    ASSERT_TRUE(waitUntil([&] { return status() == QStringLiteral("✓ Rated GOOD — tagged in the file"); })) << status().toStdString();
    const auto read = NativeAnalyzer::metadata(path.toStdString());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->second.quality, "good");

    d->openFile(other);
    ASSERT_TRUE(waitUntil([&] { return d->currentAnalysis.has_value() && loaded(other); }));
    d->openFile(path);
    ASSERT_TRUE(waitUntil([&] { return d->currentVerdict.has_value() && loaded(path); }));
    EXPECT_EQ(view->qualityLabel->text(), QStringLiteral("● GOOD  (confirmed)"));
    EXPECT_TRUE(view->qualityButtons[0]->isChecked());
    EXPECT_FALSE(view->noteLabel->text().contains(QStringLiteral("QUALITY"))) << view->noteLabel->text().toStdString();
}

// A file whose tags are never read back (an AIFF) is not "confirmed" for the moment only to read
// "(auto)" again later: the rating is refused at once, with the reason.
TEST_F(NamingActions, ARatingOfAFileThatCannotBeTaggedIsRefusedAndSaysWhy) {
    const QString wav = shown("a.wav");
    const std::string aiff = dir.file("a.aiff");
    ASSERT_TRUE(Exporter::exportFile(wav.toStdString(), aiff, 0, 1, ExportFormat::aiff, {}));
    const auto before = readBytes(aiff);
    d->openFile(QString::fromStdString(aiff));
    ASSERT_TRUE(waitUntil([&] { return d->currentVerdict.has_value() && loaded(QString::fromStdString(aiff)); }));
    const QString autoLabel = view->qualityLabel->text();
    ASSERT_TRUE(autoLabel.endsWith(QStringLiteral("(auto)"))) << autoLabel.toStdString();

    view->qualityButtons[0]->click();
    EXPECT_EQ(status(), QStringLiteral("Rating not saved: AIFF files can't be tagged (WAV, BWF, MP3, FLAC, M4A, Ogg and Opus only)"));
    EXPECT_EQ(statusColour(), Style::colour(Palette::errorRed));
    EXPECT_FALSE(d->currentTags.quality);
    EXPECT_EQ(view->qualityLabel->text(), autoLabel);
    EXPECT_FALSE(view->qualityButtons[0]->isChecked());
    spin(100);
    EXPECT_EQ(readBytes(aiff), before);
}

// A FLAC or M4A keeps a confirmed rating in its own tag: it reads "(confirmed)" again after a reload,
// where it used to fall back to "(auto)".
TEST_F(NamingActions, AConfirmedRatingOfAFlacOrM4aSurvivesAReload) {
    const QString wav = shown("a.wav");
    for (const auto& [name, format] : {std::pair{"a.flac", ExportFormat::flac}, std::pair{"a.m4a", ExportFormat::m4a}}) {
        SCOPED_TRACE(name);
        const std::string file = dir.file(name);
        ASSERT_TRUE(Exporter::exportFile(wav.toStdString(), file, 0, 1, format, {}));
        const QString path = QString::fromStdString(file);
        d->openFile(path);
        ASSERT_TRUE(waitUntil([&] { return d->currentVerdict.has_value() && loaded(path); }));
        view->qualityButtons[2]->click();
        ASSERT_TRUE(waitUntil([&] { return status() == QStringLiteral("✓ Rated UNUSABLE — tagged in the file"); }))
            << status().toStdString();

        d->openFile(wav);
        ASSERT_TRUE(waitUntil([&] { return loaded(wav); }));
        d->openFile(path);
        ASSERT_TRUE(waitUntil([&] { return d->currentVerdict.has_value() && loaded(path); }));
        EXPECT_EQ(view->qualityLabel->text(), QStringLiteral("● UNUSABLE  (confirmed)"));
        EXPECT_TRUE(view->qualityButtons[2]->isChecked());
    }
}

TEST(NamingText, LibraryFolderShownAsLibrary) {
    EXPECT_EQ(AppDelegate::libraryRelative(QStringLiteral("/home/x/Quorvel Library/AMB/AMBExt_Wind.wav"),
                                           QStringLiteral("/home/x/Quorvel Library")),
              QStringLiteral("Library/AMB/AMBExt_Wind.wav"));
    EXPECT_EQ(AppDelegate::libraryRelative(QStringLiteral("/elsewhere/a.wav"), QStringLiteral("/home/x/Quorvel Library")),
              QStringLiteral("/elsewhere/a.wav"));
}

} // namespace
