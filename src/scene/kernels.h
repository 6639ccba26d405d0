// Variants of the search's two inner loops: a portable one and vector ones for x86. The search
// calls luma_histogram and is_silent, which use the fastest variant the CPU runs; the tests and
// benchmarks reach every variant here.
#pragma once

#include <cstdint>

enum class kernel_isa : uint8_t { portable, sse2, avx2 };
constexpr kernel_isa KERNEL_ISAS[] = {kernel_isa::portable, kernel_isa::sse2, kernel_isa::avx2};

const char* kernel_isa_name(kernel_isa isa);
// Built into this binary and supported by this CPU and its operating system.
bool kernel_isa_usable(kernel_isa isa);
// The fastest usable one; what luma_histogram and is_silent run.
kernel_isa best_kernel_isa();

using luma_histogram_fn = void (*)(int32_t* counters, int32_t h, int32_t w,
                                   const uint8_t* picture);
using silence_fn = uint8_t (*)(const int16_t* values, int32_t count);

// nullptr where the variant is not built (vector variants off x86).
luma_histogram_fn luma_histogram_kernel(kernel_isa isa);
silence_fn silence_kernel(kernel_isa isa);

// Attributes of the vector variants. On 32-bit x86 the caller's stack may be aligned to 4 bytes
// only (the host's code), so those functions realign it for their vector spills.
#if defined(__x86_64__) || defined(__i386__)
#define PELLORA_X86_KERNELS 1
#if defined(__i386__)
#define KERNEL_ENTRY __attribute__((force_align_arg_pointer))
#else
#define KERNEL_ENTRY
#endif
#define KERNEL_SSE2 __attribute__((target("sse2")))
#define KERNEL_AVX2 __attribute__((target("avx2")))
#define KERNEL_INLINE inline __attribute__((always_inline))
#endif
