// The bubble's texts from the analysis records: duration, format line, timecode, issue row and note.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ui/ContentText.h"

using namespace quorvel;
using namespace quorvel::ContentText;

namespace {

// An analysis holding only an audio record; each part can be left absent, and the format is always
// "WAV".
Analysis withAudio(std::optional<int64_t> rate, std::optional<int64_t> bits, std::optional<int64_t> channels,
                   std::optional<double> duration) {
    Analysis a;
    a.audio = AudioInfo{duration, rate, channels, bits, std::string("WAV")};
    return a;
}

// An analysis whose bext record holds only the given timecode; nullopt keeps the record but leaves
// the timecode unset.
Analysis withTimecode(std::optional<std::string> tc) {
    Analysis a;
    a.bext = BextInfo{};
    a.bext->timecode = std::move(tc);
    return a;
}

} // namespace

// Minutes never roll over into hours (3725 s is 62:05.00), and non-finite input reads as zero.
TEST(ContentText, FormatDurationIsMinutesAndZeroPaddedSeconds) {
    EXPECT_EQ(formatDuration(75.5), "1:15.50");
    EXPECT_EQ(formatDuration(5.25), "0:05.25");
    EXPECT_EQ(formatDuration(12.34), "0:12.34");
    EXPECT_EQ(formatDuration(0), "0:00.00");
    EXPECT_EQ(formatDuration(3725.0), "62:05.00"); // no hours
    EXPECT_EQ(formatDuration(std::numeric_limits<double>::quiet_NaN()), "0:00.00");
    EXPECT_EQ(formatDuration(std::numeric_limits<double>::infinity()), "0:00.00");
}

struct FormatCase {
    const char* name;
    Analysis analysis;
    const char* expected;
};

// Each FormatCase below runs as its own named test.
class FormatLine : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatLine, ShowsThePresentPartsAndAlwaysTheDuration) {
    EXPECT_EQ(formatLine(GetParam().analysis), GetParam().expected);
}

// The duration here has three decimals, unlike formatDuration's two. Sample rates are truncated to
// whole kHz (44100 gives 44, 88200 gives 88), absent parts drop out along with their " · ", and a
// missing duration or audio record reads 0:00.000. The lambda turns each case name into the test
// name, so names may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatLine,
    ::testing::Values(
        FormatCase{"full", withAudio(48000, 24, 2, 12.34), "48kHz · 24-bit · 2ch · 0:12.340"},
        FormatCase{"cd_rate_truncates", withAudio(44100, 16, 1, 1.0), "44kHz · 16-bit · 1ch · 0:01.000"},
        FormatCase{"double_rate_truncates", withAudio(88200, 32, 6, 61.0), "88kHz · 32-bit · 6ch · 1:01.000"},
        FormatCase{"compressed_has_no_bit_depth", withAudio(44100, std::nullopt, 2, 3.0), "44kHz · 2ch · 0:03.000"},
        FormatCase{"only_duration", withAudio(std::nullopt, std::nullopt, std::nullopt, 7.5), "0:07.500"},
        FormatCase{"absent_duration_reads_zero", withAudio(48000, 24, 2, std::nullopt), "48kHz · 24-bit · 2ch · 0:00.000"},
        FormatCase{"no_audio_record", Analysis{}, "0:00.000"}),
    [](const auto& info) { return std::string(info.param.name); });

// Both a missing file record and a record without a name fall back to the same text.
TEST(ContentText, TitleFallsBackToUnknownFile) {
    Analysis a;
    EXPECT_EQ(title(a), "Unknown file");
    a.file = FileInfo{};
    EXPECT_EQ(title(a), "Unknown file");
    a.file->name = "take 3.wav";
    EXPECT_EQ(title(a), "take 3.wav");
}

