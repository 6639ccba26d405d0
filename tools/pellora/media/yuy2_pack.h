// Planar 4:2:0 and 4:2:2 pictures packed into YUY2 rows at the same size: each luma sample
// with the chroma of its column pair and chroma row, as libswscale's unscaled conversion does
// it (a 4:2:0 chroma row serves the two luma rows over it, unfiltered).
#pragma once

#include <cstdint>

struct AVFrame;

// Rows first, first + step, ... below height of `frame` packed into the same rows of `yuy2`
// (2 * width bytes a row). False, with nothing written, unless the frame is YUV420P or YUV422P
// (the full-range formats need a range conversion) at width x height, width even.
bool pack_yuy2_rows(const AVFrame* frame, int width, int height, int first, int step,
                    uint8_t* yuy2);
