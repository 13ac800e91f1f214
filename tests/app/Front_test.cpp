// The quorvel program runs the command-line verbs without loading Qt and becomes
// lib/quorvel/quorvel-app (found from its own file, not from PATH or the current directory) with the
// same arguments for the tray app, play, snapshot and quit; without that program it says so.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/Fixtures.h"

using namespace quorvel::test;
namespace fs = std::filesystem;

namespace {

void writeScript(const fs::path& path, const std::string& body) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
}

std::string readText(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The shared libraries the run loaded (the loader's own log), its output thrown away.
std::string librariesLoaded(const std::string& env, const std::string& args) {
    return runCommand("env " + env + " LD_DEBUG=libs " + shellQuote(QUORVEL_BINARY) + " " + args + " 2>&1 >/dev/null")
        .out;
}

TEST(Front, CommandLineVerbsLoadNoQtAndDesktopVerbsDo) {
    TempDir dir;
    const std::string wav = dir.file("take.wav");
    writeWav(wav, {sine(440, 0.5, 48000, 4800)}, 48000);
    // No running app can answer: quit must reach the desktop program and find nobody.
    const std::string env = "QUORVEL_INSTANCE_NAME=" + shellQuote(dir.file("nobody.sock")) + " HOME=" +
                            shellQuote(dir.path().string());
    struct Case {
        std::string args;
        bool qt;
    };
    const std::vector<Case> cases = {
        {"--version", false},
        {"analyze --only metadata --json " + shellQuote(wav), false},
        {"report " + shellQuote(wav), false},
        {"snapshot --help", false},
        {"help play", false},
        {"quit", true},
        {"play --help", true},
    };
    for (const auto& c : cases) {
        const std::string log = librariesLoaded(env, c.args);
        ASSERT_NE(log.find("calling init"), std::string::npos) << c.args << ": no loader log\n" << log;
        EXPECT_EQ(log.find("libQt6Core") != std::string::npos, c.qt) << c.args;
    }
}

TEST(Front, BecomesTheProgramBesideItWithTheSameArguments) {
    TempDir dir;
    fs::create_directories(dir.path() / "bin");
    fs::copy_file(QUORVEL_BINARY, dir.path() / "bin/quorvel");
    const fs::path seen = dir.path() / "seen.txt";
    writeScript(dir.path() / "lib/quorvel/quorvel-app",
                "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + shellQuote(seen.string()) + "\nexit 7\n");
    // Reached through a link elsewhere too: the program's own file counts, not the link's folder.
    fs::create_directories(dir.path() / "links");
    fs::create_symlink(dir.path() / "bin/quorvel", dir.path() / "links/quorvel");

    struct Case {
        std::string args;
        std::string seen;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"'take one.wav' other.wav", "take one.wav\nother.wav\n"},
        {"play 'a b.wav' --from 1", "play\na b.wav\n--from\n1\n"},
        {"snapshot x.wav --out x.png", "snapshot\nx.wav\n--out\nx.png\n"},
        {"quit", "quit\n"},
    };
    for (const char* front : {"bin/quorvel", "links/quorvel"}) {
        for (const auto& c : cases) {
            fs::remove(seen);
            const auto r = runCommand(shellQuote((dir.path() / front).string()) + " " + c.args);
            EXPECT_EQ(r.status, 7) << front << " " << c.args;
            EXPECT_EQ(readText(seen), c.seen) << front << " " << c.args;
        }
    }
    // A usage error of quit is answered without the desktop program.
    fs::remove(seen);
    EXPECT_EQ(runCommand(shellQuote((dir.path() / "bin/quorvel").string()) + " quit now 2>/dev/null").status, 2);
    EXPECT_FALSE(fs::exists(seen));
}

TEST(Front, MissingDesktopProgramIsSaidClearly) {
    TempDir dir;
    fs::create_directories(dir.path() / "bin");
    fs::copy_file(QUORVEL_BINARY, dir.path() / "bin/quorvel");
    // Decoys on PATH and in the current directory must not be taken for it.
    const fs::path marker = dir.path() / "decoy-ran";
    for (const char* decoy : {"cwd/lib/quorvel/quorvel-app", "cwd/quorvel-app", "path/quorvel-app"})
        writeScript(dir.path() / decoy, "touch " + shellQuote(marker.string()) + "\n");
    const std::string front = shellQuote((dir.path() / "bin/quorvel").string());
    const std::string run = "cd " + shellQuote(dir.file("cwd")) + " && PATH=" + shellQuote(dir.file("path")) + ":$PATH ";

    for (const std::string args : {"", "take.wav", "play take.wav", "snapshot take.wav --out x.png", "quit"}) {
        const auto r = runCommand(run + front + " " + args + " 2>&1");
        EXPECT_EQ(r.status, 1) << args;
        EXPECT_NE(r.out.find("quorvel: the desktop app is not installed (no " + (fs::canonical(dir.path()) / "lib/quorvel/quorvel-app").string()),
                  std::string::npos)
            << args << ": " << r.out;
        EXPECT_NE(r.out.find("The command-line verbs work without it: quorvel help"), std::string::npos) << args;
    }
    EXPECT_FALSE(fs::exists(marker));
    // The command line itself does not need it.
    const auto version = runCommand(run + front + " --version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("quorvel ", 0), 0u) << version.out;
}

} // namespace
