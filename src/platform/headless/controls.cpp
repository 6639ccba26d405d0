// Buttons, the tooltip, the progress bar and dialogs of the headless window system.
#include <dlfcn.h>

#include <cstring>

#include "../platform.h"
#include "../window_messages.h"
#include "internal.h"

using namespace headless::detail;

namespace {

constexpr uint32_t BM_CLICK = 0x00F5;
constexpr uint32_t BM_SETIMAGE = 0x00F7;
constexpr uint32_t TTM_SETDELAYTIME = 0x0403;
constexpr uint32_t TTM_ADDTOOLA = 0x0404;
constexpr uint32_t TTM_DELTOOLA = 0x0405;
constexpr uint32_t TTM_NEWTOOLRECTA = 0x0406;
constexpr uintptr_t TTDT_INITIAL = 3;
constexpr uint32_t PBM_SETRANGE = 0x0401;
constexpr uint32_t PBM_DELTAPOS = 0x0403;
constexpr uint32_t PBM_SETRANGE32 = 0x0406;
constexpr uint32_t PBM_GETPOS = 0x0408;
constexpr uintptr_t IDOK = 1;
constexpr uintptr_t IDCANCEL = 2;
// Dialog base units of the dialog font at 96 dots per inch.
constexpr int32_t DIALOG_BASE_X = 6;
constexpr int32_t DIALOG_BASE_Y = 13;
constexpr int32_t DIALOG_BORDER = 3;
constexpr int32_t DIALOG_CAPTION = 18;

int32_t clamp_position(const headless::progress_state& p, int32_t pos) {
    if (pos < p.range_min) return p.range_min;
    if (pos > p.range_max) return p.range_max;
    return pos;
}

intptr_t tooltip_message(window_object& w, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    auto* tool = reinterpret_cast<const tool_info_record*>(lparam);
    std::vector<headless::tooltip_tool>& tools = w.tooltip.tools;
    auto find = [&]() -> headless::tooltip_tool* {
        for (auto& t : tools)
            if (t.window == tool->window && t.id == tool->id) return &t;
        return nullptr;
    };
    switch (message) {
    case TTM_SETDELAYTIME:
        if (wparam == TTDT_INITIAL) w.tooltip.initial_delay = static_cast<int16_t>(lparam & 0xFFFF);
        return 0;
    case TTM_ADDTOOLA:
        if (!tool) return 0;
        tools.push_back({tool->window, tool->id, tool->flags, tool->rect,
                         tool->text ? tool->text : ""});
        return 1;
    case TTM_DELTOOLA:
        if (!tool) return 0;
        std::erase_if(tools, [&](auto& t) { return t.window == tool->window && t.id == tool->id; });
        return 0;
    case TTM_NEWTOOLRECTA:
        if (!tool) return 0;
        if (auto* t = find()) t->rect = tool->rect;
        return 0;
    case TTM_UPDATETIPTEXTA:
        if (!tool) return 0;
        if (auto* t = find()) t->text = tool->text ? tool->text : "";
        return 0;
    default: return 0;
    }
}

intptr_t progress_message(window_object& w, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    headless::progress_state& p = w.progress;
    switch (message) {
    case PBM_SETRANGE: {
        intptr_t old = (p.range_max << 16) | (p.range_min & 0xFFFF);
        p.range_min = static_cast<int32_t>(lparam & 0xFFFF);
        p.range_max = static_cast<int32_t>((lparam >> 16) & 0xFFFF);
        p.position = clamp_position(p, p.position);
        return old;
    }
    case PBM_SETRANGE32: {
        intptr_t old = (p.range_max << 16) | (p.range_min & 0xFFFF);
        p.range_min = static_cast<int32_t>(wparam);
        p.range_max = static_cast<int32_t>(lparam);
        p.position = clamp_position(p, p.position);
        return old;
    }
    case PBM_SETPOS: {
        int32_t old = p.position;
        p.position = clamp_position(p, static_cast<int32_t>(wparam));
        return old;
    }
    case PBM_DELTAPOS: {
        int32_t old = p.position;
        p.position = clamp_position(p, old + static_cast<int32_t>(wparam));
        return old;
    }
    case PBM_GETPOS: return p.position;
    case PBM_SETBARCOLOR: {
        uint32_t old = p.bar_colour;
        p.bar_colour = static_cast<uint32_t>(lparam);
        return old;
    }
    default: return 0;
    }
}

intptr_t click_button(window_handle button) {
    window_handle parent = nullptr;
    int32_t id = 0;
    {
        system_state& s = sys();
        std::lock_guard lock(s.mutex);
        auto w = find_window(s, button);
        if (!w) return 0;
        parent = w->parent;
        id = w->control_id;
    }
    // BN_CLICKED is 0 in the high word.
    return headless::send(parent, WM_COMMAND, static_cast<uint16_t>(id),
                          reinterpret_cast<intptr_t>(button));
}

const res_icon* find_icon(const module_resource_table* res, int32_t id) {
    if (!res) return nullptr;
    for (int32_t i = 0; i < res->icon_count; ++i)
        if (res->icons[i].id == id) return &res->icons[i];
    return nullptr;
}

const res_dialog* find_dialog(const module_resource_table* res, int32_t id) {
    if (!res) return nullptr;
    for (int32_t i = 0; i < res->dialog_count; ++i)
        if (res->dialogs[i].id == id) return &res->dialogs[i];
    return nullptr;
}

window_kind kind_of_class(const char* name) {
    if (strcasecmp(name, "BUTTON") == 0) return window_kind::button;
    if (strcasecmp(name, "msctls_progress32") == 0) return window_kind::progress;
    if (strcasecmp(name, "tooltips_class32") == 0) return window_kind::tooltip;
    return window_kind::plain;
}

}  // namespace

