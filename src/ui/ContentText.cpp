/*
 * Turns analysis results, file tags and loudness data into the texts, colours and small decisions
 * the bubble shows. This includes the header lines, the issue summary, the note line, channel
 * labels, the quality display, messages, and trim and gain values. The functions keep no state and
 * depend only on their arguments and fixed constants. An absent optional field falls back to a
 * default text, an empty result or a neutral value instead of failing.
 */
#include "ui/ContentText.h"

#include "analysis/LoudnessReport.h"
#include "ui/TimeText.h"
#include "wavmeta/Text.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace quorvel::ContentText {

std::string formatDuration(double seconds) {
    // Non-finite or absurd values would overflow the minutes; no file is that long.
    if (!(std::fabs(seconds) < 1e15)) seconds = 0;
    // Minutes truncate toward zero. For example, 125.456 s gives 2 minutes and a remainder of
    // 5.456, which is written with two decimals and padded to five characters, giving "2:05.46".
    const auto minutes = static_cast<long long>(std::trunc(seconds / 60.0));
    // "%05.2f" by hand: the C library would follow the process locale's decimal comma.
    std::string rest = LoudnessReport::format(std::fmod(seconds, 60.0), 2);
    // Padding goes after a leading minus sign, so zeros never come before it.
    const size_t sign = !rest.empty() && rest.front() == '-' ? 1 : 0;
    if (rest.size() < 5) rest.insert(sign, 5 - rest.size(), '0');
    return std::to_string(minutes) + ":" + rest;
}

double contentDuration(const Analysis& analysis) {
    // Missing audio info or a missing duration both give 0.
    return analysis.audio ? analysis.audio->duration_sec.value_or(0.0) : 0.0;
}

std::string title(const Analysis& analysis) {
    if (analysis.file && analysis.file->name) return *analysis.file->name;
    return unknownFileName;
}

std::string formatLine(const Analysis& analysis) {
    // The file's length as the trim fields and the save and trim messages write it (m:ss.mmm), so
    // that the end field and the header read the same.
    const std::string duration = TimeText::format(contentDuration(analysis));
    // Without audio info the line is only the duration, which is then 0.
    if (!analysis.audio) return duration;
    const AudioInfo& a = *analysis.audio;
    std::string line;
    auto add = [&line](const std::string& part) {
        if (!line.empty()) line += " \xC2\xB7 "; // " · "
        line += part;
    };
    if (a.sample_rate) add(std::to_string(*a.sample_rate / 1000) + "kHz");
    if (a.bit_depth) add(std::to_string(*a.bit_depth) + "-bit");
    if (a.channels) add(std::to_string(*a.channels) + "ch");
    add(duration);
    return line;
}

StyledText timecodeText(const Analysis& analysis) {
    // A timecode of all zeros counts as no timecode.
    if (analysis.bext && analysis.bext->timecode && *analysis.bext->timecode != "00:00:00:00")
        return {*analysis.bext->timecode, Palette::cyan};
    return {"No timecode", Palette::grey(0.4)};
}

namespace {

// The bullets of the flags, and whether each counts as an issue (no metadata and no timecode are
// notes about the file, not about the sound).
struct FlagBullet {
    std::string text;
    bool counted;
};

std::vector<FlagBullet> flagBullets(const FlagsInfo& flags) {
    // A flag that is absent counts as off.
    auto on = [](const std::optional<bool>& flag) { return flag.value_or(false); };
    std::vector<FlagBullet> bullets;
    // Very short takes the place of short, so a file never gets both bullets.
    if (on(flags.very_short))
        bullets.push_back({"• Very short — may be a click/transient or truncated export", true});
    else if (on(flags.too_short))
        bullets.push_back({"• Short file — under 3s, may not suit library use", true});
    if (on(flags.possibly_corrupt)) bullets.push_back({"• Possibly corrupt — could not be fully decoded", true});
    if (on(flags.proprietary_metadata))
        bullets.push_back({"• Proprietary source (" + flags.proprietary_source.value_or("commercial library") +
                               ") — keep local, don't redistribute",
                           true});
    if (on(flags.no_metadata)) bullets.push_back({"• No embedded production metadata (BWF/iXML)", false});
    if (on(flags.missing_timecode)) bullets.push_back({"• No timecode — BEXT time reference not set", false});
    return bullets;
}

} // namespace

