/*
 * Tests the WAV tag writer and the helpers it builds on: editing a bext record's description and
 * time reference, merging KIND:VALUE parts into a description, adding a marked AI note to user
 * text, and rewriting the root NOTE of an iXML document. The helper tests work on byte buffers and
 * strings only. The file tests build RIFF files with the test fixtures and call setTag or
 * setAINote. They then read the results back through RIFF::scan, RIFF::read and
 * NativeAnalyzer::metadata, so written tags are checked through the reader. The shared fmt and
 * audio buffers are built once and compared byte for byte after each rewrite.
 */
#include "wavmeta/WavTagWriter.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "analysis/NativeAnalyzer.h"
#include "support/Fixtures.h"
#include "wavmeta/BextData.h"
#include "wavmeta/FileTags.h"
#include "wavmeta/RIFF.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::Chunk;

// Separates the description from the " Keywords:" list in each expected note; a note with no
// keywords omits both.
const std::string dash = "\xE2\x80\x94"; // em dash

// Plain byte-for-byte copies in both directions, so zero bytes and bytes above 0x7F survive and
// outputs compare exactly.
Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string textOf(const Bytes& b) { return std::string(b.begin(), b.end()); }

// ---- bext fields

TEST(BextFields, DescriptionIsSetAndEveryOtherByteKept) {
    // No record: 602 zero bytes with the description.
    Bytes fresh = BextData::withDescription(std::nullopt, "QUALITY:GOOD");
    // "QUALITY:GOOD" is 12 bytes, so with no prior record every byte from 12 to 601 must be zero.
    ASSERT_EQ(fresh.size(), 602u);
    EXPECT_EQ(BextData(fresh).description, "QUALITY:GOOD");
    EXPECT_TRUE(std::all_of(fresh.begin() + 12, fresh.end(), [](uint8_t b) { return b == 0; }));

    // A full record with coding history: only bytes 0–255 change.
    Bytes full = test::bextRecord("Take 3", "Recorder", 172'800'000, -2310, 700);
    // Fills the bytes after the fixed 602-byte part with their own index, so a shifted or
    // overwritten coding-history byte fails the equality check below.
    for (size_t i = 602; i < full.size(); ++i) full[i] = uint8_t(i);
    const Bytes edited = BextData::withDescription(full, "Rain | UCS:WEATHER/RAIN");
    ASSERT_EQ(edited.size(), full.size());
    // The description field is bytes 0 to 255; from 256 on, the edited record must match the
    // original exactly.
    EXPECT_TRUE(std::equal(full.begin() + 256, full.end(), edited.begin() + 256));
    const BextData decoded(edited);
    EXPECT_EQ(decoded.description, "Rain | UCS:WEATHER/RAIN");
    EXPECT_EQ(decoded.originator, "Recorder");
    EXPECT_EQ(decoded.timeReference, 172'800'000u);
    // The loudness was given as -2310 and reads back as -23.1, so it is stored in hundredths.
    EXPECT_EQ(decoded.loudnessLUFS, -23.1);

    // A short record is extended to 602 bytes and keeps what it had.
    const Bytes shortRecord = test::bextRecord("x", "Short", 0, 0, 300);
    // A 300-byte record is shorter than the fixed part; the writer pads it to 602 bytes and keeps
    // its originator.
    const Bytes extended = BextData::withDescription(shortRecord, "y");
    ASSERT_EQ(extended.size(), 602u);
    EXPECT_EQ(BextData(extended).originator, "Short");

    // At most 255 bytes, so the field always ends with a zero byte; a multi-byte character may be cut.
    const std::string longText = std::string(254, 'a') + "\xC3\xA9" + "bbb";
    // The input is 254 'a' bytes, a two-byte sequence and "bbb", 259 bytes in all. The 255-byte
    // limit keeps the a's plus the first byte of the pair at index 254, and index 255 stays zero.
    const Bytes cut = BextData::withDescription(std::nullopt, longText);
    EXPECT_EQ(cut[254], 0xC3);
    EXPECT_EQ(cut[255], 0);
    // The lone lead byte left at the end reads back as the three-byte sequence shown, in place of
    // the cut character.
    EXPECT_EQ(BextData(cut).description, std::string(254, 'a') + "\xEF\xBF\xBD");
}