namespace headless::detail {

const module_resource_table* resources_of(module_handle module) {
    if (!module) return nullptr;
    return static_cast<const module_resource_table*>(dlsym(module, MODULE_RESOURCES_SYMBOL));
}

intptr_t control_proc(window_object& w, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    if (w.kind == window_kind::button && message == BM_CLICK) return click_button(w.handle);
    system_state& s = sys();
    std::lock_guard lock(s.mutex);
    switch (w.kind) {
    case window_kind::tooltip: return tooltip_message(w, message, wparam, lparam);
    case window_kind::progress: return progress_message(w, message, wparam, lparam);
    case window_kind::button:
        if (message == BM_SETIMAGE) {
            intptr_t old = w.icon_id;
            w.icon_id = static_cast<int32_t>(lparam);
            return old;
        }
        return 0;
    default: return 0;
    }
}

}  // namespace headless::detail

// ---- platform.h: bar controls ---------------------------------------------------------------

window_handle create_icon_button(window_handle parent, module_handle module, int32_t id,
                                 int32_t x, int32_t y, int32_t width, int32_t height,
                                 int32_t icon_id) {
    headless::window_spec params;
    params.class_name = "BUTTON";
    params.parent = parent;
    params.control_id = id;
    params.rect = {x, y, x + width, y + height};
    auto w = make_window(params, window_kind::button);
    const res_icon* icon = find_icon(resources_of(module), icon_id);
    system_state& s = sys();
    std::lock_guard lock(s.mutex);
    w->icon_id = icon ? icon->id : 0;
    return w->handle;
}

window_handle create_tooltip(window_handle parent, module_handle) {
    headless::window_spec params;
    params.class_name = "tooltips_class32";
    params.owner = parent;
    params.visible = false;
    auto w = make_window(params, window_kind::tooltip);
    system_state& s = sys();
    std::lock_guard lock(s.mutex);
    w->tooltip.parent = parent;
    w->tooltip.always_tip = true;
    return w->handle;
}

void tooltip_add_tool(window_handle tooltip, tool_info_record* tool) {
    headless::send(tooltip, 0x0404 /* TTM_ADDTOOLA */, 0, reinterpret_cast<intptr_t>(tool));
}

void tooltip_set_initial_delay(window_handle tooltip, int32_t ms) {
    headless::send(tooltip, 0x0403 /* TTM_SETDELAYTIME */, 3 /* TTDT_INITIAL */, ms & 0xFFFF);
}

void tooltip_new_rect(window_handle tooltip, tool_info_record* tool) {
    headless::send(tooltip, 0x0406 /* TTM_NEWTOOLRECTA */, 0, reinterpret_cast<intptr_t>(tool));
}

void tooltip_update_text(window_handle tooltip, tool_info_record* tool) {
    headless::send(tooltip, TTM_UPDATETIPTEXTA, 0, reinterpret_cast<intptr_t>(tool));
}

// ---- platform.h: progress dialog ------------------------------------------------------------

