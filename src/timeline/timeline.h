// The bar's strip, title and pointer handling.
#pragma once

#include <cstdint>

#include "../host/host_abi.h"
#include "../platform/platform_types.h"

void draw_timeline(window_handle bar, FILTER* fp, void* editp, int32_t frame, int32_t frame_n);
// WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONUP: 1 when the current frame moved.
int32_t pointer_message(window_handle bar, uint32_t message, intptr_t lparam, void* editp,
                        FILTER* fp);
