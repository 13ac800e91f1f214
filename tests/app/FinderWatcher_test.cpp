// The selection watcher's change reports, driven tick by tick through a fake desktop.

#include <gtest/gtest.h>

#include <QString>
#include <optional>
#include <vector>

#include "app/FinderWatcher.h"
#include "app/SelectionSource.h"

using namespace quorvel;
using Front = SelectionSource::Front;

namespace {

class FakeSource : public SelectionSource {
public:
    Front front = Front::fileManager;
    std::optional<QString> selected;
    int asked = 0;
    Front frontmost() override { return front; }
    std::optional<QString> selection() override {
        ++asked;
        return selected;
    }
};

// One tick: who is in front and what the source answers, then the reports expected of that tick.
struct Tick {
    Front front;
    std::optional<QString> selected;
    std::vector<std::optional<QString>> reports;
};

struct Case {
    const char* name;
    std::vector<Tick> ticks;
};

const QString wav = QStringLiteral("/Sounds/Rain on Tin 01.wav");
const QString upper = QStringLiteral("/Sounds/Take 1.WAV");
const QString txt = QStringLiteral("/Sounds/notes.txt");
const QString txt2 = QStringLiteral("/Sounds/more notes.txt");
const QString folder = QStringLiteral("/Sounds/Rain/");
const std::optional<QString> none;
using R = std::vector<std::optional<QString>>;

class Watcher : public ::testing::TestWithParam<Case> {};

TEST_P(Watcher, ReportsOnlyChanges) {
    FakeSource source;
    FinderWatcher watcher(&source);
    std::vector<std::optional<QString>> reports;
    watcher.onSelectionChanged = [&](const std::optional<QString>& p) { reports.push_back(p); };
    int n = 0;
    for (const Tick& tick : GetParam().ticks) {
        source.front = tick.front;
        source.selected = tick.selected;
        reports.clear();
        watcher.poll();
        EXPECT_EQ(reports, tick.reports) << "tick " << n;
        ++n;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Watcher,
    ::testing::Values(
        Case{"one_wav_reported_once",
             {{Front::fileManager, wav, R{wav}}, {Front::fileManager, wav, R{}}, {Front::fileManager, wav, R{}}}},
        Case{"extension_compared_in_lower_case", {{Front::fileManager, upper, R{upper}}}},
        Case{"text_after_audio_reports_none_each_time_the_path_changes",
             {{Front::fileManager, wav, R{wav}},
              {Front::fileManager, txt, R{none}},
              {Front::fileManager, txt2, R{none}},
              {Front::fileManager, txt2, R{}},
              {Front::fileManager, folder, R{none}}}},
        Case{"several_items_report_none_once",
             {{Front::fileManager, wav, R{wav}},
              {Front::fileManager, QString(), R{none}},
              {Front::fileManager, QString(), R{}},
              {Front::fileManager, std::nullopt, R{}}}},
        Case{"another_application_in_front_reports_none_then_the_same_file_again",
             {{Front::fileManager, wav, R{wav}},
              {Front::otherApplication, wav, R{none}},
              {Front::otherApplication, wav, R{}},
              {Front::fileManager, wav, R{wav}}}},
        Case{"our_own_dialog_in_front_pauses",
             {{Front::fileManager, wav, R{wav}},
              {Front::thisApplication, txt, R{}},
              {Front::thisApplication, std::nullopt, R{}},
              {Front::fileManager, wav, R{}},
              {Front::thisApplication, upper, R{}},
              {Front::fileManager, upper, R{upper}}}},
        Case{"white_space_around_the_path_is_trimmed",
             {{Front::fileManager, QStringLiteral("  ") + wav + QStringLiteral(" \n"), R{wav}},
              {Front::fileManager, wav, R{}}}},
        Case{"a_desktop_that_cannot_say_who_is_in_front_trusts_the_source",
             {{Front::unknown, wav, R{wav}}, {Front::unknown, std::nullopt, R{none}}, {Front::unknown, std::nullopt, R{}}}},
        Case{"nothing_ever_selected_reports_nothing",
             {{Front::fileManager, std::nullopt, R{}}, {Front::otherApplication, std::nullopt, R{}}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FinderWatcher, AsksTheSourceOnlyWhileAFileManagerMayBeInFront) {
    FakeSource source;
    FinderWatcher watcher(&source);
    source.front = Front::otherApplication;
    watcher.poll();
    source.front = Front::thisApplication;
    watcher.poll();
    EXPECT_EQ(source.asked, 0);
    source.front = Front::fileManager;
    watcher.poll();
    EXPECT_EQ(source.asked, 1);
}

TEST(FinderWatcher, ForgettingReportsTheSameSelectionAgain) {
    FakeSource source;
    source.selected = wav;
    FinderWatcher watcher(&source);
    int reports = 0;
    watcher.onSelectionChanged = [&](const std::optional<QString>&) { ++reports; };
    watcher.poll();
    watcher.poll();
    watcher.forget();
    watcher.poll();
    EXPECT_EQ(reports, 2);
    // Without a callback, or without a source, a tick does nothing harmful.
    watcher.onSelectionChanged = nullptr;
    watcher.setSource(nullptr);
    watcher.poll();
    EXPECT_FALSE(watcher.lastPath.has_value());
}

TEST(FinderWatcher, AudioExtensions) {
    struct E {
        const char* path;
        bool audio;
    };
    for (const E& e : {E{"/a/b.wav", true}, E{"/a/b.BWF", true}, E{"/a/b.m4a", true}, E{"/a/b.Mp3", true},
                       E{"/a/b.w64", true}, E{"/a/b.aiff", true}, E{"/a/b.wav.txt", false}, E{"/a/wav", false},
                       E{"/a/.wav", false}, E{"/a.wav/b", false}, E{"/a/b.wav/", true}, E{"", false},
                       E{"/a/b.mp4", false}, E{"/a/line\nbreak.ogg", true}})
        EXPECT_EQ(FinderWatcher::hasAudioExtension(QString::fromUtf8(e.path)), e.audio) << e.path;
}

} // namespace
