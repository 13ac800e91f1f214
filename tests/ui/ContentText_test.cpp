// The bubble's texts from the analysis records: duration, format line, timecode, issue row and note.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ui/ContentText.h"

using namespace quorvel;
using namespace quorvel::ContentText;

namespace {

Analysis withAudio(std::optional<int64_t> rate, std::optional<int64_t> bits, std::optional<int64_t> channels,
                   std::optional<double> duration) {
    Analysis a;
    a.audio = AudioInfo{duration, rate, channels, bits, std::string("WAV")};
    return a;
}

Analysis withTimecode(std::optional<std::string> tc) {
    Analysis a;
    a.bext = BextInfo{};
    a.bext->timecode = std::move(tc);
    return a;
}

} // namespace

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

class FormatLine : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatLine, ShowsThePresentPartsAndAlwaysTheDuration) {
    EXPECT_EQ(formatLine(GetParam().analysis), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormatLine,
    ::testing::Values(
        FormatCase{"full", withAudio(48000, 24, 2, 12.34), "48kHz · 24-bit · 2ch · 0:12.34"},
        FormatCase{"cd_rate_truncates", withAudio(44100, 16, 1, 1.0), "44kHz · 16-bit · 1ch · 0:01.00"},
        FormatCase{"double_rate_truncates", withAudio(88200, 32, 6, 61.0), "88kHz · 32-bit · 6ch · 1:01.00"},
        FormatCase{"compressed_has_no_bit_depth", withAudio(44100, std::nullopt, 2, 3.0), "44kHz · 2ch · 0:03.00"},
        FormatCase{"only_duration", withAudio(std::nullopt, std::nullopt, std::nullopt, 7.5), "0:07.50"},
        FormatCase{"absent_duration_reads_zero", withAudio(48000, 24, 2, std::nullopt), "48kHz · 24-bit · 2ch · 0:00.00"},
        FormatCase{"no_audio_record", Analysis{}, "0:00.00"}),
    [](const auto& info) { return std::string(info.param.name); });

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
    EXPECT_EQ(timecodeText(withTimecode("00:00:00:00")), none);
    EXPECT_EQ(timecodeText(withTimecode("01:00:00:00")), (StyledText{"01:00:00:00", Palette::cyan}));
}

namespace {
FlagsInfo flags(std::initializer_list<std::optional<bool> FlagsInfo::*> on) {
    FlagsInfo f;
    for (auto member : on) f.*member = true;
    return f;
}
} // namespace

TEST(ContentText, IssueRowCountsOnlyTheCountedFlagsButListsEveryBullet) {
    // No flags record, and flags that do not count as issues: a clean row without bullets.
    for (const std::optional<FlagsInfo>& f :
         {std::optional<FlagsInfo>{}, std::optional<FlagsInfo>{flags({&FlagsInfo::no_metadata, &FlagsInfo::missing_timecode})}}) {
        const auto s = issueSummary(f);
        EXPECT_EQ(s.label, (StyledText{"✓ No issues", Palette::green}));
        EXPECT_FALSE(s.showsChevron);
        EXPECT_EQ(s.details, "");
    }

    const auto one = issueSummary(flags({&FlagsInfo::too_short, &FlagsInfo::no_metadata, &FlagsInfo::missing_timecode}));
    EXPECT_EQ(one.label, (StyledText{"⚠ 1 issue flagged", Palette::orange}));
    EXPECT_TRUE(one.showsChevron);
    EXPECT_EQ(one.details,
              "• Short file — under 3s, may not suit library use\n"
              "• No embedded production metadata (BWF/iXML)\n"
              "• No timecode — BEXT time reference not set");

    const auto two = issueSummary(flags({&FlagsInfo::too_short, &FlagsInfo::very_short}));
    EXPECT_EQ(two.label.text, "⚠ 2 issues flagged");
    EXPECT_EQ(two.details, "• Very short — may be a click/transient or truncated export");
}

TEST(ContentText, IssueBulletsKeepTheirOrderAndNameTheSource) {
    FlagsInfo f = flags({&FlagsInfo::missing_timecode, &FlagsInfo::proprietary_metadata, &FlagsInfo::possibly_corrupt,
                         &FlagsInfo::no_metadata});
    const std::vector<std::string> expected = {
        "• Possibly corrupt — could not be fully decoded",
        "• Proprietary source (commercial library) — keep local, don't redistribute",
        "• No embedded production metadata (BWF/iXML)",
        "• No timecode — BEXT time reference not set"};
    EXPECT_EQ(issueBullets(f), expected);
    f.proprietary_source = "pond5";
    EXPECT_EQ(issueBullets(f)[1], "• Proprietary source (pond5) — keep local, don't redistribute");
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
    EXPECT_EQ(noteLine(a, full), "UCS AMBForst · field recording — Birds at dawn");

    FileTags aiOnly;
    aiOnly.aiDescription = "Birds at dawn";
    EXPECT_EQ(noteLine(a, aiOnly), "Birds at dawn");

    FileTags typeOnly;
    typeOnly.contentType = "sfx";
    EXPECT_EQ(noteLine(a, typeOnly), "boom on stand");
    EXPECT_EQ(noteLine(a, std::nullopt), "boom on stand");

    a.ixmp->note = "";
    EXPECT_EQ(noteLine(a, typeOnly), "Forest ambience, dawn");
    a.bext->description = "";
    EXPECT_EQ(noteLine(a, typeOnly), "");
}
