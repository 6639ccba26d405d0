// The host's operation table over a test_host.
#pragma once

#include "host/host_abi.h"

void fill_exfunc(EXFUNC* exfunc);
