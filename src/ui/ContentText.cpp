#include "ui/ContentText.h"

#include <cmath>
#include <cstdio>

namespace quorvel::ContentText {

std::string formatDuration(double seconds) {
    // Non-finite or absurd values would overflow the minutes; no file is that long.
    if (!(std::fabs(seconds) < 1e15)) seconds = 0;
    const auto minutes = static_cast<long long>(std::trunc(seconds / 60.0));
    char buf[48];
    std::snprintf(buf, sizeof buf, "%lld:%05.2f", minutes, std::fmod(seconds, 60.0));
    return buf;
}

double contentDuration(const Analysis& analysis) {
    return analysis.audio ? analysis.audio->duration_sec.value_or(0.0) : 0.0;
}

std::string title(const Analysis& analysis) {
    if (analysis.file && analysis.file->name) return *analysis.file->name;
    return unknownFileName;
}

std::string formatLine(const Analysis& analysis) {
    const std::string duration = formatDuration(contentDuration(analysis));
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
    if (analysis.bext && analysis.bext->timecode && *analysis.bext->timecode != "00:00:00:00")
        return {*analysis.bext->timecode, Palette::cyan};
    return {"No timecode", Palette::grey(0.4)};
}

std::vector<std::string> issueBullets(const FlagsInfo& flags) {
    auto on = [](const std::optional<bool>& flag) { return flag.value_or(false); };
    std::vector<std::string> bullets;
    if (on(flags.very_short))
        bullets.emplace_back("• Very short — may be a click/transient or truncated export");
    else if (on(flags.too_short))
        bullets.emplace_back("• Short file — under 3s, may not suit library use");
    if (on(flags.possibly_corrupt)) bullets.emplace_back("• Possibly corrupt — could not be fully decoded");
    if (on(flags.proprietary_metadata))
        bullets.push_back("• Proprietary source (" + flags.proprietary_source.value_or("commercial library") +
                          ") — keep local, don't redistribute");
    if (on(flags.no_metadata)) bullets.emplace_back("• No embedded production metadata (BWF/iXML)");
    if (on(flags.missing_timecode)) bullets.emplace_back("• No timecode — BEXT time reference not set");
    return bullets;
}

IssueSummary issueSummary(const std::optional<FlagsInfo>& flags) {
    const int64_t count = flags ? flags->activeCount() : 0;
    if (count == 0) return {{"✓ No issues", Palette::green}, false, {}};
    IssueSummary s;
    s.label = {"⚠ " + std::to_string(count) + (count == 1 ? " issue" : " issues") + " flagged", Palette::orange};
    s.showsChevron = true;
    for (const auto& bullet : issueBullets(*flags)) {
        if (!s.details.empty()) s.details += '\n';
        s.details += bullet;
    }
    return s;
}

std::string noteLine(const Analysis& analysis, const std::optional<FileTags>& tags) {
    if (tags && (tags->ucs || tags->aiDescription)) {
        std::string note = tags->ucs ? "UCS " + *tags->ucs : std::string();
        if (tags->contentType) {
            if (!note.empty()) note += " \xC2\xB7 "; // " · "
            std::string type = *tags->contentType;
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
    if (analysis.ixmp && analysis.ixmp->note && !analysis.ixmp->note->empty()) return *analysis.ixmp->note;
    if (analysis.bext && analysis.bext->description && !analysis.bext->description->empty())
        return *analysis.bext->description;
    return {};
}

} // namespace quorvel::ContentText
