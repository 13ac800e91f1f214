// Moving the iXML timestamps for a cut: only the digits of the stamp elements change, in the units
// each one counts in, and documents that do not state a plain count are left as they are.

#include <gtest/gtest.h>

#include <string>

#include "wavmeta/IXMLTimestamp.h"

using namespace quorvel;

namespace {

// Bytes and strings convert byte for byte both ways, so expectations can be written as plain text.
Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Splits the count into HI and LO text. The rate element is added only when a rate is given, so by
// default the stamp states none and the file's rate applies.
std::string speed(const std::string& hi, const std::string& lo, const std::string& rate = "") {
    std::string s = "<SPEED><TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>" + hi + "</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>"
                    "<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>" + lo + "</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>";
    if (!rate.empty()) s += "<TIMESTAMP_SAMPLE_RATE>" + rate + "</TIMESTAMP_SAMPLE_RATE>";
    return s + "</SPEED>";
}

// startFrame counts frames at fileRate. The after field is the whole expected document, not just
// the stamps.
struct Case {
    const char* name;
    std::string before;
    uint64_t startFrame;
    double fileRate;
    std::string after;
};

TEST(IXMLTimestamp, MovesOnlyTheDigitsOfTheStamps) {
    // The declaration, the single-quoted attribute and the escaped ampersand must survive
    // untouched, since every byte is compared.
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<BWFXML>\n  <NOTE a='1'>x &amp; y</NOTE>\n  ";
    // For the carry case, 4294967000 + 1000 = 2^32 + 704, so HI goes from 3 to 4 and LO to 704.
    // With the stamp at 96000 and the file at 48000, 48000 frames are 96000 stamp samples, so 1000
    // becomes 97000. The bext mirror moves by the 24000 file frames, while SPEED moves by 48000
    // samples.
    const Case cases[] = {
        {"plain", head + speed("0", "172800000") + "</BWFXML>", 120000, 48000,
         head + speed("0", "172920000") + "</BWFXML>"},
        // 23:59:59 at 192 kHz is past 2^32 samples: the carry goes into HI.
        {"carry into HI", head + speed("3", "4294967000") + "</BWFXML>", 1000, 48000,
         head + speed("4", "704") + "</BWFXML>"},
        {"stamp rate other than the file's", head + speed("0", "1000", "96000") + "</BWFXML>", 48000, 48000,
         head + speed("0", "97000", "96000") + "</BWFXML>"},
        {"blanks around the digits stay", head + speed(" 0 ", "\n 1000\n") + "</BWFXML>", 5, 48000,
         head + speed(" 0 ", "\n 1005\n") + "</BWFXML>"},
        {"bext mirror moves by file frames",
         head + speed("0", "10", "96000") +
             "<BEXT><BWF_TIME_REFERENCE_LOW>48000</BWF_TIME_REFERENCE_LOW><BWF_TIME_REFERENCE_HIGH>0</BWF_TIME_REFERENCE_HIGH></BEXT></BWFXML>",
         24000, 48000,
         head + speed("0", "48010", "96000") +
             "<BEXT><BWF_TIME_REFERENCE_LOW>72000</BWF_TIME_REFERENCE_LOW><BWF_TIME_REFERENCE_HIGH>0</BWF_TIME_REFERENCE_HIGH></BEXT></BWFXML>"},
        {"zero padding after the document stays", head + speed("0", "7") + "</BWFXML>" + std::string(5, '\0'), 3, 48000,
         head + speed("0", "10") + "</BWFXML>" + std::string(5, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text(IXMLTimestamp::forCut(bytes(c.before), c.startFrame, c.fileRate)), c.after);
    }
}

TEST(IXMLTimestamp, LeavesWhatIsNotAPlainCountAsItIs) {
    // Each document holds something other than an in-range unsigned count, or lacks a part. The
    // startFrame of 48000 would change any stamp that was moved.
    const std::string docs[] = {
        "<BWFXML>" + speed("0", "<![CDATA[1000]]>") + "</BWFXML>",     // CDATA
        "<BWFXML>" + speed("0", "&#49;000") + "</BWFXML>",             // character reference
        "<BWFXML>" + speed("0", "-1000") + "</BWFXML>",                // sign
        "<BWFXML>" + speed("0", "99999999999999999999999") + "</BWFXML>", // beyond 64 bits
        "<BWFXML>" + speed("4294967296", "0") + "</BWFXML>",           // a half beyond 32 bits
        "<BWFXML><SPEED><TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>1000</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO></SPEED></BWFXML>", // no HI
        "<BWFXML><SPEED><TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI/><TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>1</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO></SPEED></BWFXML>",
        // Time reference fields outside BEXT are not the mirror of the bext record.
        "<BWFXML><BWF_TIME_REFERENCE_LOW>5</BWF_TIME_REFERENCE_LOW><BWF_TIME_REFERENCE_HIGH>0</BWF_TIME_REFERENCE_HIGH></BWFXML>",
        "<BWFXML><SPEED><TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>0", // cut short before LO
        "not xml at all",
        "",
    };
    for (const std::string& doc : docs) {
        SCOPED_TRACE(doc);
        EXPECT_EQ(text(IXMLTimestamp::forCut(bytes(doc), 48000, 48000)), doc);
    }
}

// read joins HI and LO into one count and parses the rate. Reading the cut document shows that
// forCut moved both the stamp and the bext mirror.
TEST(IXMLTimestamp, ReadsWhatForCutMoves) {
    const std::string doc = "<BWFXML>" + speed("1", "5", "48000.000") +
                            "<BEXT><BWF_TIME_REFERENCE_HIGH>0</BWF_TIME_REFERENCE_HIGH><BWF_TIME_REFERENCE_LOW>9</BWF_TIME_REFERENCE_LOW></BEXT></BWFXML>";
    const auto before = IXMLTimestamp::read(bytes(doc));
    ASSERT_TRUE(before.samplesSinceMidnight && before.bextTimeReference && before.timestampRate);
    // HI 1 and LO 5 give 2^32 + 5, and the rate 48000.000 reads as 48000.
    EXPECT_EQ(*before.samplesSinceMidnight, (uint64_t(1) << 32) + 5);
    EXPECT_EQ(*before.timestampRate, 48000.0);
    // At equal rates both values move by 100 frames: LO 5 becomes 105, and the mirror 9 becomes
    // 109 even with HIGH written before LOW.
    const auto after = IXMLTimestamp::read(IXMLTimestamp::forCut(bytes(doc), 100, 48000));
    EXPECT_EQ(*after.samplesSinceMidnight, (uint64_t(1) << 32) + 105);
    EXPECT_EQ(*after.bextTimeReference, 109u);
}

} // namespace
