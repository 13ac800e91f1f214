// The engine on its own, rendered offline: what happens to buffers once they are finished.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "playback/AudioEngine.h"
#include "support/QtWait.h"

using namespace quorvel;
using namespace quorvel::test;

// Finished buffers go to the worker to be freed there. A worker that no longer takes tasks (its queue
// is shutting down, as when the player goes away mid-play) must not leave them unfreed: a buffer's
// completion holds what it was given (the player's nodes), which would stay with it.
TEST(AudioEngine, FinishedBuffersAreFreedWhenTheWorkerNoLongerTakesTasks) {
    auto held = std::make_shared<int>(0);
    std::atomic<int> completed{0}, offered{0};
    {
        AudioEngine engine(AudioEngine::Options{AudioEngine::Output::offline, nullptr, 1024});
        engine.setWorker([&](std::function<void()>) { ++offered; }); // dropped, as a closed queue does
        const auto node = engine.attach(0);
        ASSERT_TRUE(node);
        ASSERT_TRUE(engine.start(8000));
        engine.play(std::span(&node, 1), 0);
        auto buffer = std::make_unique<MonoBuffer>(64);
        std::fill(buffer->data(), buffer->data() + 64, 0.25f);
        buffer->frameLength = 64;
        ASSERT_TRUE(engine.schedule(*node, std::move(buffer), [held, &completed] { ++completed; }));
        std::vector<float> out(2 * 256);
        engine.renderOffline(out.data(), 256);
        ASSERT_TRUE(waitUntil([&] { return offered.load() > 0; }));
    }
    EXPECT_EQ(completed.load(), 1);
    EXPECT_EQ(held.use_count(), 1) << "the finished buffer, and its completion, were never freed";
}
