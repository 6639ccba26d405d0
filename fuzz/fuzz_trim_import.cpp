// The Trim import on arbitrary bytes as a dropped file: the drop handler reads the file as it
// reads a user's script (lines of at most 1023 bytes, code page 932), and afterwards cut_points
// is ascending, unique, terminated and within the file's frames, the marks follow the points,
// and the host was asked only about frames of the file.
#include <climits>
#include <unordered_map>

#include "edit/point_lists.h"
#include "edit/trim_import.h"
#include "fuzz_input.h"
#include "fuzz_support.h"
#include "host/plugin_state.h"
#include "platform/headless/headless.h"

namespace {

struct trim_host : fuzz_host {
    int32_t n = 0;
    int32_t undo_points = 0;
    bool list_was_full = false;  // a value may then have been pushed out with its mark kept
    std::unordered_map<int32_t, int32_t> marks;
};

trim_host* host() {
    static trim_host* h = [] {
        auto* t = new trim_host;
        t->exfunc.is_editing = [](void*) -> host_bool { return 1; };
        t->exfunc.get_frame_n = [](void*) { return host()->n; };
        t->exfunc.set_undo = [](void*) -> host_bool {
            ++host()->undo_points;
            return 1;
        };
        t->exfunc.get_frame_status = [](void*, int32_t frame, FRAME_STATUS* status) -> host_bool {
            FUZZ_CHECK(frame >= 0 && frame < host()->n);
            *status = FRAME_STATUS{};
            status->edit_flag = host()->marks[frame];
            return 1;
        };
        t->exfunc.set_frame_status = [](void*, int32_t frame, FRAME_STATUS* status) -> host_bool {
            FUZZ_CHECK(frame >= 0 && frame < host()->n);
            host()->marks[frame] = status->edit_flag;
            if (point_count(plugin_state.cut_points) == POINT_CAPACITY) host()->list_was_full = true;
            return 1;
        };
        return t;
    }();
    return h;
}

int32_t frame_count(uint8_t mode, input_reader& in) {
    switch (mode & 3) {
    case 0: return 1000;
    case 1: return 1;
    case 2: return INT32_MAX;
    default: return in.take<int32_t>();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static memory_file script("script");
    static drop_handle drop = headless::make_drop({script.path()});

    // Layout: mode (bits 0-1 the frame count, 2 keep_markframe, 3 set_mark), the count when
    // bits 0-1 are 3 (int32), then the file's bytes.
    input_reader in(data, size);
    uint8_t mode = in.take<uint8_t>();
    trim_host* h = host();
    h->n = frame_count(mode, in);
    h->undo_points = 0;
    h->list_was_full = false;
    h->marks.clear();
    plugin_state.host_build = 10000;
    plugin_state.keep_markframe = (mode >> 2) & 1;
    plugin_state.set_mark = (mode >> 3) & 1;
    point_clear(plugin_state.cut_points);
    std::vector<uint8_t> text = in.rest();
    script.write(text.data(), text.size());

    import_trim_ranges(drop, nullptr, h, &h->filter);

    const int32_t* cuts = plugin_state.cut_points;
    int32_t count = point_count(cuts);
    FUZZ_CHECK(cuts[count] == POINT_END);
    for (int32_t i = 0; i < count; ++i) {
        FUZZ_CHECK(cuts[i] >= 0 && cuts[i] < h->n);
        if (i > 0) FUZZ_CHECK(cuts[i - 1] < cuts[i]);
    }
    FUZZ_CHECK(h->undo_points == 1);
    if (plugin_state.set_mark && !h->list_was_full) {
        int32_t marked = 0;
        for (const auto& [frame, flags] : h->marks) {
            bool on = (flags & MARKFRAME) != 0;
            FUZZ_CHECK(on == point_contains(cuts, frame));
            marked += on;
        }
        FUZZ_CHECK(marked == count);
    } else if (!plugin_state.set_mark) {
        FUZZ_CHECK(h->marks.empty());
    }
    return 0;
}
