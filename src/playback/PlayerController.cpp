#include "playback/PlayerController.h"

#include <QCoreApplication>
#include <QEvent>
#include <QRunnable>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

#include "analysis/Excerpt.h"
#include "analysis/StreamAnalysis.h"
#include "platform/AudioFile.h"
#include "playback/SerialQueue.h"
#include "playback/ThreadHandoff.h"

namespace quorvel {

struct PlayerController::Alive {
    std::atomic<int64_t> loadGeneration{0}; // mirrors the GUI thread's field for the jobs' cancel test
};

// Hops to the GUI thread. The work waits in a queue under a mutex, and one posted event per hop
// wakes the receiver, which lives on the GUI thread; once the receiver is gone, hops are dropped.
// (The mutex, not Qt's event queue, publishes the work from one thread to the other, which
// ThreadSanitizer can see.)
struct MainHops {
    std::mutex mutex;
    std::deque<std::function<void()>> work;
    QObject* receiver = nullptr;
};

class PlayerController::MainQueue : public QObject {
public:
    using Shared = MainHops;

    explicit MainQueue(std::shared_ptr<Shared> hops) : shared(std::move(hops)) { shared->receiver = this; }
    ~MainQueue() override {
        std::deque<std::function<void()>> dropped;
        std::lock_guard lock(shared->mutex);
        shared->receiver = nullptr;
        dropped.swap(shared->work);
    }

    static void post(const std::shared_ptr<Shared>& shared, std::function<void()> work) {
        std::lock_guard lock(shared->mutex);
        if (!shared->receiver) return;
        shared->work.push_back(std::move(work));
        QCoreApplication::postEvent(shared->receiver, new QEvent(QEvent::User));
    }

    bool event(QEvent* e) override {
        std::deque<std::function<void()>> batch;
        bool hop = false;
        {
            // The event was made under the lock by the posting thread: look at it under the lock.
            std::lock_guard lock(shared->mutex);
            hop = e->type() == QEvent::User;
            if (hop) batch.swap(shared->work);
        }
        if (!hop) return QObject::event(e);
        for (auto& work : batch) work();
        return true;
    }

