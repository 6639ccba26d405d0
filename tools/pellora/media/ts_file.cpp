#include "ts_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

// Each load reads at least three look-aheads and moves one.
constexpr int64_t BUFFER = 4 * ts_file::LOOK_AHEAD;
constexpr int IO_BUFFER = 188 * 64;
// Sync bytes in a row that make a run of packets; where the file's head is damaged, the run is
// looked for this far in.
constexpr int RUN = 5;
constexpr int64_t HEAD_SEARCH = 64 << 10;

}  // namespace

int64_t first_packet_run(const uint8_t* d, int64_t size, int runs, int64_t& stride) {
    for (int64_t at = 0; at < size; ++at) {
        if (d[at] != TS_SYNC) continue;
        for (const int64_t s : {TS_PACKET, int64_t{192}, int64_t{204}}) {
            int k = 1;
            while (k < runs && at + k * s < size && d[at + k * s] == TS_SYNC) ++k;
            if (k == runs) {
                stride = s;
                return at;
            }
        }
    }
    return -1;
}

std::unique_ptr<ts_file> ts_file::open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 3 * TS_PACKET) {
        ::close(fd);
        return nullptr;
    }
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::unique_ptr<ts_file> f(new ts_file(fd, st.st_size));
    const int64_t head = std::min(f->size_, HEAD_SEARCH + RUN * 204);
    const uint8_t* b = f->at(0, head);
    if (f->end_ < head || first_packet_run(b, head, RUN, f->stride_) < 0) return nullptr;
    return f;
}

ts_file::ts_file(int fd, int64_t size) : fd_(fd), size_(size), buffer_(BUFFER) {}

ts_file::~ts_file() { ::close(fd_); }

void ts_file::load(int64_t pos, int64_t n) {
    pos = std::clamp<int64_t>(pos, 0, size_);
    int64_t kept = 0;
    if (pos >= start_ && pos < end_) {  // on from here: what is at hand moves to the front
        kept = end_ - pos;
        std::memmove(buffer_.data(), buffer_.data() + (pos - start_), static_cast<size_t>(kept));
    }
    start_ = pos;
    end_ = pos + kept;
    const int64_t want = std::min<int64_t>(size_, pos + BUFFER);
    while (end_ < want) {
        const ssize_t got =
            pread(fd_, buffer_.data() + (end_ - start_), static_cast<size_t>(want - end_), end_);
        if (got <= 0) break;
        end_ += got;
    }
    // Past the end of what could be read, the bytes read as zeros (never a packet).
    const int64_t need =
        std::min<int64_t>(pos + std::max<int64_t>(n, 2 * TS_PACKET), start_ + BUFFER);
    if (end_ < need)
        std::memset(buffer_.data() + (end_ - start_), 0, static_cast<size_t>(need - end_));
}

AVIOContext* ts_io_context(void* opaque, int (*read)(void*, uint8_t*, int),
                           int64_t (*seek)(void*, int64_t, int)) {
    auto* buffer = static_cast<uint8_t*>(av_malloc(IO_BUFFER));
    if (!buffer) return nullptr;
    AVIOContext* io = avio_alloc_context(buffer, IO_BUFFER, 0, opaque, read, nullptr, seek);
    if (!io) av_free(buffer);
    return io;
}

void free_ts_io_context(AVIOContext*& io) {
    if (io) av_freep(&io->buffer);
    avio_context_free(&io);
}
