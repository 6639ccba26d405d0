// Applying the cut: the pure plan and the command that carries it out through the host.
#pragma once

#include <cstdint>

#include "../host/host_abi.h"
#include "../platform/platform_types.h"

// Command 40001: 1 once the frame sequence has been rebuilt, else 0.
int32_t apply_cut(window_handle bar, void* editp, FILTER* fp);
