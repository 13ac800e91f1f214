// The tag writer's inputs: iXML documents, bext records, and whole RIFF files it rewrites.
// The first byte picks what the rest of the input is.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "wavmeta/BextData.h"
#include "wavmeta/FileTags.h"
#include "wavmeta/RIFF.h"
#include "wavmeta/Text.h"

#include "FuzzCheck.h"
#include "wavmeta/WavTagWriter.h"

using namespace quorvel;
using quorvel::fuzz::check;

namespace {

// The text of the first root-level NOTE, read the way the writer finds it.
std::optional<std::string> firstRootNote(const Bytes& xml) {
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata)) return std::nullopt;
    pugi::xml_node note = doc.document_element().child("NOTE");
    if (!note) return std::nullopt;
    std::string text;
    for (pugi::xml_node n = note.first_child(); n; n = n.next_sibling()) text += n.value();
    return text;
}

// Any document: the AI note reads back, and writing it again changes nothing.
void fuzzDocument(const uint8_t* data, size_t size) {
    const Bytes input(data, data + size);
    const std::vector<std::string> keywords{"rain", "roof"};
    const auto out = WavTagWriter::ixmlWithAINote(input, "Rain on a tin roof", keywords);
    if (!out) return;
    check(WavTagWriter::isWellFormedXML(*out), "output well-formed");
    const FileTags tags = FileTags::parse("", firstRootNote(*out));
    check(tags.aiDescription == "Rain on a tin roof", "description reads back");
    check(tags.keywords == keywords, "keywords read back");
    check(WavTagWriter::ixmlWithAINote(*out, "Rain on a tin roof", keywords) == out, "writing again is stable");
}

// Any description and keywords: a well-formed document always takes them.
void fuzzNoteText(const uint8_t* data, size_t size) {
    const std::string s(reinterpret_cast<const char*>(data), size);
    const size_t cut = s.find('\n');
    const std::string description = s.substr(0, cut);
    std::vector<std::string> keywords;
    if (cut != std::string::npos) keywords = text::split(s.substr(cut + 1), ",", true);
    const std::string base = "<?xml version=\"1.0\"?>\n<BWFXML><SCENE>1</SCENE><NOTE>User &amp; text</NOTE></BWFXML>";
    check(WavTagWriter::ixmlWithAINote(Bytes(base.begin(), base.end()), description, keywords).has_value(),
          "any note text can be written");
}

// Any bext record: the description changes only bytes 0–255; the tag reads back from the text.
void fuzzBext(const uint8_t* data, size_t size) {
    const Bytes raw(data, data + size);
    const BextData record(raw);
    const std::string description = WavTagWriter::descriptionWithTag(record.description, "QUALITY", "NEEDS_POLISHING");
    check(FileTags::parse(description, std::nullopt).quality == "needs_polishing", "tag reads back");
    const Bytes edited = BextData::withDescription(raw, description);
    check(edited.size() == std::max<size_t>(raw.size(), BextData::fixedSize), "record size");
    check(edited[255] == 0, "description ends with a zero byte");
    for (size_t i = 256; i < raw.size(); ++i) check(edited[i] == raw[i], "bytes after the description kept");
    check(BextData(BextData::withTimeReference(edited, 0x123456789ull)).timeReference == 0x123456789ull,
          "time reference");
}

// Any RIFF/WAVE body: a rewrite either leaves the file untouched or yields a sound file with the
// audio bytes unchanged.
void fuzzFile(const uint8_t* data, size_t size) {
    static const std::string folder = [] {
        std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path().string();
        std::string d = base + "/quorvel-tagwriter-fuzz-" + std::to_string(::getpid());
        std::filesystem::create_directories(d);
        return d;
    }();
    const std::string path = folder + "/f.wav";
    Bytes file{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    file.insert(file.end(), data, data + size);
    writeU32le(file, 4, uint32_t(file.size() - 8));
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return;
        std::fwrite(file.data(), 1, file.size(), f);
        std::fclose(f);
    }
    const auto audioBefore = RIFF::read(path, "data", 1 << 20);
    const auto bextBefore = RIFF::read(path, "bext", WavTagWriter::chunkReadLimit);
    auto contents = [&] {
        Bytes now(std::filesystem::file_size(path));
        std::FILE* f = std::fopen(path.c_str(), "rb");
        check(f && std::fread(now.data(), 1, now.size(), f) == now.size(), "read back");
        std::fclose(f);
        return now;
    };
    auto sound = [&] {
        check(!std::filesystem::exists(path + ".bqtmp"), "no temporary file left");
        const Bytes now = contents();
        check(readU32le(now, 4) == now.size() - 8, "RIFF size");
        check(RIFF::read(path, "data", 1 << 20) == audioBefore, "audio unchanged");
        return now;
    };

    if (!WavTagWriter::setTag(path, "UCS", "AMB/Forest")) {
        check(!std::filesystem::exists(path + ".bqtmp"), "no temporary file left");
        check(contents() == file, "a refused write leaves the file untouched");
        return;
    }
    const Bytes tagged = sound();
    const std::string expected =
        WavTagWriter::descriptionWithTag(bextBefore ? BextData(*bextBefore).description : "", "UCS", "AMB/Forest");
    const auto bext = RIFF::read(path, "bext", WavTagWriter::chunkReadLimit);
    check(bext.has_value(), "bext written");
    if (expected.size() <= 255) // a longer description cuts the newest tag, as documented
        check(FileTags::parse(BextData(*bext).description, std::nullopt).ucs == "AMB/Forest", "UCS reads back");

    if (!WavTagWriter::setAINote(path, "Rain", {"rain"})) {
        check(!std::filesystem::exists(path + ".bqtmp"), "no temporary file left");
        check(contents() == tagged, "a refused write leaves the file untouched");
        return;
    }
    sound();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    switch (data[0] % 4) {
    case 0: fuzzDocument(data + 1, size - 1); break;
    case 1: fuzzNoteText(data + 1, size - 1); break;
    case 2: fuzzBext(data + 1, size - 1); break;
    default: fuzzFile(data + 1, size - 1); break;
    }
    return 0;
}