std::vector<std::string> issueBullets(const FlagsInfo& flags) {
    std::vector<std::string> bullets;
    for (FlagBullet& b : flagBullets(flags)) bullets.push_back(std::move(b.text));
    return bullets;
}

IssueSummary issueSummary(const std::optional<FlagsInfo>& flags, const std::optional<QualityVerdict>& verdict,
                          std::optional<int64_t> clipRuns) {
    // Pointer-to-member test; it is false whenever there are no flags at all.
    auto on = [&flags](const std::optional<bool> FlagsInfo::*flag) { return flags && (*flags.*flag).value_or(false); };
    std::vector<std::string> issues, notes;
    if (flags) {
        for (FlagBullet& b : flagBullets(*flags)) {
            // Notes get a hollow bullet. The replacement covers the bullet's full UTF-8 byte
            // length, not a single char.
            if (!b.counted) b.text.replace(0, std::string("•").size(), "◦");
            (b.counted ? issues : notes).push_back(std::move(b.text));
        }
    }
    // A good verdict contributes no reasons, even if it lists some.
    if (verdict && verdict->rating != "good") {
        for (const std::string& reason : verdict->reasons) {
            // Reasons a flag above already names are not listed twice (in any letter case).
            std::string lower = reason;
            for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
            // Only exact matches after lowercasing are dropped; an empty reason is dropped as
            // well.
            if ((lower == "possibly corrupt" && on(&FlagsInfo::possibly_corrupt)) ||
                (lower == "under 0.5 s" && on(&FlagsInfo::very_short)) ||
                (lower == "very short (<3 s)" && (on(&FlagsInfo::too_short) || on(&FlagsInfo::very_short))) || lower.empty())
                continue;
            std::string bullet = "• " + reason;
            const size_t first = std::string("• ").size();
            // Only the first byte is capitalised, so only a reason that starts with an ASCII
            // letter changes.
            bullet[first] = char(std::toupper(static_cast<unsigned char>(bullet[first])));
            // For example, "clipping" with 3 runs becomes "• Clipping — 3 clipped runs"; with zero
            // or unknown runs, nothing is added.
            if (clipRuns && *clipRuns > 0 && (lower == "clipping" || lower == "heavy clipping"))
                bullet += " — " + std::to_string(*clipRuns) + (*clipRuns == 1 ? " clipped run" : " clipped runs");
            issues.push_back(std::move(bullet));
        }
    }
    const size_t count = issues.size();
    // Notes alone do not count. A file whose only flag is no metadata still reads "No issues",
    // with no chevron and no details.
    if (count == 0) return {{"✓ No issues", Palette::green}, false, {}};
    IssueSummary s;
    s.label = {"⚠ " + std::to_string(count) + (count == 1 ? " issue" : " issues") + " flagged", Palette::orange};
    s.showsChevron = true;
    // Issues are listed first and notes after them, one per line.
    for (const auto* list : {&issues, &notes})
        for (const auto& line : *list) {
            if (!s.details.empty()) s.details += '\n';
            s.details += line;
        }
    return s;
}

