#include "analysis/ClipRuns.h"

#include <algorithm>

namespace quorvel {

ClipRunList::ClipRunList(size_t cap) : cap(std::max<size_t>(cap, 2)) {}

void ClipRunList::add(int64_t start, int64_t end) {
    if (end <= start) return;
    if (!list.empty() && start <= list.back().end) { // continues the last run
        list.back().end = std::max(list.back().end, end);
        return;
    }
    ++found;
    if (!list.empty() && start - list.back().end <= gap) {
        list.back().end = end;
        return;
    }
    list.push_back({start, end});
    if (list.size() > cap) {
        // Merge until half the cap is free again, so that merging stays rare (amortised constant).
        while (list.size() > cap / 2) {
            gap = std::max<int64_t>(1, gap * 2);
            mergeWithin(gap);
        }
    }
}

void ClipRunList::mergeWithin(int64_t within) {
    size_t out = 0;
    for (size_t i = 1; i < list.size(); ++i) {
        if (list[i].start - list[out].end <= within) list[out].end = list[i].end;
        else list[++out] = list[i];
    }
    list.resize(out + 1);
}

} // namespace quorvel
