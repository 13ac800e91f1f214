#include "wavmeta/FormatTags.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include <taglib/flacfile.h>
#include <taglib/xiphcomment.h>

#include "analysis/NativeAnalyzer.h"
#include "platform/RewriteGuard.h"
#include "support/Fixtures.h"
#include "wavmeta/FormatTagWriter.h"
#include "wavmeta/Text.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::shellQuote;

const std::string dash = "\xE2\x80\x94"; // em dash

// One second of tone in `ext`, encoded by ffmpeg with a title and a comment of the user's. Empty when
// ffmpeg cannot make it here.
std::string encoded(const test::TempDir& dir, const std::string& ext, const std::string& name = "a") {
    static const std::map<std::string, std::string> codecs = {
        {"mp3", "libmp3lame"}, {"flac", "flac"}, {"ogg", "libvorbis"}, {"opus", "libopus"}, {"m4a", "aac"}};
    const std::string path = dir.file(name + "." + ext);
    const auto r = test::runCommand("ffmpeg -nostdin -loglevel error -f lavfi -i sine=d=1:r=48000 -c:a " + codecs.at(ext) +
                                    " -metadata title='Rain on tin' -metadata comment='Close mic' " + shellQuote(path) +
                                    " 2>&1");
    return r.status == 0 ? path : std::string();
}

// What Debian's mutagen, an independent reader, finds in our fields: "UCS|QUALITY|TYPE|comment".
std::string mutagenView(const std::string& path) {
    const std::string script = R"(
import sys, mutagen
f = mutagen.File(sys.argv[1]); t = f.tags
def first(v): return v[0].decode() if isinstance(v[0], bytes) else str(v[0])
if hasattr(t, 'getall'):   # ID3
    own = [t['TXXX:' + k].text[0] if 'TXXX:' + k in t else '' for k in ('UCS', 'QUALITY', 'TYPE')]
    comm = [c.text[0] for c in t.getall('COMM') if c.desc == '']
elif 'covr' in t or any(k.startswith('----') or k.startswith('\xa9') for k in t.keys()):  # MP4
    own = [first(t['----:com.apple.iTunes:' + k]) if '----:com.apple.iTunes:' + k in t else '' for k in ('UCS', 'QUALITY', 'TYPE')]
    comm = [t['\xa9cmt'][0]] if '\xa9cmt' in t else []
else:                      # Vorbis comments
    own = [t[k][0] if k in t else '' for k in ('UCS', 'QUALITY', 'TYPE')]
    comm = t['COMMENT'][:1] if 'COMMENT' in t else []
sys.stdout.write('|'.join(own + comm[:1]))
)";
    return test::runCommand("/usr/bin/python3 -c " + shellQuote(script) + " " + shellQuote(path) + " 2>&1").out;
}

bool haveMutagen() { return test::runCommand("/usr/bin/python3 -c 'import mutagen' 2>/dev/null").status == 0; }

std::vector<std::string> leftovers(const test::TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.path().filename().string().starts_with(".")) names.push_back(e.path().filename().string());
    return names;
}

// ---- the writer, against TagLib's own reading, an independent reader and the analyzer

class EveryFormat : public ::testing::TestWithParam<std::string> {};

