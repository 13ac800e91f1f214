#include "wavmeta/WavTagWriter.h"

#include <expat.h>

#include <algorithm>
#include <map>
#include <set>
#include <pugixml.hpp>

#include "platform/SafeReplace.h"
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

// Text as XML character data: the three characters that markup could take for its own escaped.
std::string escaped(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out.push_back(c);
    }
    return out;
}

// The text of an element as written in the document (references left as they stand): every text
// section, and every CDATA section escaped, in document order (iterative, so deep nesting cannot
// exhaust the stack).
std::string elementText(pugi::xml_node element) {
    struct Collector : pugi::xml_tree_walker {
        std::string text;
        bool for_each(pugi::xml_node& n) override {
            if (n.type() == pugi::node_pcdata) text += n.value();
            else if (n.type() == pugi::node_cdata) text += escaped(n.value());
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
// CR LF). Entity and character references are not decoded: text and attributes are kept as written
// (an entity of the document's own DTD, such as &x;, would otherwise come back as the text "&amp;x;"),
// so new text must be escaped by us.
constexpr unsigned keepAll = (pugi::parse_full | pugi::parse_ws_pcdata) & ~(pugi::parse_eol | pugi::parse_escapes);
// No indentation, no declaration that the document did not have, and no escaping of what is
// already written escaped. (Control characters cannot occur: the document passed a strict parser
// and new text goes through xmlSafeText.)
constexpr unsigned writeAsIs = pugi::format_raw | pugi::format_no_declaration | pugi::format_no_escapes;

// Attribute values are written between double quotes: a double quote that stood inside single
// quotes must become a reference.
void quoteAttributes(pugi::xml_node node) {
    struct Walker : pugi::xml_tree_walker {
        static void fix(pugi::xml_node n) {
            for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
                std::string v = a.value();
                if (v.find('"') == std::string::npos) continue;
                std::string out;
                for (char c : v) out += c == '"' ? std::string("&quot;") : std::string(1, c);
                a.set_value(out.c_str());
            }
        }
        bool for_each(pugi::xml_node& n) override {
            fix(n);
            return true;
        }
    } walker;
    node.traverse(walker);
}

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

namespace {

// Reads a stored iXML chunk into doc, keeping everything as written. False when it is not a
// well-formed document.
bool loadKept(const Bytes& ixml, pugi::xml_document& doc, bool& byteOrderMark) {
    // iXML chunks are often padded with zeros; the document ends at the first one.
    std::span<const uint8_t> bytes(ixml);
    bytes = bytes.first(size_t(std::find(bytes.begin(), bytes.end(), uint8_t(0)) - bytes.begin()));
    // pugixml accepts some documents that are not well-formed (repeated attributes, several root
    // elements); those are judged by the strict parser that readers use.
    if (!isWellFormedXML(bytes)) return false;
    const pugi::xml_parse_result result = doc.load_buffer(bytes.data(), bytes.size(), keepAll);
    if (!result) return false;
    byteOrderMark = bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF;
    // The document is written back as UTF-8, so a declaration must not claim another encoding.
    if (result.encoding != pugi::encoding_utf8)
        for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling())
            if (n.type() == pugi::node_declaration && n.attribute("encoding"))
                n.attribute("encoding").set_value("UTF-8");
    return true;
}

} // namespace

std::optional<Bytes> ixmlWithAINote(const std::optional<Bytes>& ixml, const std::string& description,
                                    const std::vector<std::string>& keywords) {
    pugi::xml_document doc;
    bool byteOrderMark = false;
    const bool parsed = ixml && loadKept(*ixml, doc, byteOrderMark);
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
    for (const auto& k : keywords) safeKeywords.push_back(escaped(xmlSafeText(k)));
    quoteAttributes(doc);
    const std::string text = noteWithAINote(elementText(note), escaped(xmlSafeText(description)), safeKeywords);
    note.remove_children();
    note.append_child(pugi::node_pcdata).set_value(text.c_str());

    BytesWriter writer;
    doc.save(writer, "", writeAsIs | (byteOrderMark ? pugi::format_write_bom : 0), pugi::encoding_utf8);
    if (!isWellFormedXML(writer.bytes)) return std::nullopt;
    return std::move(writer.bytes);
}

namespace {

// The lock of a tag write, taken before the first read so that no other rewrite can slip in between
// reading the chunk and replacing the file (its update would be lost). The watch looks on from here.
std::optional<RewriteLock> lockForWrite(const std::string& path, std::string* failure, const WriteWatch* watch = nullptr) {
    std::string why;
    const std::string target = replaceTarget(path);
    auto lock = RewriteLock::acquire(target, &why);
    if (!lock && failure) *failure = why;
    if (lock && watch && watch->locked) watch->locked(target, lock->fd());
    return lock;
}

std::function<void(int)> replacedOf(const WriteWatch* watch) { return watch ? watch->replaced : nullptr; }

// The Description field as stored: its first 256 bytes without the zeros that pad it.
std::string storedDescription(const Bytes& bext) {
    size_t n = std::min(bext.size(), BextData::descriptionSize);
    while (n > 0 && bext[n - 1] == 0) --n;
    return std::string(bext.begin(), bext.begin() + long(n));
}

// Chunk data with the Description field set to exactly these bytes (up to 256, zero padded).
Bytes withStoredDescription(const std::optional<Bytes>& bext, const std::string& description) {
    Bytes out = bext.value_or(Bytes{});
    if (out.size() < BextData::fixedSize) out.resize(BextData::fixedSize, 0);
    std::fill(out.begin(), out.begin() + BextData::descriptionSize, uint8_t(0));
    std::copy_n(description.begin(), std::min(description.size(), BextData::descriptionSize), out.begin());
    return out;
}

// A bext record that holds nothing but a Description: what a tag write adds to a file without one.
bool onlyDescription(const Bytes& bext) {
    return bext.size() == BextData::fixedSize &&
           std::all_of(bext.begin() + BextData::descriptionSize, bext.end(), [](uint8_t b) { return b == 0; });
}

// The content of an element as written in the document.
std::string contentAsWritten(pugi::xml_node element) {
    BytesWriter writer;
    for (pugi::xml_node n = element.first_child(); n; n = n.next_sibling()) n.print(writer, "", writeAsIs, pugi::encoding_utf8);
    return std::string(writer.bytes.begin(), writer.bytes.end());
}

void snapshotNote(const std::optional<Bytes>& ixml, TagSnapshot& before) {
    before.noteWritten = true;
    before.hadIXML = ixml.has_value();
    if (!ixml) return;
    pugi::xml_document doc;
    bool byteOrderMark = false;
    if (!loadKept(*ixml, doc, byteOrderMark)) {
        before.unreadableIXML = std::string(ixml->begin(), ixml->end());
        return;
    }
    if (pugi::xml_node note = doc.document_element().child("NOTE")) before.note = contentAsWritten(note);
}

// The iXML chunk with the NOTE element as `before` holds it; absent when the chunk is to go (the
// tag write added it and it holds nothing else now). Empty bytes and a message on failure.
std::optional<Bytes> ixmlRestored(const std::optional<Bytes>& ixml, const TagSnapshot& before, std::string& why) {
    pugi::xml_document doc;
    bool byteOrderMark = false;
    if (!ixml) {
        // Gone since: a new document holds the note again.
        pugi::xml_node declaration = doc.append_child(pugi::node_declaration);
        declaration.append_attribute("version") = "1.0";
        declaration.append_attribute("encoding") = "UTF-8";
        doc.append_child("BWFXML");
    } else if (!loadKept(*ixml, doc, byteOrderMark)) {
        why = "the iXML document cannot be read";
        return Bytes{};
    }
    pugi::xml_node root = doc.document_element();
    pugi::xml_node note = root.child("NOTE");
    if (before.note) {
        if (!note) note = root.append_child("NOTE");
        note.remove_children();
        // An empty note is written <NOTE></NOTE>, as recorders write it.
        if (before.note->empty()) note.append_child(pugi::node_pcdata);
        else if (!note.append_buffer(before.note->data(), before.note->size(), keepAll | pugi::parse_fragment,
                                     pugi::encoding_utf8)) {
            why = "the note to put back is not XML text";
            return Bytes{};
        }
    } else if (note) {
        root.remove_child(note);
    }
    if (!before.hadIXML && !root.first_child() && !root.first_attribute()) return std::nullopt;
    quoteAttributes(doc);
    BytesWriter writer;
    doc.save(writer, "", writeAsIs | (byteOrderMark ? pugi::format_write_bom : 0), pugi::encoding_utf8);
    if (!isWellFormedXML(writer.bytes)) {
        why = "the iXML document could not be written";
        return Bytes{};
    }
    return std::move(writer.bytes);
}

} // namespace

bool setTag(const std::string& path, const std::string& kind, const std::string& value, std::string* failure,
            const WriteWatch* watch) {
    const auto lock = lockForWrite(path, failure, watch);
    if (!lock) return false;
    if (notRiffWave(path, failure)) return false;
    const std::optional<Bytes> bext = RIFF::read(path, "bext", chunkReadLimit);
    const std::string description = bext ? BextData(*bext).description : std::string();
    Bytes data = BextData::withDescription(bext, descriptionWithTag(description, kind, value));
    return RIFF::rewrite(path, *lock, {{"bext", std::move(data)}}, {}, failure, replacedOf(watch));
}

bool setTags(const std::string& path, const std::vector<std::pair<std::string, std::string>>& parts,
             const std::optional<AINote>& aiNote, std::string* failure, TagSnapshot* before, const WriteWatch* watch) {
    const auto lock = lockForWrite(path, failure, watch);
    if (!lock) return false;
    if (notRiffWave(path, failure)) return false;
    std::map<std::string, Bytes> replacements;
    if (!parts.empty()) {
        const std::optional<Bytes> bext = RIFF::read(path, "bext", chunkReadLimit);
        if (before) {
            before->descriptionWritten = true;
            if (bext) before->description = storedDescription(*bext);
        }
        std::string description = bext ? BextData(*bext).description : std::string();
        // Each part sees the description as the one before left it, as separate writes would.
        for (const auto& [kind, value] : parts)
            description = BextData(BextData::withDescription(bext, descriptionWithTag(description, kind, value))).description;
        replacements["bext"] = BextData::withDescription(bext, description);
    }
    if (aiNote) {
        const std::optional<Bytes> ixml = RIFF::read(path, "iXML", chunkReadLimit);
        if (before) snapshotNote(ixml, *before);
        auto document = ixmlWithAINote(ixml, aiNote->description, aiNote->keywords);
        if (!document) {
            if (failure) *failure = "the iXML document could not be written";
            return false;
        }
        replacements["iXML"] = std::move(*document);
    }
    if (replacements.empty()) return true;
    return RIFF::rewrite(path, *lock, replacements, {}, failure, replacedOf(watch));
}

bool setLoudness(const std::string& path, const LoudnessMeasure& measure, std::string* failure, const WriteWatch* watch) {
    const auto lock = lockForWrite(path, failure, watch);
    if (!lock) return false;
    if (notRiffWave(path, failure)) return false;
    std::string why;
    const std::optional<BextData::Loudness> values = measure(&why);
    if (!values) {
        if (failure) *failure = why;
        return false;
    }
    const std::optional<Bytes> bext = RIFF::read(path, "bext", chunkReadLimit);
    return RIFF::rewrite(path, *lock, {{"bext", BextData::withLoudness(bext, *values)}}, {}, failure, replacedOf(watch));
}

bool restoreTags(const std::string& path, const TagSnapshot& before, std::string* failure) {
    const auto lock = lockForWrite(path, failure);
    if (!lock) return false;
    if (notRiffWave(path, failure)) return false;
    std::map<std::string, Bytes> replacements;
    std::set<std::string> removals;
    if (before.descriptionWritten) {
        const std::optional<Bytes> bext = RIFF::read(path, "bext", chunkReadLimit);
        if (before.description) replacements["bext"] = withStoredDescription(bext, *before.description);
        else if (bext && onlyDescription(*bext)) removals.insert("bext");
        else if (bext) replacements["bext"] = withStoredDescription(bext, {});
    }
    if (before.noteWritten) {
        if (before.unreadableIXML) {
            replacements["iXML"] = Bytes(before.unreadableIXML->begin(), before.unreadableIXML->end());
        } else {
            const std::optional<Bytes> ixml = RIFF::read(path, "iXML", chunkReadLimit);
            if (ixml || before.hadIXML) {
                std::string why;
                std::optional<Bytes> document = ixmlRestored(ixml, before, why);
                if (!why.empty()) {
                    if (failure) *failure = why;
                    return false;
                }
                if (document) replacements["iXML"] = std::move(*document);
                else removals.insert("ixml");
            }
        }
    }
    if (replacements.empty() && removals.empty()) return true;
    return RIFF::rewrite(path, *lock, replacements, removals, failure);
}

bool setAINote(const std::string& path, const std::string& description, const std::vector<std::string>& keywords,
               std::string* failure, const WriteWatch* watch) {
    const auto lock = lockForWrite(path, failure, watch);
    if (!lock) return false;
    if (notRiffWave(path, failure)) return false;
    std::optional<Bytes> document = ixmlWithAINote(RIFF::read(path, "iXML", chunkReadLimit), description, keywords);
    if (!document) {
        if (failure) *failure = "the iXML document could not be written";
        return false;
    }
    return RIFF::rewrite(path, *lock, {{"iXML", std::move(*document)}}, {}, failure, replacedOf(watch));
}

} // namespace quorvel::WavTagWriter
