// The CPU count every pool is sized from follows the affinity mask the process runs under.
#include <gtest/gtest.h>

#include <vector>

#include "cpu_affinity.h"
#include "usable_cores.h"

namespace {

TEST(UsableCores, CountsTheCpusOfTheAffinityMask) {
    const std::vector<int> cpus = allowed_cpus();
    ASSERT_FALSE(cpus.empty());
    EXPECT_EQ(usable_cores(), cpus.size());
    // One CPU, then two that need not be the first ones (as `taskset -c 0-1` or a cpuset gives).
    with_affinity({cpus.back()}, [] { EXPECT_EQ(usable_cores(), 1u); });
    if (cpus.size() < 3) GTEST_SKIP() << "needs three CPUs to confine to two of them";
    with_affinity({cpus[1], cpus[2]}, [] { EXPECT_EQ(usable_cores(), 2u); });
    EXPECT_EQ(usable_cores(), cpus.size());
}

}  // namespace
