#include "wavmeta/WavTagWriter.h"

#include <expat.h>

#include <algorithm>
#include <pugixml.hpp>

#include "wavmeta/BextData.h"
#include "wavmeta/FileTags.h"
#include "wavmeta/RIFF.h"
#include "wavmeta/Text.h"

namespace quorvel::WavTagWriter {

namespace {

bool notRiffWave(const std::string& path, std::string* failure) {
    if (RIFF::scan(path)) return false;
    if (failure) *failure = "not a RIFF/WAVE file";
    return true;
}

// Text that XML 1.0 can carry: valid UTF-8 (invalid sequences become U+FFFD), without the control
// characters that no XML document may contain, not even as character references.
std::string xmlSafeText(const std::string& s) {
    const std::string utf8 = text::decodeUtf8Lossy({reinterpret_cast<const uint8_t*>(s.data()), s.size()});
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = utf8[i];
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
        // U+FFFE and U+FFFF are not characters either.
        if (c == 0xEF && i + 2 < utf8.size() && uint8_t(utf8[i + 1]) == 0xBF && (uint8_t(utf8[i + 2]) & 0xFE) == 0xBE) {
            out += "\xEF\xBF\xBD";
            i += 2;
            continue;
        }
        out.push_back(char(c));
    }
    return out;
}

// The text of an element as a document model reads it: every text and CDATA section inside it, in
// document order (iterative, so deep nesting cannot exhaust the stack).
std::string elementText(pugi::xml_node element) {
    struct Collector : pugi::xml_tree_walker {
        std::string text;
        bool for_each(pugi::xml_node& n) override {
            if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) text += n.value();
            return true;
        }
    } collector;
    element.traverse(collector);
    return collector.text;
}

struct BytesWriter : pugi::xml_writer {
    Bytes bytes;
    void write(const void* data, size_t size) override {
        const auto* p = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + size);
    }
};

// Everything the document holds is kept: declaration, document type, comments, processing
// instructions, CDATA sections, white space between elements, and line ends as written (CR LF stays
// CR LF). Entity and character references are decoded and written back escaped where needed.
constexpr unsigned keepAll = (pugi::parse_full | pugi::parse_ws_pcdata) & ~pugi::parse_eol;
// No indentation and no declaration that the document did not have. (Control characters cannot
// occur: the document passed a strict parser and new text goes through xmlSafeText.)
constexpr unsigned writeAsIs = pugi::format_raw | pugi::format_no_declaration;

} // namespace

bool isWellFormedXML(std::span<const uint8_t> bytes) {
    // The document's own encoding declaration is honoured; no external entity or DTD is loaded.
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (!parser) return false;
    bool ok = true;
    constexpr size_t piece = 1 << 20;
    size_t at = 0;
    do {
        const size_t n = std::min(piece, bytes.size() - at);
        const bool last = at + n == bytes.size();
        ok = XML_Parse(parser, reinterpret_cast<const char*>(bytes.data() + at), int(n), last) == XML_STATUS_OK;
        at += n;
    } while (ok && at < bytes.size());
    XML_ParserFree(parser);
    return ok;
}

std::string descriptionWithTag(const std::string& description, const std::string& kind, const std::string& value) {
    const std::string prefix = kind + ":";
    std::vector<std::string> parts = FileTags::descriptionParts(description);
    std::erase_if(parts, [&](const std::string& p) { return p.starts_with(prefix); });
    parts.push_back(prefix + value);
    return text::join(parts, FileTags::partSeparator);
}

std::string noteWithAINote(const std::string& existingNote, const std::string& description,
                           const std::vector<std::string>& keywords) {
    std::string existing = text::trimWhitespaceAndNewlines(existingNote);
    size_t mark = existing.find(FileTags::aiMark);
    if (mark == std::string::npos) mark = existing.find(FileTags::legacyAIMark);
    if (mark != std::string::npos) existing = text::trimBlanks(std::string_view(existing).substr(0, mark));

    std::string note = std::string(FileTags::aiMark) + " " + description;
    if (!keywords.empty()) note += " \xE2\x80\x94 Keywords: " + text::join(keywords, ", ");
    return text::trimBlanks(existing + " " + note);
}

std::optional<Bytes> ixmlWithAINote(const std::optional<Bytes>& ixml, const std::string& description,
                                    const std::vector<std::string>& keywords) {
    pugi::xml_document doc;
    bool parsed = false;
    bool byteOrderMark = false;
    if (ixml) {
        // iXML chunks are often padded with zeros; the document ends at the first one.
        std::span<const uint8_t> bytes(*ixml);
        bytes = bytes.first(size_t(std::find(bytes.begin(), bytes.end(), uint8_t(0)) - bytes.begin()));
        // pugixml accepts some documents that are not well-formed (repeated attributes, several root
        // elements); those are judged by the strict parser that readers use.
        if (isWellFormedXML(bytes)) {
            const pugi::xml_parse_result result = doc.load_buffer(bytes.data(), bytes.size(), keepAll);
            parsed = bool(result);
            byteOrderMark = bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF;
            // The document is written back as UTF-8, so a declaration must not claim another encoding.
            if (parsed && result.encoding != pugi::encoding_utf8)
                for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling())
                    if (n.type() == pugi::node_declaration && n.attribute("encoding"))
                        n.attribute("encoding").set_value("UTF-8");
        }
    }
    if (!parsed) {
        doc.reset();
        pugi::xml_node declaration = doc.append_child(pugi::node_declaration);
        declaration.append_attribute("version") = "1.0";
        declaration.append_attribute("encoding") = "UTF-8";
        doc.append_child("BWFXML");
    }

    pugi::xml_node root = doc.document_element();
    if (!root) return std::nullopt;
    pugi::xml_node note = root.child("NOTE");
    if (!note) note = root.append_child("NOTE");

    std::vector<std::string> safeKeywords;
    for (const auto& k : keywords) safeKeywords.push_back(xmlSafeText(k));
    const std::string text = noteWithAINote(elementText(note), xmlSafeText(description), safeKeywords);
    note.remove_children();
    note.append_child(pugi::node_pcdata).set_value(text.c_str());

    BytesWriter writer;
    doc.save(writer, "", writeAsIs | (byteOrderMark ? pugi::format_write_bom : 0), pugi::encoding_utf8);
    if (!isWellFormedXML(writer.bytes)) return std::nullopt;
    return std::move(writer.bytes);
}

bool setTag(const std::string& path, const std::string& kind, const std::string& value, std::string* failure) {
    if (notRiffWave(path, failure)) return false;
    const std::optional<Bytes> bext = RIFF::read(path, "bext", chunkReadLimit);
    const std::string description = bext ? BextData(*bext).description : std::string();
    Bytes data = BextData::withDescription(bext, descriptionWithTag(description, kind, value));
    return RIFF::rewrite(path, {{"bext", std::move(data)}}, failure);
}

bool setAINote(const std::string& path, const std::string& description, const std::vector<std::string>& keywords,
               std::string* failure) {
    if (notRiffWave(path, failure)) return false;
    std::optional<Bytes> document = ixmlWithAINote(RIFF::read(path, "iXML", chunkReadLimit), description, keywords);
    if (!document) {
        if (failure) *failure = "the iXML document could not be written";
        return false;
    }
    return RIFF::rewrite(path, {{"iXML", std::move(*document)}}, failure);
}

} // namespace quorvel::WavTagWriter
