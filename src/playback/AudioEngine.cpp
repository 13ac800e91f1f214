#include "playback/AudioEngine.h"

#include <SDL.h>
#include <semaphore.h>

#include <algorithm>
#include <utility>
#include <chrono>
#include <atomic>
#include <cmath>
#include <cstring>
#include <ctime>
#include <deque>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include "playback/SpscQueue.h"

namespace quorvel {

MonoBuffer::MonoBuffer(int64_t capacity)
    : samples_(new float[size_t(std::max<int64_t>(capacity, 1))]), capacity_(std::max<int64_t>(capacity, 0)) {}

namespace {

constexpr size_t nodeQueueCapacity = 512;  // buffers per node; the player keeps 3 ahead
constexpr size_t commandCapacity = 4096;
constexpr size_t doneCapacity = 4096;

// A FIFO threaded through the buffers themselves, so the render thread can hold any number of them
// without allocating.
struct BufferList {
    MonoBuffer* head = nullptr;
    MonoBuffer* tail = nullptr;
};

} // namespace

class PlayerNode {
public:
    explicit PlayerNode(float pan) : pan(pan), queue(nodeQueueCapacity) {}

    const float pan;

    // Feeding side (any thread, under feedMutex; the render thread never takes it).
    std::mutex feedMutex;
    uint64_t nextSeq = 1;
    std::deque<MonoBuffer*> overflow; // waits here in order while the ring is full
    bool attached = true;
    SpscQueue<MonoBuffer*> queue;

    // Control side.
    uint64_t controlStartId = 0;

    // Render side.
    bool playing = false;
    int64_t startFrame = 0;
    int64_t consumed = 0;    // sample time up to which data has been played or skipped
    uint64_t dropBelow = 0;  // buffers with a lower sequence number belong to a stopped run
    MonoBuffer* current = nullptr;
    float volume = 1;

    // The render clock, published by the render thread in one atomic word: the sample time in the
    // high 44 bits (signed; years of audio at any rate), the low bits of the run's start id below.
    static constexpr int idBits = 20;
    static constexpr uint64_t idMask = (uint64_t(1) << idBits) - 1;
    std::atomic<uint64_t> clock{0};

    void publish(uint64_t startId, int64_t sampleTime) {
        clock.store((uint64_t(sampleTime) << idBits) | (startId & idMask), std::memory_order_release);
    }
    uint64_t publishedId() const { return clock.load(std::memory_order_relaxed) & idMask; }
};

namespace {

struct Command {
    enum Kind : uint8_t { start, stop, volume } kind = start;
    PlayerNode* node = nullptr;
    uint64_t id = 0;     // start: group id; stop: first sequence number of the next run
    uint64_t time = 0;   // start: host time
    float value = 0;     // volume
};

// SDL's audio subsystem is process-wide: initialised once, switched to the dummy driver once when
// no real device opens.
std::mutex sdlMutex;
bool sdlReady = false;
bool sdlDummy = false;

bool ensureSdlAudio() {
    if (sdlReady) return true;
    // SDL would otherwise take SIGINT and SIGTERM for a quit event that nobody here reads, and a
    // logout or a service stop would wait for its kill time-out: the program handles them itself.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
        sdlReady = true;
        return true;
    }
    return false;
}

bool switchToDummy(const char* why) {
    if (sdlDummy) return false;
    sdlDummy = true;
    std::cerr << "quorvel: no audio output (" << why << "); playing silently through SDL's dummy driver\n";
    if (sdlReady) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    sdlReady = false;
    SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
    sdlReady = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    return sdlReady;
}

} // namespace

struct AudioEngine::Impl {
    explicit Impl(Options o)
        : options(std::move(o)), commands(commandCapacity), done(doneCapacity) {
        if (!options.clock) options.clock = std::make_shared<MonotonicClock>();
        ticksPerSecond = double(secondsToHostTicks(1.0, *options.clock));
        sem_init(&wake, 0, 0);
        service = std::thread([this] { serviceLoop(); });
    }

    Options options;
    double ticksPerSecond = 1e9;

    // Control side.
    std::vector<std::shared_ptr<PlayerNode>> graph;
    std::mutex commandMutex; // producers of `commands` (the render thread never takes it)
    SpscQueue<Command> commands;
    std::deque<Command> pendingCommands; // in order, while `commands` is full (rendering paused)
    uint64_t nextStartId = 1;
    std::function<void(std::function<void()>)> worker;

