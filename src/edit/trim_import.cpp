#include "trim_import.h"

#include "../platform/platform.h"

// Until the import lands: the drop is released and the bar repainted.
void import_trim_ranges(drop_handle drop, window_handle bar, void*, FILTER*) {
    finish_drop(drop);
    invalidate_window(bar);
}
