// Scripted scenarios: each drives the module through its bar window as the host would and
// checks what a user would see or the host would receive.
#pragma once

#include <windows.h>

#include <string>

// Loads the module and creates the windows (bar at screen 40, 60); false when that fails.
bool start_host();
// The module's button with that control id, or null.
HWND bar_button(int id);
// Client-relative rectangle of a child of the bar.
RECT child_rect(HWND child);
// BM_CLICK on the button; the module's answer to the WM_COMMAND it produced.
int32_t click(int id);
// A video of frames frames at 30000/1001 with no audio, at a path in the working directory.
struct video_spec;
video_spec plain_video(int frames);
std::string working_path(const char* name);  // full Windows path in the working directory

void scenario_table();
void scenario_refused();
void scenario_buttons();
void scenario_options();
void scenario_sizing();
