// The module's resources as plain records, for the headless side. A module built for Linux
// exports one `module_resource_table` under MODULE_RESOURCES_SYMBOL; the headless side finds it
// with dlsym on the module handle, as a resource lookup on Windows reads the module's image.
#pragma once

#include <cstdint>

struct res_menu_item {
    int32_t id;
    const char* text;  // code page 932
    uint32_t state;    // MFS_* as in the resource
};

struct res_popup {
    const char* text;
    const res_menu_item* items;
    int32_t count;
};

struct res_menu {
    int32_t id;
    const res_popup* popups;  // the menu's top-level items, each a popup
    int32_t count;
};

struct res_dialog_control {
    int32_t id;
    const char* class_name;  // "BUTTON", "msctls_progress32", ...
    const char* text;        // code page 932
    int32_t x, y, width, height;  // dialog units
    uint32_t style;
};

struct res_dialog {
    int32_t id;
    const char* caption;  // code page 932
    int32_t width, height;  // dialog units
    uint32_t style, ex_style;
    const char* font;
    int32_t font_size;
    const res_dialog_control* controls;
    int32_t count;
};

struct res_icon {
    int32_t id;  // icon group
    int32_t width, height, bits;
};

struct module_resource_table {
    const res_menu* menus;
    int32_t menu_count;
    const res_dialog* dialogs;
    int32_t dialog_count;
    const res_icon* icons;
    int32_t icon_count;
};

#define MODULE_RESOURCES_SYMBOL "module_resources"
