// Start-up, shutdown, options and the bar's size and layout.
#pragma once

#include <cstdint>

#include "host_abi.h"
#include "../platform/platform_types.h"

int32_t filter_init(window_handle bar, void* editp, FILTER* fp);
int32_t filter_exit(FILTER* fp);
int32_t option_command(int32_t id);
void layout_bar(window_handle bar);
void size_rule(window_handle bar, plat_rect* proposed);
void fix_height(window_handle bar, FILTER* fp);
void file_opened(window_handle bar, void* editp, FILTER* fp);
