// Acting on windows that a modal loop of this thread shows (message box, popup menu), and
// finding windows by class and caption.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

// Starts trigger(); from inside the modal loop it runs, calls act(window) once find() gives a
// window. If none shows within timeout_ms, every menu and dialog of this thread is closed so that
// trigger() returns. Result: whether act ran.
bool act_in_modal(const std::function<HWND()>& find, const std::function<void(HWND)>& act,
                  const std::function<void()>& trigger, DWORD timeout_ms = 3000);

// Visible top-level windows of this thread with that class (and caption bytes, when given).
std::vector<HWND> thread_windows(const char* class_name, const char* caption = nullptr,
                                 bool visible_only = true);
// The tooltip owned by the bar (shown or not).
HWND bar_tooltip();
std::string class_of(HWND window);
// The popup menu window currently shown, if any.
HWND shown_menu_window();
