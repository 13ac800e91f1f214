// The metadata analysis of whole files: format facts, bext and iXML facts, tags and flags.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "analysis/NativeAnalyzer.h"
#include "support/Fixtures.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

// The id is a parameter so a test can also write the lower-case "ixml" spelling.
Chunk ixmlChunk(const std::string& xml, const char* id = "iXML") {
    return {id, Bytes(xml.begin(), xml.end())};
}

// Writes a mono file of constant 0.1 samples. The 24 gives the 24-bit depth the tests expect. The
// frame count is seconds × rate, truncated.
std::string wavWith(const TempDir& dir, const std::string& name, double seconds, const std::vector<Chunk>& extra = {},
                    int rate = 48000) {
    const std::string path = dir.file(name);
    writeWav(path, {std::vector<float>(size_t(seconds * rate), 0.1f)}, rate, 24, false, extra);
    return path;
}

// The cases sit around the duration thresholds: 2.9 s is too short but not very short, 0.4 s is
// both, and 3.0 s is neither. Metadata analysis leaves the waveform unset.
TEST(NativeAnalyzer, FormatFactsAndDurationFlags) {
    TempDir dir;
    struct Case { double seconds; bool tooShort, veryShort; };
    for (auto c : {Case{2.9, true, false}, Case{0.4, true, true}, Case{3.0, false, false}}) {
        auto m = NativeAnalyzer::metadata(wavWith(dir, "d.wav", c.seconds));
        ASSERT_TRUE(m);
        const Analysis& a = m->first;
        EXPECT_NEAR(*a.audio->duration_sec, c.seconds, 1e-9);
        EXPECT_EQ(a.flags->too_short, c.tooShort) << c.seconds;
        EXPECT_EQ(a.flags->very_short, c.veryShort) << c.seconds;
        EXPECT_EQ(a.audio->sample_rate, 48000);
        EXPECT_EQ(a.audio->channels, 1);
        EXPECT_EQ(a.audio->bit_depth, 24);
        EXPECT_EQ(a.audio->format, "WAV");
        EXPECT_EQ(a.file->name, "d.wav");
        EXPECT_EQ(a.file->path, dir.file("d.wav"));
        EXPECT_FALSE(a.waveform);
    }
}

TEST(NativeAnalyzer, NoFramesIsPossiblyCorruptAndSizeIsRoundedToHundredths) {
    TempDir dir;
    // A file with no audio frames still gives a result, flagged possibly corrupt, with a duration
    // of zero.
    auto m = NativeAnalyzer::metadata(wavWith(dir, "zero.wav", 0));
    ASSERT_TRUE(m);
    EXPECT_TRUE(*m->first.flags->possibly_corrupt);
    EXPECT_EQ(*m->first.audio->duration_sec, 0.0);

    // 1,572,864 bytes → 1.5; 1,048,575 bytes → 1.0 (sizes padded with a trailing JUNK chunk).
    for (auto [bytes, mb] : {std::pair{1572864, 1.5}, std::pair{1048575, 1.0}}) {
        const std::string path = dir.file("size.wav");
        // The header adds up to 4,852 bytes: 12 for RIFF, 24 for fmt (8 + 16), 8 + 4,800 for data
        // and 8 for the JUNK header. For 1,048,575 bytes the JUNK body of 1,043,723 is odd and
        // gets a pad byte. That makes the file 1,048,576 bytes, exactly 1.0 MB, which is why the
        // size check adds the odd bit.
        const int64_t header = 12 + 24 + 8 + 4800 + 8;
        writeRiff(path, {{"fmt ", fmtChunk(1, 48000, 16, false)}, {"data", Bytes(4800)},
                         {"JUNK", Bytes(size_t(bytes - header))}});
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        ASSERT_EQ(st.st_size, bytes + ((bytes - header) & 1));
        auto s = NativeAnalyzer::metadata(path);
        ASSERT_TRUE(s);
        EXPECT_DOUBLE_EQ(*s->first.file->size_mb, mb);
    }
}

