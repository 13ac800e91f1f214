#include "export/MP3Trimmer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <optional>

#include "platform/RegularFile.h"

namespace quorvel::MP3Trimmer {

namespace {

// ISO/IEC 11172-3 and 13818-3, Layer III, kbit/s by bitrate index.
constexpr int bitratesV1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
constexpr int bitratesV2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
// Hz by sample-rate index, per version bits (0 = MPEG-2.5, 2 = MPEG-2, 3 = MPEG-1).
constexpr int sampleRates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};

std::string errnoText(int e) { return std::strerror(e); }

// The whole file, memory-mapped read-only.
class MappedFile {
public:
    ~MappedFile() {
        if (data_ && size_) ::munmap(const_cast<uint8_t*>(data_), size_);
    }
    bool open(const std::string& path, int& err) {
        int fd = openRegularFile(path);
        if (fd < 0) { err = errno; return false; }
        struct stat st {};
        if (::fstat(fd, &st) != 0) { err = errno; ::close(fd); return false; }
        size_ = size_t(st.st_size);
        if (size_ > 0) {
            void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
            if (p == MAP_FAILED) { err = errno; ::close(fd); size_ = 0; return false; }
            data_ = static_cast<const uint8_t*>(p);
            ::madvise(p, size_, MADV_SEQUENTIAL);
        }
        ::close(fd);
        return true;
    }
    std::span<const uint8_t> bytes() const { return {data_, size_}; }

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// Writes the pieces in order to a new file at dest; 0 or the errno of the failure (dest removed).
int writeNew(const std::string& dest, const std::vector<iovec>& pieces) {
    int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    int err = 0;
    std::vector<iovec> iov = pieces;
    size_t at = 0;
    while (at < iov.size() && !err) {
        const int count = int(std::min<size_t>(iov.size() - at, IOV_MAX));
        ssize_t w = ::writev(fd, iov.data() + at, count);
        if (w < 0) {
            if (errno != EINTR) err = errno;
            continue;
        }
        if (w == 0) { err = EIO; break; }
        // Skip what was written, keeping a partly written piece's remainder.
        size_t left = size_t(w);
        while (at < iov.size() && left >= iov[at].iov_len) left -= iov[at++].iov_len;
        if (left > 0) {
            iov[at].iov_base = static_cast<char*>(iov[at].iov_base) + left;
            iov[at].iov_len -= left;
        }
    }
    if (::close(fd) != 0 && !err && errno != EINTR) err = errno;
    if (err) ::unlink(dest.c_str()); // ours: created exclusively above
    return err;
}

} // namespace

namespace {

struct Header {
    bool mpeg1;
    int version, rateIndex, sampleRate;
    int64_t length;
};

// The Layer III header at p (p + 4 <= size), or nothing.
std::optional<Header> headerAt(std::span<const uint8_t> file, size_t p) {
    const uint8_t b1 = file[p + 1], b2 = file[p + 2];
    const int version = (b1 >> 3) & 3, layer = (b1 >> 1) & 3, rateIndex = (b2 >> 2) & 3, bitrateIndex = b2 >> 4;
    if (file[p] != 0xFF || b1 < 0xE0 || version == 1 || layer != 1 || bitrateIndex == 0 || bitrateIndex == 15 ||
        rateIndex == 3)
        return std::nullopt;
    const bool mpeg1 = version == 3;
    const int kbps = (mpeg1 ? bitratesV1 : bitratesV2)[bitrateIndex];
    const int rate = sampleRates[version][rateIndex];
    return Header{mpeg1, version, rateIndex, rate, int64_t(mpeg1 ? 144 : 72) * kbps * 1000 / rate + ((b2 >> 1) & 1)};
}

bool id3v1At(std::span<const uint8_t> file, size_t p) {
    return file.size() - p == 128 && file[p] == 'T' && file[p + 1] == 'A' && file[p + 2] == 'G';
}

} // namespace

FrameScan scanFrames(std::span<const uint8_t> file) {
    FrameScan scan;
    const size_t size = file.size();
    size_t p = 0;
    if (size >= 11 && file[0] == 'I' && file[1] == 'D' && file[2] == '3') {
        // 28-bit sync-safe size, plus the 10-byte header, plus a 10-byte footer when flagged.
        uint64_t tag = uint64_t(file[6] & 0x7F) << 21 | uint64_t(file[7] & 0x7F) << 14 |
                       uint64_t(file[8] & 0x7F) << 7 | uint64_t(file[9] & 0x7F);
        tag += 10;
        if (file[5] & 0x10) tag += 10;
        scan.tagLength = size_t(std::min<uint64_t>(size, tag));
        p = scan.tagLength;
    }

    // Locked: p is where the previous frame ended. After the tag or after garbage, a header is only
    // believed when the next frame's header (same version and rate) follows it, or the stream ends
    // there — four random payload bytes look like a Layer III header all too often.
    bool locked = false;
    while (p + 4 <= size) {
        if (id3v1At(file, p)) break;
        const auto h = headerAt(file, p);
        if (!h) {
            ++p; // resynchronise byte by byte
            locked = false;
            continue;
        }
        if (h->length < 24 || uint64_t(h->length) > size - p) break; // bad length or truncated last frame
        const size_t next = p + size_t(h->length);
        if (!locked && next != size && !id3v1At(file, next)) {
            const auto n = next + 4 <= size ? headerAt(file, next) : std::nullopt;
            if (!n || n->version != h->version || n->rateIndex != h->rateIndex) {
                ++p;
                continue;
            }
        }

        bool infoFrame = false;
        if (scan.frames.empty()) {
            const uint8_t b1 = file[p + 1], b3 = file[p + 3];
            const bool mono = (b3 >> 6) == 3;
            size_t tagAt = p + 4 + ((b1 & 1) == 0 ? 2 : 0) + (h->mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
            if (tagAt + 4 <= size) {
                const char* t = reinterpret_cast<const char*>(file.data() + tagAt);
                infoFrame = std::memcmp(t, "Xing", 4) == 0 || std::memcmp(t, "Info", 4) == 0;
            }
        }
        if (!infoFrame) scan.frames.push_back(Frame{int64_t(p), h->length});
        scan.sampleRate = h->sampleRate;
        scan.samplesPerFrame = h->mpeg1 ? 1152 : 576;
        p = next;
        locked = true;
    }
    return scan;
}

std::pair<int64_t, int64_t> frameRange(int64_t n, double frameDuration, double start, double end) {
    int64_t first = int64_t(std::clamp(std::floor(start / frameDuration), 0.0, double(std::max<int64_t>(n - 1, 0))));
    double upper = std::ceil(end / frameDuration);
    int64_t last = upper >= double(n) ? n : int64_t(std::max(upper, 0.0));
    if (last < first + 1) last = first + 1;
    return {first, last};
}

ExportResult<Result> trim(const std::string& source, const std::string& dest, double start, double end) {
    MappedFile in;
    int err = 0;
    if (!in.open(source, err)) return ExportError{errnoText(err)};
    const auto bytes = in.bytes();
    const FrameScan scan = scanFrames(bytes);
    if (scan.frames.empty() || scan.sampleRate == 0) return ExportError{"Couldn't read the MP3 frames"};

    const double frameDuration = double(scan.samplesPerFrame) / scan.sampleRate;
    const auto [first, last] = frameRange(int64_t(scan.frames.size()), frameDuration, start, end);

    // The tag, then the kept frames; neighbouring frames are merged into one piece.
    std::vector<iovec> pieces;
    auto add = [&](int64_t offset, int64_t length) {
        if (length <= 0) return;
        char* base = const_cast<char*>(reinterpret_cast<const char*>(bytes.data() + offset));
        if (!pieces.empty() && static_cast<char*>(pieces.back().iov_base) + pieces.back().iov_len == base)
            pieces.back().iov_len += size_t(length);
        else
            pieces.push_back(iovec{base, size_t(length)});
    };
    add(0, int64_t(scan.tagLength));
    for (int64_t i = first; i < last; ++i) add(scan.frames[size_t(i)].offset, scan.frames[size_t(i)].length);
    if (int e = writeNew(dest, pieces)) return ExportError{errnoText(e)};

    return Result{double(first) * frameDuration, double(last) * frameDuration, frameDuration};
}

} // namespace quorvel::MP3Trimmer
