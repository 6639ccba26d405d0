// Cut points from the Trim(first,last) calls of a dropped script.
#pragma once

#include "../host/host_abi.h"
#include "../platform/platform_types.h"

void import_trim_ranges(drop_handle drop, window_handle bar, void* editp, FILTER* fp);
