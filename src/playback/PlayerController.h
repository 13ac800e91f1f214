#pragma once
// Plays the one file the bubble shows: one mono player node per channel (so that each channel can
// be muted or soloed), placed in the stereo field by a fixed routing table, fed in one-second chunks
// read on a serial I/O worker that keeps three chunks scheduled ahead of the playhead. Also runs the
// background analysis jobs of the loaded file, because it owns the current path and the load
// generation that tells whether a result still belongs to the file on show.
//
// Every public operation is called on the GUI thread and every callback is delivered there. Work
// for an earlier file or an earlier run of playback never reaches the current one: loads carry the
// load generation, runs the playback generation, and the I/O side feeds only the run whose
// generation it holds (−1: none).
//
// Callbacks (std::function, set once by the shell, each optional):
//   onProgress(fraction)       the playhead as a fraction of the file, 20 times a second while
//                              playing (from the render clock), and on seek, stop and finish; with
//                              no callback set when playback starts, the 20 Hz timer does not run
//   onPlayStateChanged(bool)   true when playback starts, false when it stops for any reason
//   onFinished()               playback reached the end of the file (after its last sample played)
//   onLoaded()                 a file has been opened and its nodes are ready
//
// A chunk that cannot be read in the middle of the file (the file was truncated or deleted while
// playing) ends playback once the audio already scheduled has played: onPlayStateChanged(false)
// and onProgress at the frame where the audio stopped, which is also where the playhead rests.
// onFinished is not called: the end of the file was not reached.
//
// The output device is open only around playback. Play opens it on the engine's own thread while
// the I/O worker reads the first chunks, so the start is not held up by the sound server. Once
// playback has stopped it is closed after releaseOutputAfterMs, or at once by releaseOutput()
// when the bubble goes away: a stopped player then holds no stream and no audio thread.

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "analysis/AcousticFeatures.h"
#include "analysis/Analysis.h"
#include "analysis/LoudnessResult.h"
#include "analysis/SpectrogramRenderer.h"
#include "playback/AudioEngine.h"

class QThreadPool;

namespace quorvel {

class AudioFileReader;
class SerialQueue;
struct MainHops;

class PlayerController : public QObject {
public:
    struct Options {
        AudioEngine::Output output = AudioEngine::Output::device;
        std::shared_ptr<const HostClock> clock; // default: the monotonic host clock
        // Where the background jobs run; the controller makes its own pools when these are null.
        QThreadPool* userInitiatedPool = nullptr; // loudness pass
        QThreadPool* utilityPool = nullptr;       // features, spectrograms
        int releaseOutputAfterMs = 5000;          // stopped this long: the output device is closed
        // Frames of the output device's buffer: the delay between a press of Play or Stop and the sound
        // following it, against how often the audio thread wakes (once per buffer).
        int deviceBufferFrames = 1024;
    };

    // Pan (−1 left … +1 right) and base gain of one channel's node.
    struct Route {
        float pan = 0;
        float gain = 1;
        bool operator==(const Route&) const = default;
    };

    // The controller's state, for the shell and for tests.
    struct State {
        std::optional<QString> currentPath;
        int64_t totalFrames = 0;
        double sourceSampleRate = 44100.0;
        int64_t startFrameOffset = 0;
        int64_t playbackGeneration = 0;
        int64_t loadGeneration = 0;
        int nodeCount = 0;
        std::vector<float> baseGains;
        bool outputOpen = false; // the output device
    };

    explicit PlayerController(QObject* parent = nullptr);
    explicit PlayerController(Options options, QObject* parent = nullptr);
    ~PlayerController() override;

    // Replaces whatever was loaded. completion runs (after onLoaded) once the file is playable;
    // neither runs when the file cannot be opened or another load came first. A path other than the
    // one loaded before clears the mute and solo sets (the first load keeps what was set before it).
    void load(const QString& path, std::function<void()> completion = {});
    // Loads path (the same file, or the file at its new path after a filing or trim) keeping the mute
    // and solo sets; when preservingTimeFraction is given, puts the playhead there and, with resume,
    // plays from it.
    void reload(const QString& path, std::optional<double> preservingTimeFraction, bool resume);

    void togglePlayPause(); // pause when playing, else play from the current position
    void play();            // play from the current position unless already playing
    void pause();           // keep the playhead where it is
    void stop();            // playhead back to the start
    void seek(double toFraction); // 0…1 of the file (clamped); plays on at once when playing
    // Closes the output device now unless playing (the next play opens it again).
    void releaseOutput();

    bool isPlaying() const { return _isPlaying; }
    // currentFrame() / totalFrames (0 when nothing is loaded; not clamped).
    double currentFraction() const;

