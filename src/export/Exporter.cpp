#include "export/Exporter.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <new>
#include <random>

#include "analysis/BextLoudness.h"
#include "export/CopyMetadata.h"
#include "export/MP3Trimmer.h"
#include "export/Passthrough.h"
#include "export/UncarriedMetadata.h"
#include "platform/AudioFile.h"
#include "platform/RewriteGuard.h"
#include "platform/SafeReplace.h"
#include "wavmeta/ChunkCarry.h"
#include "wavmeta/BextData.h"
#include "wavmeta/RIFF.h"

namespace fs = std::filesystem;

namespace quorvel {

namespace Exporter {

std::string lowerExtension(const std::string& path) {
    std::string name = fs::path(path).filename().string();
    auto dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0) return {};
    std::string ext = name.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

std::string newUUID() {
    uint8_t b[16];
    if (::getrandom(b, sizeof b, 0) != ssize_t(sizeof b)) {
        std::random_device rd;
        for (auto& x : b) x = uint8_t(rd());
    }
    b[6] = uint8_t((b[6] & 0x0F) | 0x40); // version 4
    b[8] = uint8_t((b[8] & 0x3F) | 0x80); // RFC 4122 variant
    static const char hex[] = "0123456789ABCDEF";
    std::string s;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
        s += hex[b[i] >> 4];
        s += hex[b[i] & 15];
    }
    return s;
}

namespace {

constexpr int64_t bufferFrames = 262144; // 2^18: memory stays flat whatever the file's length

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool isFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool oneOf(const std::string& ext, std::initializer_list<const char*> list) {
    for (const char* e : list)
        if (ext == e) return true;
    return false;
}

// The source's error for a problem of regularFileProblem.
ExportError sourceError(const std::string& problem, const std::string& path) {
    return ExportError{problem == notRegularFileText ? problem : "Can't read the source file", path};
}

// Whether dest names the source file: the same inode (through any link or spelling), or the same
// path once made absolute and normalised.
bool sameFile(const std::string& source, const std::string& dest) {
    struct stat a {}, b {};
    if (::stat(source.c_str(), &a) == 0 && ::stat(dest.c_str(), &b) == 0)
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    std::error_code ec1, ec2;
    fs::path x = fs::weakly_canonical(fs::absolute(source), ec1);
    fs::path y = fs::weakly_canonical(fs::absolute(dest), ec2);
    if (ec1 || ec2) return fs::absolute(source).lexically_normal() == fs::absolute(dest).lexically_normal();
    return x == y;
}

std::string parentOf(const std::string& path) {
    fs::path p = fs::path(path).parent_path();
    return p.empty() ? std::string(".") : p.string();
}

// Gives the finished file at temp the name dest, never replacing anything there. 0 or an errno.
int publish(const std::string& temp, const std::string& dest) {
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, dest.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno == EEXIST) return EEXIST;
    // File systems without RENAME_NOREPLACE: a hard link also refuses an existing name.
    if (::link(temp.c_str(), dest.c_str()) == 0) {
        ::unlink(temp.c_str());
        return 0;
    }
    if (errno == EEXIST) return EEXIST;
    // Neither (FAT, some network file systems): check, then rename.
    if (exists(dest)) return EEXIST;
    return ::rename(temp.c_str(), dest.c_str()) == 0 ? 0 : errno;
}

std::string formatSeconds(const char* fmt, double a, double b) {
    char buf[160];
    std::snprintf(buf, sizeof buf, fmt, a, b);
    return buf;
}

std::string asInteger(double v) { return std::to_string(int64_t(v)); }

// Whether the file holds WAVE audio (RIFF or RF64), whatever its name says.
bool holdsWave(const std::string& path) { return RIFF::scanWave(path).has_value(); }

// How the source is cut: by its extension, except that a WAV is cut as one whatever its name (a
// WAV without an extension keeps its own format instead of becoming 24-bit PCM).
SourceKind kindOfSource(const std::string& path) {
    const SourceKind k = kind(lowerExtension(path));
    return k == SourceKind::other && holdsWave(path) ? SourceKind::pcm : k;
}

bool wavExtension(const std::string& ext) { return oneOf(ext, {"wav", "bwf", "bwav"}); }

struct Cut {
    double start = 0, end = 0; // the range actually written, seconds
    double tolerance = 0;      // allowed length difference, seconds
    std::vector<std::string> notes;
};

ExportResult<Cut> transcode(AudioFileReader& src, const std::string& temp, double s, double e, ExportFormat format,
                        SourceKind k, const std::function<void(double)>& progress) {
    const double sr = src.sampleRate();
    const int64_t startFrame = int64_t(s * sr);
    const int64_t endFrame = std::min(src.length(), int64_t(e * sr));
    std::string err;
    auto writer = AudioFileWriter::open(temp, settings(format, src, k), &err, endFrame - startFrame);
    if (!writer) return ExportError{err};

    if (!src.setFramePosition(startFrame)) return ExportError{"Can't read the source file"};
    const int64_t total = std::max<int64_t>(1, endFrame - startFrame);
    // Linear PCM stored alike on both sides is copied byte for byte: exact for every depth
    // (32-bit integers do not fit a float), and no slower than a file copy.
    const auto layout = src.pcmLayout();
    if (layout && layout == writer->pcmLayout()) {
        std::vector<uint8_t> bytes;
        try {
            bytes.resize(size_t(bufferFrames) * size_t(layout->bytesPerSample) * size_t(src.channelCount()));
        } catch (const std::bad_alloc&) {
            return ExportError{"Out of memory"};
        }
        for (int64_t pos = startFrame; pos < endFrame;) {
            const int64_t got = src.readRaw(bytes.data(), std::min(endFrame - pos, bufferFrames), &err);
            if (got < 0) return ExportError{err};
            if (got == 0) break;
            if (!writer->writeRaw(bytes.data(), got, &err)) return ExportError{err};
            pos += got;
            if (progress) progress(double(pos - startFrame) / double(total));
        }
    } else {
        std::unique_ptr<AudioBuffer> buffer;
        try {
            buffer = std::make_unique<AudioBuffer>(src.channelCount(), bufferFrames);
        } catch (const std::bad_alloc&) {
            return ExportError{"Out of memory"};
        }
        for (int64_t pos = startFrame; pos < endFrame;) {
            if (!src.read(*buffer, std::min(endFrame - pos, bufferFrames), &err)) return ExportError{err};
            if (buffer->frameLength == 0) break;
            if (!writer->write(*buffer, &err)) return ExportError{err};
            pos += buffer->frameLength;
            if (progress) progress(double(pos - startFrame) / double(total));
        }
    }
    if (!writer->close(&err)) return ExportError{err};

    Cut cut{s, e, format == ExportFormat::m4a ? 0.08 : 2.0 / sr + 0.002, {}};
    if (format == ExportFormat::same && k == SourceKind::other)
        cut.notes.push_back("Original format can't be cut directly — saved as WAV");
    return cut;
}

// Seconds with three decimals and a decimal point, whatever the process locale.
std::string threeDecimals(double seconds) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed, 3);
    return std::string(buf, r.ptr);
}