TEST(NativeAnalyzer, BextIxmlTagsAndTimecode) {
    TempDir dir;
    // TAKE has surrounding spaces that must be trimmed to "3". The NOTE nested under OTHER must
    // not replace the top-level NOTE. The second track's name is only blanks.
    const std::string xml =
        "<?xml version=\"1.0\"?><BWFXML><SCENE>12A</SCENE><TAKE> 3 </TAKE>"
        "<NOTE>Boom op [Quorvel AI] Door slam — Keywords: door, slam</NOTE>"
        "<TRACK_LIST><TRACK><NAME>Boom</NAME><INTERLEAVE_INDEX>1</INTERLEAVE_INDEX></TRACK>"
        "<TRACK><NAME>   </NAME><INTERLEAVE_INDEX>2</INTERLEAVE_INDEX></TRACK></TRACK_LIST>"
        "<OTHER><NOTE>nested note is not the note</NOTE></OTHER></BWFXML>";
    Bytes padded(xml.begin(), xml.end());
    // Zero bytes after the closing tag must not stop the document from parsing.
    padded.resize(padded.size() + 37, 0); // zero padding after the closing tag
    // A time reference of 48,024,000 samples at 48 kHz is 1,000.5 s, read as 00:16:40 with frame
    // 12. A loudness argument of −1800 comes back as −18.0 LUFS.
    const std::string path = wavWith(dir, "take.wav", 1.0,
                                     {{"bext", bextRecord("Door | UCS:DOOR/Wood | QUALITY:GOOD", "Field rec", 48'024'000, -1800)},
                                      {"iXML", padded}});
    auto m = NativeAnalyzer::metadata(path);
    ASSERT_TRUE(m);
    const Analysis& a = m->first;
    EXPECT_EQ(a.bext->description, "Door | UCS:DOOR/Wood | QUALITY:GOOD");
    EXPECT_EQ(a.bext->originator, "Field rec");
    EXPECT_EQ(a.bext->timecode, "00:16:40:12");
    EXPECT_DOUBLE_EQ(*a.bext->loudness_value_lufs, -18.0);
    ASSERT_TRUE(a.ixmp);
    EXPECT_EQ(a.ixmp->scene, "12A");
    EXPECT_EQ(a.ixmp->take, "3");
    EXPECT_EQ(a.ixmp->note, "Boom op [Quorvel AI] Door slam — Keywords: door, slam");
    ASSERT_TRUE(a.ixmp->tracks);
    ASSERT_EQ(a.ixmp->tracks->size(), 2u);
    EXPECT_EQ((*a.ixmp->tracks)[0].at("name"), "Boom");
    EXPECT_EQ((*a.ixmp->tracks)[0].at("interleave_index"), "1");
    EXPECT_FALSE((*a.ixmp->tracks)[1].contains("name")) << "a blank name is no name";
    EXPECT_FALSE(*a.flags->no_metadata);
    EXPECT_FALSE(*a.flags->missing_timecode);

    // Tags come from the bext description and the iXML note. The UCS value keeps its case, and the
    // quality is lower-cased. The AI description is the note text after the bracketed marker, up
    // to the keyword list. That list is split on commas with spaces trimmed.
    const FileTags& t = m->second;
    EXPECT_EQ(t.ucs, "DOOR/Wood");
    EXPECT_EQ(t.quality, "good");
    EXPECT_EQ(t.aiDescription, "Door slam");
    EXPECT_EQ(t.keywords, (std::vector<std::string>{"door", "slam"}));
}

