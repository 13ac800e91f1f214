// What `cmake --install` gives the desktop, read back through GIO as file managers read it: a .caf
// file has the type that the desktop entry lists, so "Open With Quorvel" is offered for it.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>

#include "support/Fixtures.h"

using namespace quorvel::test;
namespace fs = std::filesystem;

namespace {

bool writeCaf(const std::string& path) {
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = SF_FORMAT_CAF | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    const auto tone = sine(440, 0.5, 48000, 4800);
    const bool written = sf_writef_float(f, tone.data(), sf_count_t(tone.size())) == sf_count_t(tone.size());
    return sf_close(f) == 0 && written;
}

} // namespace

TEST(DesktopInstall, CafFilesHaveTheTypeTheEntryLists) {
    if (!haveTool("gio") || !haveTool("update-mime-database")) GTEST_SKIP() << "gio or shared-mime-info not installed";
    TempDir dir;
    const fs::path prefix = dir.path() / "prefix";
    const auto install = runCommand(shellQuote(QUORVEL_CMAKE) + " --install " + shellQuote(QUORVEL_BUILD_DIR) +
                                    " --prefix " + shellQuote(prefix.string()) + " 2>&1");
    ASSERT_EQ(install.status, 0) << install.out;

    // This prefix first, then the system's own database; no user's.
    fs::create_directory(dir.path() / "home-data");
    const std::string desktop = "env XDG_DATA_DIRS=" + shellQuote((prefix / "share").string() + ":/usr/share") +
                                " XDG_DATA_HOME=" + shellQuote((dir.path() / "home-data").string()) + " ";
    // By name, and by the "caff" at its start when the name says nothing.
    const std::string caf = dir.file("take.caf"), unnamed = dir.file("take");
    ASSERT_TRUE(writeCaf(caf));
    fs::copy_file(caf, unnamed);
    for (const std::string& file : {caf, unnamed}) {
        SCOPED_TRACE(file);
        const auto type = runCommand(desktop + "gio info -a standard::content-type " + shellQuote(file) + " 2>&1");
        ASSERT_EQ(type.status, 0) << type.out;
        EXPECT_NE(type.out.find("standard::content-type: audio/x-caf\n"), std::string::npos) << type.out;
    }
}
