// The scene-change list reader on arbitrary bytes: the file's whole records, at most 1024, go
// into tag_points in order with the terminator after them, and only tags that are frames of the
// video are asked of the host's cache, the last of the first `cache` tags first.
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "fuzz_support.h"
#include "host/plugin_state.h"
#include "scene/list_file.h"
#include "scene/scene.h"

namespace {

struct list_host : fuzz_host {
    int32_t frame_n = 0;
    std::vector<int32_t> cached;
};

list_host* host() {
    static list_host* h = [] {
        auto* l = new list_host;
        l->exfunc.get_frame_n = [](void*) { return host()->frame_n; };
        l->exfunc.get_ycp_source_cache = [](void*, int32_t frame, int32_t offset) -> void* {
            FUZZ_CHECK(offset == 0);
            FUZZ_CHECK(frame >= 0 && frame < host()->frame_n);
            host()->cached.push_back(frame);
            return nullptr;
        };
        return l;
    }();
    return h;
}

int32_t record(const std::vector<uint8_t>& bytes, size_t k) {
    uint32_t v = 0;
    for (int b = 3; b >= 0; --b) v = v << 8 | bytes[4 * k + size_t(b)];
    return int32_t(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static memory_file list("list");
    // Layout: frame count, cache, records to read with the codec, then the file's bytes.
    input_reader in(data, size);
    list_host* h = host();
    h->frame_n = int32_t(in.range(0, 1 << 20));
    plugin_state.cache = int32_t(in.range(-2, 1100));
    int32_t max = int32_t(in.range(0, SCENE_LIST_MAX_RECORDS));
    std::vector<uint8_t> bytes = in.rest();
    list.write(bytes.data(), bytes.size());
    h->cached.clear();
    memset(plugin_state.tag_points, 0x5A, sizeof plugin_state.tag_points);

    FUZZ_CHECK(load_scene_list(&h->filter, nullptr, list.path()));
    size_t whole = bytes.size() / 4;
    int32_t count = whole < SCENE_LIST_MAX_RECORDS ? int32_t(whole) : SCENE_LIST_MAX_RECORDS;
    for (int32_t k = 0; k < count; ++k) FUZZ_CHECK(plugin_state.tag_points[k] == record(bytes, k));
    FUZZ_CHECK(plugin_state.tag_points[count] == POINT_END);

    std::vector<int32_t> expected;
    int32_t preload = plugin_state.cache < count ? plugin_state.cache : count;
    for (int32_t k = preload - 1; k >= 0; --k) {
        int32_t tag = plugin_state.tag_points[k];
        if (tag >= 0 && tag < h->frame_n) expected.push_back(tag);
    }
    FUZZ_CHECK(h->cached == expected);

    // The codec itself, stopping after max records.
    FILE* file = fmemopen(bytes.data(), bytes.size() ? bytes.size() : 1, "rb");
    FUZZ_CHECK(file != nullptr);
    int32_t out[SCENE_LIST_MAX_RECORDS];
    int32_t read = read_scene_records(file, out, max);
    fclose(file);
    size_t limit = bytes.empty() ? 0 : whole;
    FUZZ_CHECK(read == (size_t(max) < limit ? max : int32_t(limit)));
    for (int32_t k = 0; k < read; ++k) FUZZ_CHECK(out[k] == record(bytes, k));
    return 0;
}