    // Output. deviceMutex orders the control thread and the completion thread (device checks);
    // the render thread never takes it.
    mutable std::mutex deviceMutex;
    SDL_AudioDeviceID device = 0;
    double rate = 0;
    std::atomic<bool> running{false};
    mutable std::mutex offlineMutex; // plays the part of SDL's device lock for offline output
    bool offlineOpen = false; // offline output's stand-in for an open device (under offlineMutex)
    int64_t latency = 0;        // frames
    uint64_t latencyTicks = 0;
    std::string driver = "offline";
    bool deviceLost = false;
    double openRate = 0;      // an open asked for by startAsync, done on the completion thread
    bool closeWanted = false; // a close asked for by closeOutput, done on the completion thread

    // Render side (the render thread, or the control thread while rendering is paused).
    std::vector<PlayerNode*> nodes;
    int64_t outFrame = 0;
    uint64_t lastStartId = 0;
    int64_t lastStartFrame = 0;
    BufferList outbox;  // finished buffers waiting for room in `done`
    BufferList waiting; // consumed, waiting to be played back

    // Render → completion thread.
    SpscQueue<MonoBuffer*> done;
    sem_t wake;
    std::atomic<bool> quitting{false};
    std::atomic<uint64_t> finishedCount{0}; // buffers pushed to `done`
    std::atomic<uint64_t> handledCount{0};  // buffers the completion thread has handled
    std::thread service;

    static void append(BufferList& list, MonoBuffer* b) {
        b->next_ = nullptr;
        if (list.tail) list.tail->next_ = b;
        else list.head = b;
        list.tail = b;
    }

    void retire(MonoBuffer* b, bool dropped) {
        b->dropped_ = dropped;
        append(outbox, b);
    }

    // ---- render thread -------------------------------------------------------------------
    void applyCommand(const Command& c, uint64_t hostOfFirstFrame) {
        PlayerNode& n = *c.node;
        switch (c.kind) {
        case Command::start: {
            if (c.id != lastStartId) {
                // First node of a group: its host time becomes one output frame for the whole group.
                lastStartId = c.id;
                int64_t frame = outFrame;
                if (c.time > hostOfFirstFrame) {
                    const double ahead = std::ceil(double(c.time - hostOfFirstFrame) * rate / ticksPerSecond);
                    frame += int64_t(std::min(ahead, 1e15));
                }
                lastStartFrame = frame;
            }
            n.playing = true;
            n.startFrame = lastStartFrame;
            n.consumed = 0;
            n.publish(c.id, outFrame - n.startFrame);
            break;
        }
        case Command::stop:
            n.playing = false;
            n.dropBelow = std::max(n.dropBelow, c.id);
            if (n.current) {
                retire(n.current, true);
                n.current = nullptr;
            }
            n.publish(0, 0);
            break;
        case Command::volume:
            n.volume = c.value;
            break;
        }
    }

    // Under commandMutex.
    void pushCommand(const Command& c) {
        flushPendingCommands();
        if (!pendingCommands.empty() || !commands.push(c)) pendingCommands.push_back(c);
    }
    void flushPendingCommands() {
        while (!pendingCommands.empty() && commands.push(pendingCommands.front())) pendingCommands.pop_front();
    }

    void processCommands(uint64_t hostOfFirstFrame) {
        Command c;
        while (commands.pop(c)) applyCommand(c, hostOfFirstFrame);
    }

    // The node's buffer in play, taking the next one from its queue; stale buffers are dropped.
    MonoBuffer* currentBuffer(PlayerNode& n) {
        while (!n.current) {
            MonoBuffer** f = n.queue.front();
            if (!f) return nullptr;
            MonoBuffer* b = *f;
            n.queue.popFront();
            if (b->seq_ < n.dropBelow || b->frameLength <= 0) retire(b, b->seq_ < n.dropBelow);
            else {
                b->readPos_ = 0;
                n.current = b;
            }
        }
        return n.current;
    }

    void finishBuffer(PlayerNode& n, MonoBuffer* b, int64_t endFrame) {
        n.current = nullptr;
        if (b->type_ == CompletionType::dataPlayedBack) {
            b->dueFrame_ = endFrame + latency;
            b->dropped_ = false;
            append(waiting, b);
        } else {
            retire(b, false);
        }
    }

    // Buffers of stopped runs go at once, playing or not.
    void dropStopped(PlayerNode& n) {
        while (!n.current) {
            MonoBuffer** f = n.queue.front();
            if (!f || (*f)->seq_ >= n.dropBelow) break;
            retire(*f, true);
            n.queue.popFront();
        }
    }