// The copy's bext record after the cut [startSec, endSec) of the source (seconds of the source): a
// Coding History line saying what was written and what was cut, and — when the source's record
// carried loudness figures — the figures measured again on the copy, so that they never describe the
// longer original. A copy that cannot be measured fails the carry and so the copy: keeping the old
// figures would be wrong, and dropping them silently would lose what the user relies on.
ChunkCarry::BextEdit bextForCut(const std::string& copy, double startSec, double endSec) {
    auto measured = std::make_shared<std::optional<BextData::Loudness>>(); // once for every bext of the file
    return [=](Bytes record, std::string* why) -> std::optional<Bytes> {
        if (BextData::carriesLoudness(record)) {
            std::string reason;
            if (!*measured) *measured = BextLoudness::measure(copy, &reason);
            if (!*measured) {
                *why = "the loudness of the copy could not be measured: " + reason;
                return std::nullopt;
            }
            record = BextData::withLoudness(record, **measured);
        }
        auto written = AudioFileReader::open(copy);
        if (!written) {
            *why = "the copy could not be read back";
            return std::nullopt;
        }
        const StoredFormat& f = written->fileFormat();
        std::string algorithm = f.codec == "pcm" || f.codec == "float" ? "PCM" : f.codec;
        std::transform(algorithm.begin(), algorithm.end(), algorithm.begin(),
                       [](unsigned char c) { return char(std::toupper(c)); });
        const std::string line = BextData::codingHistoryLine(
            algorithm, std::llround(written->sampleRate()), f.pcmBitDepth, written->channelCount(),
            "Quorvel " QUORVEL_VERSION, "cut " + threeDecimals(startSec) + "-" + threeDecimals(endSec) + " s");
        return BextData::withCodingHistoryLine(record, line);
    };
}

} // namespace

