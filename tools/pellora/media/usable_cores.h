// How many CPUs this process may run on: its affinity mask (taskset, a container's cpuset), not
// the machine's count, which is what std::thread::hardware_concurrency() reports, and at most
// the CPU time its control group grants (a container's --cpus: a bandwidth quota, not a
// cpuset). Every pool of threads is sized from it, so that a run confined to two cores starts
// two cores' worth.
#pragma once

#include <optional>
#include <string>

unsigned usable_cores();

// The whole CPUs the control groups of a process allow, quota over period rounded up, the
// tightest along the path from its group up to the hierarchy's root; none where no group
// sets a quota. mountinfo and self_cgroup: the texts of /proc/self/mountinfo and
// /proc/self/cgroup; root: put before the mount points when the files are read (a test's
// tree), empty for the system's.
std::optional<unsigned> cgroup_cpu_limit(const std::string& mountinfo,
                                         const std::string& self_cgroup,
                                         const std::string& root = "");
