#include "kernels.h"

const char* kernel_isa_name(kernel_isa isa) {
    switch (isa) {
    case kernel_isa::portable: return "portable";
    case kernel_isa::sse2: return "sse2";
    case kernel_isa::avx2: return "avx2";
    }
    return "?";
}

bool kernel_isa_usable(kernel_isa isa) {
    if (isa == kernel_isa::portable) return true;
#if PELLORA_X86_KERNELS
    // The runtime's check includes the operating system's saving of the vector registers.
    __builtin_cpu_init();
    if (isa == kernel_isa::sse2) return __builtin_cpu_supports("sse2");
    if (isa == kernel_isa::avx2) return __builtin_cpu_supports("avx2");
#endif
    return false;
}

kernel_isa best_kernel_isa() {
    if (kernel_isa_usable(kernel_isa::avx2)) return kernel_isa::avx2;
    if (kernel_isa_usable(kernel_isa::sse2)) return kernel_isa::sse2;
    return kernel_isa::portable;
}