std::string noteLine(const Analysis& analysis, const std::optional<FileTags>& tags) {
    // Tags are used only when they carry a UCS code or a description; a content type alone does
    // not qualify.
    if (tags && (tags->ucs || tags->aiDescription)) {
        std::string note = tags->ucs ? "UCS " + *tags->ucs : std::string();
        if (tags->contentType) {
            if (!note.empty()) note += " \xC2\xB7 "; // " · "
            std::string type = *tags->contentType;
            // Content types use underscores between words; these are shown as spaces.
            for (char& c : type)
                if (c == '_') c = ' ';
            note += type;
        }
        if (tags->aiDescription) {
            if (!note.empty()) note += " — ";
            note += *tags->aiDescription;
        }
        return note;
    }
    // Without such tags, an iXML note that is not empty comes next, then the bext description.
    if (analysis.ixmp && analysis.ixmp->note && !analysis.ixmp->note->empty()) return *analysis.ixmp->note;
    if (analysis.bext && analysis.bext->description) {
        // The system's own tag parts (UCS:, QUALITY:, TYPE:) are shown by the quality block and
        // the tag line above, never as raw text here; what the user wrote stays.
        const std::string& description = *analysis.bext->description;
        std::string own;
        bool tagged = false;
        for (const std::string& part : FileTags::descriptionParts(description)) {
            if (part.starts_with("UCS:") || part.starts_with("QUALITY:") || part.starts_with("TYPE:")) {
                tagged = true;
                continue;
            }
            if (!own.empty()) own += FileTags::partSeparator;
            own += part;
        }
        // With no system tag parts, the whole description is shown unchanged. If every part was a
        // system tag, nothing is shown here and the format tags below are tried next.
        if (const std::string& shown = tagged ? own : description; !shown.empty()) return shown;
    }
    if (analysis.tags) {
        // Without bext and iXML, what the format's own tags say: title — description, then the
        // keywords and library facts that sound libraries embed.
        const FormatTags& t = *analysis.tags;
        std::string note;
        auto add = [&note](const std::string& separator, const std::string& part) {
            if (part.empty()) return;
            if (!note.empty()) note += separator;
            note += part;
        };
        if (t.title) add(" — ", *t.title);
        // A description identical to the title is not repeated.
        if (t.description && t.description != t.title) add(" — ", *t.description);
        if (!t.keywords.empty()) add("\n", "Keywords: " + text::join(t.keywords, ", "));
        std::string vendor;
        // Vendor facts are written as "label: value" pairs joined by " · ".
        for (const auto& [label, value] : t.vendor) vendor += (vendor.empty() ? "" : " \xC2\xB7 ") + label + ": " + value;
        add("\n", vendor);
        return note;
    }
    return {};
}

int64_t channelCount(const Analysis& analysis) {
    // An unknown channel count counts as one channel.
    return analysis.audio && analysis.audio->channels ? *analysis.audio->channels : 1;
}

int waveHeight(const Analysis& analysis) {
    // The height is 24 points per channel, kept between 48 and 160. For example, 1 channel gives
    // 48, 4 give 96, and 8 would give 192, capped to 160. The count is clamped first, so a zero,
    // negative or huge value stays in range.
    const int64_t m = std::clamp<int64_t>(channelCount(analysis), 1, 1000);
    return int(std::min<int64_t>(160, std::max<int64_t>(48, 24 * m)));
}

std::vector<std::string> trackNames(const Analysis& analysis) {
    std::vector<std::string> names;
    if (!analysis.ixmp || !analysis.ixmp->tracks) return names;
    for (const IxmlTrack& track : *analysis.ixmp->tracks) {
        std::string name;
        // The first present field among name, interleave index and interleave id is used. A track
        // with none still pushes an empty name, so the indices stay aligned with the channels and
        // channelLabels gives that channel a default label.
        for (const char* key : {"name", "interleave_index", "interleave_id"}) {
            const auto it = track.find(key);
            if (it != track.end() && it->second) {
                name = *it->second;
                break;
            }
        }
        names.push_back(std::move(name));
    }
    return names;
}

