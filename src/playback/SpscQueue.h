#pragma once
// A bounded single-producer/single-consumer ring without locks: one thread pushes, one other thread
// pops, and neither ever waits. The read and write indexes are published with release stores and
// read with acquire loads, so an element's contents are visible to the consumer once it sees the
// element. The capacity is fixed at construction (rounded up to a power of two); a full ring refuses
// the push and the producer keeps the element.

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>

namespace quorvel {

template <class T>
class SpscQueue {
public:
    explicit SpscQueue(size_t capacity) {
        size_t n = 1;
        while (n < capacity) n <<= 1;
        slots_ = std::make_unique<T[]>(n);
        mask_ = n - 1;
    }
    SpscQueue(const SpscQueue&) = delete;
    SpscQueue& operator=(const SpscQueue&) = delete;

    size_t capacity() const { return mask_ + 1; }

    // Producer side.
    bool push(const T& value) {
        const size_t w = write_.load(std::memory_order_relaxed);
        if (w - readCache_ > mask_) {
            readCache_ = read_.load(std::memory_order_acquire);
            if (w - readCache_ > mask_) return false;
        }
        slots_[w & mask_] = value;
        write_.store(w + 1, std::memory_order_release);
        return true;
    }

    // Consumer side: the oldest element, or nullptr when empty. Valid until pop().
    T* front() {
        const size_t r = read_.load(std::memory_order_relaxed);
        if (r == writeCache_) {
            writeCache_ = write_.load(std::memory_order_acquire);
            if (r == writeCache_) return nullptr;
        }
        return &slots_[r & mask_];
    }
    bool pop(T& out) {
        T* f = front();
        if (!f) return false;
        out = *f;
        read_.store(read_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
        return true;
    }
    // Drops the element front() returned.
    void popFront() { read_.store(read_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

    // Either side: a snapshot, exact only when the other side is idle.
    bool empty() const { return read_.load(std::memory_order_acquire) == write_.load(std::memory_order_acquire); }

private:
    static constexpr size_t line = 64;
    std::unique_ptr<T[]> slots_;
    size_t mask_ = 0;
    alignas(line) std::atomic<size_t> write_{0};
    size_t readCache_ = 0; // producer's last view of read_
    alignas(line) std::atomic<size_t> read_{0};
    size_t writeCache_ = 0; // consumer's last view of write_
};

} // namespace quorvel
