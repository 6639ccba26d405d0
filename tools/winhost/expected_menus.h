// The menu items a user sees, in their order, with their texts.
#pragma once

#include <cstddef>

#include "host/texts.h"

struct id_text {
    int id;
    const ui_text* text;
};

extern const id_text POPUP_ITEMS[7];       // menu 103's popup, the right-click menu
extern const id_text HOST_MENU_ITEMS[10];  // registered in the host's menu
