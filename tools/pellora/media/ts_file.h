// An MPEG-TS file read as a custom input of a demuxer: read ahead into a buffer of our own that
// stays in the caches, so that the bytes can be looked at before they are handed over.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "libav_util.h"

constexpr int64_t TS_PACKET = 188;
constexpr uint8_t TS_SYNC = 0x47;

// The offset of the first sync byte among d[0, size) from which sync bytes stand `stride` apart
// for `runs` packets in a row, with that stride (188, 192 or 204 bytes a packet); -1 when there
// is none.
int64_t first_packet_run(const uint8_t* d, int64_t size, int runs, int64_t& stride);

class ts_file {
public:
    // null when the file cannot be opened or its first bytes hold no run of transport packets
    // (188 bytes each, or 192 with a 4-byte arrival time before each, or 204 with 16 after).
    static std::unique_ptr<ts_file> open(const std::string& path);
    ~ts_file();
    ts_file(const ts_file&) = delete;
    ts_file& operator=(const ts_file&) = delete;

    int64_t size() const { return size_; }
    // From one packet's sync byte to the next one's.
    int64_t stride() const { return stride_; }
    // The bytes from `pos` on, at least `n` of them (up to LOOK_AHEAD) unless the file ends
    // sooner. The pointer holds until a later call asks for bytes outside what is at hand.
    const uint8_t* at(int64_t pos, int64_t n) {
        if (pos < start_ || std::min(pos + n, size_) > end_) load(pos, n);
        return buffer_.data() + (pos - start_);
    }
    // A packet starts at `pos` when the next one (if any) starts one stride on, too.
    bool synced_at(int64_t pos) {
        const uint8_t* p = at(pos, 2 * stride_);
        return p[0] == TS_SYNC && (pos + stride_ >= size_ || p[stride_] == TS_SYNC);
    }

    static constexpr int64_t LOOK_AHEAD = 320 << 10;

private:
    ts_file(int fd, int64_t size);
    void load(int64_t pos, int64_t n);

    const int fd_;
    const int64_t size_;
    int64_t stride_ = TS_PACKET;
    std::vector<uint8_t> buffer_;
    int64_t start_ = 0, end_ = 0;  // the file's bytes at hand
};

// An AVIO context over a reader's callbacks, with the buffer size the demuxer reads best with.
AVIOContext* ts_io_context(void* opaque, int (*read)(void*, uint8_t*, int),
                           int64_t (*seek)(void*, int64_t, int));
void free_ts_io_context(AVIOContext*& io);