// The same bytes are copied under other extensions. "bwf" and "BWAV" have their bext and iXML
// read, "wave" does not, and no_metadata follows that.
TEST(NativeAnalyzer, MetadataChunksAreReadOnlyForWavExtensions) {
    TempDir dir;
    auto chunks = std::vector<Chunk>{{"bext", bextRecord("Desc", "Orig", 100)}, ixmlChunk("<BWFXML><NOTE>n</NOTE></BWFXML>", "ixml")};
    const std::string wav = wavWith(dir, "a.wav", 1.0, chunks);
    for (const char* ext : {"bwf", "BWAV", "wave"}) {
        const std::string copy = dir.file(std::string("a.") + ext);
        writeBytes(copy, readBytes(wav));
        auto m = NativeAnalyzer::metadata(copy);
        ASSERT_TRUE(m) << ext;
        const bool read = std::string(ext) != "wave";
        EXPECT_EQ(m->first.bext->description.has_value(), read) << ext;
        EXPECT_EQ(m->first.ixmp.has_value(), read) << ext << ": lower-case ixml id is found too";
        EXPECT_EQ(*m->first.flags->no_metadata, !read) << ext;
    }
}

// Recorders write RF64 (or BW64) past 4 GB: the same bext and iXML are read from them, wherever the
// chunks lie (after a data chunk whose size only ds64 holds, too).
TEST(NativeAnalyzer, Rf64FilesHaveTheirBextAndIxmlRead) {
    // Each case holds the same bext and iXML, under both magics. In the "after" case they sit past
    // a data chunk whose size only ds64 gives. A time reference of 48,000 samples at 48 kHz reads
    // as 00:00:01:00.
    TempDir dir;
    const Bytes fmt = fmtChunk(1, 48000, 16, false), audio(96000, 0);
    const Chunk bext{"bext", bextRecord("Rain | QUALITY:GOOD", "Recorder", 48000)};
    const Chunk ixml = ixmlChunk("<BWFXML><SCENE>4</SCENE><NOTE>n</NOTE></BWFXML>");
    struct Case { const char* name; const char* magic; std::vector<Chunk> chunks; };
    const Case cases[] = {
        {"rf64.wav", "RF64", {{"fmt ", fmt}, bext, ixml, {"data", audio}}},
        {"bw64.wav", "BW64", {{"fmt ", fmt}, bext, ixml, {"data", audio}}},
        {"after.wav", "RF64", {{"fmt ", fmt}, {"data", audio}, bext, ixml}},
    };
    for (const auto& c : cases) {
        writeRf64(dir.file(c.name), c.chunks, 48000, c.magic);
        auto m = NativeAnalyzer::metadata(dir.file(c.name));
        ASSERT_TRUE(m) << c.name;
        EXPECT_EQ(m->first.bext->description, "Rain | QUALITY:GOOD") << c.name;
        EXPECT_EQ(m->first.bext->timecode, "00:00:01:00") << c.name;
        ASSERT_TRUE(m->first.ixmp) << c.name;
        EXPECT_EQ(m->first.ixmp->scene, "4") << c.name;
        EXPECT_EQ(m->second.quality, "good") << c.name;
        EXPECT_FALSE(*m->first.flags->missing_timecode) << c.name;
    }
}

TEST(NativeAnalyzer, FlagsOfPlainFilesAndTimeReferenceZero) {
    TempDir dir;
    // A bext chunk is present, but with empty text and a time reference of 0.
    auto m = NativeAnalyzer::metadata(wavWith(dir, "plain.wav", 4.0, {{"bext", bextRecord("", "", 0)}}));
    ASSERT_TRUE(m);
    const FlagsInfo& f = *m->first.flags;
    EXPECT_EQ(m->first.bext->timecode, "00:00:00:00");
    EXPECT_TRUE(*f.missing_timecode) << "time reference 0 counts as missing";
    EXPECT_TRUE(*f.no_metadata);
    EXPECT_FALSE(*f.proprietary_metadata);
    EXPECT_FALSE(f.proprietary_source);
    // No metadata and a missing timecode are set, yet the active count stays 0, because it counts
    // only the issue flags checked at the end of this file.
    EXPECT_EQ(f.activeCount(), 0);
    EXPECT_FALSE(m->first.ixmp);
}

