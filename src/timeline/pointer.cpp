#include "timeline.h"

// Until the pointer handling lands: nothing moves.
int32_t pointer_message(window_handle, uint32_t, intptr_t, void*, FILTER*) { return 0; }