SourceKind kind(std::string_view extension) {
    std::string e(extension);
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (e == "wav" || e == "bwf" || e == "bwav" || e == "aif" || e == "aiff" || e == "aifc" || e == "caf")
        return SourceKind::pcm;
    if (e == "flac") return SourceKind::flac;
    if (e == "mp3") return SourceKind::mp3;
    if (e == "m4a" || e == "mp4" || e == "alac") return SourceKind::mpeg4;
    return SourceKind::other;
}

std::string outputExtension(const std::string& source, ExportFormat format) {
    switch (format) {
    case ExportFormat::wav: return "wav";
    case ExportFormat::aiff: return "aif";
    case ExportFormat::flac: return "flac";
    case ExportFormat::m4a: return "m4a";
    case ExportFormat::same: break;
    }
    const std::string ext = lowerExtension(source);
    switch (kind(ext)) {
    case SourceKind::pcm:
    case SourceKind::flac:
    case SourceKind::mp3: return ext;
    case SourceKind::mpeg4: return "m4a";
    case SourceKind::other: return "wav";
    }
    return "wav";
}

std::string uniquePath(const std::string& path) {
    if (!exists(path)) return path;
    const fs::path p(path);
    const std::string base = p.stem().string(), ext = p.extension().string(); // ext keeps its dot
    for (long n = 2;; ++n) {
        fs::path candidate = p.parent_path() / (base + "-" + std::to_string(n) + ext);
        if (!exists(candidate.string())) return candidate.string();
    }
}

WriterSettings settings(ExportFormat format, const AudioFileReader& input, SourceKind srcKind) {
    const StoredFormat& f = input.fileFormat();
    const int srcBits = f.pcmBitDepth.value_or(24);
    const bool srcFloat = f.isFloat;
    WriterSettings s;
    s.sampleRate = input.sampleRate();
    s.channels = input.channelCount();
    auto pcm24 = [&] {
        s.formatID = AudioFormatID::linearPCM;
        s.bitDepth = 24;
        s.isFloat = false;
        s.isBigEndian = false;
    };
    switch (format) {
    case ExportFormat::wav:
        s.formatID = AudioFormatID::linearPCM;
        s.bitDepth = srcFloat ? 32 : srcBits;
        s.isFloat = srcFloat;
        s.isBigEndian = false;
        return s;
    case ExportFormat::aiff:
        s.formatID = AudioFormatID::linearPCM;
        s.bitDepth = std::min(srcBits, 24);
        s.isFloat = false;
        s.isBigEndian = true;
        return s;
    case ExportFormat::flac:
        s.formatID = AudioFormatID::flac;
        s.bitDepth = std::min(srcBits, 24);
        return s;
    case ExportFormat::m4a:
        s.formatID = AudioFormatID::mpeg4AAC;
        s.bitRate = s.channels < 3 ? 256000 : s.channels * 64000;
        return s;
    case ExportFormat::same: break;
    }
    if (srcKind == SourceKind::flac) {
        s.formatID = AudioFormatID::flac;
        s.bitDepth = std::min(srcBits, 24);
    } else if (srcKind == SourceKind::pcm) {
        // The source's own stored format. Encodings with no writer here (ADPCM, GSM, …) become
        // 24-bit linear PCM.
        s.bitDepth = f.pcmBitDepth;
        s.isFloat = f.isFloat;
        s.isBigEndian = f.isBigEndian;
        // Codec names as libsndfile's reader gives them, or FFmpeg's where FFmpeg reads the file
        // (BW64, for one): pcm_s16le, pcm_f32le, pcm_mulaw, …
        const bool ffmpegPcm = f.codec.size() > 4 && f.codec.starts_with("pcm_") && std::strchr("suf", f.codec[4]);
        if (ffmpegPcm && f.codec.ends_with("be")) s.isBigEndian = true;
        if (f.codec == "pcm" || f.codec == "float" || (ffmpegPcm && f.pcmBitDepth)) s.formatID = AudioFormatID::linearPCM;
        else if (f.codec == "ulaw" || f.codec == "pcm_mulaw") s.formatID = AudioFormatID::uLaw;
        else if (f.codec == "alaw" || f.codec == "pcm_alaw") s.formatID = AudioFormatID::aLaw;
        else if (f.codec == "alac") s.formatID = AudioFormatID::appleLossless;
        else pcm24();
    } else {
        pcm24();
    }
    return s;
}

