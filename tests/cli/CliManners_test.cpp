// What every verb shares on the command line: help, usage errors, the wording of file problems,
// terminal-safe output, and the readable text form of analyze.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include <sys/stat.h>

#include "analysis/LoudnessReport.h"
#include "analysis/StreamAnalysis.h"
#include "cli/TerminalText.h"
#include "support/Fixtures.h"

using namespace quorvel;
using namespace quorvel::test;
using Json = nlohmann::json;

namespace {

// Runs the binary with args (already quoted); prefix goes before it (more variables, a wrapper).
ProcessOutcome quorvel(const TempDir& dir, const std::string& args, const std::string& prefix = "") {
    // Unsets an API key variable and points HOME at the temporary folder, so anything the binary
    // reads or writes under HOME lands there. Standard error goes through a file in the same
    // folder. With an empty prefix no extra space is added, so the command starts with the quoted
    // binary.
    return runCommandWithErrors("env -u ANTHROPIC_API_KEY HOME=" + shellQuote(dir.path().string()) + " " + prefix +
                                    (prefix.empty() ? "" : " ") + shellQuote(QUORVEL_BINARY) + " " + args,
                                dir.file("stderr.txt"));
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // Counts occurrences that do not overlap, because the search resumes after each match: "Usage:
    // a Usage: b" holds "Usage:" twice.
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
}

// These fifteen verbs are checked for their own help and for a line in the top-level help. "play"
// is left out here but is covered by the file-problem tests below.
const char* const verbs[] = {"analyze", "report", "spectrogram", "tag", "settings", "suggest", "file", "undo-file", "export", "trim", "snapshot", "quit", "index", "search", "dupes"};

TEST(CliManners, HelpForEveryVerbAndTheListOfVerbs) {
    TempDir dir;
    for (const char* verb : verbs) {
        // Both the long and the short help flag must behave the same for every verb.
        for (const char* flag : {"--help", "-h"}) {
            SCOPED_TRACE(std::string(verb) + " " + flag);
            const ProcessOutcome r = quorvel(dir, std::string(verb) + " " + flag);
            EXPECT_EQ(r.status, 0) << r.err;
            // rfind with a start of 0 only matches at position 0, so this is a starts-with check:
            // help must open with the verb's usage line.
            EXPECT_EQ(r.out.rfind("Usage: quorvel " + std::string(verb), 0), 0u) << r.out;
            // Help is printed on standard output alone; nothing may reach standard error.
            EXPECT_EQ(r.err, "");
        }
    }
    // Help wins wherever it stands among the options, but not after "--".
    EXPECT_EQ(quorvel(dir, "export a.wav b.wav --start 1 --help").status, 0);
    // After "--", the word "--help" is a file name, so analyze exits 1 (file problem) rather than
    // 0 (help) or 2 (usage).
    EXPECT_EQ(quorvel(dir, "analyze -- --help").status, 1) << "a file named --help";

    const ProcessOutcome all = quorvel(dir, "--help");
    EXPECT_EQ(all.status, 0);
    // Each verb must appear as its own indented entry, a newline, two spaces, the verb and a
    // space. The trailing space keeps "file" from matching inside "undo-file".
    for (const char* verb : verbs) EXPECT_NE(all.out.find("\n  " + std::string(verb) + " "), std::string::npos) << verb;
    // "help VERB" must give the same usage text as "VERB --help".
    EXPECT_EQ(quorvel(dir, "help tag").out.rfind("Usage: quorvel tag FILE", 0), 0u);
}

TEST(CliManners, UsageErrorsEndWithTheVerbsUsageOnce) {
    TempDir dir;
    const std::string wav = dir.file("a.wav");
    // A 0.1 s tone: 800 samples at 8 kHz, enough for every verb that needs a real file.
    writeWav(wav, {sine(440, 0.5, 8000, 800)}, 8000);
    // Each pair is the verb whose usage must appear and the full command line. The cases cover
    // missing arguments, bad values, unknown options and extra positional words.
    const std::pair<std::string, std::string> cases[] = {
        {"analyze", "analyze --bogus " + wav},
        {"analyze", "analyze --jobs 0 " + wav},
        {"report", "report"},
        {"spectrogram", "spectrogram " + wav + " --width 0 --height 10 --out x"},
        {"tag", "tag " + wav},
        {"settings", "settings"},
        {"settings", "settings get no_such_key"},
        {"suggest", "suggest --bogus " + wav},
        {"file", "file " + wav},
        {"file", "file " + wav + " --suggestion s.json"},
        {"undo-file", "undo-file a.wav b.wav"},
        {"export", "export " + wav},
        {"trim", "trim " + wav + " --start x --end 1"},
        {"snapshot", "snapshot " + wav},
        {"snapshot", "snapshot " + wav + " --out x.png --width 299"},
        {"quit", "quit now"},
    };
    for (const auto& [verb, args] : cases) {
        SCOPED_TRACE(args);
        const ProcessOutcome r = quorvel(dir, args);
        // Status 2 marks a mistake in the command line, kept apart from status 1, which the next
        // test uses for file problems.
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        // The usage must appear exactly once, so a usage printed by two layers fails here.
        EXPECT_EQ(count(r.err, "Usage: quorvel " + verb), 1u) << r.err;
        // The specific problem must lead stderr, before the usage text that follows it.
        EXPECT_EQ(r.err.rfind("quorvel " + verb + ": ", 0), 0u) << "the problem comes first: " << r.err;
    }
}

TEST(CliManners, AMissingFileReadsTheSameInEveryVerb) {
    TempDir dir;
    // This path is never created.
    const std::string missing = dir.file("gone.wav");
    // Each command line supplies everything else its verb needs, so the missing file is the only
    // problem reported.
    const std::pair<std::string, std::string> cases[] = {
        {"analyze", "analyze " + missing},
        {"report", "report " + missing},
        {"spectrogram", "spectrogram " + missing + " --width 8 --height 8 --out " + dir.file("s")},
        {"tag", "tag " + missing + " --quality good"},
        {"suggest", "suggest " + missing},
        {"file", "file " + missing + " --category AMB"},
        {"export", "export " + missing + " " + dir.file("out.wav") + " --start 0 --end 1"},
        {"trim", "trim " + missing + " --start 0 --end 1"},
        {"snapshot", "snapshot " + missing + " --out " + dir.file("s.png")},
        {"play", "play " + missing},
    };
    for (const auto& [verb, args] : cases) {
        SCOPED_TRACE(verb);
        const ProcessOutcome r = quorvel(dir, args);
        EXPECT_EQ(r.status, 1);
        // The message must start with the verb, then the path exactly as given, then the reason.
        EXPECT_EQ(r.err.rfind("quorvel " + verb + ": " + missing + ": No such file or directory", 0), 0u) << r.err;
    }
}

TEST(CliManners, AFifoNamedLikeAudioIsRefusedAtOnceInEveryVerb) {
    TempDir dir;
    const std::string fifo = dir.file("x.wav");
    // The named pipe carries an audio extension, so the name alone cannot reveal that it is not a
    // file. If it cannot be created, the test stops.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::pair<std::string, std::string> cases[] = {
        {"play", "play " + fifo},
        {"snapshot", "snapshot " + fifo + " --out " + dir.file("s.png")},
        {"analyze", "analyze " + fifo},
        {"export", "export " + fifo + " " + dir.file("out.wav") + " --start 0 --end 1"},
    };
    for (const auto& [verb, args] : cases) {
        SCOPED_TRACE(verb);
        // A verb that opens the FIFO for reading waits for a writer for ever: `timeout` ends it (124).
        const ProcessOutcome r = quorvel(dir, args, "SDL_AUDIODRIVER=dummy timeout -s KILL 60");
        EXPECT_EQ(r.status, 1);
        // The reason differs from the missing-file wording, so this also checks that the path was
        // examined rather than merely opened.
        EXPECT_EQ(r.err.rfind("quorvel " + verb + ": " + fifo + ": Not a regular file", 0), 0u) << r.err;
    }
}