// Sources are whole words: "boom" as a microphone, or a name inside a longer word, is no source.
TEST(NativeAnalyzer, ProprietarySourcesAreWholeWordsInTableOrder) {
    TempDir dir;
    struct Case { const char* file; const char* description; const char* originator; std::optional<std::string> source; };
    // A null description writes no bext chunk, so the source can come only from the file name. The
    // cases show that a hyphen in "audio-network" and the run-together "BoomLibrary" still match,
    // as does "SoundTrack" in mixed case. "boom" alone and "soundsnapper" do not. With both
    // soundsnap and pond5 present, soundsnap is reported.
    const Case cases[] = {
        {"a.wav", "", "Recorded with boom pole", std::nullopt},
        {"Kitchen_Boom_L_take2.wav", nullptr, nullptr, std::nullopt},
        {"e.wav", "", "BOOM Library", "boom library"},
        {"BoomLibrary_Cinematic_Hit.wav", nullptr, nullptr, "boom library"},
        {"freesound_12345_rain.wav", nullptr, nullptr, "freesound"},
        {"b.wav", "soundsnap.com then pond5", "", "soundsnap"},
        {"f.wav", "boom then pond5", "", "pond5"},
        {"c.wav", "Epic SoundTrack stem", "", "soundtrack"},
        {"audio-network_theme.wav", nullptr, nullptr, "audio network"},
        {"g.wav", "soundsnapper splices", "", std::nullopt},
        {"d.wav", "quiet room", "", std::nullopt},
    };
    for (const auto& c : cases) {
        std::vector<Chunk> extra;
        if (c.description) extra.push_back({"bext", bextRecord(c.description, c.originator, 0)});
        auto m = NativeAnalyzer::metadata(wavWith(dir, c.file, 1.0, extra));
        ASSERT_TRUE(m);
        EXPECT_EQ(m->first.flags->proprietary_source, c.source) << c.file;
        // proprietary_metadata is set exactly when a source was found.
        EXPECT_EQ(*m->first.flags->proprietary_metadata, c.source.has_value()) << c.file;
    }
}

TEST(NativeAnalyzer, CompressedFilesHaveNoBitDepthAndNoChunks) {
    // The test is skipped without ffmpeg, which converts the WAV to MP3 and AIFF. Neither output
    // carries bext or iXML, and only the AIFF reports a bit depth.
    if (!haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    TempDir dir;
    const std::string wav = wavWith(dir, "src.wav", 1.0);
    for (std::string ext : {"mp3", "aiff"}) {
        const std::string out = dir.file("x." + ext);
        ASSERT_EQ(runCommand("ffmpeg -loglevel error -y -i " + shellQuote(wav) + " " + shellQuote(out)).status, 0);
        auto m = NativeAnalyzer::metadata(out);
        ASSERT_TRUE(m) << ext;
        EXPECT_EQ(m->first.audio->format, ext == "mp3" ? "MP3" : "AIFF");
        EXPECT_EQ(m->first.audio->bit_depth.has_value(), ext == "aiff") << ext;
        EXPECT_FALSE(m->first.bext->description);
        EXPECT_FALSE(m->first.ixmp);
        EXPECT_TRUE(*m->first.flags->missing_timecode);
        EXPECT_TRUE(*m->first.flags->no_metadata);
    }
}

TEST(NativeAnalyzer, BadInputGivesAnAbsentResultOrTheFallback) {
    TempDir dir;
    writeBytes(dir.file("text.wav"), Bytes(300, 'a'));
    writeBytes(dir.file("empty.wav"), {});
    // Text, empty and missing files all give no result, and so does a directory.
    for (const char* name : {"text.wav", "empty.wav", "missing.wav"})
        EXPECT_FALSE(NativeAnalyzer::metadata(dir.file(name))) << name;
    EXPECT_FALSE(NativeAnalyzer::metadata(dir.path().string()));

    // Oversized metadata chunks are skipped; the audio still reads.
    const std::string big = dir.file("big.wav");
    // Both metadata chunks are 8,000,001 bytes long and are skipped. The duration still comes out
    // at 1.0 s: 96,000 bytes of 16-bit mono at 48 kHz is 48,000 frames.
    writeRiff(big, {{"fmt ", fmtChunk(1, 48000, 16, false)}, {"data", Bytes(96000)}, {"bext", Bytes(8'000'001, 'x')},
                    {"iXML", Bytes(8'000'001, '<')}});
    auto m = NativeAnalyzer::metadata(big);
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->first.bext->description);
    EXPECT_FALSE(m->first.ixmp);
    EXPECT_NEAR(*m->first.audio->duration_sec, 1.0, 1e-9);

    // A bext chunk whose declared size runs past the end: read as far as the file goes.
    const std::string past = dir.file("past.wav");
    // The chunk's declared size, 602, is more than the bytes written, so the chunk runs past the
    // end of the file, yet its description is still read.
    writeRiff(past, {{"fmt ", fmtChunk(1, 48000, 16, false)}, {"data", Bytes(9600)}, {"bext", bextRecord("Cut short", "", 0, 0, 300), 602}});
    m = NativeAnalyzer::metadata(past);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->first.bext->description, "Cut short");
}