    void renderNode(PlayerNode& n, float* out, int frames, int64_t f0) {
        dropStopped(n);
        if (!n.playing) return;
        const int64_t s0 = f0 - n.startFrame; // the node's sample time at the block's first frame
        const int64_t end = s0 + frames;
        const int64_t begin = std::min<int64_t>(frames, std::max<int64_t>(0, -s0)); // silent lead-in
        const float gl = n.volume * std::min(1.0f, 1.0f - n.pan);
        const float gr = n.volume * std::min(1.0f, 1.0f + n.pan);
        int64_t pos = begin;
        while (pos < frames) {
            MonoBuffer* b = currentBuffer(n);
            if (!b) break; // dry: silence now, the same span skipped when data comes
            const int64_t t = s0 + pos;
            if (n.consumed < t) { // catch up with the timeline
                const int64_t skip = std::min(t - n.consumed, b->frameLength - b->readPos_);
                b->readPos_ += skip;
                n.consumed += skip;
                if (b->readPos_ >= b->frameLength) finishBuffer(n, b, f0 + pos);
                continue;
            }
            const int64_t count = std::min<int64_t>(frames - pos, b->frameLength - b->readPos_);
            const float* src = b->data() + b->readPos_;
            float* dst = out + 2 * pos;
            for (int64_t i = 0; i < count; ++i) {
                dst[2 * i] += src[i] * gl;
                dst[2 * i + 1] += src[i] * gr;
            }
            b->readPos_ += count;
            n.consumed += count;
            pos += count;
            if (b->readPos_ >= b->frameLength) finishBuffer(n, b, f0 + pos);
        }
        n.publish(n.publishedId(), end);
    }

    void flushOutbox() {
        bool any = false;
        while (outbox.head) {
            // Once pushed, the buffer belongs to the completion thread: read its link first.
            MonoBuffer* next = outbox.head->next_;
            if (!done.push(outbox.head)) break;
            any = true;
            finishedCount.fetch_add(1, std::memory_order_release);
            outbox.head = next;
            if (!next) outbox.tail = nullptr;
        }
        if (any) sem_post(&wake);
    }

    void render(float* out, int frames, uint64_t hostOfFirstFrame) {
        std::memset(out, 0, sizeof(float) * 2 * size_t(std::max(frames, 0)));
        if (frames <= 0) return;
        processCommands(hostOfFirstFrame);
        const int64_t f0 = outFrame;
        for (PlayerNode* n : nodes) renderNode(*n, out, frames, f0);
        outFrame = f0 + frames;
        // Played back: the device has had the last sample for its whole buffer latency.
        BufferList still;
        for (MonoBuffer* b = waiting.head; b;) {
            MonoBuffer* next = b->next_;
            if (b->dueFrame_ <= outFrame) append(outbox, b);
            else append(still, b);
            b = next;
        }
        waiting = still;
        flushOutbox();
    }

    static void SDLCALL callback(void* user, Uint8* stream, int len) {
        auto* self = static_cast<Impl*>(user);
        self->render(reinterpret_cast<float*>(stream), len / int(2 * sizeof(float)),
                     self->options.clock->now() + self->latencyTicks);
    }

    // ---- completion thread ---------------------------------------------------------------
    void serviceLoop() {
        if (options.output == Output::device) {
            // The audio layer's start (a connection to the sound server, no stream yet) is paid
            // here once rather than by the first play.
            std::lock_guard sdl(sdlMutex);
            ensureSdlAudio();
        }
        std::vector<MonoBuffer*> finished;
        while (!quitting.load(std::memory_order_acquire)) {
            // A rendering device is looked at ten times a second (it may go away); with none, the
            // thread sleeps until something wakes it: finished buffers, a request, the end.
            if (deviceRendering()) {
                timespec until{};
                clock_gettime(CLOCK_REALTIME, &until);
                until.tv_nsec += 100'000'000;
                if (until.tv_nsec >= 1'000'000'000) {
                    until.tv_nsec -= 1'000'000'000;
                    until.tv_sec += 1;
                }
                sem_timedwait(&wake, &until);
            } else {
                sem_wait(&wake);
            }
            drainDone(finished);
            {
                std::lock_guard lock(commandMutex);
                flushPendingCommands();
            }
            serviceDevice();
        }
        drainDone(finished);
        // What SDL keeps for this thread (its error text, once a driver failed to start) is freed
        // only for threads SDL made itself.
        if (options.output == Output::device) SDL_TLSCleanup();
    }

