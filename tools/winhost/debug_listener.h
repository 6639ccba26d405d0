// Receives this process's debug-output lines (OutputDebugStringA) the way a system-wide
// monitor does, through the DBWIN buffer and its two events.
#pragma once

#include <string>
#include <vector>

// Starts listening; false when another monitor holds the buffer.
bool start_debug_listener();
// Lines received so far (each as sent, line end included), and forgetting them.
std::vector<std::string> debug_lines();
void forget_debug_lines();
// Waits until the lines sent before this call have arrived.
void settle_debug_lines();