TEST(ParseIXML, MalformedAndHostileDocumentsKeepWhatWasRead) {
    struct Case { std::string xml; std::optional<std::string> scene, note; };
    // The nested entities would expand to 10^9 characters: 10 characters times a factor of 10 at
    // each of eight levels. The parser must give up on the note but keep the scene read before it.
    const std::string laughs =
        "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY a \"aaaaaaaaaa\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
        "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
        "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">"
        "<!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\"><!ENTITY i \"&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;\">]>"
        "<BWFXML><SCENE>S</SCENE><NOTE>&i;</NOTE></BWFXML>";
    // An unclosed or mismatched element keeps the scene read before it and gives no note. Text
    // that is not XML, or empty, gives neither. In mixed content only the text after the last
    // child counts as the note, and neither a namespace prefix on the root nor lower-case element
    // names stop the parse.
    const Case cases[] = {
        {"<BWFXML><SCENE>1</SCENE><NOTE>unclosed", "1", std::nullopt},
        {"<BWFXML><SCENE>1</SCENE><TAKE>2</WRONG></BWFXML>", "1", std::nullopt},
        {"not xml at all", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {laughs, "S", std::nullopt},
        {"<BWFXML><NOTE>a<B>b</B>tail</NOTE></BWFXML>", std::nullopt, "tail"},
        {"<x:BWFXML xmlns:x=\"u\"><SCENE>ns</SCENE></x:BWFXML>", "ns", std::nullopt},
        {"<bwfxml><scene>lower</scene></bwfxml>", "lower", std::nullopt},
    };
    for (const auto& c : cases) {
        IxmlInfo info = NativeAnalyzer::parseIXML(std::span(reinterpret_cast<const uint8_t*>(c.xml.data()), c.xml.size()));
        EXPECT_EQ(info.scene, c.scene) << c.xml;
        EXPECT_EQ(info.note, c.note) << c.xml;
    }
}

// no_metadata and missing_timecode do not add to the count. too_short and very_short each add one,
// and possibly_corrupt adds nothing while false.
TEST(FlagsInfo, ActiveCountCountsOnlyTheFourIssueFlags) {
    FlagsInfo f;
    EXPECT_EQ(f.activeCount(), 0);
    f.no_metadata = true;
    f.missing_timecode = true;
    EXPECT_EQ(f.activeCount(), 0);
    f.too_short = true;
    f.very_short = true;
    f.possibly_corrupt = false;
    EXPECT_EQ(f.activeCount(), 2);
    EXPECT_TRUE(isAudioExtension("wav"));
    // Only "wav" is shown as accepted. "WAV" and "wave" are rejected, so the check is
    // case-sensitive.
    for (const char* ext : {"wave", "aac", "caf", "mp4", "WAV"}) EXPECT_FALSE(isAudioExtension(ext)) << ext;
}

} // namespace
