// The kernels as the 32-bit module runs them, checked against the plain definitions on this
// CPU (ctest runs it under wine): every variant the CPU runs, and the ones the module picks.
#include <cstdio>
#include <string>
#include <vector>

#include "../kernel_cases.h"

int main() {
    std::printf("kernels usable:");
    for (kernel_isa isa : KERNEL_ISAS)
        if (kernel_isa_usable(isa)) std::printf(" %s", kernel_isa_name(isa));
    std::printf("; chosen: %s\n", kernel_isa_name(best_kernel_isa()));
    const std::pair<const char*, std::vector<std::string> (*)()> cases[] = {
        {"histogram, random pictures", kernel_cases::histogram_random_mismatches},
        {"histogram, one bin and rising luma", kernel_cases::histogram_pattern_mismatches},
        {"silence, every value", kernel_cases::silence_value_mismatches},
        {"silence, every position", kernel_cases::silence_position_mismatches},
    };
    int failed = 0;
    for (const auto& [name, run] : cases) {
        std::vector<std::string> mismatches = run();
        std::printf("%s %s\n", mismatches.empty() ? "ok  " : "FAIL", name);
        for (const std::string& line : mismatches) std::printf("     %s\n", line.c_str());
        failed += !mismatches.empty();
    }
    return failed ? 1 : 0;
}