    const std::shared_ptr<Shared> shared;
};

namespace {

int64_t increment(int64_t& counter) {
    if (counter == INT64_MAX) std::abort(); // unreachable in practice
    return ++counter;
}

// Anything else is not a rate the mixer can run at.
bool usableSampleRate(double rate) { return std::isfinite(rate) && rate >= 1 && rate <= 1e7; }

// A job for a pool thread. Made here and handed over complete, so that under ThreadSanitizer
// the hand-over mark covers everything the job captured.
class PoolJob : public QRunnable {
public:
    explicit PoolJob(std::function<void()> work) : work(std::move(work)) {}
    void run() override {
        handoff::acquire();
        work();
    }

private:
    std::function<void()> work;
};

void startOn(QThreadPool& pool, std::function<void()> work) {
    auto* job = new PoolJob(std::move(work)); // the pool deletes it after run()
    handoff::release();
    pool.start(job);
}

} // namespace

std::vector<PlayerController::Route> PlayerController::routing(int channels) {
    std::vector<Route> r;
    if (channels <= 0) return r;
    if (channels == 1) return {{0, 1.0f}};
    if (channels == 2) return {{-1, 1.0f}, {1, 1.0f}};
    const float minus3dB = 0.70710677f;
    if (channels == 6) // L R C LFE Ls Rs
        return {{-1, 1.0f}, {1, 1.0f}, {0, minus3dB}, {0, minus3dB}, {-1, minus3dB}, {1, minus3dB}};
    const float gain = float(1.0 / std::sqrt(double((channels + 1) / 2)));
    for (int i = 0; i < channels; ++i) r.push_back({i % 2 == 0 ? -1.0f : 1.0f, gain});
    return r;
}

PlayerController::PlayerController(QObject* parent) : PlayerController(Options{}, parent) {}

PlayerController::PlayerController(Options options, QObject* parent)
    : QObject(parent), hops(std::make_shared<MainHops>()), alive(std::make_shared<Alive>()),
      clock(options.clock ? options.clock : std::make_shared<MonotonicClock>()) {
    mainQueue = std::make_unique<MainQueue>(hops);
    userInitiatedPool = options.userInitiatedPool;
    utilityPool = options.utilityPool;
    if (!userInitiatedPool) {
        ownUserInitiated = std::make_unique<QThreadPool>();
        userInitiatedPool = ownUserInitiated.get();
    }
    if (!utilityPool) {
        ownUtility = std::make_unique<QThreadPool>();
        utilityPool = ownUtility.get();
    }
    engine = std::make_unique<AudioEngine>(AudioEngine::Options{options.output, clock, options.deviceBufferFrames});
    ioQueue = std::make_unique<SerialQueue>("quorvel.player.io");
    // Finished chunks are freed on the I/O worker, never on the audio thread.
    engine->setWorker([queue = ioQueue.get()](std::function<void()> task) { queue->async(std::move(task)); });
    progressTimer.setInterval(50); // 20 Hz
    outputIdleTimer.setSingleShot(true);
    outputIdleTimer.setInterval(std::max(0, options.releaseOutputAfterMs));
    QObject::connect(&outputIdleTimer, &QTimer::timeout, this, [this] { releaseOutput(); });
    QObject::connect(&progressTimer, &QTimer::timeout, this, [this] {
        if (totalFrames <= 0 || !onProgress) return;
        onProgress(std::clamp(double(currentFrame()) / double(totalFrames), 0.0, 1.0));
    });
}

PlayerController::~PlayerController() {
    teardown();
    mainQueue.reset(); // hops to the GUI thread are dropped from here on
    alive.reset();     // running jobs now find the controller gone
    engine->stop();
    ioQueue->shutdown(); // runs what is queued; later hops from the engine are dropped
    engine.reset();      // joins the completion thread
    ioQueue.reset();
    ownUserInitiated.reset(); // waits for its jobs, which hold nothing of ours but weak references
    ownUtility.reset();
}

void PlayerController::toMain(std::function<void()> work) { MainQueue::post(hops, std::move(work)); }

// ---- load and teardown -------------------------------------------------------------------

void PlayerController::load(const QString& path, std::function<void()> completion) {
    // Another file starts with every channel audible (the bubble's chips start off for it); the same
    // file loaded again keeps the choices, as a reload does, and so does the first file (choices
    // made before it, as `play --mute N` makes them, are for it).
    if (currentPath && *currentPath != path) {
        mutedChannelSet.clear();
        soloedChannelSet.clear();
    }
    open(path, std::move(completion));
}

void PlayerController::open(const QString& path, std::function<void()> completion) {
    teardown();
    const int64_t generation = increment(loadGeneration);
    alive->loadGeneration.store(generation);
    currentPath = path;
    ioQueue->async([this, generation, p = path.toStdString(), completion = std::move(completion)] {
        std::shared_ptr<AudioFileReader> opened = AudioFileReader::open(p);
        toMain([this, generation, opened, completion] { finishLoad(generation, opened, completion); });
    });
}

void PlayerController::finishLoad(int64_t generation, std::shared_ptr<AudioFileReader> opened,
                                  const std::function<void()>& completion) {
    if (loadGeneration != generation || !opened) return;
    // Its format is fixed once open; read it here before the reader belongs to the I/O worker.
    const double rate = opened->sampleRate();
    const int channels = opened->channelCount();
    const int64_t length = opened->length();
    // Handed over in the queue's order, without waiting: the runs that read from it are queued later.
    ioQueue->async([this, opened] { file = opened; });
    sourceSampleRate = rate;
    totalFrames = std::max<int64_t>(length, 0);
    startFrameOffset = 0;
    if (!usableSampleRate(rate)) return; // no mono format at this rate: no nodes, nothing fires

    for (const Route& route : routing(channels)) {
        auto node = engine->attach(route.pan);
        if (!node) break;
        baseGains.push_back(route.gain);
        playerNodes.push_back(std::move(node));
    }
    applyGains();
    if (onLoaded) onLoaded();
    if (completion) completion();
}

void PlayerController::reload(const QString& path, std::optional<double> preservingTimeFraction, bool resume) {
    // The mute and solo sets stay as they are, also when the path is new (a filed or trimmed file).
    open(path, [this, preservingTimeFraction, resume] {
        if (preservingTimeFraction && totalFrames > 0) {
            const double f = double(totalFrames) * *preservingTimeFraction;
            startFrameOffset = std::isfinite(f) ? int64_t(std::clamp(f, -9e18, 9e18)) : 0;
            if (resume) playFrom(startFrameOffset);
        }
    });
}

void PlayerController::invalidateIo() {
    // Waiting orders the invalidation after the chunk the worker may be scheduling. The worker opens
    // only regular files, but a read can still hang (a network mount that went away); the GUI thread
    // then goes on after a bounded wait, and the invalidation still runs in its place in the queue.
    ioQueue->sync([this] { ioGeneration = -1; }, ioWaitLimit);
}

void PlayerController::stopNodes() {
    for (const auto& node : playerNodes) engine->stopNode(*node);
}

void PlayerController::teardown() {
    invalidateIo();
    increment(playbackGeneration);
    stopNodes();
    engine->stop(); // the graph changes only while the engine is stopped; the output opens on play
    playbackStopped();
    for (const auto& node : playerNodes) engine->detach(node);
    playerNodes.clear();
    baseGains.clear();
    totalFrames = 0;
    startFrameOffset = 0;
    _isPlaying = false;
    stopTimer();
    ioQueue->async([this] { file.reset(); });
}

// ---- playback ------------------------------------------------------------------------------

void PlayerController::playFrom(int64_t frame) {
    if (playerNodes.empty() || totalFrames <= 0) return;
    invalidateIo();
    const int64_t generation = increment(playbackGeneration);
    startFrameOffset = std::max<int64_t>(0, std::min(frame, totalFrames - 1));
    stopNodes();
    outputIdleTimer.stop();
    ioQueue->async([this, generation, nodes = playerNodes, start = startFrameOffset] {
        ioGeneration = generation;
        ioNextFrame = start;
        ioInFlight = 0;
        ioReadFailed = false;
        for (int64_t attempt = 0; attempt < chunkAhead; ++attempt) scheduleAttempt(generation, nodes);
        const bool nothingReadable = ioGeneration == generation && ioReadFailed && ioInFlight == 0;
        const int64_t stoppedAt = ioNextFrame;
        toMain([this, generation, nothingReadable, stoppedAt] {
            startStep(generation);
            if (nothingReadable) handleReadFailure(generation, stoppedAt);
        });
    });
    // A closed device opens on the engine's thread while the worker reads the first chunks and the
    // start lies ahead; a failure to start is ignored.
    if (!engine->isRunning()) engine->startAsync(sourceSampleRate);
}

void PlayerController::startStep(int64_t generation) {
    if (playbackGeneration != generation) return;
    // Every node starts at the same host time, so the channels begin on the same output sample.
    if (!engine->isRunning()) engine->startAsync(sourceSampleRate); // closed since play was asked for
    const uint64_t startTime = clock->now() + secondsToHostTicks(0.03, *clock);
    engine->play(playerNodes, startTime);
    _isPlaying = true;
    startTimer();
    if (onPlayStateChanged) onPlayStateChanged(true);
}

int64_t PlayerController::currentFrame() const {
    if (_isPlaying && !playerNodes.empty()) {
        if (const auto sampleTime = engine->playerSampleTime(*playerNodes.front()))
            return std::min(std::max<int64_t>(*sampleTime, 0) + startFrameOffset, totalFrames);
    }
    return startFrameOffset;
}

double PlayerController::currentFraction() const {
    if (totalFrames < 1) return 0;
    return double(currentFrame()) / double(totalFrames);
}

void PlayerController::handleFinished(int64_t generation) {
    if (playbackGeneration != generation) return;
    _isPlaying = false;
    stopTimer();
    playbackStopped();
    if (onPlayStateChanged) onPlayStateChanged(false);
    if (onProgress) onProgress(0.0);
    startFrameOffset = 0;
    if (onFinished) onFinished();
}

void PlayerController::handleReadFailure(int64_t generation, int64_t frame) {
    if (playbackGeneration != generation) return;
    invalidateIo();
    increment(playbackGeneration);
    stopNodes();
    startFrameOffset = std::clamp<int64_t>(frame, 0, totalFrames);
    _isPlaying = false;
    stopTimer();
    playbackStopped();
    if (onPlayStateChanged) onPlayStateChanged(false);
    if (onProgress && totalFrames > 0) onProgress(double(startFrameOffset) / double(totalFrames));
}

void PlayerController::pause() {
    const int64_t f = currentFrame();
    invalidateIo();
    increment(playbackGeneration);
    stopNodes();
    startFrameOffset = f;
    _isPlaying = false;
    stopTimer();
    playbackStopped();
    if (onPlayStateChanged) onPlayStateChanged(false);
}

void PlayerController::stop() {
    invalidateIo();
    increment(playbackGeneration);
    stopNodes();
    startFrameOffset = 0;
    _isPlaying = false;
    stopTimer();
    playbackStopped();
    if (onPlayStateChanged) onPlayStateChanged(false);
    if (onProgress) onProgress(0.0);
}

void PlayerController::seek(double toFraction) {
    if (totalFrames <= 0) return;
    const double clamped = std::isnan(toFraction) ? 0.0 : std::clamp(toFraction, 0.0, 1.0);
    const int64_t target = int64_t(double(totalFrames) * clamped);
    const bool wasPlaying = _isPlaying;
    invalidateIo();
    increment(playbackGeneration);
    stopNodes();
    startFrameOffset = target;
    _isPlaying = false;
    stopTimer();
    if (onProgress) onProgress(toFraction);
    if (wasPlaying) playFrom(target);
    else {
        playbackStopped();
        if (onPlayStateChanged) onPlayStateChanged(false);
    }
}

void PlayerController::togglePlayPause() {
    if (_isPlaying) pause();
    else playFrom(currentFrame());
}

void PlayerController::play() {
    if (!_isPlaying) playFrom(currentFrame());
}

void PlayerController::startTimer() {
    // Nobody to tell: the process need not wake 20 times a second for it (`play` without a terminal).
    if (onProgress) progressTimer.start();
}
void PlayerController::stopTimer() { progressTimer.stop(); }

void PlayerController::playbackStopped() {
    // Also when the output is still being opened on the engine's thread (a pause right after Play):
    // it is closed once idle all the same, and asking the engine here would wait for that open.
    outputIdleTimer.start();
}

void PlayerController::releaseOutput() {
    if (_isPlaying) return;
    outputIdleTimer.stop();
    engine->closeOutput();
}

void PlayerController::setMuted(bool muted, int channel) {
    if (muted) mutedChannelSet.insert(channel);
    else mutedChannelSet.erase(channel);
    applyGains();
}

void PlayerController::setSoloed(bool soloed, int channel) {
    if (soloed) soloedChannelSet.insert(channel);
    else soloedChannelSet.erase(channel);
    applyGains();
}

void PlayerController::applyGains() {
    for (size_t i = 0; i < playerNodes.size(); ++i) {
        const int channel = int(i);
        float volume = baseGains[i];
        if (mutedChannelSet.count(channel)) volume = 0;
        else if (!soloedChannelSet.empty() && !soloedChannelSet.count(channel)) volume = 0;
        engine->setVolume(*playerNodes[i], volume);
    }
}

PlayerController::State PlayerController::state() const {
    return {currentPath, totalFrames, sourceSampleRate, startFrameOffset, playbackGeneration, loadGeneration,
            int(playerNodes.size()), baseGains, engine->outputOpen()};
}

void PlayerController::waitForIo() {
    engine->waitForCompletions();
    ioQueue->sync([] {});
}

// ---- the I/O worker ------------------------------------------------------------------------

std::optional<PlayerController::Chunk> PlayerController::readChunk(int64_t start) {
    if (!file || start >= file->length() || start < 0) return std::nullopt;
    const int64_t chunkFrames = std::max<int64_t>(1, std::llround(file->sampleRate())); // one second
    const int64_t frames = std::min(file->length() - start, chunkFrames);
    if (frames > INT32_MAX) return std::nullopt;
    try {
        AudioBuffer buffer(file->channelCount(), frames);
        if (!file->setFramePosition(start)) return std::nullopt;
        // Decoders may deliver a range in more than one read.
        Chunk chunk;
        for (int c = 0; c < buffer.channels(); ++c) chunk.push_back(std::make_unique<MonoBuffer>(frames));
        int64_t got = 0;
        while (got < frames) {
            if (!file->read(buffer, frames - got)) return std::nullopt;
            if (buffer.frameLength == 0) break;
            for (int c = 0; c < buffer.channels(); ++c)
                std::memcpy(chunk[size_t(c)]->data() + got, buffer.channel(c), size_t(buffer.frameLength) * sizeof(float));
            got += buffer.frameLength;
        }
        if (got == 0) return std::nullopt;
        for (auto& mono : chunk) mono->frameLength = got;
        return chunk;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

void PlayerController::scheduleAttempt(int64_t generation, const Nodes& nodes) {
    if (ioGeneration != generation || ioInFlight >= chunkAhead || !file || ioNextFrame >= file->length()) return;
    auto chunk = readChunk(ioNextFrame);
    if (!chunk || chunk->size() != nodes.size() || nodes.empty()) {
        ioReadFailed = true; // the same position is tried again by the next attempt
        return;
    }
    ioReadFailed = false;
    scheduleChunk(generation, nodes, std::move(*chunk));
}

void PlayerController::scheduleChunk(int64_t generation, const Nodes& nodes, Chunk buffers) {
    const int64_t length = buffers.front()->frameLength;
    const bool last = ioNextFrame + length >= file->length();
    ioNextFrame += length;
    ioInFlight += 1;
    // Only node 0 reports; the others' buffers end on the same frames.
    auto completion = [this, generation, nodes, last] {
        ioQueue->async([this, generation, nodes, last] { chunkCompleted(generation, nodes, last); });
    };
    engine->schedule(*nodes[0], std::move(buffers[0]), completion,
                     last ? CompletionType::dataPlayedBack : CompletionType::dataConsumed);
    for (size_t i = 1; i < nodes.size(); ++i) engine->schedule(*nodes[i], std::move(buffers[i]));
}

void PlayerController::chunkCompleted(int64_t generation, const Nodes& nodes, bool last) {
    if (ioGeneration != generation) return; // the run was stopped or replaced
    ioInFlight -= 1;
    if (last) {
        toMain([this, generation] { handleFinished(generation); });
        return;
    }
    topUp(generation, nodes);
}

void PlayerController::topUp(int64_t generation, const Nodes& nodes) {
    while (ioInFlight < chunkAhead && file && ioNextFrame < file->length()) {
        if (ioGeneration != generation) return;
        const int64_t before = ioInFlight;
        scheduleAttempt(generation, nodes);
        if (ioInFlight == before) break;
    }
    // Nothing left in flight and the next chunk cannot be read: the audio has stopped here.
    if (ioReadFailed && ioInFlight == 0) {
        const int64_t stoppedAt = ioNextFrame;
        toMain([this, generation, stoppedAt] { handleReadFailure(generation, stoppedAt); });
    }
}

// ---- background jobs -----------------------------------------------------------------------

namespace {

// A job's result is current while the controller exists and has loaded nothing since.
std::function<bool()> cancelTest(std::weak_ptr<void> weakAlive, const std::atomic<int64_t>* counter, int64_t generation) {
    return [weakAlive = std::move(weakAlive), counter, generation] {
        const auto a = weakAlive.lock();
        return !a || counter->load() != generation;
    };
}

} // namespace

void PlayerController::analyzeStreaming(StreamingProgress progress, StreamingCompletion completion) {
    if (!currentPath) return;
    const std::string path = currentPath->toStdString();
    const int64_t generation = loadGeneration;
    std::weak_ptr<Alive> weak = alive;
    auto cancelled = cancelTest(weak, &alive->loadGeneration, generation);
    startOn(*userInitiatedPool, [main = hops, path, generation, weak, cancelled, progress = std::move(progress),
                              completion = std::move(completion)] {
        auto report = [&](double fraction, const std::vector<WaveformChannel>& waveforms) {
            MainQueue::post(main, [weak, generation, fraction, waveforms, progress] {
                const auto a = weak.lock();
                if (a && a->loadGeneration.load() == generation && progress) progress(fraction, waveforms);
            });
        };
        auto result = StreamAnalysis::run(path, report, cancelled);
        if (!result) return;
        MainQueue::post(main, [weak, generation, result = std::move(*result), completion] {
            const auto a = weak.lock();
            if (a && a->loadGeneration.load() == generation && completion) completion(result.first, result.second);
        });
    });
}

void PlayerController::computeFeatures(double centerSeconds,
                                       std::function<void(const std::optional<AcousticFeatures>&)> completion) {
    if (!currentPath) return;
    const std::string path = currentPath->toStdString();
    const int64_t generation = loadGeneration;
    std::weak_ptr<Alive> weak = alive;
    startOn(*utilityPool, [main = hops, path, generation, weak, centerSeconds, completion = std::move(completion)] {
        std::optional<AcousticFeatures> features;
        if (auto excerpt = readExcerpt(path, centerSeconds))
            features = AcousticFeatures::compute(excerpt->channels, excerpt->sampleRate);
        MainQueue::post(main, [weak, generation, features = std::move(features), completion] {
            const auto a = weak.lock();
            if (a && a->loadGeneration.load() == generation && completion) completion(features);
        });
    });
}

void PlayerController::renderSpectrograms(int width, int height,
                                          std::function<void(const std::vector<SpectrogramImage>&)> completion,
                                          FrequencyAxis axis) {
    if (!currentPath) return;
    const std::string path = currentPath->toStdString();
    const int64_t generation = loadGeneration;
    std::weak_ptr<Alive> weak = alive;
    auto cancelled = cancelTest(weak, &alive->loadGeneration, generation);
    startOn(*utilityPool, [main = hops, path, generation, weak, width, height, cancelled, axis, completion = std::move(completion)] {
        auto images = SpectrogramRenderer::renderAll(path, width, height, 2048, cancelled, axis);
        if (images.empty()) return;
        MainQueue::post(main, [weak, generation, images = std::move(images), completion] {
            const auto a = weak.lock();
            if (a && a->loadGeneration.load() == generation && completion) completion(images);
        });
    });
}

} // namespace quorvel