TEST(ContentText, TimecodeShowsOnlyASetTimecodeInCyan) {
    const StyledText none{"No timecode", Palette::grey(0.4)};
    EXPECT_EQ(timecodeText(Analysis{}), none);
    EXPECT_EQ(timecodeText(withTimecode(std::nullopt)), none);
    // An all-zero timecode counts as no timecode and gets the same grey text as an absent one.
    EXPECT_EQ(timecodeText(withTimecode("00:00:00:00")), none);
    EXPECT_EQ(timecodeText(withTimecode("01:00:00:00")), (StyledText{"01:00:00:00", Palette::cyan}));
}

namespace {
// Sets each named optional member to true; every member not named stays absent.
FlagsInfo flags(std::initializer_list<std::optional<bool> FlagsInfo::*> on) {
    FlagsInfo f;
    for (auto member : on) f.*member = true;
    return f;
}
} // namespace

// The count is the number of "•" bullets under it: the counted flags, and the reasons of a verdict
// other than "good" that no flag names. The flags that do not count follow as "◦" notes.
TEST(ContentText, IssueCountAndBulletsAgreeAndTheVerdictsProblemsAreIssues) {
    // The third reason of polish matches the short-file flag, and both reasons of unusable match
    // flags.
    const QualityVerdict polish{"needs_polishing", {"heavy clipping", "DC offset 3.5%", "very short (<3 s)"}};
    const QualityVerdict unusable{"unusable", {"possibly corrupt", "under 0.5 s"}};
    // Notes about a "good" verdict don't count; the very-short flag absorbs the short one into one
    // bullet; reasons that a flag already names drop out, so polish with too_short gives 3
    // bullets, not 4; and matching ignores case.
    const struct {
        const char* name;
        std::optional<FlagsInfo> flags;
        std::optional<QualityVerdict> verdict;
        const char* label;
        const char* details;
    } cases[] = {
        {"no flags record", std::nullopt, std::nullopt, "✓ No issues", ""},
        {"only notes", flags({&FlagsInfo::no_metadata, &FlagsInfo::missing_timecode}), QualityVerdict{"good", {"clean — no clipping, hum or dead air"}},
         "✓ No issues", ""},
        {"one issue and notes", flags({&FlagsInfo::too_short, &FlagsInfo::no_metadata, &FlagsInfo::missing_timecode}), std::nullopt,
         "⚠ 1 issue flagged",
         "• Short file — under 3s, may not suit library use\n"
         "◦ No embedded production metadata (BWF/iXML)\n"
         "◦ No timecode — BEXT time reference not set"},
        // Two flags behind one bullet were counted as two.
        {"very short and short", flags({&FlagsInfo::too_short, &FlagsInfo::very_short}), std::nullopt, "⚠ 1 issue flagged",
         "• Very short — may be a click/transient or truncated export"},
        // Clean flags beside a verdict that names problems: those problems are the issues.
        {"verdict only", flags({&FlagsInfo::no_metadata}), QualityVerdict{"needs_polishing", {"mains hum"}}, "⚠ 1 issue flagged",
         "• Mains hum\n◦ No embedded production metadata (BWF/iXML)"},
        {"verdict and a flag naming the same", flags({&FlagsInfo::too_short}), polish, "⚠ 3 issues flagged",
         "• Short file — under 3s, may not suit library use\n• Heavy clipping\n• DC offset 3.5%"},
        {"unusable, all named by flags", flags({&FlagsInfo::possibly_corrupt, &FlagsInfo::very_short, &FlagsInfo::too_short}), unusable,
         "⚠ 2 issues flagged",
         "• Very short — may be a click/transient or truncated export\n• Possibly corrupt — could not be fully decoded"},
        {"a verdict without flags", std::nullopt, QualityVerdict{"unusable", {"silent"}}, "⚠ 1 issue flagged", "• Silent"},
        {"a flag's reason in another case", flags({&FlagsInfo::possibly_corrupt}), QualityVerdict{"unusable", {"Possibly corrupt"}},
         "⚠ 1 issue flagged", "• Possibly corrupt — could not be fully decoded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto s = issueSummary(c.flags, c.verdict);
        EXPECT_EQ(s.label.text, c.label);
        // Green goes with a "✓" label, orange with any other.
        EXPECT_EQ(s.label.colour, std::string(c.label).starts_with("✓") ? Palette::green : Palette::orange);
        // The chevron appears only when there is something to unfold.
        EXPECT_EQ(s.showsChevron, !std::string(c.details).empty());
        EXPECT_EQ(s.details, c.details);
        // The count in the label is the number of "•" lines.
        size_t bullets = 0;
        // Counts "•" as a UTF-8 substring, so the "◦" notes, a different character, are not
        // counted.
        for (size_t at = s.details.find("•"); at != std::string::npos; at = s.details.find("•", at + 1)) ++bullets;
        if (bullets > 0) {
            EXPECT_EQ(s.label.text, "⚠ " + std::to_string(bullets) + (bullets == 1 ? " issue" : " issues") + " flagged");
        }
    }
}

TEST(ContentText, IssueBulletsKeepTheirOrderAndNameTheSource) {
    // The flags are given out of order, but the bullets come out in a fixed one; here every flag,
    // notes included, gets a "•".
    FlagsInfo f = flags({&FlagsInfo::missing_timecode, &FlagsInfo::proprietary_metadata, &FlagsInfo::possibly_corrupt,
                         &FlagsInfo::no_metadata});
    const std::vector<std::string> expected = {
        "• Possibly corrupt — could not be fully decoded",
        "• Proprietary source (commercial library) — keep local, don't redistribute",
        "• No embedded production metadata (BWF/iXML)",
        "• No timecode — BEXT time reference not set"};
    EXPECT_EQ(issueBullets(f), expected);
    // A named source replaces the generic text inside the parentheses.
    f.proprietary_source = "pond5";
    EXPECT_EQ(issueBullets(f)[1], "• Proprietary source (pond5) — keep local, don't redistribute");
    // A flag present but set to false is off, so four bullets become three.
    f.possibly_corrupt = false; // present but false counts as off
    EXPECT_EQ(issueBullets(f).size(), 3u);
}

TEST(ContentText, NoteLinePrefersTagsThenIxmlNoteThenBextDescription) {
    Analysis a;
    a.bext = BextInfo{};
    a.bext->description = "Forest ambience, dawn";
    a.ixmp = IxmlInfo{};
    a.ixmp->note = "boom on stand";

    FileTags full;
    full.ucs = "AMBForst";
    full.contentType = "field_recording";
    full.aiDescription = "Birds at dawn";
    // With UCS, type and AI description all present, the type's underscore becomes a space and the
    // description follows a dash.
    EXPECT_EQ(noteLine(a, full), "UCS AMBForst · field recording — Birds at dawn");

    FileTags aiOnly;
    aiOnly.aiDescription = "Birds at dawn";
    EXPECT_EQ(noteLine(a, aiOnly), "Birds at dawn");

    FileTags typeOnly;
    typeOnly.contentType = "sfx";
    // A content type on its own is not enough, so the iXML note is used.
    EXPECT_EQ(noteLine(a, typeOnly), "boom on stand");
    EXPECT_EQ(noteLine(a, std::nullopt), "boom on stand");

    // Empty strings count as absent, so each source falls through to the next, and nothing left
    // gives an empty line.
    a.ixmp->note = "";
    EXPECT_EQ(noteLine(a, typeOnly), "Forest ambience, dawn");
    a.bext->description = "";
    EXPECT_EQ(noteLine(a, typeOnly), "");

    // The system's own tags are never shown as raw text: a rating is the quality block's.
    const struct {
        const char* description;
        const char* note;
    } tagged[] = {{"QUALITY:GOOD", ""},
                  {"Forest ambience | QUALITY:NEEDS_POLISHING | TYPE:AMBIENCE", "Forest ambience"},
                  {"Dawn | Birds | UCS:AMB/Forest", "Dawn | Birds"},
                  {"Lake at 5:30 am", "Lake at 5:30 am"}};
    // QUALITY:, TYPE: and UCS: segments drop out and the rest is rejoined with " | ", while a
    // colon in ordinary words such as "5:30" stays.
    for (const auto& t : tagged) {
        a.bext->description = t.description;
        EXPECT_EQ(noteLine(a, std::nullopt), t.note) << t.description;
    }
}

// Without a word in bext or iXML, the title, description, keywords and library facts of the format's
// own tags (ID3, Vorbis comments, MP4, RIFF INFO) make the note; the system's tags still come first.
TEST(ContentText, NoteLineFallsBackToTheFormatsOwnTags) {
    Analysis a;
    a.bext = BextInfo{};
    // A bext description made only of system tags counts as empty, so the format's own tags are
    // used.
    a.bext->description = "QUALITY:GOOD"; // nothing of the user's
    a.tags = FormatTags{};
    a.tags->fields["TIT2"] = {"Door slam"};
    a.tags->title = "Door slam";
    EXPECT_EQ(noteLine(a, std::nullopt), "Door slam");
    a.tags->description = "Heavy oak door";
    a.tags->keywords = {"door", "wood"};
    a.tags->vendor = {{"Library", "Foley Kit"}, {"Category", "DOORS"}};
    // Title and description are joined by a dash, the keywords by ", " on their own line, and the
    // vendor pairs as "key: value" by " · " on a third line.
    EXPECT_EQ(noteLine(a, std::nullopt), "Door slam — Heavy oak door\nKeywords: door, wood\nLibrary: Foley Kit · Category: DOORS");
    a.tags->title.reset();
    a.tags->keywords.clear();
    a.tags->vendor.clear();
    // A description alone stands without a dash.
    EXPECT_EQ(noteLine(a, std::nullopt), "Heavy oak door");

    a.bext->description = "Forest ambience | QUALITY:GOOD";
    // Once bext has words of the user's after stripping, they beat the format tags, and an AI
    // description beats both.
    EXPECT_EQ(noteLine(a, std::nullopt), "Forest ambience");
    FileTags ai;
    ai.aiDescription = "Birds at dawn";
    EXPECT_EQ(noteLine(a, ai), "Birds at dawn");
}

// The reason after the ": " moves to the front, after the prefix, followed by " — " and the rest;
// a message with no such reason is kept whole after the prefix.
TEST(ContentText, FailuresPutTheReasonFirstAndRatingsSayWhatHappened) {
    const struct {
        const char* message;
        const char* shown;
    } cases[] = {
        {"Couldn't create the folder “/x/Library/AMB”: Permission denied",
         "Filing failed: Permission denied — Couldn't create the folder “/x/Library/AMB”"},
        {"“rain.wav” couldn't be moved to “/mnt/lib”: Input/output error",
         "Filing failed: Input/output error — “rain.wav” couldn't be moved to “/mnt/lib”"},
        {"No space left on device", "Filing failed: No space left on device"},
        // A tail that names a file is not a reason: left as it is.
        {"Can't write to: “/x/a.wav”", "Filing failed: Can't write to: “/x/a.wav”"},
        {"Can't read: /x/a.wav", "Filing failed: Can't read: /x/a.wav"},
    };
    for (const auto& c : cases) EXPECT_EQ(reasonFirst("Filing failed: ", c.message), c.shown);

    // needs_polishing shows as NEEDS POLISH, and true adds the note that a bext chunk was added.
    EXPECT_EQ(taggedText("needs_polishing", false), "✓ Rated NEEDS POLISH — tagged in the file");
    EXPECT_EQ(taggedText("good", true), "✓ Rated GOOD — tagged in the file (bext chunk added)");
    // The extension is upper-cased into the message, and a path without one reads as "this file".
    EXPECT_EQ(untaggableText("/x/Rain.aif"), "Rating not saved: AIF files can't be tagged (WAV, BWF, MP3, FLAC, M4A, Ogg and Opus only)");
    EXPECT_EQ(untaggableText("/x/Rain"), "Rating not saved: this file can't be tagged (WAV, BWF, MP3, FLAC, M4A, Ogg and Opus only)");
}

TEST(ContentText, WaveHeightAndChannelCountFollowTheAudioRecord) {
    const struct {
        std::optional<int64_t> channels;
        int height;
    } cases[] = {{std::nullopt, 48}, {1, 48}, {2, 48}, {3, 72}, {6, 144}, {7, 160}, {8, 160}, {64, 160}, {0, 48}, {-3, 48}};
    // One or two channels, none, zero or negative all give 48; from three up it is 24 per channel
    // (3 gives 72, 6 gives 144), capped at 160 from seven on.
    for (const auto& c : cases) EXPECT_EQ(waveHeight(withAudio(48000, 24, c.channels, 1.0)), c.height);
    EXPECT_EQ(waveHeight(Analysis{}), 48);
    // An analysis without an audio record counts as one channel.
    EXPECT_EQ(channelCount(Analysis{}), 1);
}

TEST(ContentText, ChannelLabelsComeFromIxmlTracksElseTheDefaults) {
    // Two and six channels have named defaults and other counts are numbered from 1; an empty name
    // falls back to its position's default, and extra names beyond the count are ignored.
    EXPECT_EQ(channelLabels(2, {}), (std::vector<std::string>{"L", "R"}));
    EXPECT_EQ(channelLabels(6, {}), (std::vector<std::string>{"L", "R", "C", "LFE", "Ls", "Rs"}));
    EXPECT_EQ(channelLabels(4, {}), (std::vector<std::string>{"1", "2", "3", "4"}));
    EXPECT_EQ(channelLabels(6, {"Boom", "Lav"}), (std::vector<std::string>{"Boom", "Lav", "C", "LFE", "Ls", "Rs"}));
    EXPECT_EQ(channelLabels(2, {"", "Lav"}), (std::vector<std::string>{"L", "Lav"}));
    EXPECT_TRUE(channelLabels(0, {"x"}).empty());

    Analysis a;
    a.ixmp = IxmlInfo{};
    // Each track takes its name, else its interleave index, else its interleave id, else an empty
    // string, so there is one entry per track.
    a.ixmp->tracks = std::vector<IxmlTrack>{
        {{"name", "Boom"}, {"interleave_index", "1"}},
        {{"name", std::nullopt}, {"interleave_index", "2"}},
        {{"interleave_id", "X3"}},
        {},
    };
    EXPECT_EQ(trackNames(a), (std::vector<std::string>{"Boom", "2", "X3", ""}));
    EXPECT_TRUE(trackNames(Analysis{}).empty());
}

TEST(ContentText, QualityLabelsButtonsAndColours) {
    const QualityVerdict polish{"needs_polishing", {"Hum at 50 Hz", "Clipped"}};
    const struct {
        const char* name;
        std::optional<QualityVerdict> verdict;
        std::optional<std::string> confirmed;
        const char* label;
        Rgb colour;
        int checked;
        bool enabled;
    } cases[] = {
        {"auto polish", polish, std::nullopt, "● NEEDS POLISH  (auto)", Palette::amber, -1, true},
        {"confirmed good wins", polish, std::string("good"), "● GOOD  (confirmed)", Palette::green, 0, true},
        {"confirmed unusable", polish, std::string("unusable"), "● UNUSABLE  (confirmed)", Palette::orange, 2, true},
        {"unknown rating reads unusable", QualityVerdict{"meh", {}}, std::nullopt, "● UNUSABLE  (auto)", Palette::orange, -1, true},
        {"no verdict", std::nullopt, std::string("good"), "", Rgb{}, 0, false},
    };
    // A confirmation overrides the auto verdict in the label and picks the checked button (0 for
    // good, 2 for unusable, −1 for none); an unknown rating reads as unusable; with no verdict the
    // label is empty and the buttons are off, so its colour is not checked.
    for (const auto& c : cases) {
        const auto d = qualityDisplay(c.verdict, c.confirmed);
        EXPECT_EQ(d.label.text, c.label) << c.name;
        if (c.verdict) {
            EXPECT_EQ(d.label.colour, c.colour) << c.name;
        }
        EXPECT_EQ(d.checkedButton, c.checked) << c.name;
        EXPECT_EQ(d.buttonsEnabled, c.enabled) << c.name;
    }
    // The verdict's reasons are joined with " · ".
    EXPECT_EQ(qualityDisplay(polish, std::nullopt).reason, "Hum at 50 Hz · Clipped");
}

TEST(ContentText, CandidateTitlesTruncateThePercentage) {
    UCSCandidate c;
    c.category = "AMB";
    c.subcategory = "Forest";
    c.suggestedName = "AMB_Forest_Birds.wav";
    const struct {
        double confidence;
        const char* suffix;
    } cases[] = {{0.87, "87%"}, {0.999, "99%"}, {1.0, "100%"}, {0, "0%"}, {std::nan(""), "—"},
                 {std::numeric_limits<double>::infinity(), "—"}};
    // The percentage is truncated, not rounded (0.999 gives 99%), and non-finite confidence shows
    // "—".
    for (const auto& k : cases) {
        c.confidence = k.confidence;
        EXPECT_EQ(candidateTitle(c), std::string("AMB/Forest  AMB_Forest_Birds.wav  ") + k.suffix);
    }
}

TEST(ContentText, TrimSilenceRanges) {
    auto result = [](double head, double tail) {
        LoudnessResult r;
        r.silenceHead = head;
        r.silenceTail = tail;
        return std::optional<LoudnessResult>(r);
    };
    using Action = SilenceTrim::Action;
    // 0.02 s of silence at each end counts as nothing to trim.
    const auto none = silenceTrim(result(0.02, 0.02), 10);
    EXPECT_EQ(none.action, Action::noSilence);
    EXPECT_EQ(none.message.text, "No silence to trim");
    EXPECT_EQ(none.message.colour, Palette::grey(0.6));

    // The selection starts 0.01 s before the end of the head silence (1.234 gives 1.224) and ends
    // 0.01 s after the start of the tail silence (10 − 0.5 + 0.01 = 9.51); the message rounds to
    // two decimals.
    const auto sel = silenceTrim(result(1.234, 0.5), 10);
    EXPECT_EQ(sel.action, Action::select);
    EXPECT_NEAR(sel.start, 1.224, 1e-12);
    EXPECT_NEAR(sel.end, 9.51, 1e-12);
    EXPECT_EQ(sel.message.text, "Silence selected: 1.23s head, 0.50s tail — Save Copy… to keep the rest");
    EXPECT_EQ(sel.message.colour, Palette::orange);

    // 10 − 0.005 + 0.01 would be 10.005, so it is clamped to the 10 s duration.
    EXPECT_EQ(silenceTrim(result(0.1, 0.005), 10).end, 10); // the end never passes the file
    // Head and tail together fill all 10 s; a missing result, a zero duration or a NaN also give
    // no action.
    EXPECT_EQ(silenceTrim(result(6, 4), 10).action, Action::nothing); // nothing left between
    EXPECT_EQ(silenceTrim(std::nullopt, 10).action, Action::nothing);
    EXPECT_EQ(silenceTrim(result(1, 1), 0).action, Action::nothing);
    EXPECT_EQ(silenceTrim(result(std::nan(""), 1), 10).action, Action::nothing);
}

// Gain stays between 0.25 and 6.0 however many steps are taken in either direction.
TEST(ContentText, DisplayGainStopsAtItsLimits) {
    double g = 1.0;
    for (int i = 0; i < 20; ++i) g = steppedGain(g, gainStep);
    EXPECT_EQ(g, 6.0);
    for (int i = 0; i < 20; ++i) g = steppedGain(g, -gainStep);
    EXPECT_EQ(g, 0.25);
    // One step up from the floor lands on 0.75, and a NaN gain resets to 1.0.
    EXPECT_EQ(steppedGain(0.25, gainStep), 0.75);
    EXPECT_EQ(steppedGain(std::nan(""), 0), 1.0);
}

TEST(ContentText, TrimStatusColoursAndButtons) {
    EXPECT_EQ(trimStatusColour(0), Palette::grey(0.65));
    EXPECT_EQ(trimStatusColour(1), Palette::green);
    EXPECT_EQ(trimStatusColour(2), Palette::red);
    // Statuses 0, 1 and 2 map to grey, green and red, and the buttons are disabled only while the
    // text reads "Saving…" with status 0.
    EXPECT_FALSE(trimButtonsEnabled("Saving…", 0));
    EXPECT_TRUE(trimButtonsEnabled("", 0));
    EXPECT_TRUE(trimButtonsEnabled("Saved", 1));
    EXPECT_TRUE(trimButtonsEnabled("Failed", 2));
}

TEST(ContentText, LoudestFractionNeedsADuration) {
    LoudnessResult r;
    r.loudestTime = 4.8;
    r.duration = 10;
    // 4.8 s of a 10 s file gives exactly 0.5, not 4.8 / 10; a zero duration gives no value at all.
    EXPECT_DOUBLE_EQ(*loudestFraction(r), 0.5);
    r.duration = 0;
    EXPECT_FALSE(loudestFraction(r));
}

TEST(ContentText, ClippingBulletCountsTheMetersRuns) {
    const QualityVerdict heavy{"unusable", {"heavy clipping", "mains hum"}};
    // A run count is added to the clipping bullet, singular for 1 and plural otherwise, and an
    // absent or zero count adds nothing; other bullets are untouched.
    for (const auto& [runs, details] : std::vector<std::pair<std::optional<int64_t>, std::string>>{
             {std::nullopt, "• Heavy clipping\n• Mains hum"},
             {int64_t(1), "• Heavy clipping — 1 clipped run\n• Mains hum"},
             {int64_t(37), "• Heavy clipping — 37 clipped runs\n• Mains hum"},
             {int64_t(0), "• Heavy clipping\n• Mains hum"}})
        EXPECT_EQ(issueSummary(std::nullopt, heavy, runs).details, details);
    // A reason of just "clipping" gets the count too.
    EXPECT_EQ(issueSummary(std::nullopt, QualityVerdict{"needs_polishing", {"clipping"}}, 4).details, "• Clipping — 4 clipped runs");
}

TEST(ContentText, WaveMarksAreTheTimecodeStartAndTheCues) {
    Analysis a;
    a.bext = BextInfo{};
    a.bext->timecode = "01:00:00:00";
    a.flags = FlagsInfo{};
    a.flags->missing_timecode = false;
    a.cues = std::vector<CuePoint>{{1.5, "Slate"}, {2.0, std::nullopt}, {3.0, ""}};
    // The timecode mark sits at 0 with a "TC " prefix, and cues without a name or with an empty
    // one are called "Cue" plus their 1-based position.
    EXPECT_EQ(waveMarks(a), (std::vector<WaveMark>{{0, "TC 01:00:00:00"}, {1.5, "Slate"}, {2.0, "Cue 2"}, {3.0, "Cue 3"}}));
    // A time reference of 0 is no timecode (the bext record still gives "00:00:00:00").
    a.flags->missing_timecode = true;
    a.bext->timecode = "00:00:00:00";
    a.cues.reset();
    // With the flag set, an all-zero timecode and no cues, there are no marks at all.
    EXPECT_TRUE(waveMarks(a).empty());
    EXPECT_TRUE(waveMarks(Analysis{}).empty());
}