Verification verify(const std::string& dest, double expectedSeconds, double tolerance, double sourceRate,
                    int sourceChannels, bool checkRate) {
    Verification v;
    struct stat st {};
    if (::stat(dest.c_str(), &st) != 0) {
        v.warnings.push_back("The file is not on disk at the expected path");
        return v;
    }
    auto written = AudioFileReader::open(dest);
    if (!written) {
        v.warnings.push_back("The saved file could not be reopened");
        return v;
    }
    const double rate = written->sampleRate();
    v.verifiedDuration = double(written->length()) / rate;
    if (std::fabs(v.verifiedDuration - expectedSeconds) > tolerance)
        v.warnings.push_back(formatSeconds("Length is %.3f s but %.3f s was expected", v.verifiedDuration, expectedSeconds));
    if (written->channelCount() != sourceChannels)
        v.warnings.push_back("Channel count changed (" + std::to_string(sourceChannels) + " → " +
                             std::to_string(written->channelCount()) + ")");
    if (checkRate && std::fabs(rate - sourceRate) > 0.5)
        v.warnings.push_back("Sample rate changed (" + asInteger(sourceRate) + " → " + asInteger(rate) + ")");

    std::string ext = lowerExtension(dest);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    v.detail = ext;
    if (auto bits = written->fileFormat().pcmBitDepth) v.detail.append(" ").append(std::to_string(*bits)).append("-bit");
    v.detail += " · " + asInteger(rate) + " Hz · " + std::to_string(written->channelCount()) + " ch";

    const int64_t size = ::stat(dest.c_str(), &st) == 0 ? int64_t(st.st_size) : 0;
    if (size < 100) v.warnings.push_back("The file looks empty (" + std::to_string(size) + " bytes)");
    return v;
}

std::string destinationProblem(const std::string& source, const std::string& dest, ExportFormat format) {
    const std::string ext = lowerExtension(dest);
    const std::string suggested = outputExtension(source, format);
    if (ext.empty()) return "The copy's name needs an extension: name it ." + suggested;
    const SourceKind k = kind(lowerExtension(source));
    const char* what = "";
    bool fits = false;
    switch (format) {
    case ExportFormat::wav: what = "WAV"; fits = wavExtension(ext); break;
    case ExportFormat::aiff: what = "AIFF"; fits = oneOf(ext, {"aif", "aiff", "aifc"}); break;
    case ExportFormat::flac: what = "FLAC"; fits = ext == "flac"; break;
    case ExportFormat::m4a: what = "AAC"; fits = oneOf(ext, {"m4a", "m4b", "mp4"}); break;
    case ExportFormat::same:
        switch (k) {
        case SourceKind::pcm: what = "Linear PCM"; fits = kind(ext) == SourceKind::pcm; break;
        case SourceKind::flac: what = "FLAC"; fits = ext == "flac"; break;
        case SourceKind::mp3: what = "MP3"; fits = ext == "mp3"; break;
        case SourceKind::mpeg4: what = "MPEG-4"; fits = kind(ext) == SourceKind::mpeg4 || ext == "m4b"; break;
        case SourceKind::other: what = "WAV"; fits = wavExtension(ext); break; // saved as WAV
        }
        break;
    }
    if (fits) return {};
    return std::string(what) + " audio can't be written into a ." + ext + " file \xE2\x80\x94 name the copy ." + suggested;
}

