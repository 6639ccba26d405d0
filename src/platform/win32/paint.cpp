// Placeholder until the GDI player lands: takes and releases the device context.
#include <windows.h>

#include "../platform.h"

void paint_draw_list(window_handle window, const draw_list*) {
    if (!window) return;
    HWND hwnd = static_cast<HWND>(window);
    ReleaseDC(hwnd, GetDC(hwnd));
}