std::string defaultChannelLabel(int index, int channelCount) {
    static const char* const stereo[] = {"L", "R"};
    static const char* const surround[] = {"L", "R", "C", "LFE", "Ls", "Rs"};
    // Named defaults apply only to exactly 2 or 6 channels. Any other count is numbered from 1;
    // for example, 4 channels read "1" to "4".
    if (channelCount == 2 && index >= 0 && index < 2) return stereo[index];
    if (channelCount == 6 && index >= 0 && index < 6) return surround[index];
    return std::to_string(index + 1);
}

std::vector<std::string> channelLabels(int channelCount, const std::vector<std::string>& names) {
    std::vector<std::string> labels;
    for (int i = 0; i < channelCount; ++i) {
        const std::string name = size_t(i) < names.size() ? names[size_t(i)] : std::string();
        labels.push_back(name.empty() ? defaultChannelLabel(i, channelCount) : name);
    }
    return labels;
}

Rgb ratingColour(const std::string& rating) {
    if (rating == "good") return Palette::green;
    if (rating == "needs_polishing") return Palette::amber;
    // Any other rating, including an unknown one, is shown in orange.
    return Palette::orange;
}

QualityDisplay qualityDisplay(const std::optional<QualityVerdict>& verdict, const std::optional<std::string>& confirmed) {
    QualityDisplay d;
    // The buttons need a verdict. A confirmed rating without a verdict only marks its button as
    // checked and sets no label.
    d.buttonsEnabled = verdict.has_value();
    if (confirmed)
        for (int i = 0; i < 3; ++i)
            if (*confirmed == qualityKeys[i]) d.checkedButton = i;
    if (!verdict) return d;
    // A confirmed rating overrides the automatic one for the word and the colour, while the
    // reasons still come from the verdict.
    const std::string shown = confirmed ? *confirmed : verdict->rating;
    d.label = {"● " + ratingWord(shown) + (confirmed ? "  (confirmed)" : "  (auto)"), ratingColour(shown)};
    for (const auto& reason : verdict->reasons) {
        if (!d.reason.empty()) d.reason += " \xC2\xB7 ";
        d.reason += reason;
    }
    return d;
}

std::string ratingWord(const std::string& rating) {
    // Any rating other than good or needs_polishing reads UNUSABLE.
    return rating == "good" ? "GOOD" : rating == "needs_polishing" ? "NEEDS POLISH" : "UNUSABLE";
}

std::string taggedText(const std::string& rating, bool addedBext) {
    return "✓ Rated " + ratingWord(rating) + " — tagged in the file" + (addedBext ? " (bext chunk added)" : "");
}

std::string untaggableText(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    // A name with no dot, or with only a leading dot, has no extension and reads "this file". For
    // example, "a/b.flac.tmp" reads "TMP files".
    std::string kind = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
    for (char& c : kind) c = char(std::toupper(static_cast<unsigned char>(c)));
    return "Rating not saved: " + (kind.empty() ? std::string("this file") : kind + " files") +
           " can't be tagged (WAV, BWF, MP3, FLAC, M4A, Ogg and Opus only)";
}

std::string candidateTitle(const UCSCandidate& c) {
    // A confidence that is not a number (or absurd) shows no percentage rather than a made-up one.
    std::string pct = "—";
    // The percentage truncates rather than rounds, so 0.873 shows as "87%".
    if (std::isfinite(c.confidence) && std::fabs(c.confidence) < 1e6)
        pct = std::to_string(static_cast<long long>(std::trunc(c.confidence * 100.0))) + "%";
    return c.category + "/" + c.subcategory + "  " + c.suggestedName + "  " + pct;
}

