#include "../edit/point_lists.h"
#include "../host/plugin_state.h"
#include "scene.h"

// Until the scene-change list lands: file open empties the tags, the button only answers.
void load_tags_on_file_open(void*, FILTER*) { point_clear(plugin_state.tag_points); }

int32_t scene_list_command(void* editp, FILTER* fp) { return host_is_editing(fp, editp) ? 1 : 0; }

int32_t make_scene_list(FILTER*, void*, const char*) { return 0; }
