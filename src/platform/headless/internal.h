// Shared state of the headless window system, for its own source files only.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "headless.h"
#include "module_resources.h"

namespace headless::detail {

enum class window_kind { plain, button, tooltip, progress, dialog };

struct window_object {
    window_handle handle = nullptr;
    window_kind kind = window_kind::plain;
    std::string class_name;
    std::string text;
    window_handle owner = nullptr;
    window_handle parent = nullptr;
    int32_t control_id = 0;
    uint32_t style = 0;
    plat_rect rect = {};  // outer: screen (top level) or parent client coordinates (child)
    int32_t client_width = 0, client_height = 0;
    int32_t inset_left = 0, inset_top = 0;  // client origin inside the outer rectangle
    plat_rect normal = {};
    bool visible = false;
    window_handle behind = nullptr;
    std::thread::id thread;
    uint64_t serial = 0;  // creation order
    window_proc proc;
    // paint and drops
    bool needs_paint = false;
    uint32_t invalidations = 0;
    bool accepts_drops = false;
    // controls
    int32_t icon_id = 0;
    tooltip_state tooltip;
    progress_state progress;
    int32_t dialog_id = 0;
    dialog_proc dialog_procedure = nullptr;
};

struct pending_send {
    window_handle window;
    uint32_t message;
    uintptr_t wparam;
    intptr_t lparam;
    std::thread::id thread;
    intptr_t result = 0;
    bool done = false;
};

struct posted_message {
    window_handle window;
    uint32_t message;
    uintptr_t wparam;
    intptr_t lparam;
    std::thread::id thread;
};

struct menu_object {
    std::vector<menu_item> items;
};

struct drop_object {
    std::vector<std::string> paths;
    bool finished = false;
};

struct system_state {
    std::mutex mutex;
    std::condition_variable changed;
    uintptr_t next_handle = 0x10000;
    uint64_t next_serial = 1;
    std::map<window_handle, std::shared_ptr<window_object>> windows;
    std::map<menu_handle, std::shared_ptr<menu_object>> menus;
    std::vector<menu_handle> loaded_menus;
    std::map<drop_handle, drop_object> drops;
    std::deque<std::shared_ptr<pending_send>> sends;
    std::deque<posted_message> posts;
    std::vector<popup_record> popup_log;
    int32_t popup_choice = 0;
    std::vector<message_box_record> boxes;
    window_handle focus = nullptr;
    window_handle capture = nullptr;
    message_observer observer;
    bool dialogs_fail = false;
    pipe_read_hook pipe_hook;
    std::string host_dir;
    debug_sink sink;
    int32_t threads = 0;
};

// Called on a thread that start_thread began, once it waits in its first dialog's message
// loop: its starter goes on then.
void thread_settled();

// The one state, never destroyed (threads may outlive static destruction).
system_state& sys();

void* new_handle(system_state& s);  // under the lock
std::shared_ptr<window_object> find_window(system_state& s, window_handle window);  // under lock
// Registers a window made from its parameters on the calling thread; kind-specific fields are set by
// the caller before the window is used. Takes the lock.
std::shared_ptr<window_object> make_window(const window_spec& params, window_kind kind);
void destroy(window_handle window);
// Runs the window's procedure or built-in control handling on the calling thread.
intptr_t call_window(const std::shared_ptr<window_object>& w, uint32_t message, uintptr_t wparam,
                     intptr_t lparam);
// Handles one queued send or post for this thread if there is one; the lock is held on entry
// and on return. true when something was handled.
bool handle_one(std::unique_lock<std::mutex>& lock, bool posts_too);

// Built-in control procedures (controls.cpp).
intptr_t control_proc(window_object& w, uint32_t message, uintptr_t wparam, intptr_t lparam);

// Module resources from a module handle (a dlopen handle), null when it has none.
const module_resource_table* resources_of(module_handle module);

// Painting records (paint.cpp).
void paint_forget(window_handle window);
void paint_reset();

}  // namespace headless::detail