TEST_P(EveryFormat, OwnTagsRoundTripAndTheRestOfTheFileStays) {
    if (!test::haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    test::TempDir dir;
    const std::string path = encoded(dir, GetParam());
    if (path.empty()) GTEST_SKIP() << "ffmpeg cannot encode ." << GetParam();
    const auto before = NativeAnalyzer::metadata(path);
    ASSERT_TRUE(before);
    EXPECT_FALSE(before->second.quality);

    std::string why;
    ASSERT_TRUE(FormatTagWriter::setTags(path, {{"UCS", "AMB/Forest"}, {"QUALITY", "NEEDS_POLISHING"}, {"TYPE", "SFX"}},
                                         WavTagWriter::AINote{"Wind in dry grass", {"wind", "grass"}}, &why))
        << why;
    // A second write of one kind replaces it rather than adding a second field.
    ASSERT_TRUE(FormatTagWriter::setTags(path, {{"QUALITY", "GOOD"}}, std::nullopt, &why)) << why;
    EXPECT_TRUE(leftovers(dir).empty());

    const auto read = FormatTags::read(path, &why);
    ASSERT_TRUE(read) << why;
    EXPECT_EQ(read->own.ucs, "AMB/Forest");
    EXPECT_EQ(read->own.quality, "good");
    EXPECT_EQ(read->own.contentType, "sfx");
    EXPECT_EQ(read->own.aiDescription, "Wind in dry grass");
    EXPECT_EQ(read->own.keywords, (std::vector<std::string>{"wind", "grass"}));
    EXPECT_EQ(read->title, "Rain on tin");
    for (const auto& [name, values] : read->fields)
        if (name.find("QUALITY") != std::string::npos) {
            EXPECT_EQ(values, std::vector<std::string>{"GOOD"}) << name;
        }

    // The analyzer reads the rating back (it used to read nothing but bext and iXML), and the audio is as it was.
    const auto after = NativeAnalyzer::metadata(path);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->second.quality, "good");
    EXPECT_EQ(after->first.audio->duration_sec, before->first.audio->duration_sec);
    EXPECT_EQ(after->first.audio->sample_rate, before->first.audio->sample_rate);

    if (!haveMutagen()) GTEST_SKIP() << "python3-mutagen not installed";
    const std::string note = "[Quorvel AI] Wind in dry grass " + dash + " Keywords: wind, grass";
    const std::string seen = mutagenView(path);
    // ffmpeg puts the comment into the MP4's own comment atom, where the note follows it.
    EXPECT_EQ(seen, "AMB/Forest|GOOD|SFX|" + (GetParam() == "m4a" ? "Close mic " + note : note));
}

INSTANTIATE_TEST_SUITE_P(Formats, EveryFormat, ::testing::Values("mp3", "flac", "ogg", "opus", "m4a"),
                         [](const auto& info) { return info.param; });

TEST(FormatTagWriter, ToolsOfTheirOwnFormatAgree) {
    if (!test::haveTool("ffmpeg") || !test::haveTool("metaflac") || !test::haveTool("ffprobe"))
        GTEST_SKIP() << "ffmpeg, ffprobe or metaflac not installed";
    test::TempDir dir;
    const std::string flac = encoded(dir, "flac");
    const std::string mp3 = encoded(dir, "mp3");
    ASSERT_FALSE(flac.empty() || mp3.empty());
    for (const auto& p : {flac, mp3}) ASSERT_TRUE(FormatTagWriter::setTags(p, {{"UCS", "RAIN/Tin Roof"}}, std::nullopt));
    const std::string list = test::runCommand("metaflac --list --block-type=VORBIS_COMMENT " + shellQuote(flac)).out;
    EXPECT_NE(list.find("UCS=RAIN/Tin Roof"), std::string::npos) << list;
    // The audio still decodes and matches its MD5 signature.
    EXPECT_EQ(test::runCommand("flac -t -s " + shellQuote(flac) + " 2>&1").status, 0);
    const std::string probe =
        test::runCommand("ffprobe -v error -show_entries format_tags=UCS -of default=nw=1:nk=1 " + shellQuote(mp3)).out;
    EXPECT_EQ(probe, "RAIN/Tin Roof\n");
}

