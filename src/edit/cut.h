// Applying the cut: the pure plan and the command that carries it out through the host.
#pragma once

#include <cstdint>

#include "../host/host_abi.h"
#include "../platform/platform_types.h"

constexpr int32_t CUT_MAX_RANGES = 512;  // 1024 cut points read two by two

// One walked range: old frames first .. first + count - 1 (count 0 when it copies nothing).
struct cut_range {
    int32_t first;
    int32_t count;
};

struct cut_plan {
    cut_range ranges[CUT_MAX_RANGES];  // the source sequence, range by range
    int32_t range_count;
    int32_t new_count;  // frames in the new sequence
    int32_t junctions[CUT_MAX_RANGES + 1];  // first new position of each range, then new_count
    int32_t junction_count;
    bool current_kept;  // the old current frame is among the kept frames
    // Where the old current frame lands when kept; otherwise the first position of the next
    // range that keeps a frame, or the last new frame. 0 .. new_count - 1 whenever new_count > 0.
    int32_t new_current;
};

// The new sequence for frame count n, a cut list (-1 ended, at most 1024 values), the
// keep_markframe option and the old current frame. Reads nothing else.
void plan_cut(int32_t n, const int32_t* cut_list, bool keep, int32_t current, cut_plan* plan);

// Calls visit(position, old frame) for every entry of the source sequence, front to back.
template <typename Visit>
void for_each_source_frame(const cut_plan& plan, Visit&& visit) {
    int32_t position = 0;
    for (int32_t r = 0; r < plan.range_count; ++r) {
        const cut_range& range = plan.ranges[r];
        for (int32_t k = 0; k < range.count; ++k) visit(position++, range.first + k);
    }
}

// Command 40001: 1 once the frame sequence has been rebuilt, else 0.
int32_t apply_cut(window_handle bar, void* editp, FILTER* fp);
