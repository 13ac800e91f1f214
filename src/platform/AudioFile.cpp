#include "platform/AudioFile.h"

#include <algorithm>
#include <cctype>

#include "platform/RegularFile.h"

namespace quorvel {

AudioBuffer::AudioBuffer(int channels, int64_t capacity) : capacity_(std::max<int64_t>(capacity, 0)) {
    for (int c = 0; c < channels; ++c) {
        data_.emplace_back(new float[size_t(std::max<int64_t>(capacity_, 1))]);
        pointers_.push_back(data_.back().get());
    }
}

void AudioBuffer::reshape(int channels, int64_t capacity) {
    channels = std::max(channels, 0);
    capacity = std::max<int64_t>(capacity, 0);
    frameLength = 0;
    if (capacity > capacity_) {
        // Every array is replaced (at the larger size), so all channels keep one capacity.
        capacity_ = capacity;
        for (auto& d : data_) d.reset(new float[size_t(std::max<int64_t>(capacity_, 1))]);
    }
    while (data_.size() < size_t(channels)) data_.emplace_back(new float[size_t(std::max<int64_t>(capacity_, 1))]);
    pointers_.resize(size_t(channels));
    for (size_t c = 0; c < size_t(channels); ++c) pointers_[c] = data_[c].get();
}

std::unique_ptr<AudioFileReader> AudioFileReader::open(const std::string& path, std::string* error) {
    // Every decoder reads through a regular file of its own opening; anything else (a FIFO named like
    // audio, a device) is refused here at once, with the reason, rather than waited on.
    if (const int fd = openRegularFile(path, error); fd < 0) return nullptr;
    else ::close(fd);
    std::string ext;
    if (auto dot = path.find_last_of("./"); dot != std::string::npos && path[dot] == '.')
        ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });

    // MPEG-4 containers go straight to FFmpeg; everything else tries libsndfile first.
    const bool mpeg4 = ext == "m4a" || ext == "mp4" || ext == "alac" || ext == "aac" || ext == "m4b";
    std::string sndfileError;
    if (!mpeg4) {
        // Files that start like MPEG audio go to libmpg123 directly; should it refuse one, libsndfile
        // still gets its turn.
        std::string mpegError;
        if (auto r = detail::openWithMpg123(path, &mpegError)) return r;
        if (auto r = detail::openWithSndfile(path, &sndfileError)) return r;
    }
    std::string ffmpegError;
    if (auto r = detail::openWithFfmpeg(path, &ffmpegError)) return r;
    if (error) *error = !sndfileError.empty() ? sndfileError : ffmpegError;
    return nullptr;
}

} // namespace quorvel
