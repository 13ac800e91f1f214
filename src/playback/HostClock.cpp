/*
 * Reads CLOCK_MONOTONIC as nanoseconds and turns seconds into ticks of any HostClock's timebase,
 * clamped to the uint64_t range.
 */
#include "playback/HostClock.h"

#include <cmath>
#include <ctime>

namespace quorvel {

uint64_t MonotonicClock::now() const {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1'000'000'000u + uint64_t(ts.tv_nsec);
}

uint64_t secondsToHostTicks(double seconds, const HostClock& clock) {
    const double ticks = seconds * 1e9 * double(clock.timebaseDenominator()) / double(clock.timebaseNumerator());
    if (!std::isfinite(ticks) || ticks <= 0) return 0;
    // 1.8e19 lies just under UINT64_MAX, so larger tick counts saturate instead of overflowing the
    // conversion to an integer.
    if (ticks >= 1.8e19) return UINT64_MAX;
    return uint64_t(ticks);
}

} // namespace quorvel
