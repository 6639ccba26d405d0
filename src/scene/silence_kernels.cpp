// Fast variants of the silence test; each gives exactly the answer of the reference. A value v
// is loud when v + 4, taken unsigned, exceeds 8. Values are checked a block at a time without
// branches, and the test stops at the first loud block.
#include "histogram.h"
#include "kernels.h"

#if PELLORA_X86_KERNELS
#include <immintrin.h>
#endif

namespace {

constexpr int32_t PORTABLE_BLOCK = 64;
constexpr uint32_t QUIET_SPAN = 2 * SILENCE_LEVEL;  // v + 4 in 0 .. 8

inline uint32_t loud(int16_t v) { return uint32_t(int32_t(v) + SILENCE_LEVEL) > QUIET_SPAN; }

uint8_t silent_portable(const int16_t* values, int32_t count) {
    int32_t i = 0;
    for (; i + PORTABLE_BLOCK <= count; i += PORTABLE_BLOCK) {
        uint32_t any = 0;
        for (int32_t k = 0; k < PORTABLE_BLOCK; ++k) any |= loud(values[i + k]);
        if (any) return 0;
    }
    uint32_t any = 0;
    for (; i < count; ++i) any |= loud(values[i]);
    return any ? 0 : 1;
}

#if PELLORA_X86_KERNELS

// Two vectors of values are packed with signed saturation into one of bytes (a loud value stays
// loud), 4 is added (wrapping, so that every loud byte exceeds 8 unsigned) and the block's
// unsigned maximum is compared with 8. The values short of a whole block are read as the last
// vector pairs of the frame, overlapping values already seen, which cannot change the answer.

KERNEL_SSE2 KERNEL_INLINE __m128i sse2_pair(const int16_t* v) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 8));
    return _mm_add_epi8(_mm_packs_epi16(a, b), _mm_set1_epi8(SILENCE_LEVEL));
}

KERNEL_SSE2 KERNEL_INLINE bool sse2_quiet(__m128i max) {
    __m128i over = _mm_subs_epu8(max, _mm_set1_epi8(char(QUIET_SPAN)));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(over, _mm_setzero_si128())) == 0xFFFF;
}

constexpr int32_t SSE2_PAIR = 16;
constexpr int32_t SSE2_BLOCK = 8 * SSE2_PAIR;

KERNEL_SSE2 KERNEL_ENTRY uint8_t silent_sse2(const int16_t* values, int32_t count) {
    if (count < SSE2_PAIR) return silent_portable(values, count);
    int32_t i = 0;
    for (; i + SSE2_BLOCK <= count; i += SSE2_BLOCK) {
        const int16_t* v = values + i;
        __m128i m0 = _mm_max_epu8(sse2_pair(v), sse2_pair(v + 16));
        __m128i m1 = _mm_max_epu8(sse2_pair(v + 32), sse2_pair(v + 48));
        __m128i m2 = _mm_max_epu8(sse2_pair(v + 64), sse2_pair(v + 80));
        __m128i m3 = _mm_max_epu8(sse2_pair(v + 96), sse2_pair(v + 112));
        if (!sse2_quiet(_mm_max_epu8(_mm_max_epu8(m0, m1), _mm_max_epu8(m2, m3)))) return 0;
    }
    __m128i m = _mm_setzero_si128();
    for (; i + SSE2_PAIR <= count; i += SSE2_PAIR) m = _mm_max_epu8(m, sse2_pair(values + i));
    if (i < count) m = _mm_max_epu8(m, sse2_pair(values + count - SSE2_PAIR));
    return sse2_quiet(m) ? 1 : 0;
}

KERNEL_AVX2 KERNEL_INLINE __m256i avx2_pair(const int16_t* v) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + 16));
    return _mm256_add_epi8(_mm256_packs_epi16(a, b), _mm256_set1_epi8(SILENCE_LEVEL));
}

KERNEL_AVX2 KERNEL_INLINE bool avx2_quiet(__m256i max) {
    __m256i over = _mm256_subs_epu8(max, _mm256_set1_epi8(char(QUIET_SPAN)));
    return _mm256_testz_si256(over, over);
}

constexpr int32_t AVX2_PAIR = 32;
constexpr int32_t AVX2_BLOCK = 8 * AVX2_PAIR;

KERNEL_AVX2 KERNEL_ENTRY uint8_t silent_avx2(const int16_t* values, int32_t count) {
    if (count < AVX2_PAIR) return silent_sse2(values, count);
    int32_t i = 0;
    for (; i + AVX2_BLOCK <= count; i += AVX2_BLOCK) {
        const int16_t* v = values + i;
        __m256i m0 = _mm256_max_epu8(avx2_pair(v), avx2_pair(v + 32));
        __m256i m1 = _mm256_max_epu8(avx2_pair(v + 64), avx2_pair(v + 96));
        __m256i m2 = _mm256_max_epu8(avx2_pair(v + 128), avx2_pair(v + 160));
        __m256i m3 = _mm256_max_epu8(avx2_pair(v + 192), avx2_pair(v + 224));
        if (!avx2_quiet(_mm256_max_epu8(_mm256_max_epu8(m0, m1), _mm256_max_epu8(m2, m3))))
            return 0;
    }
    __m256i m = _mm256_setzero_si256();
    for (; i + AVX2_PAIR <= count; i += AVX2_PAIR) m = _mm256_max_epu8(m, avx2_pair(values + i));
    if (i < count) m = _mm256_max_epu8(m, avx2_pair(values + count - AVX2_PAIR));
    return avx2_quiet(m) ? 1 : 0;
}

#endif  // PELLORA_X86_KERNELS

}  // namespace

silence_fn silence_kernel(kernel_isa isa) {
    switch (isa) {
    case kernel_isa::portable: return silent_portable;
#if PELLORA_X86_KERNELS
    case kernel_isa::sse2: return silent_sse2;
    case kernel_isa::avx2: return silent_avx2;
#else
    default: break;
#endif
    }
    return nullptr;
}

uint8_t is_silent(const int16_t* values, int32_t count) {
    static const silence_fn kernel = silence_kernel(best_kernel_isa());
    return kernel(values, count);
}