// The file is left exactly as it was when the write cannot go through: the reason comes back and no
// temporary file stays behind.
TEST(FormatTagWriter, AFailedWriteLeavesTheFileAsItWas) {
    test::TempDir dir;
    struct Case {
        const char* name;
        std::function<std::string()> make; // the file to write into
        std::string expected;              // part of the reason
        std::function<void(const std::string&)> during = {};
    };
    std::optional<RewriteLock> held;
    const Case cases[] = {
        {"not an mp3", [&] { test::writeBytes(dir.file("x.mp3"), Bytes(4096, 0x55)); return dir.file("x.mp3"); },
         "no audio stream"},
        {"not a flac", [&] { test::writeBytes(dir.file("x.flac"), Bytes{'f', 'L', 'a', 'C', 9, 9}); return dir.file("x.flac"); },
         "not a valid .flac file"},
        {"locked by another rewrite",
         [&] {
             test::writeBytes(dir.file("l.ogg"), Bytes(100, 1));
             held = RewriteLock::acquire(dir.file("l.ogg"), nullptr);
             return dir.file("l.ogg");
         },
         lockedText},
        {"not ours to write", [&] { test::writeBytes(dir.file("x.aiff"), Bytes(100, 1)); return dir.file("x.aiff"); },
         "MP3, FLAC, M4A, Ogg and Opus files only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.make();
        const Bytes before = test::readBytes(path);
        std::string why;
        EXPECT_FALSE(FormatTagWriter::setTags(path, {{"QUALITY", "GOOD"}}, std::nullopt, &why));
        EXPECT_NE(why.find(c.expected), std::string::npos) << why;
        EXPECT_EQ(test::readBytes(path), before);
        held.reset();
    }
    EXPECT_TRUE(leftovers(dir).empty());
}

// ---- the reader on hostile input: bounded, no crash, a reason

// An ID3v2.4 tag of the given frames (sizes sync-safe), before the frames of an MP3 of ours.
Bytes id3v24(const std::vector<std::pair<std::string, Bytes>>& frames) {
    auto syncsafe = [](uint32_t n, uint8_t* out) {
        for (int i = 3; i >= 0; --i, n >>= 7) out[i] = uint8_t(n & 0x7F);
    };
    Bytes body;
    for (const auto& [id, data] : frames) {
        body.insert(body.end(), id.begin(), id.end());
        uint8_t size[4];
        syncsafe(uint32_t(data.size()), size);
        body.insert(body.end(), size, size + 4);
        body.push_back(0);
        body.push_back(0);
        body.insert(body.end(), data.begin(), data.end());
    }
    Bytes tag(10 + body.size(), 0);
    const uint8_t header[] = {'I', 'D', '3', 4};
    std::copy(std::begin(header), std::end(header), tag.begin());
    syncsafe(uint32_t(body.size()), tag.data() + 6);
    std::copy(body.begin(), body.end(), tag.begin() + 10);
    return tag;
}

Bytes txxx(const std::string& description, const std::string& value, uint8_t encoding = 3) {
    Bytes b(1, encoding);
    b.insert(b.end(), description.begin(), description.end());
    b.push_back(0);
    b.insert(b.end(), value.begin(), value.end());
    return b;
}

// The MPEG frames of an ffmpeg MP3 without its own tag.
Bytes mp3Audio(const test::TempDir& dir) {
    const std::string path = dir.file("plain.mp3");
    test::runCommand("ffmpeg -nostdin -loglevel error -f lavfi -i sine=d=1:r=44100 -c:a libmp3lame -write_xing 0 "
                     "-id3v2_version 0 " + shellQuote(path));
    return test::readBytes(path);
}

TEST(FormatTags, HostileTagsAreReadWithinBounds) {
    if (!test::haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    test::TempDir dir;
    const Bytes audio = mp3Audio(dir);
    ASSERT_FALSE(audio.empty());
    auto mp3With = [&](const std::string& name, const Bytes& tag) {
        Bytes file = tag;
        file.insert(file.end(), audio.begin(), audio.end());
        test::writeBytes(dir.file(name), file);
        return dir.file(name);
    };

    // A 10 MB description: kept, cut to the value limit.
    const std::string huge = mp3With("huge.mp3", id3v24({{"TXXX", txxx("DESCRIPTION", std::string(10'000'000, 'a'))},
                                                        {"TIT2", Bytes{3, 'R', 'a', 'i', 'n'}}}));
    auto read = FormatTags::read(huge);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->title, "Rain");
    ASSERT_EQ(read->fields.count("TXXX:DESCRIPTION"), 1u);
    EXPECT_LE(read->fields["TXXX:DESCRIPTION"][0].size(), FormatTags::maxValueBytes + 3);
    EXPECT_TRUE(read->truncated);

    // Broken frames: an encoding byte that names no encoding, invalid UTF-8, a frame whose size runs
    // past the tag. What can be read is read, as valid UTF-8; the writer still refuses nothing it can verify.
    const std::string broken =
        mp3With("broken.mp3", id3v24({{"TXXX", txxx("LIBRARY", "Field \xff\xfe Kit", 3)},
                                      {"TXXX", txxx("CATEGORY", "Rain", 9)},
                                      {"TIT2", Bytes{3, 'O', 'k', 0xC3}}}));
    {
        // The last frame claims far more than the tag holds.
        Bytes bytes = test::readBytes(broken);
        const Bytes more = id3v24({{"TPE1", Bytes(8, 'x')}});
        Bytes cut(more.begin() + 10, more.end());
        cut[4] = 0x7F; // size byte: far past the end of the tag
        bytes.insert(bytes.begin() + 10, cut.begin(), cut.end());
        test::writeBytes(broken, bytes);
    }
    read = FormatTags::read(broken);
    if (read) {
        for (const auto& [name, values] : read->fields)
            for (const auto& v : values) {
                EXPECT_EQ(text::decodeUtf8Lossy({reinterpret_cast<const uint8_t*>(v.data()), v.size()}), v) << name;
            }
    }
    std::string why;
    const Bytes brokenBefore = test::readBytes(broken);
    if (!FormatTagWriter::setTags(broken, {{"QUALITY", "GOOD"}}, std::nullopt, &why)) {
        EXPECT_FALSE(why.empty());
        EXPECT_EQ(test::readBytes(broken), brokenBefore);
    } else {
        EXPECT_EQ(NativeAnalyzer::metadata(broken)->second.quality, "good");
    }
}

TEST(FormatTags, TenThousandVorbisCommentsAndInvalidUtf8) {
    if (!test::haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    test::TempDir dir;
    const std::string path = encoded(dir, "flac");
    ASSERT_FALSE(path.empty());
    {
        TagLib::FLAC::File f(path.c_str());
        ASSERT_TRUE(f.isValid());
        for (int i = 0; i < 10'000; ++i)
            f.xiphComment(true)->addField("NOTE" + TagLib::String::number(i % 2000), "comment number " + TagLib::String::number(i), false);
        f.xiphComment()->addField("LIBRARY", "ABCDEFGH", true);
        ASSERT_TRUE(f.save());
    }
    {
        // The library's name as bytes that are no UTF-8 at all, same length, so the block stays valid.
        Bytes bytes = test::readBytes(path);
        const std::string from = "LIBRARY=ABCDEFGH";
        auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
        ASSERT_NE(at, bytes.end());
        const uint8_t invalid[] = {0xFF, 0xC3, 0x28, 0xA0, 0xE2, 0x82, 0xFE, 0xC0};
        std::copy(std::begin(invalid), std::end(invalid), at + 8);
        test::writeBytes(path, bytes);
    }
    const auto read = FormatTags::read(path);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->truncated);
    EXPECT_LE(read->fields.size(), FormatTags::maxNames);
    for (const auto& [name, values] : read->fields) EXPECT_LE(values.size(), FormatTags::maxValuesPerName) << name;
    // Whatever is made of the broken name is valid UTF-8.
    for (const auto& [label, value] : read->vendor)
        EXPECT_EQ(text::decodeUtf8Lossy({reinterpret_cast<const uint8_t*>(value.data()), value.size()}), value) << label;
    if (read->fields.contains("LIBRARY"))
        for (const auto& v : read->fields.at("LIBRARY"))
            EXPECT_EQ(text::decodeUtf8Lossy({reinterpret_cast<const uint8_t*>(v.data()), v.size()}), v);

    // TagLib cannot decode that comment and would drop it on saving: the write is refused and the
    // file kept as it is. Without the broken comment it goes through and keeps every other one.
    const Bytes before = test::readBytes(path);
    std::string why;
    EXPECT_FALSE(FormatTagWriter::setTags(path, {{"UCS", "AMB/Forest"}}, std::nullopt, &why));
    EXPECT_NE(why.find("would lose them"), std::string::npos) << why;
    EXPECT_EQ(test::readBytes(path), before);
    {
        TagLib::FLAC::File f(path.c_str());
        f.xiphComment()->removeFields("LIBRARY");
        ASSERT_TRUE(f.save());
    }
    const auto count = [&] { return TagLib::FLAC::File(path.c_str()).xiphComment()->fieldCount(); };
    const unsigned int fields = count();
    ASSERT_TRUE(FormatTagWriter::setTags(path, {{"UCS", "AMB/Forest"}}, std::nullopt, &why)) << why;
    EXPECT_EQ(count(), fields + 1);
}

TEST(FormatTags, NeverWaitsOnAFifoAndSaysWhy) {
    test::TempDir dir;
    const std::string fifo = dir.file("pipe.mp3");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string why;
    EXPECT_FALSE(FormatTags::read(fifo, &why));
    EXPECT_EQ(why, notRegularFileText);
    EXPECT_FALSE(FormatTagWriter::setTags(fifo, {{"QUALITY", "GOOD"}}, std::nullopt, &why));
    EXPECT_EQ(why, notRegularFileText);
}

// ---- tags of WAV files: RIFF INFO and an "id3 " chunk

TEST(FormatTags, WavInfoAndId3ChunksAreRead) {
    test::TempDir dir;
    auto info = [](std::vector<std::pair<std::string, std::string>> fields) {
        Bytes list{'I', 'N', 'F', 'O'};
        for (auto& [id, value] : fields) {
            value.push_back('\0');
            list.insert(list.end(), id.begin(), id.end());
            const uint32_t n = uint32_t(value.size());
            for (int i = 0; i < 4; ++i) list.push_back(uint8_t(n >> (8 * i)));
            list.insert(list.end(), value.begin(), value.end());
            if (n % 2) list.push_back(0);
        }
        return list;
    };
    const std::string path = dir.file("lib.wav");
    test::writeWav(path, {test::sine(440, 0.5, 48000, 48000)}, 48000, 16, false,
                   {{"LIST", info({{"INAM", "Door slam"}, {"ICMT", "Heavy oak door"}})},
                    {"id3 ", id3v24({{"TXXX", txxx("KEYWORDS", "door, slam; wood")},
                                     {"TXXX", txxx("Library", "Foley Kit")},
                                     {"TXXX", txxx("CATEGORY", "DOORS")}})}});
    const auto meta = NativeAnalyzer::metadata(path);
    ASSERT_TRUE(meta);
    ASSERT_TRUE(meta->first.tags);
    const FormatTags& t = *meta->first.tags;
    EXPECT_EQ(t.fields.at("INAM"), std::vector<std::string>{"Door slam"});
    EXPECT_EQ(t.fields.at("TXXX:Library"), std::vector<std::string>{"Foley Kit"});
    EXPECT_EQ(t.title, "Door slam");
    EXPECT_EQ(t.description, "Heavy oak door");
    EXPECT_EQ(t.keywords, (std::vector<std::string>{"door", "slam", "wood"}));
    EXPECT_EQ(t.vendor, (std::vector<std::pair<std::string, std::string>>{{"Library", "Foley Kit"}, {"Category", "DOORS"}}));
    // The system's own tags of a WAV stay those of bext and iXML.
    EXPECT_FALSE(meta->second.ucs);
}

} // namespace
} // namespace quorvel
