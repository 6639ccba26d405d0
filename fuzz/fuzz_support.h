// What the fuzz targets share: a host record whose operations a target fills in, a file whose
// contents each input replaces (the module opens it by path, as it opens a user's file), and a
// hard stop for a broken property that libFuzzer reports as a crash with its input.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/host_abi.h"

#define FUZZ_CHECK(condition)                                                           \
    do {                                                                                \
        if (!(condition)) {                                                             \
            fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #condition); \
            abort();                                                                    \
        }                                                                               \
    } while (0)

// A filter record with an empty operation table; editp is unused by the targets' hosts.
struct fuzz_host {
    EXFUNC exfunc = {};
    FILTER filter = {};
    fuzz_host() { filter.exfunc = &exfunc; }
};

// An in-memory file reachable by path; write() replaces its contents.
class memory_file {
public:
    explicit memory_file(const char* name) : fd_(memfd_create(name, 0)) {
        FUZZ_CHECK(fd_ >= 0);
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    void write(const uint8_t* data, size_t size) {
        FUZZ_CHECK(ftruncate(fd_, 0) == 0);
        size_t done = 0;
        while (done < size) {
            ssize_t n = pwrite(fd_, data + done, size - done, off_t(done));
            FUZZ_CHECK(n > 0);
            done += size_t(n);
        }
    }
    const char* path() const { return path_.c_str(); }

private:
    int fd_;
    std::string path_;
};

// A directory of this process for files the module makes and deletes (memory-backed when the
// system has /dev/shm), removed at exit.
inline const char* scratch_dir() {
    static char dir[256] = "";
    if (dir[0] == '\0') {
        std::string base = "/tmp";
        if (const char* tmp = getenv("TMPDIR"); tmp && *tmp) base = tmp;
        if (access("/dev/shm", W_OK) == 0) base = "/dev/shm";
        snprintf(dir, sizeof dir, "%s/pellora-fuzz-XXXXXX", base.c_str());
        FUZZ_CHECK(mkdtemp(dir) != nullptr);
        atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        });
    }
    return dir;
}
