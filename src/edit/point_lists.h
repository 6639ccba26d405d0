// Cut-point and tag-point lists: up to 1024 frame numbers ended by -1 in 1025 slots.
#pragma once

#include <cstdint>

#include "../host/host_abi.h"
#include "../platform/platform_types.h"

// Pure operations on one list.
int32_t point_count(const int32_t* list);
bool point_contains(const int32_t* list, int32_t value);
void point_toggle(int32_t* list, int32_t value);
int32_t point_next(const int32_t* list, int32_t frame);
int32_t point_prev(const int32_t* list, int32_t frame);
inline void point_clear(int32_t* list) { list[0] = -1; }

// The same on plugin_state's lists.
void toggle_cut_point(int32_t value);
int32_t next_cut_point(int32_t frame);
int32_t prev_cut_point(int32_t frame);
int32_t next_tag_point(int32_t frame);
int32_t prev_tag_point(int32_t frame);

// Flips the mark flag of frame f in the host's status record.
void toggle_mark(void* editp, FILTER* fp, int32_t frame);

// Commands 40002-40006, 40012, 40013, 40016, 40017; result as filter_wndproc returns it.
int32_t list_command(int32_t id, window_handle bar, void* editp, FILTER* fp);
