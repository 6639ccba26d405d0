// The progress window: a modal dialog without owner on the calling thread.
#include <windows.h>

#include "../platform.h"

namespace {

// The module's procedure for the dialog running on this thread; it sees every message,
// those before WM_INITDIALOG included.
thread_local dialog_proc current_proc = nullptr;

INT_PTR CALLBACK forward(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    return current_proc ? current_proc(dialog, message, wparam, lparam) : FALSE;
}

}  // namespace

intptr_t run_modal_dialog(module_handle module, int32_t dialog_id, dialog_proc proc) {
    dialog_proc outer = current_proc;
    current_proc = proc;
    INT_PTR result = DialogBoxParamA(static_cast<HINSTANCE>(module), MAKEINTRESOURCEA(dialog_id),
                                     nullptr, forward, 0);
    current_proc = outer;
    return result;
}
