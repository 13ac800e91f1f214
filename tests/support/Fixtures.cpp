/*
 * Builds test fixtures. It creates a temporary directory that is removed with its contents,
 * generates sine and seeded noise signals, and writes RIFF/WAVE and RF64 files byte by byte in
 * little-endian order, with chunk sizes that can be overridden to make malformed files. It also
 * runs shell commands and captures their output and exit status. writeWav builds the fmt and data
 * chunks with fmtChunk and pcmData and hands them to writeRiff.
 */
#include "support/Fixtures.h"

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

namespace quorvel::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    // mkdtemp replaces the six X characters in place, which works because data() of a std::string
    // is writable.
    std::string tmpl = (fs::temp_directory_path() / "quorvel-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Make everything removable again, whatever a test did to permissions.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

std::vector<float> sine(double freq, double amplitude, double sampleRate, int64_t frames, double phase) {
    // A negative frame count gives an empty vector.
    std::vector<float> v(size_t(std::max<int64_t>(frames, 0)));
    // For example, freq 1000 at rate 8000 repeats every 8 samples.
    for (size_t i = 0; i < v.size(); ++i) v[i] = float(amplitude * std::sin(2 * M_PI * freq * double(i) / sampleRate + phase));
    return v;
}

std::vector<float> whiteNoise(double amplitude, int64_t frames, uint32_t seed) {
    // A fixed seed gives the same samples on every run.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    std::vector<float> v(size_t(std::max<int64_t>(frames, 0)));
    for (auto& x : v) x = float(amplitude * d(rng));
    return v;
}

// Little-endian: the low byte comes first.
static void putU16(Bytes& b, uint16_t v) { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); }
static void putU32(Bytes& b, uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i))); }

Bytes fmtChunk(int channels, int sampleRate, int bits, bool isFloat) {
    Bytes b;
    // Format tag 3 marks float samples and 1 marks integer PCM.
    putU16(b, isFloat ? 3 : 1);
    putU16(b, uint16_t(channels));
    putU32(b, uint32_t(sampleRate));
    // The byte rate for 8000 Hz mono 32-bit is 8000*1*32/8 = 32000.
    putU32(b, uint32_t(sampleRate * channels * bits / 8));
    putU16(b, uint16_t(channels * bits / 8));
    putU16(b, uint16_t(bits));
    return b;
}

Bytes pcmData(const Channels& ch, int bits, bool isFloat) {
    Bytes b;
    // The frame count comes from the first channel, so every other channel must be at least that
    // long.
    const size_t frames = ch.empty() ? 0 : ch[0].size();
    b.reserve(frames * ch.size() * size_t(bits / 8));
    for (size_t i = 0; i < frames; ++i) {
        // Samples are interleaved frame by frame: all channels of frame 0, then frame 1, and so
        // on.
        for (const auto& c : ch) {
            const double x = c[i];
            if (isFloat) {
                float f = float(x);
                uint32_t u;
                std::memcpy(&u, &f, 4);
                putU32(b, u);
                continue;
            }
            // The scale is 2^(bits-1). For 16 bits it is 32768: 1.0 rounds to 32768 and is clamped
            // to 32767, and -1.0 gives -32768.
            const double scale = std::ldexp(1.0, bits - 1);
            int64_t v = std::llround(x * scale);
            v = std::clamp<int64_t>(v, -int64_t(scale), int64_t(scale) - 1);
            // 8-bit samples are unsigned and offset by 128, so -128 is stored as 0 and 127 as 255.
            if (bits == 8) { b.push_back(uint8_t(v + 128)); continue; }
            // Writes the low bits/8 bytes of the two's-complement value, for example three bytes
            // for 24-bit.
            for (int k = 0; k < bits / 8; ++k) b.push_back(uint8_t(uint64_t(v) >> (8 * k)));
        }
    }
    return b;
}

Bytes bextRecord(const std::string& description, const std::string& originator, uint64_t timeReference,
                 int16_t loudnessValue, size_t size) {
    // Starts at no less than 602 zero bytes so every fixed offset fits. Text shorter than its
    // field stays zero-padded, and text that fills the field has no terminator.
    Bytes b(std::max<size_t>(size, 602), 0);
    std::memcpy(b.data(), description.data(), std::min<size_t>(description.size(), 256));
    std::memcpy(b.data() + 256, originator.data(), std::min<size_t>(originator.size(), 32));
    for (int i = 0; i < 8; ++i) b[338 + size_t(i)] = uint8_t(timeReference >> (8 * i));
    b[412] = uint8_t(uint16_t(loudnessValue));
    b[413] = uint8_t(uint16_t(loudnessValue) >> 8);
    // A size below 602 cuts the record short, dropping whatever lies past it.
    b.resize(size);
    return b;
}

