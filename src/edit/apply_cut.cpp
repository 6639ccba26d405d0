#include "cut.h"

// Until the cut lands: the command changes nothing.
int32_t apply_cut(window_handle, void*, FILTER*) { return 0; }
