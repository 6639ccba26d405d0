#include "yuy2_pack.h"

#include <emmintrin.h>

#include <cstddef>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace {

void pack_row(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, uint8_t* out) {
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        const __m128i cu = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x / 2));
        const __m128i cv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x / 2));
        const __m128i uv0 = _mm_unpacklo_epi8(cu, cv), uv1 = _mm_unpackhi_epi8(cu, cv);
        const __m128i y0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x));
        const __m128i y1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x + 16));
        auto* o = reinterpret_cast<__m128i*>(out + 2 * x);
        _mm_storeu_si128(o, _mm_unpacklo_epi8(y0, uv0));
        _mm_storeu_si128(o + 1, _mm_unpackhi_epi8(y0, uv0));
        _mm_storeu_si128(o + 2, _mm_unpacklo_epi8(y1, uv1));
        _mm_storeu_si128(o + 3, _mm_unpackhi_epi8(y1, uv1));
    }
    for (; x < width; x += 2) {
        out[2 * x] = y[x];
        out[2 * x + 1] = u[x / 2];
        out[2 * x + 2] = y[x + 1];
        out[2 * x + 3] = v[x / 2];
    }
}

}  // namespace

bool pack_yuy2_rows(const AVFrame* frame, int width, int height, int first, int step,
                    uint8_t* yuy2) {
    int chroma_shift;  // luma rows per chroma row, as a shift
    if (frame->format == AV_PIX_FMT_YUV420P) chroma_shift = 1;
    else if (frame->format == AV_PIX_FMT_YUV422P) chroma_shift = 0;
    else return false;
    if (frame->width != width || frame->height != height || width % 2 != 0 || first < 0 ||
        step < 1)
        return false;
    const ptrdiff_t row = 2 * static_cast<ptrdiff_t>(width);
    for (int r = first; r < height; r += step) {
        const int c = r >> chroma_shift;
        pack_row(frame->data[0] + static_cast<ptrdiff_t>(r) * frame->linesize[0],
                 frame->data[1] + static_cast<ptrdiff_t>(c) * frame->linesize[1],
                 frame->data[2] + static_cast<ptrdiff_t>(c) * frame->linesize[2], width,
                 yuy2 + r * row);
    }
    return true;
}
