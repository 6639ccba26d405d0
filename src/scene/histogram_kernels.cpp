// Fast variants of luma_histogram; each gives exactly the counts of the reference.
#include <cstddef>
#include <cstring>

#include "histogram.h"
#include "kernels.h"

#if PELLORA_X86_KERNELS
#include <immintrin.h>
#endif

namespace {

// Four sub-histograms, so that runs of equal luma do not wait on the store of the counter
// just incremented.
void histogram_portable(int32_t* counters, int32_t h, int32_t w, const uint8_t* picture) {
    uint32_t sub[4][HISTOGRAM_BINS] = {};
    if (h >= 2 && w > 0) {
        const size_t row_bytes = size_t(w) * 2;
        const size_t quads = size_t(w) / 4;
        for (int32_t y = 1; y < h; y += 2) {
            const uint8_t* row = picture + size_t(y) * row_bytes;
            const uint8_t* p = row;
            for (size_t q = 0; q < quads; ++q, p += 8) {
                ++sub[0][p[0] >> 4];
                ++sub[1][p[2] >> 4];
                ++sub[2][p[4] >> 4];
                ++sub[3][p[6] >> 4];
            }
            for (size_t x = quads * 4; x < size_t(w); ++x) ++sub[0][row[2 * x] >> 4];
        }
    }
    for (int32_t bin = 0; bin < HISTOGRAM_BINS; ++bin)
        counters[bin] = int32_t(sub[0][bin] + sub[1][bin] + sub[2][bin] + sub[3][bin]);
}

#if PELLORA_X86_KERNELS

// ---- SSE2: 16 samples a step, one byte counter per bin and lane --------------------------------
// A step packs the luma of 32 bytes, each masked to its top four bits, and compares it with the
// 16 bin values; the byte counters are summed into 64-bit totals every 255 steps.

constexpr int32_t SSE2_SAMPLES = 16;
constexpr int32_t BYTE_COUNTER_STEPS = 255;

KERNEL_SSE2 KERNEL_INLINE __m128i sse2_luma_high(const uint8_t* p) {
    const __m128i mask = _mm_set1_epi16(0x00F0);
    __m128i a = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), mask);
    __m128i b = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), mask);
    return _mm_packus_epi16(a, b);  // samples 0 .. 15 in order
}

struct sse2_counts {
    __m128i bytes[HISTOGRAM_BINS];
    __m128i total[HISTOGRAM_BINS];
    int32_t steps;
};

KERNEL_SSE2 KERNEL_INLINE void sse2_sum_bytes(sse2_counts* c) {
    const __m128i zero = _mm_setzero_si128();
#pragma GCC unroll 16
    for (int32_t b = 0; b < HISTOGRAM_BINS; ++b) {
        c->total[b] = _mm_add_epi64(c->total[b], _mm_sad_epu8(c->bytes[b], zero));
        c->bytes[b] = zero;
    }
}

KERNEL_SSE2 KERNEL_INLINE void sse2_add(sse2_counts* c, __m128i luma) {
#pragma GCC unroll 16
    for (int32_t b = 0; b < HISTOGRAM_BINS; ++b)
        c->bytes[b] =
            _mm_sub_epi8(c->bytes[b], _mm_cmpeq_epi8(luma, _mm_set1_epi8(char(b << 4))));
    if (++c->steps < BYTE_COUNTER_STEPS) return;
    c->steps = 0;
    sse2_sum_bytes(c);
}

KERNEL_SSE2 KERNEL_ENTRY void histogram_sse2(int32_t* counters, int32_t h, int32_t w,
                                             const uint8_t* picture) {
    if (h < 2 || w < SSE2_SAMPLES) {
        histogram_portable(counters, h, w, picture);
        return;
    }
    const size_t row_bytes = size_t(w) * 2;
    const int32_t full = w / SSE2_SAMPLES;
    const int32_t rest = w % SSE2_SAMPLES;
    // The rest of a row is read as the row's last 32 bytes; the samples counted before get bit 0,
    // so that no bin value matches them.
    const __m128i lane = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i repeat = _mm_and_si128(
        _mm_cmplt_epi8(lane, _mm_set1_epi8(char(SSE2_SAMPLES - rest))), _mm_set1_epi8(1));
    sse2_counts c;
    memset(&c, 0, sizeof c);
    for (int32_t y = 1; y < h; y += 2) {
        const uint8_t* row = picture + size_t(y) * row_bytes;
        for (int32_t s = 0; s < full; ++s) sse2_add(&c, sse2_luma_high(row + size_t(s) * 32));
        if (rest) sse2_add(&c, _mm_or_si128(sse2_luma_high(row + row_bytes - 32), repeat));
    }
    sse2_sum_bytes(&c);
    for (int32_t b = 0; b < HISTOGRAM_BINS; ++b) {
        uint64_t lanes[2];
        memcpy(lanes, &c.total[b], sizeof lanes);
        counters[b] = int32_t(lanes[0] + lanes[1]);
    }
}