    bool deviceRendering() const {
        std::lock_guard lock(deviceMutex);
        return device && running.load(std::memory_order_relaxed);
    }

    void drainDone(std::vector<MonoBuffer*>& finished) {
        MonoBuffer* b = nullptr;
        while (done.pop(b)) {
            if (!b->dropped_ && b->completion_) b->completion_();
            finished.push_back(b);
        }
        if (finished.empty()) return;
        // Freed by the worker, or with the task when the worker no longer takes any (it is shutting
        // down): a buffer's completion holds its nodes, so one never freed would keep them too.
        struct Batch {
            std::vector<MonoBuffer*> buffers;
            void release() {
                for (MonoBuffer* x : buffers) delete x;
                buffers.clear();
            }
            ~Batch() { release(); }
        };
        auto batch = std::make_shared<Batch>();
        batch->buffers.swap(finished);
        auto free = [batch] { batch->release(); };
        std::function<void(std::function<void()>)> run;
        {
            std::lock_guard lock(commandMutex);
            run = worker;
        }
        const uint64_t count = batch->buffers.size();
        if (run && !quitting.load(std::memory_order_acquire)) run(free);
        else free();
        handledCount.fetch_add(count, std::memory_order_release);
    }

    // The device's life on the completion thread, so that the control thread never waits for the
    // sound server: opens asked for by startAsync, closes asked for by closeOutput, and a device
    // that went away (headphones unplugged) reopened, the default device again; the engine's clock
    // and the nodes carry on where they were.
    void serviceDevice() {
        std::lock_guard lock(deviceMutex);
        const bool wanted = running.load(std::memory_order_relaxed);
        if (std::exchange(closeWanted, false) && !wanted) closeDevice();
        if (const double openAt = std::exchange(openRate, 0.0); openAt > 0 && wanted) {
            if (device && rate != openAt) closeDevice();
            if (!device) {
                std::lock_guard sdl(sdlMutex);
                rate = openAt;
                if (!openDevice(openAt)) {
                    running.store(false);
                    return;
                }
            }
            SDL_PauseAudioDevice(device, 0);
            return;
        }
        if (!device || !wanted) return;
        std::lock_guard sdl(sdlMutex);
        if (SDL_GetAudioDeviceStatus(device) != SDL_AUDIO_STOPPED) return;
        SDL_CloseAudioDevice(device);
        device = 0;
        if (openDevice(rate)) SDL_PauseAudioDevice(device, 0);
        else running.store(false);
    }

    // ---- output --------------------------------------------------------------------------
    // Under deviceMutex and sdlMutex.
    bool openDevice(double sampleRate) {
        if (!ensureSdlAudio() && !switchToDummy(SDL_GetError())) return false;
        SDL_AudioSpec want{};
        want.freq = int(sampleRate);
        want.format = AUDIO_F32SYS;
        want.channels = 2;
        want.samples = Uint16(std::clamp(options.deviceBufferFrames, 64, 32768));
        want.callback = &Impl::callback;
        want.userdata = this;
        SDL_AudioSpec have{};
        device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (!device) {
            std::string why = SDL_GetError();
            if (!switchToDummy(why.c_str())) return false;
            device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
            if (!device) return false;
        }
        const char* name = SDL_GetCurrentAudioDriver();
        driver = name ? name : "";
        latency = have.samples;
        latencyTicks = uint64_t(double(latency) / sampleRate * ticksPerSecond);
        return true;
    }

    void closeDevice() {
        if (!device) return;
        std::lock_guard sdl(sdlMutex);
        SDL_CloseAudioDevice(device);
        device = 0;
    }

    // With no render running, this thread plays the render's part once: applies what was
    // commanded, lets go of the buffers of stopped runs, and counts the buffers that were waiting to
    // be heard as played (the device that held their last samples is gone). All of them go to the
    // completion thread as a render would hand them over.
    void releaseWhileClosed() {
        {
            std::lock_guard lock(commandMutex);
            do {
                flushPendingCommands();
                processCommands(options.clock->now());
            } while (!pendingCommands.empty());
        }
        for (PlayerNode* n : nodes) dropStopped(*n);
        for (MonoBuffer* b = waiting.head; b;) {
            MonoBuffer* next = b->next_;
            append(outbox, b);
            b = next;
        }
        waiting = BufferList{};
        flushOutbox();
    }
};

AudioEngine::AudioEngine() : AudioEngine(Options{}) {}

