// The module takes its message numbers and flags from its own header; pin them to the
// system's values. The module's header is read before <windows.h>, whose macros share its names.
#include <cstdint>

namespace module_values {
#include "../window_messages.h"
constexpr uint32_t values[] = {
    WM_SIZE,        WM_PAINT,        WM_CLOSE,        WM_KEYDOWN,   WM_KEYUP,
    WM_INITDIALOG,  WM_COMMAND,      WM_MOUSEMOVE,    WM_LBUTTONDOWN, WM_LBUTTONUP,
    WM_RBUTTONUP,   WM_MOUSEWHEEL,   WM_SIZING,       WM_DROPFILES, PBM_SETPOS,
    PBM_SETBARCOLOR, TTM_UPDATETIPTEXTA, MFS_UNCHECKED, MFS_CHECKED,
};
}  // namespace module_values

#include <windows.h>
#include <commctrl.h>

namespace {

constexpr uint32_t system_values[] = {
    WM_SIZE,        WM_PAINT,        WM_CLOSE,        WM_KEYDOWN,   WM_KEYUP,
    WM_INITDIALOG,  WM_COMMAND,      WM_MOUSEMOVE,    WM_LBUTTONDOWN, WM_LBUTTONUP,
    WM_RBUTTONUP,   WM_MOUSEWHEEL,   WM_SIZING,       WM_DROPFILES, PBM_SETPOS,
    PBM_SETBARCOLOR, TTM_UPDATETIPTEXTA, MFS_UNCHECKED, MFS_CHECKED,
};

constexpr bool same_values() {
    static_assert(sizeof system_values == sizeof module_values::values);
    for (unsigned i = 0; i < sizeof system_values / sizeof system_values[0]; ++i)
        if (system_values[i] != module_values::values[i]) return false;
    return true;
}

static_assert(same_values(), "window_messages.h differs from the system's values");

}  // namespace