std::string inPlaceProblem(const std::string& path) {
    // A WAV, whatever its name, keeps all its chunks, as long as each can be copied whole: one that
    // reaches past the end of the file (a data size that disagrees with the file) could only be left
    // behind, and what lies after it could not be found.
    if (const auto wave = RIFF::scanWave(path)) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? RIFF::damage(wave->chunks, uint64_t(st.st_size)) : std::string();
    }
    if (kind(lowerExtension(path)) == SourceKind::other)
        return "This format can't be trimmed in place \xE2\x80\x94 use Save Copy\xE2\x80\xA6 (it is saved as WAV)";
    if (const auto lost = UncarriedMetadata::find(path); !lost.empty()) {
        std::string list;
        for (const auto& name : lost) list += (list.empty() ? "" : ", ") + name;
        return "A trim in place would drop this file\xE2\x80\x99s " + list +
               " \xE2\x80\x94 use Save Copy\xE2\x80\xA6 (the original stays as it is)";
    }
    return {};
}

std::string notAppliedMessage(const std::vector<std::string>& warnings) {
    std::string m = "Not applied — verification failed: ";
    for (size_t i = 0; i < warnings.size(); ++i) m += (i ? "; " : "") + warnings[i];
    return m;
}

ExportResult<ExportReport> exportFile(const std::string& source, const std::string& dest, double start, double end,
                                  ExportFormat format, const std::function<void(double)>& progress) {
    // Checked without blocking before any reader opens it: a FIFO would block the open for ever.
    if (auto why = regularFileProblem(source); !why.empty()) return sourceError(why, source);
    auto src = AudioFileReader::open(source);
    if (!src) return ExportError{"Can't read the source file", source};
    const double sr = src->sampleRate();
    const double duration = double(src->length()) / sr;
    const double s = std::max(0.0, std::min(start, duration));
    const double e = std::max(s, std::min(end, duration));
    // 10 ms is the shortest cut; the margin keeps a typed 0.05…0.06 (9.999… ms in binary) allowed.
    if (!(e - s >= 0.01 - 1e-9)) return ExportError{"The selected range is empty", source}; // also NaN times
    if (sameFile(source, dest)) return ExportError{"Refusing to overwrite the original", dest};
    if (isFolder(dest)) return ExportError{"A folder already exists at that path", dest};
    if (exists(dest)) return ExportError{"A file already exists at that path", dest};
    if (auto why = destinationProblem(source, dest, format); !why.empty()) return ExportError{why, dest};

    const std::string folder = parentOf(dest);
    std::error_code ignored;
    fs::create_directories(folder, ignored); // a failure shows when the file is written
    removeStaleTemporaries(folder);

    // The cut is written under a hidden name with the destination's extension (which picks the
    // container), and renamed when complete.
    const std::string destExt = lowerExtension(dest);
    const std::string temp = (fs::path(folder) / (temporaryName(exportTempPrefix) + "." + destExt)).string();
    const SourceKind k = kindOfSource(source);

    ExportResult<Cut> cut = ExportError{""};
    if (format == ExportFormat::same && k == SourceKind::mpeg4) {
        if (auto err = passthrough(source, temp, s, e)) cut = *err;
        else cut = Cut{s, e, 0.08, {"Passthrough cut — no re-encode"}};
    } else if (format == ExportFormat::same && k == SourceKind::mp3) {
        auto r = MP3Trimmer::trim(source, temp, s, e);
        if (!r) {
            cut = r.error();
        } else {
            char note[200];
            std::snprintf(note, sizeof note,
                          "MP3 frame cut — lands on a %.0f ms boundary (start %.3f s, end %.3f s); no re-encode",
                          r->frameDuration * 1000, r->actualStart, r->actualEnd);
            cut = Cut{r->actualStart, r->actualEnd, 2 * r->frameDuration + 0.03, {note}};
        }
    } else {
        cut = transcode(*src, temp, s, e, format, k, progress);
    }
    if (!cut) {
        ::unlink(temp.c_str()); // the partial file is ours; the destination was never touched
        ExportError error = cut.error();
        if (error.path.empty()) error.path = dest;
        return error;
    }

    // A WAV copy of a WAV file keeps the file's own chunks; decided by what the files hold (RIFF or
    // RF64 either side), not by their names. Failing to carry them fails the copy: it would silently
    // lack what the original has.
    if (holdsWave(source) && holdsWave(temp)) {
        const int64_t startFrame = int64_t(s * sr);
        const int64_t endFrame = std::min(src->length(), int64_t(e * sr));
        std::string why;
        if (!ChunkCarry::carry(source, temp, startFrame, endFrame, sr, &why,
                               bextForCut(temp, double(startFrame) / sr, double(endFrame) / sr))) {
            ::unlink(temp.c_str());
            return ExportError{"The file's metadata couldn't be carried into the copy: " + why, dest};
        }
    } else if (holdsWave(source) || !(format == ExportFormat::same && (k == SourceKind::mpeg4 || k == SourceKind::mp3))) {
        // Other containers take what they can hold of it; a decoded copy of another format takes its
        // tags (the MP3 and MPEG-4 cuts keep theirs as stored).
        const int64_t startFrame = int64_t(s * sr);
        const int64_t endFrame = std::min(src->length(), int64_t(e * sr));
        std::string why;
        if (!CopyMetadata::write(source, temp, startFrame, endFrame, sr,
                                 bextForCut(temp, double(startFrame) / sr, double(endFrame) / sr), &cut->notes, &why)) {
            ::unlink(temp.c_str());
            return ExportError{"The file's metadata couldn't be carried into the copy: " + why, dest};
        }
    }

    if (int err = publish(temp, dest)) {
        ::unlink(temp.c_str());
        return ExportError{err == EEXIST ? "A file already exists at that path" : std::strerror(err), dest};
    }

    ExportReport report;
    report.path = dest;
    report.requestedStart = s;
    report.requestedEnd = e;
    report.actualDuration = cut->end - cut->start;
    report.notes = cut->notes;
    Verification v = verify(dest, report.actualDuration, cut->tolerance, sr, src->channelCount(),
                            format != ExportFormat::m4a);
    report.verifiedDuration = v.verifiedDuration;
    report.detail = v.detail;
    report.warnings = v.warnings;
    return report;
}