std::string reasonFirst(const std::string& prefix, const std::string& message) {
    // The message is split at the last ": ". For example, "Could not write: Permission denied"
    // becomes the prefix plus "Permission denied — Could not write".
    const size_t at = message.rfind(": ");
    if (at == std::string::npos || at == 0) return prefix + message;
    const std::string head = message.substr(0, at), reason = message.substr(at + 2);
    if (reason.empty()) return prefix + message;
    // A reason with a quote mark or a path keeps the original order, so a file name stays next to
    // the text that introduces it.
    const bool namesAFile = reason.find('"') != std::string::npos || reason.find("\xE2\x80\x9C") != std::string::npos ||
                            reason.front() == '/' || reason.find(" /") != std::string::npos;
    if (namesAFile) return prefix + message;
    return prefix + reason + " — " + head;
}

Rgb trimStatusColour(int kind) {
    if (kind == 1) return Palette::green;
    if (kind == 2) return Palette::red;
    return Palette::grey(0.65);
}

// Only a working status with text disables the buttons; an empty working text, a success or an
// error enables them again.
bool trimButtonsEnabled(const std::string& text, int kind) { return !(kind == 0 && !text.empty()); }

bool coversWholeFile(double start, double end, double duration) {
    // Half a millisecond of tolerance is allowed at each end. An unknown duration (0) never counts
    // as the whole file.
    return duration > 0 && start < 0.0005 && end > duration - 0.0005;
}

SilenceTrim silenceTrim(const std::optional<LoudnessResult>& loudness, double duration) {
    SilenceTrim t;
    if (!loudness || !(duration > 0)) return t;
    const double head = loudness->silenceHead, tail = loudness->silenceTail;
    if (!std::isfinite(head) || !std::isfinite(tail)) return t;
    // Less than 50 ms of silence in total is reported as nothing to trim.
    if (head + tail < 0.05) {
        t.action = SilenceTrim::Action::noSilence;
        t.message = {noSilenceText, Palette::grey(0.6)};
        return t;
    }
    // 10 ms of silence is kept at each edge. For example, head 0.3, tail 0.5 and duration 4 give a
    // selection from 0.29 to 3.51.
    const double start = std::max(head - 0.01, 0.0);
    const double end = std::min(duration - tail + 0.01, duration);
    // A range of 50 ms or less, or one that is not a number, returns the result untouched, with no
    // action and no message.
    if (!(end - start > 0.05)) return t;
    t.action = SilenceTrim::Action::select;
    t.start = start;
    t.end = end;
    t.message = {"Silence selected: " + LoudnessReport::format(head, 2) + "s head, " + LoudnessReport::format(tail, 2) +
                     "s tail — Save Copy… to keep the rest",
                 Palette::orange};
    return t;
}

double steppedGain(double gain, double delta) {
    if (!std::isfinite(gain)) gain = 1.0;
    // A gain that is not finite starts again from 1.0 before the step is applied.
    return std::clamp(gain + delta, minimumGain, maximumGain);
}

std::optional<double> loudestFraction(const LoudnessResult& r) {
    if (!(r.duration > 0) || !std::isfinite(r.duration) || !std::isfinite(r.loudestTime)) return std::nullopt;
    // The result points 0.2 s past the loudest moment. For example, loudest at 1.8 s in a 4 s file
    // gives 0.5.
    return (r.loudestTime + 0.2) / r.duration;
}


std::vector<WaveMark> waveMarks(const Analysis& analysis) {
    std::vector<WaveMark> marks;
    // The timecode mark appears only when the flags explicitly say timecode is not missing; absent
    // flags add no mark.
    const bool timed = analysis.flags && analysis.flags->missing_timecode == false;
    if (timed && analysis.bext && analysis.bext->timecode) marks.push_back({0, "TC " + *analysis.bext->timecode});
    if (analysis.cues) {
        int n = 0;
        for (const CuePoint& cue : *analysis.cues) {
            // Cues are numbered by their position in the list, named ones included, so an unnamed
            // third cue reads "Cue 3".
            ++n;
            marks.push_back({cue.position_sec, cue.label && !cue.label->empty() ? *cue.label : "Cue " + std::to_string(n)});
        }
    }
    return marks;
}

} // namespace quorvel::ContentText
