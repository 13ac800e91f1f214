#pragma once
// Runs of clipped samples of one channel, as the loudness pass finds them, kept for drawing. A badly
// clipped file has a run every few milliseconds, so the list is bounded: past `cap` runs, runs closer
// than a gap are merged into one, the gap doubling each time the list fills again. The number of runs
// found is counted exactly all the same.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvel {

class ClipRunList {
public:
    struct Run {
        int64_t start, end; // frames: the first clipped sample, and one past the last
        bool operator==(const Run&) const = default;
    };

    // Enough for one tick per pixel column of any waveform view several times over.
    static constexpr size_t defaultCap = 2048;

    explicit ClipRunList(size_t cap = defaultCap);

    // A clipped stretch [start, end) of frames. Stretches arrive in time order; one that starts where
    // the last ended continues that run (a run cut by a block boundary is still one run).
    void add(int64_t start, int64_t end);

    const std::vector<Run>& runs() const { return list; }
    int64_t count() const { return found; }
    int64_t mergeGap() const { return gap; } // frames; 0 until the cap was first reached

private:
    void mergeWithin(int64_t within);

    size_t cap;
    std::vector<Run> list;
    int64_t found = 0;
    int64_t gap = 0;
};

} // namespace quorvel