ExportResult<ExportReport> trimInPlace(const std::string& path, double start, double end,
                                       const std::function<void(double)>& progress) {
    // Through a symbolic link, the file behind it is trimmed and the link stays a link.
    const std::string target = replaceTarget(path);
    if (auto why = regularFileProblem(target); !why.empty()) return sourceError(why, path);
    if (auto why = inPlaceProblem(target); !why.empty()) return ExportError{why, path};
    // Held from the first read to the swap: no other rewrite of the file can run meanwhile.
    std::string why;
    const auto lock = RewriteLock::acquire(target, &why);
    if (!lock) return ExportError{why, path};

    // The copy's extension picks its container: the target's as spelled (with its dot), or .wav for a
    // WAV named otherwise, so that it is written as the WAV it is.
    std::string ext = fs::path(target).extension().string();
    if (!wavExtension(lowerExtension(target)) && holdsWave(target)) ext = ".wav";
    const std::string temp = (fs::path(parentOf(target)) / (temporaryName(trimTempPrefix) + ext)).string();

    auto result = exportFile(target, temp, start, end, ExportFormat::same, progress);
    if (!result) {
        ExportError error = result.error();
        error.path = path;
        return error;
    }
    if (!result->warnings.empty()) {
        ::unlink(temp.c_str());
        return ExportError{notAppliedMessage(result->warnings), path};
    }
    // safeReplace flushes the new file to disk before it takes the original's place.
    if (std::string failure = safeReplace(target, temp); !failure.empty()) {
        ::unlink(temp.c_str());
        return ExportError{failure, path};
    }
    result->path = path;
    return result;
}

} // namespace Exporter

} // namespace quorvel
