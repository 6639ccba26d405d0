// Loading the scene-change list into tag_points: at file open and update, and by the
// scene-list button; the search makes a missing list when asked to.
#include <cstdio>

#include "../edit/point_lists.h"
#include "../host/plugin_state.h"
#include "list_file.h"
#include "paths.h"
#include "scene.h"

namespace {

// Asks the host to cache the frames of the first `cache` tags, the last of them first.
void preload_tags(FILTER* fp, void* editp, int32_t count) {
    int32_t n = plugin_state.cache < count ? plugin_state.cache : count;
    if (n <= 0) return;
    int32_t frame_n = fp->exfunc->get_frame_n(editp);
    for (int32_t k = n - 1; k >= 0; --k) {
        int32_t frame = plugin_state.tag_points[k];
        if (frame >= 0 && frame < frame_n) fp->exfunc->get_ycp_source_cache(editp, frame, 0);
    }
}

}  // namespace

bool load_scene_list(FILTER* fp, void* editp, const char* path) {
    FILE* file = fopen(path, "rb");
    if (!file) return false;
    int32_t count = read_scene_records(file, plugin_state.tag_points, SCENE_LIST_MAX_RECORDS);
    fclose(file);
    plugin_state.tag_points[count] = POINT_END;
    preload_tags(fp, editp, count);
    return true;
}

void load_tags_on_file_open(void* editp, FILTER* fp) {
    const char* name = plugin_state.file_info.name;
    char list_path[SCENE_PATH_SIZE];
    char aac_path[SCENE_PATH_SIZE];
    if (name && scene_list_path(name, list_path, sizeof list_path)) {
        if (load_scene_list(fp, editp, list_path)) return;
        if (find_aac_path(name, aac_path, sizeof aac_path) && plugin_state.make_scl &&
            make_scene_list(fp, editp, aac_path) == 1 && load_scene_list(fp, editp, list_path))
            return;
    }
    point_clear(plugin_state.tag_points);
}

int32_t scene_list_command(void* editp, FILTER* fp) {
    if (!host_is_editing(fp, editp)) return 0;
    const char* name = plugin_state.file_info.name;
    char list_path[SCENE_PATH_SIZE];
    char aac_path[SCENE_PATH_SIZE];
    if (!name || !scene_list_path(name, list_path, sizeof list_path)) return 1;
    if (load_scene_list(fp, editp, list_path)) return 1;
    if (!find_aac_path(name, aac_path, sizeof aac_path)) return 1;
    if (make_scene_list(fp, editp, aac_path) != 1) return 1;
    if (!load_scene_list(fp, editp, list_path)) point_clear(plugin_state.tag_points);
    return 1;
}