TEST(BextFields, TimeReferenceIsSetWhenTheRecordHoldsIt) {
    const Bytes record = test::bextRecord("d", "o", 5);
    // The time reference is a 64-bit little-endian value at byte 338. 0x1'2345'6789 stores the low
    // word 0x2345'6789 at 338 and the high word 1 at 342.
    const Bytes set = BextData::withTimeReference(record, 0x1'2345'6789ull);
    EXPECT_EQ(BextData(set).timeReference, 0x1'2345'6789ull);
    EXPECT_EQ(readU32le(set, 338), 0x2345'6789u);
    EXPECT_EQ(readU32le(set, 342), 0x1u);
    Bytes expected = record;
    std::copy(set.begin() + 338, set.begin() + 346, expected.begin() + 338);
    EXPECT_EQ(set, expected); // nothing else changes

    // 346 bytes (338 + 8) is the least that holds the field. A 345-byte record comes back
    // unchanged, while 346 zero bytes take the value.
    const Bytes tooShort(345, 7);
    EXPECT_EQ(BextData::withTimeReference(tooShort, 99), tooShort);
    EXPECT_EQ(BextData(BextData::withTimeReference(Bytes(346, 0), 99)).timeReference, 99u);
}

// ---- description parts

struct DescriptionCase {
    std::string before, kind, value, after;
};

TEST(DescriptionWithTag, ReplacesThePartOfItsKindAndKeepsTheRest) {
    // The description is split on '|', parts are trimmed and empty ones dropped. Every part whose
    // kind matches exactly, case-sensitive, is removed, and the new KIND:VALUE goes last. So both
    // QUALITY parts in the third case go, while "quality:good" and "QUALITYX:1" stay.
    const DescriptionCase cases[] = {
        {"", "QUALITY", "GOOD", "QUALITY:GOOD"},
        {"Ambience recorded at dusk | QUALITY:GOOD", "UCS", "AMB/Forest",
         "Ambience recorded at dusk | QUALITY:GOOD | UCS:AMB/Forest"},
        {"QUALITY:GOOD | Take 3 || QUALITY:UNUSABLE", "QUALITY", "NEEDS_POLISHING", "Take 3 | QUALITY:NEEDS_POLISHING"},
        {"  Rain\t|  | TYPE:SFX ", "TYPE", "AMBIENCE", "Rain | TYPE:AMBIENCE"},
        {"quality:good | QUALITYX:1", "QUALITY", "GOOD", "quality:good | QUALITYX:1 | QUALITY:GOOD"},
        {"UCS:AMB/Forest", "QUALITY", "GOOD", "UCS:AMB/Forest | QUALITY:GOOD"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WavTagWriter::descriptionWithTag(c.before, c.kind, c.value), c.after) << "from «" << c.before << "»";
}

// ---- the AI note

TEST(NoteWithAINote, FollowsTheUsersTextAndReplacesAnEarlierNote) {
    // Keywords are joined with ", " after the dash.
    const std::vector<std::string> keywords{"wind", "grass", "rustle"};
    const std::string note = "[Quorvel AI] Wind in dry grass " + dash + " Keywords: wind, grass, rustle";
    // The existing text is cut at the mark, and everything after it is dropped, even across a
    // newline. A differently named bracketed AI mark is cut the same way. What remains gets one
    // space and the new note; whitespace-only text yields the note alone.
    struct Case {
        std::string existing, expected;
    } cases[] = {
        {"Boom op on set", "Boom op on set " + note},
        {"", note},
        {"  \n", note},
        {"Boom op on set [Quorvel AI] Old words " + dash + " Keywords: old", "Boom op on set " + note},
        {"Boom op on set [Brindlo AI] Older words", "Boom op on set " + note},
        {"[Quorvel AI] gone\nand this too", note},
        {"Line one\nline two", "Line one\nline two " + note},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WavTagWriter::noteWithAINote(c.existing, "Wind in dry grass", keywords), c.expected) << c.existing;
    // With no keywords, the dash and the " Keywords:" suffix are left out.
    EXPECT_EQ(WavTagWriter::noteWithAINote("x", "Wind", {}), "x [Quorvel AI] Wind");
}

// Takes only the root-level NOTE as NativeAnalyzer::parseIXML parses it.
std::optional<std::string> rootNote(const Bytes& ixml) { return NativeAnalyzer::parseIXML(ixml).note; }

TEST(IxmlWithAINote, KeepsTheDocumentAsWritten) {
    const std::string crlf = "\r\n";
    const std::string body = "<BWFXML>" + crlf +
                             "  <!-- from the recorder -->" + crlf +
                             "  <SCENE a=\"1\" b=\"x &amp; y &#10;z\">12&amp;A &lt;b&gt;</SCENE>" + crlf +
                             "  <TAKE><![CDATA[3<b>]]></TAKE>" + crlf +
                             "  <?recorder v2?>" + crlf +
                             "  <TRACK_LIST><TRACK><NAME>Boom</NAME><NOTE>track note</NOTE></TRACK></TRACK_LIST>" + crlf +
                             "  <EMPTY/>" + crlf +
                             "  <NOTE>Boom op on set</NOTE>" + crlf +
                             "  <NOTE>second</NOTE>" + crlf +
                             "</BWFXML>";
    // CRLF line ends, a comment, entity and character references, CDATA, a processing instruction,
    // a DOCTYPE, a nested TRACK NOTE and a second root NOTE must all come out byte for byte. Only
    // the first root-level NOTE's text gains the mark.
    const std::string input = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE BWFXML>" + body;
    auto out = WavTagWriter::ixmlWithAINote(bytesOf(input), "Wind in dry grass", {"wind", "grass"});
    ASSERT_TRUE(out);
    std::string expected = input;
    const std::string oldNote = "<NOTE>Boom op on set</NOTE>";
    expected.replace(expected.find(oldNote), oldNote.size(),
                     "<NOTE>Boom op on set [Quorvel AI] Wind in dry grass " + dash + " Keywords: wind, grass</NOTE>");
    EXPECT_EQ(textOf(*out), expected);
}

TEST(IxmlWithAINote, NewDocumentWhenThereIsNoneOrItIsNotWellFormed) {
    const std::string fresh = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><BWFXML><NOTE>[Quorvel AI] Rain</NOTE></BWFXML>";
    // Each input is missing, empty or not well-formed, and each one yields the same minimal fresh
    // document rather than a failure.
    const std::optional<Bytes> inputs[] = {
        std::nullopt,
        bytesOf(""),
        bytesOf("<BWFXML><NOTE>x</BWFXML>"),              // mismatched tags
        bytesOf("<BWFXML a=\"1\" a=\"2\"><NOTE>x</NOTE></BWFXML>"), // repeated attribute
        bytesOf("<BWFXML/><SECOND/>"),                     // two root elements
        bytesOf("<BWFXML>&undefined;</BWFXML>"),
        bytesOf(std::string("\0<BWFXML/>", 10)),           // nothing before the first zero byte
    };
    for (const auto& in : inputs) {
        auto out = WavTagWriter::ixmlWithAINote(in, "Rain", {});
        ASSERT_TRUE(out);
        EXPECT_EQ(textOf(*out), fresh) << (in ? textOf(*in) : "(none)");
    }
}

TEST(IxmlWithAINote, WritesTheRootLevelNote) {
    struct Case {
        // The first input is 35 bytes: the 31-byte document plus four zeros, which do not appear
        // in the output.
        std::string in, out;
    } cases[] = {
        // Zero padding after the document is dropped.
        {std::string("<BWFXML><NOTE>a</NOTE></BWFXML>\0\0\0\0", 35), "<BWFXML><NOTE>a [Quorvel AI] Rain</NOTE></BWFXML>"},
        // A NOTE below another element is not the note: a root-level one is added at the end.
        {"<BWFXML><TRACK><NOTE>t</NOTE></TRACK><SCENE>4</SCENE></BWFXML>",
         "<BWFXML><TRACK><NOTE>t</NOTE></TRACK><SCENE>4</SCENE><NOTE>[Quorvel AI] Rain</NOTE></BWFXML>"},
        {"<BWFXML/>", "<BWFXML><NOTE>[Quorvel AI] Rain</NOTE></BWFXML>"},
        {"<BWFXML><note>lower</note></BWFXML>", "<BWFXML><note>lower</note><NOTE>[Quorvel AI] Rain</NOTE></BWFXML>"},
        // Setting the text replaces everything inside NOTE; its text is kept in front of the mark.
        {"<BWFXML><NOTE>a<B>b</B><![CDATA[<c>]]><!--x--></NOTE></BWFXML>",
         "<BWFXML><NOTE>ab&lt;c&gt; [Quorvel AI] Rain</NOTE></BWFXML>"},
        {"<BWFXML><NOTE>  </NOTE></BWFXML>", "<BWFXML><NOTE>[Quorvel AI] Rain</NOTE></BWFXML>"},
        // Any root name is kept.
        {"<iXML><NOTE>n</NOTE></iXML>", "<iXML><NOTE>n [Quorvel AI] Rain</NOTE></iXML>"},
        // A byte order mark stays.
        {"\xEF\xBB\xBF<BWFXML/>", "\xEF\xBB\xBF<BWFXML><NOTE>[Quorvel AI] Rain</NOTE></BWFXML>"},
        // Latin-1 documents are written back as UTF-8, and say so.
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><BWFXML><NOTE>caf\xE9</NOTE></BWFXML>",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><BWFXML><NOTE>caf\xC3\xA9 [Quorvel AI] Rain</NOTE></BWFXML>"},
    };
    for (const auto& c : cases) {
        // NOTE is matched by exact name and at root level only. Markup inside it is flattened to
        // its text and escaped again. A Latin-1 document has both its bytes and its declaration
        // rewritten as UTF-8.
        auto out = WavTagWriter::ixmlWithAINote(bytesOf(c.in), "Rain", {});
        ASSERT_TRUE(out) << c.in;
        EXPECT_EQ(textOf(*out), c.out);
    }
}

TEST(IxmlWithAINote, AnyDescriptionStaysWellFormedAndReadsBack) {
    // Markup, control characters and broken UTF-8 from the service or the command line.
    const std::string description = "Rain <on> \"tin\" & roof\x01\x1F\xFF end \xEF\xBF\xBE";
    // Keywords containing '<' and '&' test escaping in the keyword list as well as in the
    // description.
    auto out = WavTagWriter::ixmlWithAINote(bytesOf("<BWFXML><NOTE>a</NOTE></BWFXML>"), description, {"a<b", "c&d"});
    ASSERT_TRUE(out);
    EXPECT_TRUE(WavTagWriter::isWellFormedXML(*out));
    const FileTags tags = FileTags::parse("", rootNote(*out));
    // The run of two control bytes and an invalid byte becomes one replacement sequence, and so
    // does the final three-byte sequence. Markup characters read back unchanged once unescaped.
    EXPECT_EQ(tags.aiDescription, "Rain <on> \"tin\" & roof\xEF\xBF\xBD end \xEF\xBF\xBD");
    EXPECT_EQ(tags.keywords, (std::vector<std::string>{"a<b", "c&d"}));
}

TEST(IxmlWithAINote, WritingTwiceKeepsOneNoteAndChangesNothingElse) {
    const Bytes input = bytesOf("<?xml version='1.0'?>\n<BWFXML>\n <SCENE>1</SCENE>\n <NOTE>Boom op</NOTE>\n</BWFXML>\n");
    auto once = WavTagWriter::ixmlWithAINote(input, "First", {"a"});
    ASSERT_TRUE(once);
    auto twice = WavTagWriter::ixmlWithAINote(*once, "Second", {"b"});
    ASSERT_TRUE(twice);
    // The second write replaces the first mark instead of adding another after it.
    EXPECT_EQ(rootNote(*twice), "Boom op [Quorvel AI] Second " + dash + " Keywords: b");
    auto again = WavTagWriter::ixmlWithAINote(*twice, "First", {"a"});
    // Writing "First" onto the twice-written document reproduces the once-written bytes exactly,
    // so repeated writes leave no residue.
    EXPECT_EQ(again, once);
}

// ---- writing files

const Bytes fmt = test::fmtChunk(1, 48000, 16, false);
// 48001 bytes is an odd size, so the data chunk needs a pad byte. The i*7 pattern makes any lost
// or shifted byte show in the comparisons.
const Bytes audio = [] {
    Bytes a(48001);
    for (size_t i = 0; i < a.size(); ++i) a[i] = uint8_t(i * 7);
    return a;
}();

// The 8'000'000 limit is far above any chunk written here, so nullopt means the chunk is absent.
std::optional<Bytes> chunkOf(const std::string& path, const std::string& id) { return RIFF::read(path, id, 8'000'000); }
std::vector<std::string> idsOf(const std::string& path) {
    std::vector<std::string> ids;
    const auto chunks = RIFF::scan(path);
    // A file that scan rejects gives an empty id list instead of ending the test here.
    for (const auto& c : chunks.value_or(std::vector<RIFF::ChunkInfo>{})) ids.push_back(c.id);
    return ids;
}
FileTags tagsOf(const std::string& path) {
    auto meta = NativeAnalyzer::metadata(path);
    // Falls back to default tags when metadata cannot be read, so the field checks that follow
    // fail rather than dereference nothing.
    return meta ? meta->second : FileTags{};
}

TEST(SetTag, InsertsARecordBeforeTheDataWhenThereIsNone) {
    test::TempDir dir;
    const std::string path = dir.file("a.wav");
    // The LIST chunk after data checks that chunks following the audio are kept.
    test::writeRiff(path, {{"fmt ", fmt}, {"data", audio}, {"LIST", bytesOf("INFO")}});
    ASSERT_TRUE(WavTagWriter::setTag(path, "QUALITY", "GOOD"));
    // The new record is placed directly before data, not appended at the end.
    EXPECT_EQ(idsOf(path), (std::vector<std::string>{"fmt ", "bext", "data", "LIST"}));
    const Bytes bext = *chunkOf(path, "bext");
    EXPECT_EQ(bext.size(), 602u);
    EXPECT_EQ(BextData(bext).description, "QUALITY:GOOD");
    EXPECT_EQ(*chunkOf(path, "data"), audio);
    // A successful write leaves no ".bqtmp" file beside the target.
    EXPECT_FALSE(fs::exists(path + ".bqtmp"));
}

TEST(SetTag, KeepsTheRecordAndEarlierPartsAndReadsBack) {
    test::TempDir dir;
    const std::string path = dir.file("a.wav");
    Bytes record = test::bextRecord("Ambience recorded at dusk | QUALITY:GOOD", "Recorder", 48'024'000, -2310, 640);
    // Fills the bytes from 602 on with 'H' as coding history; the comparison below checks that
    // every byte from 256 survives three rewrites.
    for (size_t i = 602; i < record.size(); ++i) record[i] = 'H'; // coding history
    test::writeRiff(path, {{"fmt ", fmt}, {"bext", record}, {"iXML", bytesOf("<BWFXML/>")}, {"data", audio}});

    ASSERT_TRUE(WavTagWriter::setTag(path, "UCS", "AMB/Forest"));
    ASSERT_TRUE(WavTagWriter::setTag(path, "QUALITY", "NEEDS_POLISHING"));
    // Each call reads the file the previous one wrote. UCS and TYPE are appended, and QUALITY is
    // removed from its place and appended after UCS.
    ASSERT_TRUE(WavTagWriter::setTag(path, "TYPE", "SFX"));

    EXPECT_EQ(idsOf(path), (std::vector<std::string>{"fmt ", "bext", "iXML", "data"}));
    const Bytes bext = *chunkOf(path, "bext");
    EXPECT_EQ(BextData(bext).description, "Ambience recorded at dusk | UCS:AMB/Forest | QUALITY:NEEDS_POLISHING | TYPE:SFX");
    EXPECT_TRUE(std::equal(record.begin() + 256, record.end(), bext.begin() + 256, bext.end()));
    EXPECT_EQ(*chunkOf(path, "data"), audio);
    const FileTags tags = tagsOf(path);
    EXPECT_EQ(tags.ucs, "AMB/Forest");
    // FileTags reports quality and type in lower case, though they were written in upper case.
    EXPECT_EQ(tags.quality, "needs_polishing");
    EXPECT_EQ(tags.contentType, "sfx");
}

TEST(SetTag, RecordAfterTheDataIsShadowedByANewOneBeforeIt) {
    test::TempDir dir;
    const std::string path = dir.file("a.wav");
    const Bytes old = test::bextRecord("Late | QUALITY:UNUSABLE", "Recorder", 0);
    test::writeRiff(path, {{"fmt ", fmt}, {"data", audio}, {"bext", old}});
    // The old record sits after data, so the writer inserts a new one before data and leaves the
    // old one in place.
    ASSERT_TRUE(WavTagWriter::setTag(path, "QUALITY", "GOOD"));
    EXPECT_EQ(idsOf(path), (std::vector<std::string>{"fmt ", "bext", "data", "bext"}));
    // The value reads back as "good", so the reader takes the record ahead of data.
    EXPECT_EQ(tagsOf(path).quality, "good");
}

TEST(SetAINote, WritesTheNoteAndReadsBack) {
    test::TempDir dir;
    const std::string path = dir.file("a.wav");
    test::writeRiff(path, {{"fmt ", fmt},
                           {"ixml", bytesOf("<BWFXML><SCENE>12</SCENE><NOTE>Boom op on set</NOTE></BWFXML>\0\0\0")},
                           {"data", audio}});
    ASSERT_TRUE(WavTagWriter::setAINote(path, "Wind in dry grass", {"wind", "grass", "rustle"}));
    // The second call replaces the first note; only the user's text before the mark carries over.
    ASSERT_TRUE(WavTagWriter::setAINote(path, "Wind in tall grass", {"wind"}));

    // The lower-case "ixml" chunk comes back with the id "iXML".
    EXPECT_EQ(idsOf(path), (std::vector<std::string>{"fmt ", "iXML", "data"}));
    auto meta = NativeAnalyzer::metadata(path);
    ASSERT_TRUE(meta);
    // metadata gives the parsed iXML under first, where SCENE must survive both rewrites.
    ASSERT_TRUE(meta->first.ixmp);
    EXPECT_EQ(meta->first.ixmp->scene, "12");
    EXPECT_EQ(meta->first.ixmp->note, "Boom op on set [Quorvel AI] Wind in tall grass " + dash + " Keywords: wind");
    EXPECT_EQ(meta->second.aiDescription, "Wind in tall grass");
    EXPECT_EQ(meta->second.keywords, std::vector<std::string>{"wind"});
    EXPECT_EQ(*chunkOf(path, "data"), audio);
}

// Neither write touches a file it cannot rewrite.
TEST(TagWriter, RefusedFilesStayUntouched) {
    // Files the writer must refuse: an AIFF form, an RF64 container, a data chunk that declares
    // 90000 bytes but holds 48001, and plain text.
    const std::pair<const char*, std::function<void(const std::string&)>> files[] = {
        {"AIFF", [](auto& p) { test::writeRiff(p, {{"COMM", Bytes(18, 1)}, {"SSND", audio}}, "AIFF", "FORM"); }},
        {"RF64", [](auto& p) { test::writeRiff(p, {{"ds64", Bytes(28, 0)}, {"fmt ", fmt}, {"data", audio}}, "WAVE", "RF64"); }},
        {"truncated", [](auto& p) { test::writeRiff(p, {{"fmt ", fmt}, {"data", audio, 90000}}); }},
        {"text", [](auto& p) { test::writeBytes(p, bytesOf("not audio at all")); }},
    };
    for (const auto& [name, make] : files) {
        test::TempDir dir;
        const std::string path = dir.file("a.wav");
        make(path);
        const Bytes original = test::readBytes(path);
        std::string why;
        // setTag gets a string to fill and must explain the refusal; setAINote is called without
        // one.
        EXPECT_FALSE(WavTagWriter::setTag(path, "QUALITY", "GOOD", &why)) << name;
        EXPECT_FALSE(why.empty()) << name;
        EXPECT_FALSE(WavTagWriter::setAINote(path, "Rain", {"rain"})) << name;
        // Both refusals leave every byte as it was and no temporary file behind.
        EXPECT_EQ(test::readBytes(path), original) << name;
        EXPECT_FALSE(fs::exists(path + ".bqtmp")) << name;
    }
}

} // namespace
} // namespace quorvel
