#pragma once
// A serial work queue on one thread of its own: tasks run one after another in the order they were
// queued. async() returns at once; sync() returns once its task has run (run inline when called from
// the queue's own thread, so a task may call sync() without deadlock).

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace quorvel {

class SerialQueue {
public:
    // label names the queue; the thread carries it too (cut to the 15 characters Linux keeps).
    explicit SerialQueue(std::string label);
    // Runs the tasks still queued, then ends the thread.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return label_; }
    void async(std::function<void()> task);
    void sync(const std::function<void()>& task);
    // As sync(), but waits at most `limit`: false when the task had not run by then (it still runs
    // later, in its place in the order). For callers that must not hang with a stuck task ahead.
    bool sync(std::function<void()> task, std::chrono::milliseconds limit);
    bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }
    // Runs the queued tasks and ends the thread; later tasks are dropped. Idempotent.
    void shutdown();

private:
    void loop();

    std::string label_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool closing_ = false;
    std::thread thread_;
};

} // namespace quorvel
