#include "usable_cores.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

unsigned affinity_cores() {
    // The mask grows until it holds every CPU the kernel knows of (EINVAL: too small).
    for (int cpus = 1024; cpus <= (1 << 16); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (!set) break;
        const size_t size = CPU_ALLOC_SIZE(cpus);
        const int got = sched_getaffinity(0, size, set);
        const int count = got == 0 ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (got == 0) return static_cast<unsigned>(std::max(count, 1));
        if (errno != EINVAL) break;
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

std::vector<std::string> split(const std::string& text, char by) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, by)) parts.push_back(part);
    return parts;
}

std::optional<unsigned> cores_of(int64_t quota, int64_t period) {
    if (quota <= 0 || period <= 0) return std::nullopt;  // -1 (v1) or unset: no limit
    return static_cast<unsigned>(std::max<int64_t>(1, (quota + period - 1) / period));
}

// The tighter of a limit so far and another.
void tighten(std::optional<unsigned>& tightest, const std::optional<unsigned>& limit) {
    if (limit) tightest = tightest ? std::min(*tightest, *limit) : *limit;
}

std::optional<int64_t> number(const std::string& text) {
    std::istringstream in(text);
    int64_t n = 0;
    if (!(in >> n)) return std::nullopt;
    return n;
}

// A hierarchy of control groups mounted at `mount` (its own root `mount_root`), and the
// process's group in it.
struct hierarchy {
    bool v2 = false;
    std::string mount, mount_root, group;
};

// The quota one group sets, if any.
std::optional<unsigned> group_limit(const hierarchy& h, const std::string& dir) {
    if (h.v2) {
        const std::vector<std::string> f = split(read_text(dir + "/cpu.max"), ' ');
        if (f.size() < 2 || f[0] == "max") return std::nullopt;
        const auto quota = number(f[0]), period = number(f[1]);
        return quota && period ? cores_of(*quota, *period) : std::nullopt;
    }
    const auto quota = number(read_text(dir + "/cpu.cfs_quota_us"));
    const auto period = number(read_text(dir + "/cpu.cfs_period_us"));
    return quota && period ? cores_of(*quota, *period) : std::nullopt;
}

std::optional<unsigned> hierarchy_limit(const hierarchy& h, const std::string& root) {
    // The group's place under the mount; a group outside what is mounted (another namespace's
    // path) is read at the mount itself, which is the group as this process sees it.
    const std::string base = h.mount_root == "/" ? "" : h.mount_root;
    std::string rel;
    if (h.group.compare(0, base.size(), base) == 0 &&
        (h.group.size() == base.size() || h.group[base.size()] == '/'))
        rel = h.group.substr(base.size());
    if (rel == "/") rel.clear();
    std::optional<unsigned> tightest;
    for (;;) {
        tighten(tightest, group_limit(h, root + h.mount + rel));
        if (rel.empty()) break;
        rel.resize(rel.rfind('/'));
    }
    return tightest;
}

}  // namespace

std::optional<unsigned> cgroup_cpu_limit(const std::string& mountinfo,
                                         const std::string& self_cgroup,
                                         const std::string& root) {
    // /proc/self/cgroup: "ID:CONTROLLERS:PATH"; v2's line is "0::PATH".
    std::string v1_group, v2_group;
    bool has_v2 = false;
    for (const std::string& line : split(self_cgroup, '\n')) {
        const size_t a = line.find(':'), b = line.find(':', a + 1);
        if (a == std::string::npos || b == std::string::npos) continue;
        const std::string controllers = line.substr(a + 1, b - a - 1);
        const std::string path = line.substr(b + 1);
        if (controllers.empty()) {
            has_v2 = true;
            v2_group = path;
        }
        for (const std::string& c : split(controllers, ','))
            if (c == "cpu") v1_group = path;
    }
    std::optional<unsigned> tightest;
    // mountinfo: "ID PARENT MAJ:MIN ROOT MOUNT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER".
    for (const std::string& line : split(mountinfo, '\n')) {
        const std::vector<std::string> f = split(line, ' ');
        const auto dash = std::find(f.begin(), f.end(), "-");
        if (f.size() < 5 || f.end() - dash < 2) continue;
        const std::string& type = dash[1];
        hierarchy h{false, f[4], f[3], ""};
        if (type == "cgroup2" && has_v2) {
            h.v2 = true;
            h.group = v2_group;
        } else if (type == "cgroup" && !v1_group.empty() && f.end() - dash >= 4) {
            const std::vector<std::string> options = split(dash[3], ',');
            if (std::find(options.begin(), options.end(), "cpu") == options.end()) continue;
            h.group = v1_group;
        } else {
            continue;
        }
        tighten(tightest, hierarchy_limit(h, root));
    }
    return tightest;
}

unsigned usable_cores() {
    static const std::optional<unsigned> limit =
        cgroup_cpu_limit(read_text("/proc/self/mountinfo"), read_text("/proc/self/cgroup"));
    const unsigned cores = affinity_cores();
    return limit ? std::max(1u, std::min(cores, *limit)) : cores;
}
