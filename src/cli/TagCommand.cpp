// `quorvel tag FILE [--ucs CAT/SUB] [--quality R] [--type T] [--ai-note TEXT] [--keywords a,b] [--write-loudness]`

#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <utility>

#include "analysis/BextLoudness.h"
#include "catalog/CatalogSync.h"
#include "cli/Arguments.h"
#include "cli/Commands.h"
#include "naming/Filer.h"
#include "platform/RewriteGuard.h"
#include "platform/SafeReplace.h"
#include "wavmeta/FileHandle.h"
#include "wavmeta/FormatTagWriter.h"
#include "wavmeta/RIFF.h"
#include "wavmeta/Text.h"
#include "wavmeta/WavTagWriter.h"

namespace quorvel::cli {

namespace {

constexpr const char* usage =
    "Usage: quorvel tag FILE [--ucs CAT/SUB] [--quality R] [--type T] [--ai-note TEXT] [--keywords a,b] "
    "[--write-loudness]\n";

struct Options {
    std::string file;
    std::optional<std::string> ucs, quality, type, aiNote, keywords;
    bool writeLoudness = false;
};

// Why a file cannot be tagged before anything is tried, or empty.
std::string untaggableReason(const std::string& path) {
    if (auto why = unreadableReason(path); !why.empty()) return why;
    if (RIFF::scan(path) || FormatTagWriter::writes(path)) {
        // Read-only, or being rewritten by another program: said before anything is tried.
        std::string why;
        if (!RewriteLock::acquire(replaceTarget(path), &why)) return why;
        return {};
    }
    uint8_t head[4] = {};
    FileHandle f = FileHandle::openRead(path);
    if (f.valid() && f.preadFully(head, 4, 0) == 4 &&
        (std::memcmp(head, "RF64", 4) == 0 || std::memcmp(head, "BW64", 4) == 0))
        return "an RF64 file; only RIFF/WAVE files can be tagged";
    return "not a RIFF/WAVE file";
}

} // namespace

std::optional<std::string> qualityRating(const std::string& text) {
    const std::string lower = text::asciiLower(text::trimBlanks(text));
    for (const char* rating : {"good", "needs_polishing", "unusable"})
        if (lower == rating) return lower;
    return std::nullopt;
}

int tagCommand(const Args& args, std::ostream&, std::ostream& err) {
    Options opt;
    std::vector<std::string> files;
    ArgWalk walk(args);
    while (walk.next()) {
        const std::string& a = walk.arg();
        std::optional<std::string> value;
        std::optional<std::string>* target = nullptr;
        if (walk.option("--ucs", value)) target = &opt.ucs;
        else if (walk.option("--quality", value)) target = &opt.quality;
        else if (walk.option("--type", value)) target = &opt.type;
        else if (walk.option("--ai-note", value)) target = &opt.aiNote;
        else if (walk.option("--keywords", value)) target = &opt.keywords;
        if (target) {
            if (!value) {
                err << "quorvel tag: " << a << " needs a value\n" << usage;
                return 2;
            }
            *target = std::move(value);
        } else if (a == "--write-loudness") {
            opt.writeLoudness = true;
        } else if (walk.endOfOptions(files)) {
            break;
        } else if (a.starts_with("--")) {
            err << "quorvel tag: unknown option " << a << "\n" << usage;
            return 2;
        } else {
            files.push_back(a);
        }
    }
    if (files.size() != 1) {
        err << (files.empty() ? "quorvel tag: no FILE given\n" : "quorvel tag: give exactly one FILE\n") << usage;
        return 2;
    }
    opt.file = files[0];
    if (opt.keywords && !opt.aiNote) {
        err << "quorvel tag: --keywords belongs to the AI note; give --ai-note with it\n" << usage;
        return 2;
    }
    if (!opt.ucs && !opt.quality && !opt.type && !opt.aiNote && !opt.writeLoudness) {
        err << "quorvel tag: nothing to write; give --ucs, --quality, --type, --ai-note or --write-loudness\n"
            << usage;
        return 2;
    }
    const std::pair<const char*, const std::optional<std::string>*> values[] = {
        {"--ucs", &opt.ucs}, {"--quality", &opt.quality}, {"--type", &opt.type}, {"--ai-note", &opt.aiNote}};
    for (const auto& [name, value] : values) {
        if (*value && text::trimWhitespaceAndNewlines(**value).empty()) {
            err << "quorvel tag: " << name << " needs a non-empty value\n" << usage;
            return 2;
        }
        // "|" separates the parts of the bext description: such a value would read back as two parts.
        if (*value && value != &opt.aiNote && (*value)->find('|') != std::string::npos) {
            err << "quorvel tag: the value of " << name << " may not contain \"|\"\n" << usage;
            return 2;
        }
    }

    if (opt.quality) {
        auto rating = qualityRating(*opt.quality);
        if (!rating) {
            err << "quorvel tag: --quality must be good, needs_polishing or unusable (any case)\n" << usage;
            return 2;
        }
        opt.quality = std::move(rating);
    }

    if (auto why = untaggableReason(opt.file); !why.empty()) {
        reportFileProblem(err, "tag", opt.file, why + " \xE2\x80\x94 nothing written");
        return 1;
    }

    std::vector<std::string> keywords;
    if (opt.keywords)
        for (const auto& k : text::split(*opt.keywords, ",", true))
            if (auto t = text::trimBlanks(k); !t.empty()) keywords.push_back(std::move(t));

    std::string logProblem;
    const WavTagWriter::WriteWatch watch = Filer::keepFilingUndoable(&logProblem);
    catalog::CatalogSync sync(opt.file);
    sync.retagged();
    if (!RIFF::scan(opt.file)) {
        // Other formats keep the tags in their own tag (ID3, Vorbis comment, MP4), all written in one rewrite.
        if (opt.writeLoudness) {
            reportFileProblem(err, "tag", opt.file, std::string("the loudness fields belong to WAV files \xE2\x80\x94 nothing written"));
            return 1;
        }
        std::vector<std::pair<std::string, std::string>> parts;
        if (opt.ucs) parts.emplace_back("UCS", *opt.ucs);
        if (opt.quality) parts.emplace_back("QUALITY", text::asciiUpper(*opt.quality));
        if (opt.type) parts.emplace_back("TYPE", text::asciiUpper(*opt.type));
        std::optional<WavTagWriter::AINote> note;
        if (opt.aiNote) note = WavTagWriter::AINote{*opt.aiNote, keywords};
        std::string why;
        const bool ok = FormatTagWriter::setTags(opt.file, parts, note, &why, &watch);
        if (!logProblem.empty()) err << "quorvel tag: warning: " << logProblem << "\n";
        if (ok) {
            updateCatalog(sync, "tag", err);
            return 0;
        }
        err << "quorvel tag: " << opt.file << ": writing the tags failed: " << why << " \xE2\x80\x94 nothing written\n";
        return 1;
    }

    // One rewrite per tag, in the order the app writes them. Each keeps a filing of the file undoable.
    struct Write {
        std::string what;
        std::function<bool(std::string*)> run;
    };
    std::vector<Write> writes;
    if (opt.ucs)
        writes.push_back({"UCS", [&](std::string* why) { return WavTagWriter::setTag(opt.file, "UCS", *opt.ucs, why, &watch); }});
    if (opt.quality) {
        const std::string v = text::asciiUpper(*opt.quality);
        writes.push_back({"QUALITY", [&, v](std::string* why) { return WavTagWriter::setTag(opt.file, "QUALITY", v, why, &watch); }});
    }
    if (opt.type) {
        const std::string v = text::asciiUpper(*opt.type);
        writes.push_back({"TYPE", [&, v](std::string* why) { return WavTagWriter::setTag(opt.file, "TYPE", v, why, &watch); }});
    }
    if (opt.aiNote) {
        writes.push_back({"the AI note", [&, keywords](std::string* why) {
                              return WavTagWriter::setAINote(opt.file, *opt.aiNote, keywords, why, &watch);
                          }});
    }
    if (opt.writeLoudness)
        writes.push_back({"the loudness", [&](std::string* why) {
                              return WavTagWriter::setLoudness(
                                  opt.file,
                                  [&](std::string* reason) {
                                      auto values = BextLoudness::measure(opt.file, reason);
                                      if (!values) *reason = "the file could not be measured: " + *reason;
                                      return values;
                                  },
                                  why, &watch);
                          }});

    std::vector<std::string> written;
    for (const auto& w : writes) {
        std::string why;
        const bool ok = w.run(&why);
        if (!logProblem.empty()) err << "quorvel tag: warning: " << std::exchange(logProblem, {}) << "\n";
        if (ok) {
            written.push_back(w.what);
            continue;
        }
        err << "quorvel tag: " << opt.file << ": writing " << w.what << " failed: " << why << " \xE2\x80\x94 ";
        if (written.empty()) err << "nothing written\n";
        else err << "the file keeps what was written before (" << text::join(written, ", ") << ")\n";
        if (!written.empty()) updateCatalog(sync, "tag", err);
        return 1;
    }
    updateCatalog(sync, "tag", err);
    return 0;
}

} // namespace quorvel::cli
