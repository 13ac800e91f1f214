/*
 * Dispatches a command line to its verb through a fixed table that pairs each name with its
 * function and usage line. The help words and --version are answered before the table is searched.
 * isVerb consults the same table plus those words, and printUsage prints the tray-app line, then
 * each table entry's usage line in table order, then a line for play.
 */
#include "cli/Cli.h"

#include <ostream>

#include "cli/Commands.h"

namespace quorvel::cli {

namespace {

// One table entry: the name matched against args[0], the function it runs, and the usage text
// after "quorvel ".
struct Verb {
    std::string_view name;
    int (*run)(const Args&, std::ostream&, std::ostream&);
    std::string_view usage;
};

constexpr Verb verbs[] = {
    {"analyze", analyzeCommand, "analyze [--json] [--series] [--jobs N] FILE...   metadata and analysis of each file"},
    {"spectrogram", spectrogramCommand, "spectrogram FILE --width W --height H --out PREFIX   PREFIX-<channel>.png per channel"},
    {"report", reportCommand, "report FILE   the loudness report text, as the panel copies it"},
    {"tag", tagCommand, "tag FILE [--ucs CAT/SUB] [--quality R] [--type T] [--ai-note TEXT] [--keywords a,b]   write tags into a WAV"},
    {"settings", settingsCommand, "settings get KEY | settings set KEY VALUE   read or store a user setting"},
    {"suggest", suggestCommand, "suggest [--json] FILE   ask the naming service for UCS names"},
    {"file", fileCommand, "file FILE --category C [--subcategory S] [--suggested-name N] [--quality R] [--keep-name]   file into the library"},
    {"export", exportCommand, "export SRC DEST --start S --end E [--format same|wav|aiff|flac|m4a]   save a range as a new file"},
    {"trim", trimCommand, "trim FILE --start S --end E   trim the file in place"},
};

} // namespace

bool isVerb(std::string_view word) {
    // These words count as verbs, so they are never mistaken for a file to show.
    if (word == "help" || word == "--help" || word == "-h" || word == "--version") return true;
    for (const auto& v : verbs)
        if (v.name == word) return true;
    return false;
}

void printUsage(std::ostream& out) {
    out << "Usage: quorvel [FILE]            start the tray app (and show FILE in the bubble)\n";
    for (const auto& v : verbs) out << "       quorvel " << v.usage << "\n";
    out << "       quorvel play FILE [--from S] [--solo N]... [--mute N]...   play through the speakers (channels from 1)\n";
}

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    // With no arguments, the usage goes to err as a usage error.
    if (args.empty()) {
        printUsage(err);
        return 2;
    }
    const std::string& verb = args[0];
    if (verb == "help" || verb == "--help" || verb == "-h") {
        printUsage(out);
        return 0;
    }
    if (verb == "--version") {
        out << "quorvel " << QUORVEL_CLI_VERSION << "\n";
        return 0;
    }
    for (const auto& v : verbs)
        if (v.name == verb) return v.run(Args(args.begin() + 1, args.end()), out, err);
    // An unknown word gets a message and the full usage on err, then exit code 2.
    err << "quorvel: unknown command '" << verb << "'\n";
    printUsage(err);
    return 2;
}

} // namespace quorvel::cli