TEST(CliManners, TerminalOutputCarriesNoControlCharactersFromTheFile) {
    TempDir dir;
    // An escape sequence in the name, a CSI in UTF-8 and a raw C1 byte in the description.
    const std::string wav = dir.file("take\x1b]0;owned\x07.wav");
    // The literal is split after each hex escape. Otherwise "\x9B" would swallow the following "3"
    // or "1", since both are hex digits.
    const std::string description = "Door\x1b[2J slam \xC2\x9B" "31m|\x9b" "1m end\r\nline two";
    // The bext chunk carries the description and an originator holding a colour-reset escape. The
    // tone is one second long: 48000 samples at 48 kHz.
    writeWav(wav, {sine(440, 0.5, 48000, 48000)}, 48000, 16, false,
             {{"bext", bextRecord(description, "Rec\x1b[0m", 0)}});
    // Rejects C0 controls other than newline, which includes tab and carriage return. It also
    // rejects DEL and the two-byte UTF-8 forms of the C1 controls, 0xC2 followed by 0x80 through
    // 0x9F. A lone raw C1 byte is not caught here; the exact Description match below covers it.
    auto clean = [](const std::string& text) {
        for (size_t i = 0; i < text.size(); ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if ((c < 0x20 && c != '\n') || c == 0x7F) return false;
            if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                static_cast<unsigned char>(text[i + 1]) < 0xA0)
                return false;
        }
        return true;
    };
    const ProcessOutcome analyze = quorvel(dir, "analyze " + shellQuote(wav));
    ASSERT_EQ(analyze.status, 0) << analyze.err;
    EXPECT_TRUE(clean(analyze.out)) << analyze.out;
    // Each ESC, the two-byte C1 sequence and the raw C1 byte each become one replacement
    // character, leaving the visible rest such as "[2J". The "\r\n" collapses to a single space,
    // giving "end line two".
    EXPECT_NE(analyze.out.find("Description: Door\xEF\xBF\xBD[2J slam \xEF\xBF\xBD" "31m|\xEF\xBF\xBD" "1m end line two"),
              std::string::npos)
        << analyze.out;
    const ProcessOutcome report = quorvel(dir, "report " + shellQuote(wav));
    ASSERT_EQ(report.status, 0) << report.err;
    EXPECT_TRUE(clean(report.out)) << report.out;
    // The report's first line is the file name alone, with its ESC and BEL replaced and nothing
    // else changed.
    EXPECT_EQ(report.out.rfind("take\xEF\xBF\xBD]0;owned\xEF\xBF\xBD.wav\n", 0), 0u) << report.out;

    // JSON keeps the text exactly, escaped.
    const ProcessOutcome json = quorvel(dir, "analyze --json " + shellQuote(wav));
    // In JSON the name keeps its raw bytes, and the JSON escaping keeps them from reaching a
    // terminal as controls.
    EXPECT_EQ(Json::parse(json.out)["analysis"]["file"]["name"], "take\x1b]0;owned\x07.wav");

    // Tab turns into a space, while DEL and a byte that cannot start UTF-8 (0xFF) each become one
    // replacement character.
    EXPECT_EQ(cli::terminalSafe("tab\there\x7f" "del \xff bad"), "tab here\xEF\xBF\xBD" "del \xEF\xBF\xBD bad");

    // Every text form shows a name with a title escape, a colour, a line break and a byte that is not
    // UTF-8 on one line, replaced; the metadata pass prints it in its "path:" and "name:" lines.
    const std::string nasty = dir.file("esc\x1b]0;PWNED\x07\x1b[31mred\nline\xff.wav");
    writeWav(nasty, {sine(440, 0.5, 48000, 48000)}, 48000);
    // BEL followed at once by ESC gives two replacement characters in a row. The newline becomes a
    // space and the 0xFF byte one replacement character.
    const std::string shown = "esc\xEF\xBF\xBD]0;PWNED\xEF\xBF\xBD\xEF\xBF\xBD[31mred line\xEF\xBF\xBD.wav";
    for (const std::string form : {"analyze", "analyze --only metadata", "report"}) {
        SCOPED_TRACE(form);
        const ProcessOutcome r = quorvel(dir, form + " " + shellQuote(nasty));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(clean(r.out)) << r.out;
        // The replaced name must end its own line in each form.
        EXPECT_NE(r.out.find(shown + "\n"), std::string::npos) << r.out;
        // No line may begin with "line", which is what a newline passed through from the name
        // would produce.
        EXPECT_EQ(r.out.find("\nline"), std::string::npos) << "the name was split over two lines:\n" << r.out;
    }
    const ProcessOutcome metadata = quorvel(dir, "analyze --only metadata " + shellQuote(nasty));
    // The metadata pass must also carry the replaced name on its "Name:" line.
    EXPECT_NE(metadata.out.find("Name: " + shown + "\n"), std::string::npos) << metadata.out;
}

