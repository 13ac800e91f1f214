#pragma once
// The audio engine of the player: mono player nodes, each with a pan, a volume and a queue of
// buffers, mixed into one interleaved stereo float stream at the loaded file's sample rate, and
// handed to SDL2, which converts it to whatever the output device wants.
//
// Threads and the real-time rules:
// - The render (SDL's callback thread, or the caller of renderOffline) never takes a lock that
//   another thread may hold, never allocates or frees, never does I/O and never waits. Everything
//   reaches it through lock-free single-producer/single-consumer rings: commands (start, stop,
//   volume) from the control thread, buffers from the feeding thread, and finished buffers back to
//   the engine's own completion thread.
// - The completion thread runs each buffer's completion, then hands the finished buffers to the
//   worker set with setWorker() to be freed there (by default it frees them itself). It also opens
//   and closes the device when asked to (startAsync, closeOutput), so that no control call waits
//   for the sound server, and reopens a device that went away.
// - Control calls (attach, detach, start, stop, closeOutput, play, stopNode, setVolume,
//   playerSampleTime) come from one thread at a time, in practice the GUI thread. schedule() may
//   come from any thread.
// - The node graph (attach, detach) changes only while the engine is stopped.
//
// Pan law: a node at pan p (−1 left … +1 right) reaches the left output at min(1, 1 − p) and the
// right output at min(1, 1 + p), times its volume. A centred node plays at full level on both sides,
// a hard-panned one on its side only; with the player's routing (centre and LFE at −3 dB on both
// sides, surrounds at −3 dB on theirs) a 5.1 file folds down to the usual stereo mix.
//
// Time: the output frame counter counts every frame the engine has rendered since it was made.
// play() starts a group of nodes at one host time; the render that first sees the group turns that
// time into one output frame, and every node of the group starts on exactly that frame. A node's
// sample time is the output frame minus its start frame; its data is consumed in step with it (a
// node whose queue runs dry plays silence and skips the same span of the data that arrives later),
// so the nodes of one group stay sample-aligned whatever happens to their queues.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "playback/HostClock.h"

namespace quorvel {

// When a buffer's completion fires: once its last sample has been taken by the mixer (consumed),
// or once that sample has also left the device (played back: consumed plus the device's buffer
// latency as SDL reports it).
enum class CompletionType { dataConsumed = 0, dataRendered = 1, dataPlayedBack = 2 };

// One mono buffer of 32-bit float samples. Filled by its producer, then owned by the engine.
class MonoBuffer {
public:
    explicit MonoBuffer(int64_t capacity);
    MonoBuffer(const MonoBuffer&) = delete;
    MonoBuffer& operator=(const MonoBuffer&) = delete;

    int64_t capacity() const { return capacity_; }
    float* data() { return samples_.get(); }
    const float* data() const { return samples_.get(); }
    int64_t frameLength = 0;

private:
    friend class AudioEngine;
    std::unique_ptr<float[]> samples_; // left uninitialised: always filled before use
    int64_t capacity_;
    // Engine bookkeeping, touched by one thread at a time as the buffer travels.
    std::function<void()> completion_;
    CompletionType type_ = CompletionType::dataConsumed;
    uint64_t seq_ = 0;
    int64_t readPos_ = 0;
    int64_t dueFrame_ = 0;
    bool dropped_ = false;
    MonoBuffer* next_ = nullptr; // intrusive lists of the render thread
};

class PlayerNode; // opaque handle; made by AudioEngine::attach

class AudioEngine {
public:
    enum class Output {
        device,  // the default output device through SDL2 (SDL's dummy driver when none opens)
        offline, // no device: the caller pulls frames with renderOffline()
    };
    struct Options {
        Output output = Output::device;
        std::shared_ptr<const HostClock> clock; // default: MonotonicClock
        int deviceBufferFrames = 1024;          // SDL buffer size asked for
    };

    AudioEngine();
    explicit AudioEngine(Options options);
    ~AudioEngine();
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    const HostClock& clock() const;

    // The graph. Only while stopped: attach answers nullptr and detach does nothing while running.
    // Detaching drops the node's queued buffers without their completions.
    std::shared_ptr<PlayerNode> attach(float pan);
    void detach(const std::shared_ptr<PlayerNode>& node);
    int nodeCount() const;

    // Starts rendering at `sampleRate` (the device is (re)opened at that rate when needed); false
    // when no output could be started. Stop pauses rendering; nodes keep their state.
    bool start(double sampleRate);
    void stop();
    bool isRunning() const;
    double sampleRate() const;
    // As start(), without waiting for a device that has to be opened: the engine's completion
    // thread opens it and rendering begins then. A group started meanwhile begins on the first
    // frame rendered at or after its host time, still on one frame for all its nodes. Offline output
    // starts at once.
    void startAsync(double sampleRate);
    // Stops rendering now (as stop()) and closes the device on the completion thread: SDL's thread
    // ends and the sound server drops our stream, so an idle player costs nothing (a paused SDL
    // device still feeds the server silence). Nodes keep their state; the buffers of stopped runs
    // are let go now. start() or startAsync() opens it again.
    void closeOutput();
    // Whether the device is open (offline: started and not closed since).
    bool outputOpen() const;

    // Node control.
    void setVolume(PlayerNode& node, float volume);
    // Starts every node of the group on the output frame that plays at hostTime (now, when past).
    void play(std::span<const std::shared_ptr<PlayerNode>> nodes, uint64_t hostTime);
    // Stops the node and drops every buffer scheduled on it so far (their completions do not fire).
    void stopNode(PlayerNode& node);
    // Appends a buffer to the node's queue. The completion runs on the engine's completion thread.
    // False when the node is detached (the buffer is freed).
    bool schedule(PlayerNode& node, std::unique_ptr<MonoBuffer> buffer, std::function<void()> completion = {},
                  CompletionType type = CompletionType::dataConsumed);
    // The node's render clock: its sample time at the end of the last render of its current run
    // (negative before its start frame); absent when it is not playing or no render has seen the
    // start yet.
    std::optional<int64_t> playerSampleTime(const PlayerNode& node) const;

    // Where finished buffers are freed: `run` is given a task that frees them (default: the
    // completion thread frees them itself). Set before the first schedule.
    void setWorker(std::function<void(std::function<void()>)> run);

    // Offline output only: renders `frames` interleaved stereo frames into out (silence while
    // stopped). The same render path as the device's callback.
    void renderOffline(float* out, int frames);

    // Returns once the completion thread has handled every buffer the render has finished so far
    // (completions run, buffers handed to the worker). For tests and benchmarks.
    void waitForCompletions();

    // Device figures: the buffer latency in frames (0 offline) and SDL's driver ("offline" without one).
    int64_t latencyFrames() const;
    std::string driverName() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace quorvel
