// The headless rasteriser: the device context's rules that the bar's pixels rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/headless/paint_api.h"

namespace {

using headless::raster_image;

// Differs from black, white and every colour drawn below, so an untouched pixel can be told from a
// painted one.
constexpr uint32_t BG = 0x123456;

// One drawing and its result: add appends operations to list, run plays them onto image and stores
// the object bookkeeping in audit. Nothing is painted before run.
struct scene {
    std::unique_ptr<draw_list> list = std::make_unique<draw_list>();
    raster_image image;
    headless::paint_audit audit;

    scene() { image.reset(40, 30, BG); }

    // The values of v go to the operation's coordinates from index 0 on, and v must not hold more
    // than op->v has room for. The returned reference lets a test fill in further fields, such as
    // text, before run.
    draw_op& add(draw_op_kind kind, uint8_t slot = 0, uint32_t colour = 0,
                 std::initializer_list<int32_t> v = {}) {
        draw_op* op = draw_list_add(list.get(), kind);
        op->slot = slot;
        op->colour = colour;
        int32_t i = 0;
        for (int32_t x : v) op->v[i++] = x;
        return *op;
    }
    void run() { audit = headless::rasterise(*list, &image); }
    // The row as one character per pixel: '.' background, 'k' black, 'w' white, '#' other.
    std::string row(int32_t y, int32_t from, int32_t to) {
        // Both ends are included: from 1 to 7 gives seven characters.
        std::string s;
        for (int32_t x = from; x <= to; ++x) {
            uint32_t c = image.at(x, y);
            s += c == BG ? '.' : c == 0 ? 'k' : c == 0xFFFFFF ? 'w' : '#';
        }
        return s;
    }
};

// {2, 3, 7, 6} covers columns 2 to 6 and rows 3 to 5, as right and bottom lie outside. The pen
// takes the outermost pixels, which leaves the brush columns 3 to 5 of row 4.
TEST(HeadlessRaster, RectangleUsesTheDefaultPenAndBrushWithinItsEdges) {
    scene s;
    s.add(draw_op_kind::rectangle, 0, 0, {2, 3, 7, 6});
    s.run();
    EXPECT_EQ(s.row(2, 1, 7), ".......");
    EXPECT_EQ(s.row(3, 1, 7), ".kkkkk.");
    EXPECT_EQ(s.row(4, 1, 7), ".kwwwk.");
    EXPECT_EQ(s.row(5, 1, 7), ".kkkkk.");
    EXPECT_EQ(s.row(6, 1, 7), ".......");
    EXPECT_TRUE(s.audit.clean());
}

// {3, 1, 5, 2} paints just columns 3 and 4 of row 1. If the inverted rectangle were put in order
// instead of ignored, column 8 would be painted and the row check would fail.
TEST(HeadlessRaster, FillRectExcludesRightAndBottomAndIgnoresInvertedRectangles) {
    scene s;
    s.add(draw_op_kind::create_brush, 1, 0x00FF00);
    s.add(draw_op_kind::fill_rect, 1, 0, {3, 1, 5, 2});
    s.add(draw_op_kind::fill_rect, 1, 0, {9, 1, 8, 2});    // right before left
    s.add(draw_op_kind::fill_rect, 1, 0, {100, 1, 120, 2});  // outside the image
    // Without this the audit would count the brush as left undeleted.
    s.add(draw_op_kind::delete_object, 1);
    s.run();
    EXPECT_EQ(s.row(1, 2, 10), ".##......");
    EXPECT_EQ(s.row(2, 2, 10), ".........");
    EXPECT_EQ(s.image.at(3, 1), 0x00FF00u);
    EXPECT_TRUE(s.audit.clean());
}

TEST(HeadlessRaster, LinesLeaveOutTheirEndPoint) {
    scene s;
    s.add(draw_op_kind::line, 0, 0, {5, 2, 5, 6});  // vertical: rows 2 .. 5
    s.add(draw_op_kind::line, 0, 0, {8, 2, 12, 6});  // diagonal: (8,2) .. (11,5)
    s.run();
    for (int32_t y = 2; y <= 5; ++y) EXPECT_EQ(s.image.at(5, y), 0u) << y;
    EXPECT_EQ(s.image.at(5, 6), BG);
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(s.image.at(8 + i, 2 + i), 0u) << i;
    EXPECT_EQ(s.image.at(12, 6), BG);
}

// The last point repeats the first, which closes the outline: the tip at (10,19), two slanting
// sides, and the base in row 22 from column 7 to 13.
TEST(HeadlessRaster, PolylineOfATriangleOutline) {
    scene s;
    s.add(draw_op_kind::polyline, 0, 0, {10, 19, 7, 22, 13, 22, 10, 19});
    s.run();
    EXPECT_EQ(s.row(18, 6, 14), ".........");
    EXPECT_EQ(s.row(19, 6, 14), "....k....");
    EXPECT_EQ(s.row(20, 6, 14), "...k.k...");
    EXPECT_EQ(s.row(21, 6, 14), "..k...k..");
    EXPECT_EQ(s.row(22, 6, 14), ".kkkkkkk.");
    EXPECT_EQ(s.row(23, 6, 14), ".........");
}

// The order keeps the audit clean: pen 4 is selected before pen 3 is deleted, and the saved pen
// returns before pen 4 is deleted, because a selected object cannot be deleted. Each line is a
// single pixel in row 1, whose colour tells which pen was in use.
TEST(HeadlessRaster, SelectedPenDrawsUntilTheSavedOneReturns) {
    scene s;
    s.add(draw_op_kind::create_pen, 3, 0x808080);
    s.add(draw_op_kind::select, 3);
    s.add(draw_op_kind::line, 0, 0, {1, 1, 1, 2});
    s.add(draw_op_kind::create_pen, 4, 0x0000FF);
    s.add(draw_op_kind::select, 4);
    s.add(draw_op_kind::delete_object, 3);
    s.add(draw_op_kind::line, 0, 0, {2, 1, 2, 2});
    s.add(draw_op_kind::select_saved_pen);
    s.add(draw_op_kind::delete_object, 4);
    s.add(draw_op_kind::line, 0, 0, {3, 1, 3, 2});
    s.run();
    EXPECT_EQ(s.image.at(1, 1), 0x808080u);
    EXPECT_EQ(s.image.at(2, 1), 0x0000FFu);
    EXPECT_EQ(s.image.at(3, 1), 0u);  // the default black pen again
    EXPECT_TRUE(s.audit.clean());
    // Counts the two pens made here, not the default one.
    EXPECT_EQ(s.audit.created, 2u);
}

TEST(HeadlessRaster, AuditFindsObjectsMisused) {
    scene deleted_selected;
    deleted_selected.add(draw_op_kind::create_pen, 3, 0x808080);
    deleted_selected.add(draw_op_kind::select, 3);
    deleted_selected.add(draw_op_kind::delete_object, 3);  // refused: still selected
    deleted_selected.run();
    // One mistake shows up three times: the refused delete is counted, the pen therefore remains
    // at the end, and the original pen was never selected again.
    EXPECT_EQ(deleted_selected.audit.deleted_while_selected, 1u);
    EXPECT_EQ(deleted_selected.audit.left_undeleted, 1u);
    EXPECT_FALSE(deleted_selected.audit.pen_restored);
    EXPECT_FALSE(deleted_selected.audit.clean());

    scene font_kept;
    font_kept.add(draw_op_kind::create_font, 2);
    font_kept.add(draw_op_kind::select, 2);
    // Fonts have a restored flag of their own, apart from the pen's. The font is also never
    // deleted, hence one object left.
    font_kept.run();
    EXPECT_FALSE(font_kept.audit.font_restored);
    EXPECT_EQ(font_kept.audit.left_undeleted, 1u);

    scene missing;
    // Slot 5 was never given a brush, so the operation is counted and paints nothing.
    missing.add(draw_op_kind::fill_rect, 5, 0, {0, 0, 4, 4});
    missing.run();
    EXPECT_EQ(missing.audit.missing_object, 1u);
    EXPECT_EQ(missing.row(0, 0, 4), ".....");
}

TEST(HeadlessRaster, TextIsBlackInkOnATransparentOrWhiteCell) {
    // Returns the number of pure black pixels and sets the box around them, edges included. The
    // start values lie outside the images used here, so the first ink pixel replaces them all;
    // without ink the box stays inverted.
    auto ink_box = [](scene& s, int32_t* left, int32_t* right, int32_t* top, int32_t* bottom) {
        int32_t ink = 0;
        *left = *top = 1000;
        *right = *bottom = -1;
        for (int32_t y = 0; y < s.image.height; ++y)
            for (int32_t x = 0; x < s.image.width; ++x)
                if (s.image.at(x, y) == 0) {
                    ++ink;
                    *left = std::min(*left, x);
                    *right = std::max(*right, x);
                    *top = std::min(*top, y);
                    *bottom = std::max(*bottom, y);
                }
        return ink;
    };
    scene transparent;
    transparent.image.reset(60, 20, BG);
    transparent.add(draw_op_kind::set_bk_transparent);
    draw_op& t = transparent.add(draw_op_kind::text_out, 0, 0, {2, 3});
    memcpy(t.text, "01:23:45", 8);
    transparent.run();
    int32_t l, r, top, b;
    // The limits 48 and 11 allow six columns for each of the eight characters, and eleven rows.
    EXPECT_GT(ink_box(transparent, &l, &r, &top, &b), 60);
    EXPECT_GE(l, 2);
    EXPECT_LT(r, 2 + 48);
    EXPECT_GE(top, 3);
    EXPECT_LT(b, 3 + 11);
    // Pixels are either ink or untouched background, so glyph edges are not blended and the cell
    // is not filled.
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 60; ++x)
            EXPECT_TRUE(transparent.image.at(x, y) == 0 || transparent.image.at(x, y) == BG);

