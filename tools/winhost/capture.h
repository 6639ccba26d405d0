// Pixels read back from the display, and a PNG file of them for a person to look at.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

struct picture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;  // COLORREF values 0x00BBGGRR, rows top-down

    COLORREF at(int x, int y) const {
        return x >= 0 && y >= 0 && x < width && y < height ? pixels[y * width + x] : CLR_INVALID;
    }
};

// The window's client area as drawn.
picture capture_client(HWND window);
// The window with its frame and title bar, from the screen.
picture capture_screen(HWND window);
bool write_png(const std::string& path, const picture& p);