void writeRiff(const std::string& path, const std::vector<Chunk>& chunks, const char* form, const char* magic) {
    Bytes out;
    out.insert(out.end(), magic, magic + 4);
    // A placeholder that is patched once the total length is known.
    putU32(out, 0);
    out.insert(out.end(), form, form + 4);
    for (const auto& c : chunks) {
        out.insert(out.end(), c.id.begin(), c.id.begin() + 4);
        // A non-negative declaredSize is written as given even when it does not match the data,
        // which allows malformed files; a negative one means the real length.
        putU32(out, uint32_t(c.declaredSize >= 0 ? uint64_t(c.declaredSize) : c.data.size()));
        out.insert(out.end(), c.data.begin(), c.data.end());
        // The pad byte follows only an odd real length whose size was not overridden.
        if (c.data.size() & 1 && c.declaredSize < 0) out.push_back(0);
    }
    // The RIFF size excludes the 8 bytes of the magic and the size field itself.
    const uint32_t riffSize = uint32_t(out.size() - 8);
    for (int i = 0; i < 4; ++i) out[4 + size_t(i)] = uint8_t(riffSize >> (8 * i));
    writeBytes(path, out);
}

void writeRf64(const std::string& path, const std::vector<Chunk>& chunks, uint64_t sampleCount, const char* magic,
               int64_t dataSize, const std::vector<std::string>& tabled) {
    auto putU64 = [](Bytes& out, uint64_t v) {
        putU32(out, uint32_t(v));
        putU32(out, uint32_t(v >> 32));
    };
    auto inTable = [&](const std::string& id) { return std::find(tabled.begin(), tabled.end(), id) != tabled.end(); };
    Bytes body;
    uint64_t realDataSize = 0;
    for (const auto& c : chunks) {
        body.insert(body.end(), c.id.begin(), c.id.begin() + 4);
        // The data chunk and the tabled chunks carry 0xFFFFFFFF in their headers, and their real
        // sizes go in ds64.
        const bool deferred = c.id == "data" || inTable(c.id);
        if (c.id == "data") realDataSize = c.data.size();
        putU32(body, deferred ? 0xFFFFFFFFu : uint32_t(c.declaredSize >= 0 ? uint64_t(c.declaredSize) : c.data.size()));
        body.insert(body.end(), c.data.begin(), c.data.end());
        if (c.data.size() & 1 && c.declaredSize < 0) body.push_back(0);
    }
    Bytes ds64;
    // 12 header bytes, an 8-byte ds64 header, 28 fixed ds64 bytes, and 12 bytes per table entry.
    // With no table and a 100-byte body that is 148.
    const uint64_t fileSize = 12 + 8 + 28 + 12 * tabled.size() + body.size();
    putU64(ds64, fileSize - 8);
    // A non-negative dataSize overrides the real data length.
    putU64(ds64, dataSize >= 0 ? uint64_t(dataSize) : realDataSize);
    putU64(ds64, sampleCount);
    putU32(ds64, uint32_t(tabled.size()));
    for (const auto& id : tabled) {
        ds64.insert(ds64.end(), id.begin(), id.begin() + 4);
        for (const auto& c : chunks)
            if (c.id == id) putU64(ds64, c.data.size());
    }
    Bytes out(magic, magic + 4);
    putU32(out, 0xFFFFFFFFu);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'd', 's', '6', '4'});
    putU32(out, uint32_t(ds64.size()));
    out.insert(out.end(), ds64.begin(), ds64.end());
    out.insert(out.end(), body.begin(), body.end());
    writeBytes(path, out);
}

void writeWav(const std::string& path, const Channels& channels, int sampleRate, int bits, bool isFloat,
              const std::vector<Chunk>& extra) {
    // Chunks are ordered fmt, then the extras, then data.
    std::vector<Chunk> chunks{{"fmt ", fmtChunk(int(channels.size()), sampleRate, bits, isFloat)}};
    chunks.insert(chunks.end(), extra.begin(), extra.end());
    chunks.push_back({"data", pcmData(channels, bits, isFloat)});
    writeRiff(path, chunks);
}

void writeBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // Also throws when the file could not be opened.
    if (!f) throw std::runtime_error("cannot write " + path);
}

Bytes readBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    // A file that cannot be opened yields no bytes.
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

CommandResult runCommand(const std::string& commandLine) {
    // The status stays -1 when popen fails, and below it is set to -1 when the command did not
    // exit normally.
    CommandResult r{-1, {}};
    FILE* p = ::popen(commandLine.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int status = ::pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

ProcessOutcome runCommandWithErrors(const std::string& commandLine, const std::string& errFile) {
    // The shell sends stderr to errFile, which is read after the command has finished.
    const CommandResult r = runCommand(commandLine + " 2>" + shellQuote(errFile));
    std::ifstream e(errFile);
    return {r.status, r.out, std::string(std::istreambuf_iterator<char>(e), {})};
}

bool haveTool(const std::string& name) {
    // command -v exits with status 0 only when the name resolves.
    return runCommand("command -v " + shellQuote(name) + " >/dev/null 2>&1").status == 0;
}

std::string shellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        // Each quote closes the quoted string, adds an escaped quote and reopens: it's becomes
        // 'it'\''s'.
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

} // namespace quorvel::test