    scene opaque;  // without the transparent mode the cell is filled white first
    opaque.image.reset(60, 20, BG);
    draw_op& o = opaque.add(draw_op_kind::text_out, 0, 0, {2, 3});
    memcpy(o.text, "00:00:00", 8);
    opaque.run();
    // The cell begins exactly at the given point: its corner, which no ink of the first 0 covers,
    // is white, while the column before it keeps the background.
    EXPECT_EQ(opaque.image.at(2, 3), 0xFFFFFFu);
    EXPECT_EQ(opaque.image.at(1, 3), BG);

    scene digits;  // each digit its own glyph
    digits.image.reset(60, 20, BG);
    digits.add(draw_op_kind::set_bk_transparent);
    draw_op& d1 = digits.add(draw_op_kind::text_out, 0, 0, {0, 0});
    memcpy(d1.text, "11111111", 8);
    digits.run();
    scene eights;
    eights.image.reset(60, 20, BG);
    eights.add(draw_op_kind::set_bk_transparent);
    draw_op& d8 = eights.add(draw_op_kind::text_out, 0, 0, {0, 0});
    memcpy(d8.text, "88888888", 8);
    eights.run();
    // Position and mode are the same in both scenes, so only the glyph shapes can make the pixels
    // differ.
    EXPECT_NE(digits.image.pixels, eights.image.pixels);
}

TEST(HeadlessRaster, PngOfTheImage) {
    raster_image image;
    image.reset(3, 2, 0x0000FF);
    std::string path = ::testing::TempDir() + "raster_test.png";
    ASSERT_TRUE(headless::write_png(image, path));
    FILE* f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    unsigned char head[8] = {};
    EXPECT_EQ(fread(head, 1, 8, f), 8u);
    fclose(f);
    // The fixed eight-byte signature at the start of a PNG file.
    EXPECT_EQ(memcmp(head, "\x89PNG\r\n\x1a\n", 8), 0);
    remove(path.c_str());
    // A default image is refused although the same path could be written a moment ago.
    EXPECT_FALSE(headless::write_png(raster_image{}, path));
    EXPECT_FALSE(headless::write_png(image, "/nonexistent-dir/x.png"));
}

}  // namespace
