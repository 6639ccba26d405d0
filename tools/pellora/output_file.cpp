#include "output_file.h"

#include <fcntl.h>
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

}  // namespace

output_file::output_file(const std::string& target) : target_(target) {
    fs::path t(target);
    // Same directory, so the rename stays on one file system; the extension is kept for tools
    // that look at it.
    temp_ = (t.parent_path() / ("." + t.stem().string() + ".part-" + std::to_string(getpid()) +
                                t.extension().string()))
                .string();
}

output_file::~output_file() {
    if (!committed_) unlink(temp_.c_str());
}

bool output_file::commit(std::string& error) {
    if (rename(temp_.c_str(), target_.c_str()) != 0) {
        error = target_ + ": " + std::strerror(errno);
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

bool write_file_atomically(const std::string& target, const std::string& bytes,
                           std::string& error) {
    if (!can_create(target, error)) return false;
    output_file out(target);
    FILE* f = fopen(out.temp_path().c_str(), "wb");
    if (!f) {
        error = target + ": " + std::strerror(errno);
        return false;
    }
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = (fclose(f) == 0) && ok;
    if (!ok) {
        error = target + ": write failed";
        return false;
    }
    return out.commit(error);
}