// ---- AVX2: 32 samples a step, one-hot bins counted with carry-save adders ------------------------
// A step turns the luma of 64 bytes into 32 bin numbers, and two table look-ups give, per sample,
// one set bit among bins 0-7 and one among bins 8-15 (none for the other half). Sixteen steps of
// each half are added bit by bit in a carry-save tree, whose counters of weight 1, 2, 4 and 8
// carry over; the carries of weight 16 go through a second tree every 256 steps, and what comes
// out of that at weight 256 is counted per bit. About 16 vector operations count 32 samples.

constexpr int32_t AVX2_SAMPLES = 32;
constexpr int32_t TREE_INPUTS = 16;

alignas(32) constexpr uint8_t ONE_HOT_TABLE[2][32] = {
    {1, 2, 4, 8, 16, 32, 64, 128, 0, 0, 0, 0, 0, 0, 0, 0,
     1, 2, 4, 8, 16, 32, 64, 128, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 4, 8, 16, 32, 64, 128,
     0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 4, 8, 16, 32, 64, 128},
};

// The bin numbers of 32 samples, in the lane order of the 256-bit pack: samples 0-7, 16-23,
// 8-15, 24-31.
KERNEL_AVX2 KERNEL_INLINE __m256i avx2_bins(const uint8_t* p) {
    const __m256i mask = _mm256_set1_epi16(0x00F0);
    __m256i a = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), mask);
    __m256i b =
        _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)), mask);
    return _mm256_srli_epi16(_mm256_packus_epi16(a, b), 4);
}

KERNEL_AVX2 KERNEL_INLINE void avx2_prefetch(const uint8_t* p) {
    _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0);
}

struct csa_levels {
    __m256i ones, twos, fours, eights;
};

KERNEL_AVX2 KERNEL_INLINE void csa(__m256i* high, __m256i* low, __m256i a, __m256i b, __m256i c) {
    const __m256i u = _mm256_xor_si256(a, b);
    *high = _mm256_or_si256(_mm256_and_si256(a, b), _mm256_and_si256(u, c));
    *low = _mm256_xor_si256(u, c);
}

// Input k of a tree: the look-up of step k's bins, or a carry vector as it is.
KERNEL_AVX2 KERNEL_INLINE __m256i tree_input(const __m256i* in, int32_t k, bool lookup,
                                             __m256i table) {
    return lookup ? _mm256_shuffle_epi8(table, in[k]) : in[k];
}

// Adds 16 one-bit vectors into the levels; the result is the carry of weight 16.
KERNEL_AVX2 KERNEL_INLINE __m256i csa_tree(csa_levels* l, const __m256i* in, bool lookup,
                                           __m256i table) {
#define PELLORA_IN(k) tree_input(in, k, lookup, table)
    __m256i twos_a, twos_b, fours_a, fours_b, eights_a, eights_b, sixteens;
    csa(&twos_a, &l->ones, l->ones, PELLORA_IN(0), PELLORA_IN(1));
    csa(&twos_b, &l->ones, l->ones, PELLORA_IN(2), PELLORA_IN(3));
    csa(&fours_a, &l->twos, l->twos, twos_a, twos_b);
    csa(&twos_a, &l->ones, l->ones, PELLORA_IN(4), PELLORA_IN(5));
    csa(&twos_b, &l->ones, l->ones, PELLORA_IN(6), PELLORA_IN(7));
    csa(&fours_b, &l->twos, l->twos, twos_a, twos_b);
    csa(&eights_a, &l->fours, l->fours, fours_a, fours_b);
    csa(&twos_a, &l->ones, l->ones, PELLORA_IN(8), PELLORA_IN(9));
    csa(&twos_b, &l->ones, l->ones, PELLORA_IN(10), PELLORA_IN(11));
    csa(&fours_a, &l->twos, l->twos, twos_a, twos_b);
    csa(&twos_a, &l->ones, l->ones, PELLORA_IN(12), PELLORA_IN(13));
    csa(&twos_b, &l->ones, l->ones, PELLORA_IN(14), PELLORA_IN(15));
    csa(&fours_b, &l->twos, l->twos, twos_a, twos_b);
    csa(&eights_b, &l->fours, l->fours, fours_a, fours_b);
    csa(&sixteens, &l->eights, l->eights, eights_a, eights_b);
#undef PELLORA_IN
    return sixteens;
}

struct avx2_counts {
    __m256i bins[TREE_INPUTS];         // steps waiting for the first trees
    __m256i sixteens[2][TREE_INPUTS];  // their carries waiting for the second
    csa_levels first[2], second[2];    // per half: bins 0-7, bins 8-15
    __m256i total[HISTOGRAM_BINS];     // 64-bit sums of (bit value x weight)
    int32_t steps, blocks;
};

// Adds weight 2^shift for every set bit of v to that bit's bin of the half.
KERNEL_AVX2 KERNEL_INLINE void count_bits(avx2_counts* c, int32_t half, __m256i v, int32_t shift) {
    const __m256i zero = _mm256_setzero_si256();
    for (int32_t bit = 0; bit < 8; ++bit) {
        __m256i sum = _mm256_sad_epu8(_mm256_and_si256(v, _mm256_set1_epi8(char(1 << bit))), zero);
        __m256i& t = c->total[8 * half + bit];
        t = _mm256_add_epi64(t, _mm256_slli_epi64(sum, shift));
    }
}