    const std::set<int>& mutedChannels() const { return mutedChannelSet; }
    const std::set<int>& soloedChannels() const { return soloedChannelSet; }
    // Zero-based channel index. Mute wins over solo; the sets survive reloads and loads of the same
    // path, and a load of another file starts with both empty.
    void setMuted(bool muted, int channel);
    void setSoloed(bool soloed, int channel);

    std::function<void(double)> onProgress;
    std::function<void(bool)> onPlayStateChanged;
    std::function<void()> onFinished;
    std::function<void()> onLoaded;

    // Background jobs of the loaded file. Each returns at once and calls back on the GUI thread
    // only while the same load is current; without a loaded path none ever calls back.
    using StreamingProgress = std::function<void(double fraction, const std::vector<WaveformChannel>& waveforms)>;
    using StreamingCompletion =
        std::function<void(const std::optional<LoudnessResult>& loudness, const std::vector<WaveformChannel>& waveforms)>;
    // The loudness pass (user-initiated pool). No completion when the pass gives up or the file
    // cannot be read.
    void analyzeStreaming(StreamingProgress progress, StreamingCompletion completion);
    // Features of the four seconds around centerSeconds (utility pool); none for an unreadable file
    // or one of 4096 frames or fewer (the completion still runs).
    void computeFeatures(double centerSeconds, std::function<void(const std::optional<AcousticFeatures>&)> completion);
    // One spectrogram per channel, width × height (utility pool); never called with an empty list.
    void renderSpectrograms(int width, int height, std::function<void(const std::vector<SpectrogramImage>&)> completion,
                            FrequencyAxis axis = FrequencyAxis::linear);

    // The routing table: pan and base gain of each of `channels` nodes.
    static std::vector<Route> routing(int channels);
    static constexpr int64_t chunkAhead = 3; // most chunks kept scheduled ahead
    // Longest the GUI thread waits for the I/O worker (which reads a one-second chunk in milliseconds).
    static constexpr std::chrono::milliseconds ioWaitLimit{2000};

    State state() const;
    // Returns once every chunk completion so far has been handled on the I/O worker (so the chunks
    // it tops up are scheduled). For tests and benchmarks that pull the engine offline.
    void waitForIo();
    AudioEngine& audioEngine() { return *engine; }

private:
    struct Alive;
    class MainQueue;
    using Nodes = std::vector<std::shared_ptr<PlayerNode>>;
    using Chunk = std::vector<std::unique_ptr<MonoBuffer>>;

    void open(const QString& path, std::function<void()> completion);
    void finishLoad(int64_t generation, std::shared_ptr<AudioFileReader> opened, const std::function<void()>& completion);
    void teardown();
    void invalidateIo();
    void stopNodes();
    void playFrom(int64_t frame);
    void startStep(int64_t generation);
    int64_t currentFrame() const;
    void handleFinished(int64_t generation);
    void handleReadFailure(int64_t generation, int64_t frame);
    void startTimer();
    void stopTimer();
    void playbackStopped(); // the output is closed if nothing plays for a while
    void applyGains();
    void toMain(std::function<void()> work);

    // I/O worker only.
    std::optional<Chunk> readChunk(int64_t start);
    void scheduleAttempt(int64_t generation, const Nodes& nodes);
    void scheduleChunk(int64_t generation, const Nodes& nodes, Chunk buffers);
    void chunkCompleted(int64_t generation, const Nodes& nodes, bool last);
    void topUp(int64_t generation, const Nodes& nodes);

    const std::shared_ptr<MainHops> hops;  // work queued for the GUI thread (any thread posts)
    std::unique_ptr<MainQueue> mainQueue; // receives it on the GUI thread
    std::shared_ptr<Alive> alive; // weak references to it tell whether the controller still exists
    std::shared_ptr<const HostClock> clock;
    std::unique_ptr<QThreadPool> ownUserInitiated, ownUtility;
    QThreadPool* userInitiatedPool = nullptr;
    QThreadPool* utilityPool = nullptr;

    std::unique_ptr<AudioEngine> engine;
    Nodes playerNodes;
    std::vector<float> baseGains;
    std::unique_ptr<SerialQueue> ioQueue; // "quorvel.player.io"
    // Fields of the I/O worker.
    std::shared_ptr<AudioFileReader> file;
    int64_t ioGeneration = -1;
    int64_t ioNextFrame = 0;
    int64_t ioInFlight = 0;
    bool ioReadFailed = false; // the last attempt to read a chunk failed
    // Fields of the GUI thread.
    std::optional<QString> currentPath;
    int64_t totalFrames = 0;
    double sourceSampleRate = 44100.0;
    int64_t startFrameOffset = 0;
    int64_t playbackGeneration = 0;
    QTimer progressTimer;
    QTimer outputIdleTimer; // single shot: closes the output once stopped long enough
    bool _isPlaying = false;
    std::set<int> mutedChannelSet;
    std::set<int> soloedChannelSet;
    int64_t loadGeneration = 0;
};

} // namespace quorvel
