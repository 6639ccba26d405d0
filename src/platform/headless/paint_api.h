// The bar as pixels on the headless side: every draw list played into a window is rasterised
// with the device context's rules (right and bottom edges exclusive, default black pen and white
// brush, lines without their end point, transparent text) into the window's client area, which
// an invalidation erases to the window background before the next paint.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../draw_list.h"
#include "../platform_types.h"

namespace headless {

constexpr uint32_t WINDOW_BACKGROUND = 0xF0F0F0;  // COLORREF of the button face
constexpr uint32_t CLR_INVALID = 0xFFFFFFFF;

// COLORREF pixels (0x00BBGGRR), row by row.
struct raster_image {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> pixels;

    void reset(int32_t w, int32_t h, uint32_t colour);
    // CLR_INVALID outside the image.
    uint32_t at(int32_t x, int32_t y) const;
};

// How the list used its drawing objects, checked while it was played.
struct paint_audit {
    uint32_t created = 0;
    uint32_t deleted = 0;
    uint32_t deleted_while_selected = 0;  // refused, as the system refuses it: the object leaks
    uint32_t left_undeleted = 0;          // objects of the list alive after its last step
    uint32_t missing_object = 0;          // a step named an empty slot
    bool pen_restored = true;             // the pen current before the list is current after it
    bool font_restored = true;            // likewise the font (the system font)

    bool clean() const {
        return deleted_while_selected == 0 && left_undeleted == 0 && missing_object == 0 &&
               pen_restored && font_restored && created == deleted;
    }
};

// Plays list onto image as a device context would.
paint_audit rasterise(const draw_list& list, raster_image* image);
// An 8-bit RGB PNG of the image; false when the file cannot be written.
bool write_png(const raster_image& image, const std::string& path);

// ---- the windows' client areas --------------------------------------------------------------
// COLORREF of a client pixel as painted so far; CLR_INVALID outside it or before any paint.
uint32_t pixel(window_handle window, int32_t x, int32_t y);
// A copy of the client area as painted so far (empty before any paint).
raster_image client_image(window_handle window);
// The audit of the last list played into the window.
paint_audit last_paint_audit(window_handle window);
bool write_png(window_handle window, const std::string& path);

}  // namespace headless
