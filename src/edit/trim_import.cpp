#include "trim_import.h"

#include <cstdio>
#include <cstring>

#include "../host/plugin_state.h"
#include "../platform/platform.h"
#include "point_lists.h"

namespace {

struct drop_target {
    void* editp;
    FILTER* fp;
};

void toggle_point(const drop_target& target, int32_t frame) {
    toggle_cut_point(frame);
    if (plugin_state.set_mark) toggle_mark(target.editp, target.fp, frame);
}

void toggle_range(void* context, const trim_range& range) {
    const drop_target& target = *static_cast<const drop_target*>(context);
    toggle_point(target, range.in);
    debug_print("%d,%d\n", range.a, range.b);
    if (range.out >= 0) toggle_point(target, range.out);
}

void read_trim_file(const char* path, void* editp, FILTER* fp) {
    if (plugin_state.host_build >= HOST_UNDO_BUILD) fp->exfunc->set_undo(editp);
    const int32_t n = fp->exfunc->get_frame_n(editp);
    FILE* file = std::fopen(path, "r");
    if (file == nullptr) return;
    drop_target target = {editp, fp};
    char line[TRIM_LINE_MAX + 1];
    while (std::fgets(line, sizeof line, file) != nullptr)
        parse_trim_line(line, std::strlen(line), n, plugin_state.keep_markframe != 0, is_lead_byte,
                        toggle_range, &target);
    std::fclose(file);
}

}  // namespace

void import_trim_ranges(drop_handle drop, window_handle bar, void* editp, FILTER* fp) {
    if (host_is_editing(fp, editp)) {
        char path[1024];
        const uint32_t length = dropped_file_path(drop, 0, path, sizeof path);
        if (length > 0 && length < sizeof path) read_trim_file(path, editp, fp);  // else ignored
    }
    finish_drop(drop);
    invalidate_window(bar);
}
