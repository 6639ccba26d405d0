// Paths, files, the debug channel, sleeping and threads of the headless platform.
#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "../platform.h"
#include "internal.h"

using namespace headless::detail;

namespace {

bool copy_out(const std::string& s, char* buf, size_t size) {
    if (!buf || size == 0) return false;
    if (s.size() >= size) {
        buf[0] = '\0';
        return false;
    }
    memcpy(buf, s.c_str(), s.size() + 1);
    return true;
}

std::string executable_path() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    path[n] = '\0';
    return path;
}

size_t last_separator(const std::string& path) { return path.find_last_of("/\\"); }

// '*' any run, '?' one character; ASCII case ignored, as the system's file-name matching.
bool wildcard_match(const char* pattern, const char* name) {
    if (*pattern == '\0') return *name == '\0';
    if (*pattern == '*') {
        for (const char* n = name;; ++n) {
            if (wildcard_match(pattern + 1, n)) return true;
            if (*n == '\0') return false;
        }
    }
    if (*name == '\0') return false;
    if (*pattern != '?' && tolower(static_cast<unsigned char>(*pattern)) !=
                               tolower(static_cast<unsigned char>(*name)))
        return false;
    return wildcard_match(pattern + 1, name + 1);
}

}  // namespace

bool is_lead_byte(uint8_t byte) { return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC); }

bool host_executable_dir(char* buf, size_t size) {
    std::string dir;
    {
        system_state& s = sys();
        std::lock_guard lock(s.mutex);
        dir = s.host_dir;
    }
    if (dir.empty()) {
        std::string exe = executable_path();
        size_t sep = last_separator(exe);
        if (sep == std::string::npos) {
            copy_out("", buf, size);
            return false;
        }
        dir = exe.substr(0, sep + 1);
    }
    return copy_out(dir, buf, size);
}

bool module_file_path(module_handle module, char* buf, size_t size) {
    if (!module) return copy_out(executable_path(), buf, size);
    link_map* map = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return false;
    char real[PATH_MAX];
    const char* path = realpath(map->l_name, real) ? real : map->l_name;
    return copy_out(path, buf, size);
}

void debug_output(const char* text) {
    headless::debug_sink sink;
    {
        system_state& s = sys();
        std::lock_guard lock(s.mutex);
        sink = s.sink;
    }
    if (sink) sink(text);
    else if (getenv("PELLORA_DEBUG")) fputs(text, stderr);
}

bool file_exists(const char* path) {
    struct stat st;
    return path && stat(path, &st) == 0 && !S_ISDIR(st.st_mode);
}

bool delete_file(const char* path) { return path && unlink(path) == 0; }

bool replace_file(const char* from, const char* to) {
    return from && to && std::rename(from, to) == 0;
}

bool find_first_file(const char* pattern, char* name, size_t size) {
    if (!pattern) return false;
    std::string p(pattern);
    size_t sep = last_separator(p);
    std::string dir = sep == std::string::npos ? "." : p.substr(0, sep + 1);
    std::string mask = sep == std::string::npos ? p : p.substr(sep + 1);
    DIR* d = opendir(dir.c_str());
    if (!d) return false;
    bool found = false;
    while (dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        if (wildcard_match(mask.c_str(), e->d_name)) {
            found = copy_out(e->d_name, name, size);
            break;
        }
    }
    closedir(d);
    return found;
}

void sleep_ms(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

namespace {

// How a started thread tells its starter it has settled: waits in its dialog or has ended.
struct start_signal {
    bool settled = false;
};
// A plain pointer, the signal held by the thread's procedure: a thread_local with a destructor
// costs an allocation glibc aborts on when it fails.
thread_local start_signal* own_start = nullptr;

void settle(start_signal* signal) {
    if (!signal) return;
    system_state& s = sys();
    std::lock_guard lock(s.mutex);
    signal->settled = true;
    s.changed.notify_all();
}

// The starter waits a moment for the thread to reach its dialog, as a desktop scheduler
// would have it there before the starter's first look for the window; messages sent to the
// starter meanwhile are handled.
void await_settled(const std::shared_ptr<start_signal>& signal) {
    system_state& s = sys();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    std::unique_lock lock(s.mutex);
    while (!signal->settled)
        if (!handle_one(lock, false) && s.changed.wait_until(lock, deadline) == std::cv_status::timeout)
            break;
}

}  // namespace

void headless::detail::thread_settled() {
    settle(own_start);
    own_start = nullptr;
}

bool start_thread(thread_proc proc, void* arg) {
    system_state& s = sys();
    {
        std::lock_guard lock(s.mutex);
        ++s.threads;
    }
    auto signal = std::make_shared<start_signal>();
    try {
        std::thread([proc, arg, signal] {
            // A nested scope so the thread's windows are gone before it counts as ended; where
            // memory is too short for a second thread, the procedure runs here.
            auto run = [proc, arg, signal] {
                own_start = signal.get();
                proc(arg);
                thread_settled();
            };
            try {
                std::thread(run).join();
            } catch (const std::system_error&) {
                run();
            }
            settle(signal.get());
            system_state& st = sys();
            std::lock_guard lock(st.mutex);
            --st.threads;
            st.changed.notify_all();
        }).detach();
    } catch (...) {
        std::lock_guard lock(s.mutex);
        --s.threads;
        return false;
    }
    await_settled(signal);
    return true;
}

namespace headless {

void set_host_executable_dir(const std::string& dir) {
    system_state& s = sys();
    std::lock_guard lock(s.mutex);
    s.host_dir = dir;
}

void set_debug_sink(debug_sink sink) {
    system_state& s = sys();
    std::lock_guard lock(s.mutex);
    s.sink = std::move(sink);
}

}  // namespace headless
