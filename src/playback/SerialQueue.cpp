/*
 * Runs tasks one at a time, in the order they were queued, on a single thread of its own that
 * starts at construction. async queues a task and returns at once. Both sync forms queue a task
 * and wait for it, but run it inline when called from the queue's own thread, so a task can call
 * sync without deadlock. shutdown refuses new tasks, lets the loop finish what is queued, then
 * joins the thread.
 */
#include "playback/SerialQueue.h"

#include <pthread.h>

#include <memory>

namespace quorvel {

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)) {
    thread_ = std::thread([this] { loop(); });
    // Thread names are limited to 15 characters plus the terminator, so the label is cut to fit.
    pthread_setname_np(thread_.native_handle(), label_.substr(0, 15).c_str());
}

SerialQueue::~SerialQueue() { shutdown(); }

void SerialQueue::shutdown() {
    {
        std::lock_guard lock(mutex_);
        // A second call, once the thread has been joined, does nothing.
        if (closing_ && !thread_.joinable()) return;
        closing_ = true;
    }
    wake_.notify_all();
    // From a task on the queue's own thread the join is skipped, since a thread cannot join
    // itself.
    if (thread_.joinable() && !isCurrent()) thread_.join();
}

void SerialQueue::async(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        // Once closing, new tasks are dropped without running.
        if (closing_) return;
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void SerialQueue::sync(const std::function<void()>& task) {
    if (isCurrent()) {
        task();
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneCv;
    bool done = false;
    {
        std::lock_guard lock(mutex_);
        // When closing, the task is dropped and the call returns without waiting.
        if (closing_) return;
        tasks_.push_back([&] {
            task();
            std::lock_guard l(doneMutex);
            done = true;
            doneCv.notify_one();
        });
    }
    wake_.notify_one();
    std::unique_lock l(doneMutex);
    doneCv.wait(l, [&] { return done; });
}

bool SerialQueue::sync(std::function<void()> task, std::chrono::milliseconds limit) {
    if (isCurrent()) {
        task();
        return true;
    }
    // The task may outlive this call, so what it reports to lives as long as it does.
    struct Done {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    {
        std::lock_guard lock(mutex_);
        if (closing_) return false;
        tasks_.push_back([task = std::move(task), done] {
            task();
            std::lock_guard l(done->mutex);
            done->done = true;
            done->cv.notify_one();
        });
    }
    wake_.notify_one();
    std::unique_lock l(done->mutex);
    // False when the limit passes first; the queued task can still run afterwards.
    return done->cv.wait_for(l, limit, [&] { return done->done; });
}

void SerialQueue::loop() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            // On closing, the tasks already queued still run before the loop ends.
            wake_.wait(lock, [this] { return closing_ || !tasks_.empty(); });
            if (tasks_.empty()) return; // closing and drained
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

} // namespace quorvel
