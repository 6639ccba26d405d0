#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

std::string dir_of(const std::string& target) {
    fs::path parent = fs::path(target).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

bool is_stream(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode));
}

}  // namespace

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

output_file::output_file(const std::string& target) : target_(target) {
    if (target == "-") {
        in_place_ = true;
        path_ = "/dev/stdout";
        return;
    }
    if (is_stream(target)) {
        in_place_ = true;
        path_ = target;
        return;
    }
    const mode_t mask = umask(0);
    umask(mask);
    fd_ = open(dir_of(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666 & ~mask);
    if (fd_ >= 0) {
        path_ = "/proc/self/fd/" + std::to_string(fd_);
        return;
    }
    // A file system without unnamed files: a hidden name beside the target, removed at the end.
    fs::path t(target);
    named_temp_ = (t.parent_path() / ("." + t.stem().string() + ".part-" +
                                      std::to_string(getpid()) + t.extension().string()))
                      .string();
    int fd = open(named_temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        error_ = target + ": " + std::strerror(errno);
        named_temp_.clear();
        return;
    }
    close(fd);
    path_ = named_temp_;
}

output_file::~output_file() {
    if (fd_ >= 0) close(fd_);
    if (!committed_ && !named_temp_.empty()) unlink(named_temp_.c_str());
}

bool output_file::commit(std::string& error) {
    if (in_place_) {
        committed_ = true;
        return true;
    }
    if (!ok()) {
        error = error_;
        return false;
    }
    std::string from = named_temp_;
    if (fd_ >= 0) {
        // Linked under the target's name when it is free; else under a hidden name first, then
        // renamed over the target, so the target is never missing or half written.
        if (linkat(AT_FDCWD, path_.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            committed_ = true;
            return true;
        }
        if (errno != EEXIST) {
            error = target_ + ": " + std::strerror(errno);
            return false;
        }
        fs::path t(target_);
        from = (t.parent_path() / ("." + t.filename().string() + ".new-" + std::to_string(getpid())))
                   .string();
        unlink(from.c_str());
        if (linkat(AT_FDCWD, path_.c_str(), AT_FDCWD, from.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            error = target_ + ": " + std::strerror(errno);
            return false;
        }
    }
    if (rename(from.c_str(), target_.c_str()) != 0) {
        error = target_ + ": " + std::strerror(errno);
        unlink(from.c_str());
        return false;
    }
    committed_ = true;
    return true;
}

bool can_create(const std::string& target, std::string& error) {
    const std::string dir = dir_of(target);
    std::error_code ec;
    if (fs::is_directory(target, ec)) {
        error = target + ": is a directory";
        return false;
    }
    if (!fs::is_directory(dir, ec)) {
        const bool missing = !fs::exists(dir, ec);
        error = target + ": " + std::strerror(missing ? ENOENT : ENOTDIR) + " (" + dir + ")";
        return false;
    }
    if (access(dir.c_str(), W_OK | X_OK) != 0) {
        error = target + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool check_output(const std::string& target, const output_rules& rules, std::string& error) {
    if (target == "-") {
        if (!rules.standard_output) error = "-: this output must be a file";
        return rules.standard_output;
    }
    for (const auto& [input, what] : rules.inputs)
        if (!input.empty() && (input == target || same_file(input, target))) {
            error = target + ": is " + what + "; an output is never written over an input";
            return false;
        }
    struct stat st;
    if (stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            error = target + ": is a directory";
            return false;
        }
        if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) return true;  // written into
        if (!S_ISREG(st.st_mode)) {
            error = target + ": not a regular file";
            return false;
        }
        if (!rules.overwrite) {
            error = target + ": already exists (-y replaces it)";
            return false;
        }
    }
    return can_create(target, error);
}

bool write_file_atomically(const std::string& target, const std::string& bytes,
                           std::string& error) {
    if (target == "-") {
        if (fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || fflush(stdout) != 0) {
            error = std::string("standard output: ") + std::strerror(errno);
            return false;
        }
        return true;
    }
    output_file out(target);
    if (!out.ok()) {
        error = out.error();
        return false;
    }
    FILE* f = fopen(out.temp_path().c_str(), "wb");
    if (!f) {
        error = target + ": " + std::strerror(errno);
        return false;
    }
    errno = 0;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && fflush(f) == 0;
    int reason = errno;
    if (fclose(f) != 0 && ok) ok = false, reason = errno;
    if (!ok) {
        error = target + ": " + std::strerror(reason ? reason : EIO);
        return false;
    }
    return out.commit(error);
}
