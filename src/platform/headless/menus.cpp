// Menus loaded from the module's resources, and the popup menu, of the headless window system.
#include "../platform.h"
#include "../window_messages.h"
#include "internal.h"

using namespace headless::detail;

namespace {

constexpr uint32_t MFS_DISABLED = 0x0003;

std::shared_ptr<menu_object> find_menu(system_state& s, menu_handle menu) {
    auto it = s.menus.find(menu);
    return it == s.menus.end() ? nullptr : it->second;
}

// The item with command id `id`, looked for in submenus too, as the system does.
headless::menu_item* find_item(system_state& s, menu_handle menu, int32_t id, int depth = 0) {
    auto m = find_menu(s, menu);
    if (!m || depth > 8) return nullptr;
    for (headless::menu_item& item : m->items) {
        if (!item.submenu && item.id == id) return &item;
        if (item.submenu)
            if (headless::menu_item* found = find_item(s, item.submenu, id, depth + 1)) return found;
    }
    return nullptr;
}

menu_handle add_menu(system_state& s) {
    menu_handle h = new_handle(s);
    s.menus[h] = std::make_shared<menu_object>();
    return h;
}

}  // namespace

menu_handle load_menu(module_handle module, int32_t id) {
    const module_resource_table* res = resources_of(module);
    if (!res) return nullptr;
    for (int32_t i = 0; i < res->menu_count; ++i) {
        const res_menu& r = res->menus[i];
        if (r.id != id) continue;
        system_state& s = sys();
        std::lock_guard lock(s.mutex);
        menu_handle bar = add_menu(s);
        s.loaded_menus.push_back(bar);
        for (int32_t p = 0; p < r.count; ++p) {
            const res_popup& popup = r.popups[p];
            menu_handle sub = add_menu(s);
            for (int32_t k = 0; k < popup.count; ++k) {
                const res_menu_item& item = popup.items[k];
                s.menus[sub]->items.push_back({item.id, item.text ? item.text : "", item.state,
                                               nullptr});
            }
            s.menus[bar]->items.push_back({0, popup.text ? popup.text : "", 0, sub});
        }
        return bar;
    }
    return nullptr;
}

menu_handle sub_menu(menu_handle menu, int32_t position) {
    system_state& s = sys();
    std::lock_guard lock(s.mutex);
    auto m = find_menu(s, menu);
    if (!m || position < 0 || position >= static_cast<int32_t>(m->items.size())) return nullptr;
    return m->items[position].submenu;
}

uint32_t menu_item_state(menu_handle menu, int32_t id) {
    system_state& s = sys();
    std::lock_guard lock(s.mutex);
    headless::menu_item* item = find_item(s, menu, id);
    return item ? item->state : 0;
}

void set_menu_item_state(menu_handle menu, int32_t id, uint32_t state) {
    system_state& s = sys();
    std::lock_guard lock(s.mutex);
    if (headless::menu_item* item = find_item(s, menu, id)) item->state = state;
}

void track_popup_menu(menu_handle menu, plat_point screen, window_handle owner) {
    system_state& s = sys();
    std::unique_lock lock(s.mutex);
    if (!find_menu(s, menu)) return;
    int32_t choice = s.popup_choice;
    s.popup_choice = 0;
    headless::menu_item* item = choice ? find_item(s, menu, choice) : nullptr;
    bool chosen = item && (item->state & MFS_DISABLED) == 0 && find_window(s, owner);
    s.popup_log.push_back({menu, screen, owner, chosen ? choice : 0});
    lock.unlock();
    // The chosen command arrives after the menu closes, from the owner's queue.
    if (chosen) headless::post(owner, WM_COMMAND, static_cast<uint16_t>(choice), 0);
}

namespace headless {

std::vector<menu_item> menu_items(menu_handle menu) {
    system_state& s = sys();
    std::lock_guard lock(s.mutex);
    auto m = find_menu(s, menu);
    return m ? m->items : std::vector<menu_item>{};
}

bool menu_exists(menu_handle menu) {
    system_state& s = sys();
    std::lock_guard lock(s.mutex);
    return find_menu(s, menu) != nullptr;
}

std::vector<menu_handle> loaded_menus() {
    system_state& s = sys();
    std::lock_guard lock(s.mutex);
    return s.loaded_menus;
}

std::vector<popup_record> popups() {
    system_state& s = sys();
    std::lock_guard lock(s.mutex);
    return s.popup_log;
}

void choose_next_popup_item(int32_t id) {
    system_state& s = sys();
    std::lock_guard lock(s.mutex);
    s.popup_choice = id;
}

}  // namespace headless
