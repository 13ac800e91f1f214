#include "cli/Cli.h"

#include <algorithm>
#include <cctype>
#include <ostream>
#include <streambuf>

#include "cli/Commands.h"

namespace quorvel::cli {

namespace {

QuitHandler quitHandler = nullptr;

int quitCommand(const Args& args, std::ostream& out, std::ostream& err) {
    if (!args.empty()) {
        err << "quorvel quit: takes no arguments\n";
        return 2;
    }
    if (!quitHandler) {
        err << "quorvel quit: this build of Quorvel has no tray app\n";
        return 1;
    }
    return quitHandler(out, err);
}

SnapshotHandler snapshotHandler = nullptr;

int snapshotCommand(const Args& args, std::ostream& out, std::ostream& err) {
    if (!snapshotHandler) {
        err << "quorvel snapshot: this build of Quorvel has no bubble to draw\n";
        return 1;
    }
    return snapshotHandler(args, out, err);
}

SearchWindowHandler searchWindowHandler = nullptr;

// search --window belongs to the tray app; every other form searches here ("-- --window" searches
// for the word).
int searchVerb(const Args& args, std::ostream& out, std::ostream& err) {
    const auto words = std::find(args.begin(), args.end(), "--");
    const bool window = std::find(args.begin(), words, "--window") != words;
    if (!window) return searchCommand(args, out, err);
    if (args.size() != 1) {
        err << "quorvel search: --window takes no other arguments\n";
        return 2;
    }
    if (!searchWindowHandler) {
        err << "quorvel search: this build of Quorvel has no search window\n";
        return 1;
    }
    return searchWindowHandler(out, err);
}

struct Verb {
    std::string_view name;
    int (*run)(const Args&, std::ostream&, std::ostream&);
    std::string_view usage;   // the forms after "quorvel ", one per line
    std::string_view summary; // what the verb does, one line
    std::string_view details; // the options, for VERB --help
};

constexpr Verb verbs[] = {
    {"analyze", analyzeCommand,
     "analyze [--json | --csv | --csv-raw] [--series] [--only metadata] [--jobs N] FILE...\n"
     "analyze -r [--json | --csv | --csv-raw] [--only metadata] [--jobs N] FOLDER...",
     "metadata, loudness, acoustic descriptors and quality verdict of each file",
     "  --json            one JSON object per FILE (JSON Lines), in the given order\n"
     "  --csv             one CSV row per FILE under a header of the JSON's keys joined with dots\n"
     "                    (a fixed set of columns; lists as JSON text; RFC 4180 quoting, CR LF); a text\n"
     "                    cell that starts with = + - @, a tab or CR gets a leading ' so that a\n"
     "                    spreadsheet does not take it for a formula\n"
     "  --csv-raw         --csv with every text cell exactly as the JSON has it\n"
     "  --series          add the momentary and short-term loudness series\n"
     "  --only metadata   the metadata pass only: no audio is read, no loudness, features or verdict\n"
     "  --jobs N          analyse N files at a time (1 to 256)\n"
     "  -r, --recursive   every audio file under each FOLDER, at any depth, sorted by path\n"
     "On a terminal, a progress line on standard error.\n"
     "Exit status: 0 every file read, 1 any file unreadable (its row or object has the error), 2 usage error.\n"},
    {"report", reportCommand, "report FILE", "the loudness report text, as the panel copies it", ""},
    {"spectrogram", spectrogramCommand, "spectrogram FILE --width W --height H --out PREFIX",
     "one spectrogram PNG per channel: PREFIX-1.png, PREFIX-2.png, ...",
     "  --width W, --height H   image size in pixels (1 to 8192)\n"},
    {"tag", tagCommand,
     "tag FILE [--ucs CAT/SUB] [--quality R] [--type T] [--ai-note TEXT] [--keywords a,b] [--write-loudness]",
     "write Quorvel's tags into a WAV file's bext description and iXML note, or its loudness into bext",
     "  --quality R        good, needs_polishing or unusable (any case)\n"
     "  --keywords         comma-separated, with --ai-note\n"
     "  --write-loudness   measure FILE and write its loudness into the bext record (version 2):\n"
     "                     integrated loudness, loudness range, true peak, momentary and short-term\n"
     "                     maxima; a file without a bext record gets one\n"
     "Exit status: 0 everything written, 1 a file that can't be tagged or a failed write, 2 usage error.\n"},
    {"settings", settingsCommand, "settings get KEY\nsettings set KEY VALUE",
     "read or store a user setting (VALUE - reads it from standard input)",
     "Keys: anthropic_api_key, library_root, creator_id, api_base_url (an http or https URL), catalog_url.\n"
     "get anthropic_api_key prints only \"set\" or \"not set\".\n"},
    {"suggest", suggestCommand, "suggest [--json] FILE", "ask the naming service for UCS names of FILE",
     "  --json   the answer as one JSON object (the input of file --suggestion)\n"},
    {"file", fileCommand,
     "file FILE --category C [--subcategory S] [--suggested-name N] [--quality R] [--keep-name]\n"
     "file FILE --suggestion JSON --pick N [--quality R] [--keep-name]",
     "rename FILE to a UCS name and move it into the library",
     "  --suggestion JSON   what suggest --json printed (a file, or - for standard input)\n"
     "  --pick N            the candidate to file under, from 1; its type, description and keywords go along\n"
     "  --quality R         good, needs_polishing or unusable (any case)\n"},
    {"undo-file", undoFileCommand, "undo-file [PATH]",
     "move a filed file back and put back the metadata that filing replaced",
     "  PATH   where a filing put the file (the last filing when not given)\n"
     "Prints the path the file is back at. A filing is undone once; the old place must be free, and\n"
     "PATH must still hold the file as the filing left it. An undo that was stopped is finished by the next.\n"
     "The filings are logged in ~/.quorvel/filing-log.jsonl.\n"
     "Exit status: 0 undone, 1 refused or failed (the file stays where it is), 2 usage error.\n"},
    {"export", exportCommand, "export SRC DEST --start S --end E [--format same|wav|aiff|flac|m4a]",
     "save the range S..E seconds of SRC as the new file DEST", ""},
    {"trim", trimCommand, "trim FILE --start S --end E", "trim FILE in place to the range S..E seconds", ""},
    {"snapshot", snapshotCommand, "snapshot FILE --out PNG [--width W] [--scale S]",
     "the bubble of FILE with every result in, drawn offscreen as a PNG",
     "  --out PNG    the image to write (replaced when it exists)\n"
     "  --width W    the bubble's width in logical pixels, 300 to 1600 (default 300)\n"
     "  --scale S    device pixel ratio of the image, 1 to 4 (default 1)\n"
     "Needs no display and leaves a running Quorvel alone.\n"
     "Exit status: 0 written, 1 unreadable FILE or the image could not be written, 2 usage error.\n"},
    {"index", indexCommand, "index [--only metadata] [--jobs N] [--shard K/N] [FOLDER...]",
     "bring the library catalog up to date with the audio files under each FOLDER",
     "  FOLDER            at any depth; the library folder (setting library_root) when none is given\n"
     "  --only metadata   a fast first pass: no audio is read (a later full run reads it)\n"
     "  --jobs N          read N files at a time (1 to 256)\n"
     "  --shard K/N       only part K of N of the files, by a hash of their paths: N machines that see\n"
     "                    the library at the same path index it into one shared catalog at once\n"
     "A file whose size, modification time and inode are unchanged is not opened; a moved or renamed\n"
     "file keeps its row; rows of files that are gone are removed. Each batch of files is stored at once,\n"
     "so a run that is stopped keeps what it stored and the next run goes on from there.\n"
     "The catalog is ~/.quorvel/catalog.db, or what the setting catalog_url names: a file, or a\n"
     "postgresql://user[:password]@host[:port]/database address for a catalog a team shares.\n"
     "On a terminal, a progress line on standard error.\n"
     "Exit status: 0 done, 1 a file or folder could not be read or the catalog failed, 2 usage error.\n"},
    {"search", searchVerb,
     "search [WORDS...] [--category C] [--subcategory S] [--duration A..B] [--lufs A..B] [--channels N] "
     "[--rate R] [--rating R] [--format F] [--under FOLDER] [--sort relevance|name|duration|loudness] "
     "[--limit N] [--json | --csv]\n"
     "search --window",
     "find sounds in the library catalog by words and facts",
     "  WORDS        every word must match (names, descriptions, keywords, notes, track names, tags,\n"
     "               UCS categories; a CatID such as DOORWood finds its category); the last word matches\n"
     "               as a prefix; case and accents are ignored; quotes, *, -, OR are plain words\n"
     "  --duration A..B, --lufs A..B   ranges, either end may be left out (--lufs -30..-20)\n"
     "  --sort       relevance (default; by name without words), name, duration, loudness (loudest first)\n"
     "  --limit N    at most N rows (default 50)\n"
     "  --json       one JSON object per row (JSON Lines)\n"
     "  --csv        one CSV row per file under a header\n"
     "  --window     open the tray app's search window instead (starting the app when needed): results\n"
     "               as you type, each shown in the bubble\n"
     "Exit status: 0 searched (also when nothing matched), 1 the catalog failed, 2 usage error.\n"},
    {"dupes", dupesCommand, "dupes [--json]", "groups of catalogued files with identical audio, largest first",
     "  --json   one JSON object per group: audio_hash, total_bytes, files (path, size, format)\n"
     "The same decoded audio, whatever the container or the metadata, counts as identical; files read\n"
     "with index --only metadata have no audio hash yet.\n"},
    {"quit", quitCommand, "quit", "end the running tray app", ""},
};

const Verb* find(std::string_view name) {
    for (const auto& v : verbs)
        if (v.name == name) return &v;
    return nullptr;
}

// Forwards everything to another stream buffer and notes whether a usage text went through.
class UsageWatch : public std::streambuf {
public:
    explicit UsageWatch(std::streambuf* target) : target(target) {}
    bool sawUsage() const { return seen; }

protected:
    int overflow(int c) override {
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        note(char(c));
        return target->sputc(char(c));
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        for (std::streamsize i = 0; i < n; ++i) note(s[i]);
        return target->sputn(s, n);
    }
    int sync() override { return target->pubsync(); }

private:
    void note(char c) {
        static constexpr std::string_view marker = "Usage: ";
        tail += c;
        if (tail.size() > marker.size()) tail.erase(0, tail.size() - marker.size());
        seen = seen || tail == marker;
    }
    std::streambuf* target;
    std::string tail;
    bool seen = false;
};

bool asksForHelp(const Args& args) {
    for (const auto& a : args) {
        if (a == "--") return false;
        if (a == "--help" || a == "-h") return true;
    }
    return false;
}

} // namespace

bool isVerb(std::string_view word) {
    if (word == "help" || word == "--help" || word == "-h" || word == "--version") return true;
    return find(word) != nullptr;
}

std::string usageOf(std::string_view name) {
    const Verb* v = find(name);
    if (!v) return {};
    std::string text = "Usage: quorvel ";
    for (char c : v->usage) text += c == '\n' ? std::string("\n       quorvel ") : std::string(1, c);
    return text + "\n";
}

void printUsage(std::ostream& out) {
    out << "Usage: quorvel [FILE]   start the tray app (and show FILE in the bubble)\n"
           "       quorvel VERB ... (quorvel VERB --help for one verb)\n\nVerbs:\n";
    for (const auto& v : verbs) {
        out << "  " << v.name << std::string(v.name.size() < 12 ? 12 - v.name.size() : 1, ' ') << v.summary << "\n";
    }
    out << "  play        play FILE through the speakers (channels counted from 1; play --help)\n";
}

void setQuitHandler(QuitHandler handler) { quitHandler = handler; }

void setSnapshotHandler(SnapshotHandler handler) { snapshotHandler = handler; }

void setSearchWindowHandler(SearchWindowHandler handler) { searchWindowHandler = handler; }

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.empty()) {
        printUsage(err);
        return 2;
    }
    const std::string& verb = args[0];
    if (verb == "help" || verb == "--help" || verb == "-h") {
        if (args.size() > 1 && find(args[1])) return run({args[1], "--help"}, out, err);
        printUsage(out);
        return 0;
    }
    if (verb == "--version") {
        out << "quorvel " << QUORVEL_CLI_VERSION << "\n";
        return 0;
    }
    const Verb* v = find(verb);
    if (!v) {
        err << "quorvel: unknown command '" << verb << "'\n";
        printUsage(err);
        return 2;
    }
    const Args rest(args.begin() + 1, args.end());
    if (asksForHelp(rest)) {
        std::string summary(v->summary);
        summary.front() = char(std::toupper(static_cast<unsigned char>(summary.front())));
        out << usageOf(v->name) << "\n" << summary << ".\n" << (v->details.empty() ? "" : "\n") << v->details;
        return 0;
    }
    // A usage error ends with the verb's usage, unless the verb showed it itself.
    UsageWatch watch(err.rdbuf());
    std::ostream watched(&watch);
    const int status = v->run(rest, out, watched);
    watched.flush();
    if (status == 2 && !watch.sawUsage()) err << usageOf(v->name);
    return status;
}

} // namespace quorvel::cli
