// The search's progress window: a modal dialog on a thread of its own. The search and the
// window share only plugin_state.progress_dialog; its becoming null is the user's cancel.
#pragma once

#include <cstdint>

#include "../host/host_abi.h"
#include "../platform/platform_types.h"

// Bar colours (COLORREF) per phase.
constexpr uint32_t PROGRESS_GREEN = 0x0099FF33;  // window opens; silence pass
constexpr uint32_t PROGRESS_PINK = 0x009933FF;   // AAC extraction
constexpr uint32_t PROGRESS_BLUE = 0x00FF9933;   // histogram pass

constexpr int32_t PROGRESS_OFFSET = 32;  // right of and below the bar window's corner

// Thread routine (arg = the FILTER record): runs dialog 115 until it is destroyed. Result 1.
uint32_t progress_thread(void* fp);
intptr_t progress_dialog_proc(window_handle dialog, uint32_t message, uintptr_t wparam,
                              intptr_t lparam);

// The search's side.
void progress_start(FILTER* fp);         // starts the thread, does not wait
void progress_wait_open();               // up to ten 100 ms waits for the window
bool progress_cancelled();               // no window: cancelled, or it never appeared
void progress_phase(uint32_t colour);    // position 0, then the phase's colour
void progress_close();                   // WM_CLOSE, nothing when there is no window

// Positions within one phase: sent only when they exceed the last one sent (0 at its start).
struct progress_counter {
    int32_t last = 0;
};
void progress_advance(progress_counter* counter, int64_t done, int64_t total);
