#include "audio_spill.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A file with no name in dir, gone with its descriptor.
int unnamed_file(const std::string& dir) {
#ifdef O_TMPFILE
    const int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
#endif
    std::string pattern = dir + "/.pellora-audio-XXXXXX";
    const int named = mkostemp(pattern.data(), O_CLOEXEC);
    if (named >= 0) unlink(pattern.c_str());
    return named;
}

}  // namespace

std::unique_ptr<audio_spill> audio_spill::create() {
    std::vector<std::string> dirs;
    if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) dirs.emplace_back(tmp);
    dirs.emplace_back("/var/tmp");
    dirs.emplace_back("/tmp");
    for (const std::string& dir : dirs) {
        const int fd = unnamed_file(dir);
        if (fd >= 0) return std::make_unique<audio_spill>(fd);
    }
    return nullptr;
}

audio_spill::~audio_spill() {
    if (fd_ >= 0) close(fd_);
}

bool audio_spill::write(int64_t at, const uint8_t* data, int64_t size) {
    while (size > 0 && !failed()) {
        const ssize_t n = pwrite(fd_, data, static_cast<size_t>(size), at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        data += n;
        at += n;
        size -= n;
    }
    if (size > 0) failed_ = true;
    return size == 0;
}

int64_t audio_spill::read(int64_t at, uint8_t* out, int64_t size) const {
    int64_t got = 0;
    while (got < size) {
        const ssize_t n = pread(fd_, out + got, static_cast<size_t>(size - got), at + got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += n;
    }
    return got;
}

int64_t spill_writer::put(const uint8_t* data, int32_t size) {
    if (!spill_ || spill_->failed() || size < 0) return -1;
    if (size > BLOCK) {  // a packet of its own
        const int64_t at = spill_->reserve(size);
        return spill_->write(at, data, size) ? at : -1;
    }
    if (at_ >= 0 && static_cast<int64_t>(block_.size()) + size > BLOCK) flush();
    if (at_ < 0) {
        at_ = spill_->reserve(BLOCK);
        block_.reserve(BLOCK);
    }
    const int64_t at = at_ + static_cast<int64_t>(block_.size());
    block_.insert(block_.end(), data, data + size);
    return at;
}

void spill_writer::flush() {
    if (at_ >= 0 && !block_.empty()) spill_->write(at_, block_.data(), block_.size());
    block_.clear();
    at_ = -1;
}

bool spill_reader::read(const audio_spill& spill, int64_t at, uint8_t* out, int32_t size) {
    if (size < 0 || at < 0) return false;
    if (at < from_ || at + size > from_ + static_cast<int64_t>(block_.size())) {
        block_.resize(static_cast<size_t>(std::max<int64_t>(BLOCK, size)));
        const int64_t got = spill.read(at, block_.data(), static_cast<int64_t>(block_.size()));
        if (got < size) {
            block_.clear();
            return false;
        }
        block_.resize(static_cast<size_t>(got));
        from_ = at;
    }
    std::memcpy(out, block_.data() + (at - from_), static_cast<size_t>(size));
    return true;
}
