// Menu 103, its check marks and the right-click popup.
#include <windows.h>

#include "../platform.h"

namespace {

HMENU hmenu_of(menu_handle menu) { return static_cast<HMENU>(menu); }

// Item states are read and written by command id with a 48-byte record, state only.
static_assert(sizeof(MENUITEMINFOA) == 48);

MENUITEMINFOA state_record() {
    MENUITEMINFOA item = {};
    item.cbSize = sizeof item;
    item.fMask = MIIM_STATE;
    return item;
}

}  // namespace

menu_handle load_menu(module_handle module, int32_t id) {
    return LoadMenuA(static_cast<HINSTANCE>(module), MAKEINTRESOURCEA(id));
}

menu_handle sub_menu(menu_handle menu, int32_t position) {
    return menu ? GetSubMenu(hmenu_of(menu), position) : nullptr;
}

uint32_t menu_item_state(menu_handle menu, int32_t id) {
    MENUITEMINFOA item = state_record();
    if (!menu || !GetMenuItemInfoA(hmenu_of(menu), id, FALSE, &item)) return 0;
    return item.fState;
}

void set_menu_item_state(menu_handle menu, int32_t id, uint32_t state) {
    MENUITEMINFOA item = state_record();
    item.fState = state;
    if (menu) SetMenuItemInfoA(hmenu_of(menu), id, FALSE, &item);
}

void track_popup_menu(menu_handle menu, plat_point screen, window_handle owner) {
    if (menu)
        TrackPopupMenu(hmenu_of(menu), 0, screen.x, screen.y, 0, static_cast<HWND>(owner), nullptr);
}
