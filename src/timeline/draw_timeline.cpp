#include "../host/plugin_state.h"
#include "../platform/platform.h"
#include "timeline.h"

// Until the painting lands: the title alone.
void draw_timeline(window_handle bar, FILTER*, void*, int32_t, int32_t) {
    set_window_text(bar, filter_table.name);
}
