// Tests run with the calling thread confined to some CPUs (as `taskset` confines a process).
#pragma once

#include <gtest/gtest.h>
#include <sched.h>

#include <vector>

// The CPUs the calling thread may run on.
inline std::vector<int> allowed_cpus() {
    cpu_set_t set;
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) cpus.push_back(c);
    return cpus;
}

// Runs body with the calling thread (and the threads it starts) confined to the given CPUs, then
// restores its mask.
template <typename Body>
void with_affinity(const std::vector<int>& cpus, Body body) {
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cpus) CPU_SET(c, &set);
    ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
    body();
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
}
