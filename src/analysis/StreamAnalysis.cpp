#include "analysis/StreamAnalysis.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <new>

#include "analysis/AnalysisArena.h"
#include "analysis/StreamAnalyzer.h"
#include "platform/AudioFile.h"

namespace quorvel::StreamAnalysis {

std::optional<std::pair<std::optional<LoudnessResult>, std::vector<WaveformChannel>>>
run(const std::string& path, const Progress& progress, const Cancelled& cancelled, AnalysisArena* arena,
    BlockConsumer* consumer) {
    auto file = AudioFileReader::open(path);
    if (!file) return std::nullopt;

    std::unique_ptr<StreamAnalyzer> analyzer;
    std::unique_ptr<AudioBuffer> own;
    AudioBuffer* buffer = arena ? &arena->block : nullptr;
    try {
        analyzer = std::make_unique<StreamAnalyzer>(file->sampleRate(), file->channelCount(), file->length(),
                                                    waveformBuckets);
        // A file shorter than one block needs no more than its own length.
        const int64_t frames = std::clamp<int64_t>(file->length(), 1, blockFrames);
        if (buffer) buffer->reshape(file->channelCount(), frames);
        else buffer = (own = std::make_unique<AudioBuffer>(file->channelCount(), frames)).get();
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }

    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> lastReport; // absent: the distant past
    if (consumer) consumer->begin(file->sampleRate(), file->channelCount());
    bool readFailed = false, atEnd = false;
    while (file->framePosition() < file->length()) {
        if (cancelled && cancelled()) return std::nullopt;
        if (!file->read(*buffer, blockFrames)) {
            readFailed = true;
            break;
        }
        if (buffer->frameLength <= 0) {
            atEnd = true;
            break;
        }
        analyzer->feed(buffer->channelPointers().data(), buffer->frameLength);
        if (consumer) consumer->consume(buffer->channelPointers().data(), buffer->frameLength);
        const auto now = Clock::now();
        if (!lastReport || std::chrono::duration<double>(now - *lastReport).count() > progressInterval) {
            lastReport = now;
            if (progress)
                progress(double(analyzer->framesFed()) / double(analyzer->expectedFrames()),
                         analyzer->waveform(waveformMaxGain));
        }
    }
    if (consumer) {
        // A decoder whose stated length falls short of what it delivers (an MP3 without a frame count
        // has an estimate) still has frames: the consumer reads on to the real end. Normally this is
        // one read that returns nothing.
        while (!readFailed && !atEnd) {
            if (cancelled && cancelled()) return std::nullopt;
            if (!file->read(*buffer, blockFrames)) readFailed = true;
            else if (buffer->frameLength <= 0) atEnd = true;
            else consumer->consume(buffer->channelPointers().data(), buffer->frameLength);
        }
        consumer->end(!readFailed);
    }
    return std::make_pair(analyzer->finish(), analyzer->waveform(waveformMaxGain));
}

} // namespace quorvel::StreamAnalysis