AudioEngine::AudioEngine(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

AudioEngine::~AudioEngine() {
    stop();
    {
        std::lock_guard lock(impl_->deviceMutex);
        impl_->closeDevice();
    }
    impl_->quitting.store(true, std::memory_order_release);
    sem_post(&impl_->wake);
    impl_->service.join();
    for (const auto& n : std::vector(impl_->graph)) detach(n);
    for (BufferList* list : {&impl_->outbox, &impl_->waiting})
        for (MonoBuffer* b = list->head; b;) {
            MonoBuffer* next = b->next_;
            delete b;
            b = next;
        }
    MonoBuffer* b = nullptr;
    while (impl_->done.pop(b)) delete b;
    sem_destroy(&impl_->wake);
}

const HostClock& AudioEngine::clock() const { return *impl_->options.clock; }

std::shared_ptr<PlayerNode> AudioEngine::attach(float pan) {
    if (isRunning()) return nullptr;
    auto node = std::make_shared<PlayerNode>(std::clamp(std::isfinite(pan) ? pan : 0.0f, -1.0f, 1.0f));
    impl_->graph.push_back(node);
    impl_->nodes.push_back(node.get());
    return node;
}

void AudioEngine::detach(const std::shared_ptr<PlayerNode>& node) {
    if (!node || isRunning()) return;
    auto it = std::find(impl_->graph.begin(), impl_->graph.end(), node);
    if (it == impl_->graph.end()) return;
    // Rendering is paused: this thread may act as the consumer of the rings.
    {
        std::lock_guard lock(impl_->commandMutex);
        do {
            impl_->flushPendingCommands();
            impl_->processCommands(impl_->options.clock->now());
        } while (!impl_->pendingCommands.empty());
    }
    std::erase(impl_->nodes, node.get());
    {
        std::lock_guard lock(node->feedMutex);
        node->attached = false;
        MonoBuffer* b = nullptr;
        while (node->queue.pop(b)) delete b;
        for (MonoBuffer* x : node->overflow) delete x;
        node->overflow.clear();
    }
    delete node->current;
    node->current = nullptr;
    impl_->graph.erase(it);
}

int AudioEngine::nodeCount() const { return int(impl_->graph.size()); }

namespace {
bool usableRate(double sampleRate) { return std::isfinite(sampleRate) && sampleRate >= 1 && sampleRate <= 1e7; }
} // namespace

bool AudioEngine::start(double sampleRate) {
    Impl& m = *impl_;
    if (!usableRate(sampleRate)) return false;
    if (m.options.output == Output::offline) {
        std::lock_guard lock(m.offlineMutex);
        m.rate = sampleRate;
        m.offlineOpen = true;
        m.running.store(true);
        return true;
    }
    std::lock_guard lock(m.deviceMutex);
    m.openRate = 0;
    m.closeWanted = false;
    if (m.device && m.rate != sampleRate) m.closeDevice();
    if (!m.device) {
        std::lock_guard sdl(sdlMutex);
        m.rate = sampleRate;
        if (!m.openDevice(sampleRate)) return false;
    }
    m.running.store(true);
    SDL_PauseAudioDevice(m.device, 0);
    return true;
}

void AudioEngine::stop() {
    Impl& m = *impl_;
    if (m.options.output == Output::offline) {
        std::lock_guard lock(m.offlineMutex);
        m.running.store(false);
    } else {
        std::lock_guard lock(m.deviceMutex);
        m.running.store(false);
        // Returns once the callback has left: SDL takes the device lock around it.
        if (m.device) SDL_PauseAudioDevice(m.device, 1);
    }
}

void AudioEngine::startAsync(double sampleRate) {
    Impl& m = *impl_;
    if (!usableRate(sampleRate)) return;
    if (m.options.output == Output::offline) {
        start(sampleRate);
        return;
    }
    {
        std::lock_guard lock(m.deviceMutex);
        m.closeWanted = false;
        m.running.store(true);
        if (m.device && m.rate == sampleRate) {
            m.openRate = 0;
            SDL_PauseAudioDevice(m.device, 0);
            return;
        }
        m.openRate = sampleRate;
    }
    sem_post(&m.wake);
}

void AudioEngine::closeOutput() {
    Impl& m = *impl_;
    if (m.options.output == Output::offline) {
        std::lock_guard lock(m.offlineMutex);
        m.running.store(false);
        m.offlineOpen = false;
        m.releaseWhileClosed();
        return;
    }
    {
        std::lock_guard lock(m.deviceMutex);
        m.running.store(false);
        m.openRate = 0;
        // Returns once the callback has left; SDL's thread itself ends on the completion thread.
        if (m.device) SDL_PauseAudioDevice(m.device, 1);
        m.releaseWhileClosed();
        m.closeWanted = true;
    }
    sem_post(&m.wake);
}

bool AudioEngine::outputOpen() const {
    Impl& m = *impl_;
    if (m.options.output == Output::offline) {
        std::lock_guard lock(m.offlineMutex);
        return m.offlineOpen;
    }
    std::lock_guard lock(m.deviceMutex);
    return m.device != 0;
}

bool AudioEngine::isRunning() const { return impl_->running.load(); }
double AudioEngine::sampleRate() const {
    Impl& m = *impl_;
    if (m.options.output == Output::offline) {
        std::lock_guard lock(m.offlineMutex);
        return m.rate;
    }
    std::lock_guard lock(m.deviceMutex);
    return m.rate;
}

void AudioEngine::setVolume(PlayerNode& node, float volume) {
    Command c;
    c.kind = Command::volume;
    c.node = &node;
    c.value = std::isfinite(volume) ? std::max(volume, 0.0f) : 0.0f;
    std::lock_guard lock(impl_->commandMutex);
    impl_->pushCommand(c);
}

void AudioEngine::play(std::span<const std::shared_ptr<PlayerNode>> nodes, uint64_t hostTime) {
    std::lock_guard lock(impl_->commandMutex);
    uint64_t id = impl_->nextStartId++;
    if ((id & PlayerNode::idMask) == 0) id = impl_->nextStartId++; // 0 in the clock word means stopped
    for (const auto& n : nodes) {
        if (!n) continue;
        Command c;
        c.kind = Command::start;
        c.node = n.get();
        c.id = id;
        c.time = hostTime;
        n->controlStartId = id;
        impl_->pushCommand(c);
    }
}

void AudioEngine::stopNode(PlayerNode& node) {
    Command c;
    c.kind = Command::stop;
    c.node = &node;
    {
        std::lock_guard feed(node.feedMutex);
        c.id = node.nextSeq;
    }
    node.controlStartId = 0;
    std::lock_guard lock(impl_->commandMutex);
    impl_->pushCommand(c);
}

bool AudioEngine::schedule(PlayerNode& node, std::unique_ptr<MonoBuffer> buffer, std::function<void()> completion,
                           CompletionType type) {
    if (!buffer) return false;
    std::lock_guard lock(node.feedMutex);
    if (!node.attached) return false;
    buffer->completion_ = std::move(completion);
    buffer->type_ = type;
    buffer->seq_ = node.nextSeq++;
    MonoBuffer* b = buffer.release();
    while (!node.overflow.empty() && node.queue.push(node.overflow.front())) node.overflow.pop_front();
    if (!node.overflow.empty() || !node.queue.push(b)) node.overflow.push_back(b);
    return true;
}

std::optional<int64_t> AudioEngine::playerSampleTime(const PlayerNode& node) const {
    if (node.controlStartId == 0) return std::nullopt;
    const uint64_t word = node.clock.load(std::memory_order_acquire);
    if ((word & PlayerNode::idMask) != (node.controlStartId & PlayerNode::idMask)) return std::nullopt;
    return int64_t(word) >> PlayerNode::idBits;
}

void AudioEngine::setWorker(std::function<void(std::function<void()>)> run) {
    std::lock_guard lock(impl_->commandMutex);
    impl_->worker = std::move(run);
}

void AudioEngine::renderOffline(float* out, int frames) {
    Impl& m = *impl_;
    std::lock_guard lock(m.offlineMutex);
    if (m.options.output != Output::offline || !m.running.load()) {
        std::memset(out, 0, sizeof(float) * 2 * size_t(std::max(frames, 0)));
        return;
    }
    m.render(out, frames, m.options.clock->now());
}

void AudioEngine::waitForCompletions() {
    const uint64_t target = impl_->finishedCount.load(std::memory_order_acquire);
    while (impl_->handledCount.load(std::memory_order_acquire) < target) {
        sem_post(&impl_->wake);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

int64_t AudioEngine::latencyFrames() const {
    std::lock_guard lock(impl_->deviceMutex);
    return impl_->latency;
}

std::string AudioEngine::driverName() const {
    std::lock_guard lock(impl_->deviceMutex);
    return impl_->driver;
}

} // namespace quorvel
