#pragma once
// The host clock that playback is scheduled against: monotonic nanoseconds. Tests swap in a clock
// they move by hand, so that start times and render positions are exact.

#include <atomic>
#include <cstdint>

namespace quorvel {

class HostClock {
public:
    virtual ~HostClock() = default;
    // Host ticks now. Safe to call from the audio thread (no lock, no allocation).
    virtual uint64_t now() const = 0;
    // The clock's timebase: seconds = ticks × numerator / denominator / 10⁹.
    virtual uint32_t timebaseNumerator() const { return 1; }
    virtual uint32_t timebaseDenominator() const { return 1; }
};

// CLOCK_MONOTONIC in nanoseconds (timebase 1/1).
class MonotonicClock final : public HostClock {
public:
    uint64_t now() const override;
};

// A clock that only moves when told to.
class ManualClock final : public HostClock {
public:
    explicit ManualClock(uint64_t start = 1'000'000'000) : ticks_(start) {}
    uint64_t now() const override { return ticks_.load(std::memory_order_acquire); }
    void advance(uint64_t ticks) { ticks_.fetch_add(ticks, std::memory_order_acq_rel); }
    void set(uint64_t ticks) { ticks_.store(ticks, std::memory_order_release); }

private:
    std::atomic<uint64_t> ticks_;
};

// Seconds to host ticks of `clock`: s × 10⁹ × denominator / numerator, truncated; negative and
// non-finite values give 0.
uint64_t secondsToHostTicks(double seconds, const HostClock& clock);

} // namespace quorvel
