// The bar's strip and title as functions of one paint's inputs: a draw list and a string that
// the handler hands to the platform, and that tests compare without a window.
#pragma once

#include <cstdint>

#include "../platform/draw_list.h"

// Geometry of the strip, in client pixels.
constexpr int32_t STRIP_LEFT = 57;         // first interior column, col(0)
constexpr int32_t STRIP_RIGHT_MARGIN = 128;  // R - 128: the outline's right column, col(N)
constexpr int32_t STRIP_WIDTH_MARGIN = 185;  // W = R - 185
constexpr int32_t STRIP_TOP = 4;
constexpr int32_t STRIP_BOTTOM = 18;       // exclusive
constexpr int32_t LABEL_PITCH = 70;        // strip pixels one scale label needs

constexpr uint32_t COLOUR_INTERIOR = 0x505050;
constexpr uint32_t COLOUR_KEPT = 0x4ABAFF;
constexpr uint32_t COLOUR_TICK = 0x808080;
constexpr uint32_t COLOUR_CURSOR = 0x0000FF;

// Object slots of the draw list.
constexpr uint8_t SLOT_INTERIOR_BRUSH = 0;
constexpr uint8_t SLOT_KEPT_BRUSH = 1;
constexpr uint8_t SLOT_LABEL_FONT = 2;
constexpr uint8_t SLOT_TICK_PEN = 3;
constexpr uint8_t SLOT_CURSOR_PEN = 4;

// Label font fields.
constexpr int32_t LABEL_FONT_HEIGHT = 11;
constexpr int32_t SHIFTJIS_CHARSET = 128;
constexpr int32_t LABEL_PITCH_AND_FAMILY = 0x12;  // VARIABLE_PITCH | FF_ROMAN

constexpr uint32_t TITLE_SIZE = 1028;

struct timeline_input {
    int32_t right = 0;    // R, the client width
    int32_t frame_n = 0;  // N
    int32_t frame = 0;    // F
    bool editing = false;
    const int32_t* cut_points = nullptr;  // 1025 slots each
    const int32_t* tag_points = nullptr;
    bool keep_markframe = false;
    int32_t video_rate = 0;
    int32_t video_scale = 0;
    int32_t startframe = 0;
    const char* filter_name = "";
    // The current frame's status; read only while editing with N > 0.
    int32_t inter = 0;
    int32_t edit_flag = 0;
    const char* config_name = "";
    bool keyframe = false;
    bool recompress = false;
    bool saveframe = false;
};

// col(f) = 57 + (f x W) div N, the product in 64 bits, held within +-2^30; N must not be 0.
int32_t frame_column(int64_t frame, int32_t width, int32_t frame_n);

struct scale_plan {
    int64_t interval;  // seconds between labels
    int64_t count;     // labels at 1 .. count intervals; 0 or less: none
};
// Labels for a file of `total` whole seconds on a strip that fits `fit` labels.
scale_plan plan_scale(int64_t total, int32_t fit);

// The whole paint, from the outline to the cursor, in device-context order.
void build_strip(const timeline_input& in, draw_list* list);

// The status line into title[TITLE_SIZE], code page 932.
void compose_title(const timeline_input& in, char* title);
// Frames kept by the cut list: its pairs, and a last lone IN point up to N.
int64_t kept_frame_count(const int32_t* cut_points, int32_t frame_n, bool keep_markframe);
// Name of an interlace mode; empty outside 0 .. 5.
const char* interlace_name(int32_t inter);