TEST(CliManners, AnalyzeTextReadsLikeTheReport) {
    TempDir dir;
    const std::string wav = dir.file("tone.wav");
    // Two identical 5 s channels of a 997 Hz tone at 48 kHz, 24-bit, with no metadata chunks.
    writeWav(wav, {sine(997, 0.25, 48000, 5 * 48000), sine(997, 0.25, 48000, 5 * 48000)}, 48000, 24);
    const ProcessOutcome r = quorvel(dir, "analyze --series " + shellQuote(wav));
    ASSERT_EQ(r.status, 0) << r.err;

    // The loudness lines are the report's own.
    const auto pass = StreamAnalysis::run(wav);
    ASSERT_TRUE(pass);
    // The name is empty, so the first line holds nothing; the loop starts at the first newline to
    // skip it.
    const std::string report = LoudnessReport::reportText(pass->first, "");
    // Each later report line must appear in the analyze output indented four spaces, whole,
    // between newlines. For a report "\nA\nB" the lines checked are "A", then "B". When no newline
    // is left, substr takes the rest and the loop ends.
    for (size_t at = report.find('\n'); at != std::string::npos;) {
        const size_t end = report.find('\n', at + 1);
        const std::string line = report.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        EXPECT_NE(r.out.find("\n    " + line + "\n"), std::string::npos) << line << "\n" << r.out;
        at = end;
    }
    // "Size: " and " MB\n" are checked apart because the size figure itself is not fixed by this
    // test.
    for (const char* has : {"\n    Duration: 5.00 s\n", "\n    Sample rate: 48000 Hz\n", "\n    Bit depth: 24-bit\n",
                            "\n    Size: ", " MB\n", "\n    Spectral centroid: ", " Hz\n",
                            "\n  Issues: no embedded production metadata, no timecode\n", "\n  Verdict: "})
        EXPECT_NE(r.out.find(has), std::string::npos) << has << "\n" << r.out;
    // The series are summarised, never listed.
    const std::string momentary = "\n    Momentary series: " + std::to_string(pass->first->momentary.size()) +
                                  " values every 0.1 s, ";
    // The expected count of momentary values comes from the in-process pass, so only the wording
    // and the count are pinned.
    EXPECT_NE(r.out.find(momentary), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n    Short-term series: "), std::string::npos) << r.out;
    // No heading without rows: this file has no bext, no iXML and no tags.
    for (const char* absent : {"bext", "iXML", "Tags", "e-05", "e-07", "0000000"})
        EXPECT_EQ(r.out.find(absent), std::string::npos) << absent << "\n" << r.out;
    // Without --series the output never mentions series at all.
    EXPECT_EQ(quorvel(dir, "analyze " + shellQuote(wav)).out.find("series"), std::string::npos);
}

// Each verb's own reading of its options, word for word: the first problem in the command line is
// the one reported, "--name=VALUE" only where the verb takes it, and what counts as an option differs
// (analyze takes "-x" for a file, report and snapshot refuse it).
TEST(CliManners, UsageErrorsOfEveryVerb) {
    TempDir dir;
    const std::string wav = dir.file("a.wav");
    writeWav(wav, {sine(440, 0.5, 48000, 4800)}, 48000);
    const std::string a = shellQuote(wav);
    // Each case gives the command line, the expected exit status and the exact first line of
    // stderr.
    const struct {
        std::string args;
        int status;
        std::string firstLine;
    } cases[] = {
        {"analyze --jobs 0 " + a, 2, "quorvel analyze: --jobs needs a number from 1 to 256"},
        {"analyze --jobs=300 " + a, 2, "quorvel analyze: --jobs needs a number from 1 to 256"},
        {"analyze --jobs", 2, "quorvel analyze: --jobs needs a number from 1 to 256"},
        {"analyze --only=loudness " + a, 2, "quorvel analyze: --only takes metadata"},
        {"analyze --bogus --jobs 0 " + a, 2, "quorvel analyze: unknown option --bogus"},
        {"analyze -x", 1, "quorvel analyze: -x: No such file or directory"},
        {"analyze -- --json", 1, "quorvel analyze: --json: No such file or directory"},
        {"export " + a + " b.wav --start=0.1 --end", 2, "quorvel export: --end needs a time in seconds"},
        {"export " + a + " b.wav --start 1e-1 --end inf", 2, "quorvel export: --end needs a time in seconds"},
        {"export " + a + " b.wav --start 0 --end 1 --format", 2,
         "quorvel export: --format needs one of same, wav, aiff, flac, m4a"},
        {"trim " + a + " --start=-1 --end=x", 2, "quorvel trim: --end needs a time in seconds"},
        {"trim " + a + " --end 1", 2, "quorvel trim: --start and --end are required"},
        {"tag " + a + " --ucs=", 2, "quorvel tag: --ucs needs a non-empty value"},
        {"tag " + a + " --write-loudness=1", 2, "quorvel tag: unknown option --write-loudness=1"},
        {"file " + a + " --category=X", 2, "quorvel file: unknown option --category=X"},
        {"file " + a + " --category", 2, "quorvel file: --category needs a value"},
        {"file " + a + " --pick x --suggestion -", 2, "quorvel file: --pick needs a candidate number from 1"},
        {"undo-file a b", 2, "quorvel undo-file: one PATH only"},
        {"suggest --bogus " + a, 2, "quorvel suggest: unknown option --bogus"},
        {"report -x", 2, "quorvel report: unknown option -x"},
        {"spectrogram " + a + " --width=9000 --height 5 --out p", 2,
         "quorvel spectrogram: --width needs a number from 1 to 8192"},
        {"spectrogram " + a + " --width 5 --height", 2, "quorvel spectrogram: --height needs a value"},
        {"spectrogram " + a + " --bogus=3", 2, "quorvel spectrogram: unknown option --bogus"},
        {"spectrogram -- " + a, 2, "quorvel spectrogram: unknown option --"},
        {"snapshot " + a + " --width=400 --out x.png", 2, "quorvel snapshot: unknown option --width=400"},
        {"snapshot " + a + " --scale nan --out x.png", 2, "quorvel snapshot: --scale needs a number from 1 to 4"},
        {"snapshot " + a + " b.wav --width 5", 2, "quorvel snapshot: one FILE only"},
        {"snapshot -- -a.wav b.wav --out x.png", 2, "quorvel snapshot: one FILE only"},
        {"play " + a + " --from -1", 2, "quorvel play: bad value for --from: '-1'"},
        {"play " + a + " --solo 99999999999", 2, "quorvel play: bad value for --solo: '99999999999'"},
        {"play " + a + " --mute", 2, "quorvel play: --mute needs a value"},
        {"play --", 2, "quorvel play: unknown option '--'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        // The offscreen Qt platform is set for every case, so no display is needed.
        const ProcessOutcome r = quorvel(dir, c.args, "QT_QPA_PLATFORM=offscreen");
        EXPECT_EQ(r.status, c.status) << r.err;
        // Only the first line of stderr is compared; the usage that follows is checked in the
        // earlier test.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.firstLine);
        // A usage error prints nothing on standard output.
        EXPECT_EQ(r.out, "");
    }
}

// The metadata pass prints the full text's metadata part, word for word, and stops after the issues:
// no heading without rows, no key spelled as in the JSON.
TEST(CliManners, AnalyzeMetadataTextIsTheFullTextsMetadataPart) {
    TempDir dir;
    const auto tone = sine(440, 0.25, 48000, 4 * 48000);
    // A minimal iXML document holding a scene, a take and a note, which the text form must show as
    // three rows.
    const std::string ixml = "<BWFXML><SCENE>12A</SCENE><TAKE>3</TAKE><NOTE>door slam</NOTE></BWFXML>";
    // Each case gives the file name, the chunks to embed and the passages its metadata text must
    // contain.
    struct Case {
        const char* name;
        std::vector<Chunk> chunks;
        std::vector<std::string> shown;
    } cases[] = {
        {"plain.wav", {}, {"\n  Issues: no embedded production metadata, no timecode\n"}},
        {"described.wav",
         {{"bext", bextRecord("Door, wooden, slam", "Recorder 7", 48000)}, {"iXML", Bytes(ixml.begin(), ixml.end())}},
         {"\n  Broadcast Wave (bext)\n    Description: Door, wooden, slam\n    Originator: Recorder 7\n",
          "\n  iXML\n    Scene: 12A\n    Take: 3\n    Note: door slam\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string wav = dir.file(c.name);
        writeWav(wav, {tone}, 48000, 24, false, c.chunks);
        const ProcessOutcome full = quorvel(dir, "analyze " + shellQuote(wav));
        const ProcessOutcome metadata = quorvel(dir, "analyze --only metadata " + shellQuote(wav));
        ASSERT_EQ(full.status, 0) << full.err;
        ASSERT_EQ(metadata.status, 0) << metadata.err;

        // The issues line ends the metadata part of the full text, so it marks where the metadata
        // pass must stop.
        const size_t issues = full.out.find("\n  Issues: ");
        ASSERT_NE(issues, std::string::npos) << full.out;
        // The metadata output must equal the full text up to and including the issues line and its
        // newline, plus one more newline. If that newline sits at offset k, substr(0, k + 1) keeps
        // it.
        EXPECT_EQ(metadata.out, full.out.substr(0, full.out.find('\n', issues + 1) + 1) + "\n");
        for (const auto& text : c.shown) EXPECT_NE(metadata.out.find(text), std::string::npos) << text << metadata.out;
        // These are a raw chunk or JSON spelling of keys, later sections of the full text, and
        // ":\n", a label left with nothing after it.
        for (const char* absent : {"bext:", "ixmp", "flags", "Loudness", "Verdict", ":\n"})
            EXPECT_EQ(metadata.out.find(absent), std::string::npos) << absent << "\n" << metadata.out;
    }
}

} // namespace