intptr_t run_modal_dialog(module_handle module, int32_t dialog_id, dialog_proc proc) {
    system_state& s = sys();
    {
        std::lock_guard lock(s.mutex);
        if (s.dialogs_fail) return 0;
    }
    const res_dialog* res = find_dialog(resources_of(module), dialog_id);
    if (!res) return -1;

    int32_t client_w = res->width * DIALOG_BASE_X / 4;
    int32_t client_h = res->height * DIALOG_BASE_Y / 8;
    headless::window_spec params;
    params.class_name = "#32770";
    params.title = res->caption ? res->caption : "";
    params.rect = {0, 0, client_w + 2 * DIALOG_BORDER,
                 client_h + DIALOG_CAPTION + 2 * DIALOG_BORDER};
    params.client_width = client_w;
    params.client_height = client_h;
    params.visible = false;
    auto dialog = make_window(params, window_kind::dialog);
    {
        std::lock_guard lock(s.mutex);
        dialog->dialog_id = dialog_id;
        dialog->dialog_procedure = proc;
    }
    for (int32_t i = 0; i < res->count; ++i) {
        const res_dialog_control& c = res->controls[i];
        headless::window_spec cs;
        cs.class_name = c.class_name;
        cs.title = c.text ? c.text : "";
        cs.parent = dialog->handle;
        cs.control_id = c.id;
        int32_t x = c.x * DIALOG_BASE_X / 4, y = c.y * DIALOG_BASE_Y / 8;
        cs.rect = {x, y, x + c.width * DIALOG_BASE_X / 4, y + c.height * DIALOG_BASE_Y / 8};
        make_window(cs, kind_of_class(c.class_name));
    }

    window_handle h = dialog->handle;
    headless::send(h, WM_INITDIALOG, 0, 0);
    {
        std::lock_guard lock(s.mutex);
        if (find_window(s, h)) dialog->visible = true;
    }
    thread_settled();
    std::unique_lock lock(s.mutex);
    while (find_window(s, h))
        if (!handle_one(lock, true)) s.changed.wait(lock);
    return 0;
}

void send_to_control(window_handle dialog, int32_t control_id, uint32_t message, uintptr_t wparam,
                     intptr_t lparam) {
    if (!dialog) return;
    headless::send(headless::child_by_id(dialog, control_id), message, wparam, lparam);
}

void place_behind(window_handle window, window_handle anchor, int32_t x, int32_t y) {
    system_state& s = sys();
    std::lock_guard lock(s.mutex);
    auto w = find_window(s, window);
    if (!w) return;
    w->rect = {x, y, x + (w->rect.right - w->rect.left), y + (w->rect.bottom - w->rect.top)};
    w->normal = w->rect;
    w->behind = anchor;
    w->visible = true;
}

namespace headless {

int32_t button_icon(window_handle button) {
    system_state& s = sys();
    std::lock_guard lock(s.mutex);
    auto w = find_window(s, button);
    return w && w->kind == window_kind::button ? w->icon_id : 0;
}

intptr_t click(window_handle button) { return click_button(button); }

bool get_tooltip(window_handle tooltip, tooltip_state* state) {
    system_state& s = sys();
    std::lock_guard lock(s.mutex);
    auto w = find_window(s, tooltip);
    if (!w || w->kind != window_kind::tooltip) return false;
    *state = w->tooltip;
    return true;
}

bool get_progress(window_handle bar, progress_state* state) {
    system_state& s = sys();
    std::lock_guard lock(s.mutex);
    auto w = find_window(s, bar);
    if (!w || w->kind != window_kind::progress) return false;
    *state = w->progress;
    return true;
}

intptr_t press_dialog_key(window_handle dialog, dialog_key key) {
    uintptr_t id = key == dialog_key::enter ? IDOK : IDCANCEL;
    window_handle item = child_by_id(dialog, static_cast<int32_t>(id));
    return send(dialog, WM_COMMAND, id, reinterpret_cast<intptr_t>(item));
}

int32_t dialog_resource_id(window_handle dialog) {
    system_state& s = sys();
    std::lock_guard lock(s.mutex);
    auto w = find_window(s, dialog);
    return w ? w->dialog_id : 0;
}

void set_modal_dialogs_fail(bool fail) {
    system_state& s = sys();
    std::lock_guard lock(s.mutex);
    s.dialogs_fail = fail;
}

}  // namespace headless
