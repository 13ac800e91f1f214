#pragma once
// Test fixtures made in code: temporary folders, signal generators, and WAV files assembled chunk by
// chunk so that tests can place, break and size every chunk as they need.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quorvel::test {

using Bytes = std::vector<uint8_t>;

// A fresh folder under the system temp folder, removed with its contents on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Signals, one vector per channel.
using Channels = std::vector<std::vector<float>>;
std::vector<float> sine(double freq, double amplitude, double sampleRate, int64_t frames, double phase = 0);
std::vector<float> whiteNoise(double amplitude, int64_t frames, uint32_t seed = 1);

// Chunk payload builders.
struct Chunk {
    std::string id; // four characters
    Bytes data;
    int64_t declaredSize = -1; // when >= 0, written instead of data.size() (to fake truncation)
};
Bytes fmtChunk(int channels, int sampleRate, int bitsPerSample, bool isFloat);
Bytes pcmData(const Channels& channels, int bitsPerSample, bool isFloat);
Bytes bextRecord(const std::string& description, const std::string& originator, uint64_t timeReference,
                 int16_t loudnessValue = 0, size_t size = 602);

// Writes a RIFF/WAVE file: "RIFF", size, "WAVE", then the chunks in order (odd chunks padded).
void writeRiff(const std::string& path, const std::vector<Chunk>& chunks, const char* form = "WAVE",
               const char* magic = "RIFF");
// Writes an RF64 file ("RF64" or, with magic "BW64", BW64): the header's size field 0xFFFFFFFF, then a
// ds64 chunk holding the file's size, the data chunk's size (dataSize instead when given, to fake a
// damaged file) and sampleCount, then the chunks. The data chunk's size field is 0xFFFFFFFF; so is
// that of each chunk named in `tabled`, whose size goes into the ds64 table.
void writeRf64(const std::string& path, const std::vector<Chunk>& chunks, uint64_t sampleCount,
               const char* magic = "RF64", int64_t dataSize = -1, const std::vector<std::string>& tabled = {});
// A plain WAV of the given signal with optional extra chunks before the data chunk.
void writeWav(const std::string& path, const Channels& channels, int sampleRate, int bitsPerSample = 16,
              bool isFloat = false, const std::vector<Chunk>& extraBeforeData = {});

void writeBytes(const std::string& path, const Bytes& bytes);
Bytes readBytes(const std::string& path);

// Runs a command line through the shell; returns its exit status and standard output.
struct CommandResult {
    int status;
    std::string out;
};
CommandResult runCommand(const std::string& commandLine);
// A command's status, standard output and standard error (kept in errFile on the way).
struct ProcessOutcome {
    int status;
    std::string out, err;
};
ProcessOutcome runCommandWithErrors(const std::string& commandLine, const std::string& errFile);
bool haveTool(const std::string& name);
std::string shellQuote(const std::string& s);

} // namespace quorvel::test