KERNEL_AVX2 KERNEL_INLINE __m256i half_table(int32_t half) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(ONE_HOT_TABLE[half]));
}

KERNEL_AVX2 KERNEL_INLINE void second_trees(avx2_counts* c) {
    for (int32_t half = 0; half < 2; ++half)
        count_bits(c, half, csa_tree(&c->second[half], c->sixteens[half], false, __m256i{}), 8);
    c->blocks = 0;
}

KERNEL_AVX2 KERNEL_INLINE void first_trees(avx2_counts* c) {
    for (int32_t half = 0; half < 2; ++half)
        c->sixteens[half][c->blocks] =
            csa_tree(&c->first[half], c->bins, true, half_table(half));
    c->steps = 0;
    if (++c->blocks == TREE_INPUTS) second_trees(c);
}

KERNEL_AVX2 KERNEL_INLINE void add_step(avx2_counts* c, __m256i bins) {
    c->bins[c->steps] = bins;
    if (++c->steps == TREE_INPUTS) first_trees(c);
}

KERNEL_AVX2 KERNEL_ENTRY void histogram_avx2(int32_t* counters, int32_t h, int32_t w,
                                             const uint8_t* picture) {
    if (h < 2 || w < AVX2_SAMPLES) {
        histogram_portable(counters, h, w, picture);
        return;
    }
    const size_t row_bytes = size_t(w) * 2;
    const int32_t full = w / AVX2_SAMPLES;
    const int32_t rest = w % AVX2_SAMPLES;
    // The rest of a row is read as the row's last 64 bytes; the samples counted before get bit 7,
    // which the look-ups turn into no bit. Sample numbers in the pack's lane order give the mask.
    const __m256i sample = _mm256_packus_epi16(
        _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
        _mm256_setr_epi16(16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31));
    const __m256i none = _mm256_set1_epi8(char(0x80));
    const __m256i repeat = _mm256_and_si256(
        _mm256_cmpgt_epi8(_mm256_set1_epi8(char(AVX2_SAMPLES - rest)), sample), none);

    avx2_counts c;
    memset(&c, 0, sizeof c);
    for (int32_t y = 1; y < h; y += 2) {
        const uint8_t* row = picture + size_t(y) * row_bytes;
        // The next row read is fetched a line per step, as far ahead as this row is long.
        const uint8_t* next = y + 2 < h ? row + 2 * row_bytes : row;
        for (int32_t k = 0; k < full; ++k) {
            avx2_prefetch(next + size_t(k) * 64);
            add_step(&c, avx2_bins(row + size_t(k) * 64));
        }
        if (rest) {
            avx2_prefetch(next + row_bytes - 64);
            add_step(&c, _mm256_or_si256(avx2_bins(row + row_bytes - 64), repeat));
        }
    }
    // Steps and carries still waiting go through their trees padded with nothing; then every
    // counter left is counted at its weight.
    if (c.steps) {
        while (c.steps < TREE_INPUTS) c.bins[c.steps++] = none;
        first_trees(&c);
    }
    if (c.blocks) {
        for (int32_t k = c.blocks; k < TREE_INPUTS; ++k)
            c.sixteens[0][k] = c.sixteens[1][k] = _mm256_setzero_si256();
        second_trees(&c);
    }
    for (int32_t half = 0; half < 2; ++half) {
        const csa_levels* levels[2] = {&c.first[half], &c.second[half]};
        for (int32_t k = 0; k < 2; ++k) {
            count_bits(&c, half, levels[k]->ones, 4 * k);
            count_bits(&c, half, levels[k]->twos, 4 * k + 1);
            count_bits(&c, half, levels[k]->fours, 4 * k + 2);
            count_bits(&c, half, levels[k]->eights, 4 * k + 3);
        }
    }
    for (int32_t b = 0; b < HISTOGRAM_BINS; ++b) {
        uint64_t lanes[4];
        memcpy(lanes, &c.total[b], sizeof lanes);
        counters[b] = int32_t((lanes[0] + lanes[1] + lanes[2] + lanes[3]) >> (b % 8));
    }
}

#endif  // PELLORA_X86_KERNELS

}  // namespace

luma_histogram_fn luma_histogram_kernel(kernel_isa isa) {
    switch (isa) {
    case kernel_isa::portable: return histogram_portable;
#if PELLORA_X86_KERNELS
    case kernel_isa::sse2: return histogram_sse2;
    case kernel_isa::avx2: return histogram_avx2;
#else
    default: break;
#endif
    }
    return nullptr;
}

void luma_histogram(int32_t* counters, int32_t h, int32_t w, const uint8_t* picture) {
    static const luma_histogram_fn kernel = luma_histogram_kernel(best_kernel_isa());
    kernel(counters, h, w, picture);
}
