// A bar paint as a list of drawing steps, in the order a device context receives them. The
// module builds it from its inputs alone; each platform plays it (GDI on Win32, a recorder and
// rasteriser on the headless side).
#pragma once

#include <cstdint>

enum class draw_op_kind : uint8_t {
    rectangle,           // v0..v3 = left, top, right, bottom (exclusive), current pen and brush
    create_brush,        // slot := solid brush of colour
    create_pen,          // slot := solid pen of colour, width 0
    create_font,         // slot := font: v0 height, v1 width, v2 escapement, v3 orientation,
                         //   v4 weight, v5 character set, v6 pitch and family; no face name
    select,              // select slot's object; the first pen selected remembers the one it replaced
    select_saved_pen,    // select the pen that was current before the first pen was selected
    select_system_font,  // select the stock system font
    delete_object,       // delete slot's object (it is no longer selected)
    fill_rect,           // v0..v3 = left, top, right, bottom (exclusive), filled with brush `slot`
    polyline,            // v0..v7 = four points (x, y)
    line,                // move to (v0, v1), line to (v2, v3), end point not drawn
    set_bk_transparent,  // background mode transparent for text
    text_out,            // text (8 characters) at (v0, v1), top-left corner
};

constexpr uint8_t DRAW_SLOT_COUNT = 8;  // object slots 0 .. 7; players ignore others

struct draw_op {
    draw_op_kind kind;
    uint8_t slot;
    uint32_t colour;  // COLORREF 0x00BBGGRR
    int32_t v[8];
    char text[8];
};

constexpr uint32_t DRAW_LIST_CAPACITY = 4096;

struct draw_list {
    uint32_t count;
    bool overflow;  // an op did not fit and was dropped
    draw_op ops[DRAW_LIST_CAPACITY];
};

inline draw_op* draw_list_add(draw_list* list, draw_op_kind kind) {
    if (list->count >= DRAW_LIST_CAPACITY) {
        list->overflow = true;
        return nullptr;
    }
    draw_op* op = &list->ops[list->count++];
    *op = draw_op{};
    op->kind = kind;
    return op;
}
