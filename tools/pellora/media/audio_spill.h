// The audio packets an index pass does not keep in memory, put in a file of their own (unnamed,
// in the temporary folder) so that the silence pass reads them back instead of the recording:
// for a long recording a few hundred megabytes instead of gigabytes read again, and none of it
// held in memory. The readers of the pass write in blocks at places they reserve; the decoders
// read back through a small buffer each.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class audio_spill {
public:
    // In $TMPDIR, else /var/tmp, else /tmp; null where no file can be made there.
    static std::unique_ptr<audio_spill> create();
    // Over an open descriptor, which it then owns (for a file that fails on purpose).
    explicit audio_spill(int fd) : fd_(fd) {}
    ~audio_spill();
    audio_spill(const audio_spill&) = delete;
    audio_spill& operator=(const audio_spill&) = delete;

    // The place of `bytes` bytes of its own.
    int64_t reserve(int64_t bytes) { return end_.fetch_add(bytes, std::memory_order_relaxed); }
    // false, and the spill failed for good, where the bytes cannot be written.
    bool write(int64_t at, const uint8_t* data, int64_t size);
    // Up to `size` bytes from `at`, fewer at the end of what was written; -1 on an error.
    int64_t read(int64_t at, uint8_t* out, int64_t size) const;
    bool failed() const { return failed_.load(std::memory_order_relaxed); }

private:
    const int fd_;
    std::atomic<int64_t> end_{0};
    std::atomic<bool> failed_{false};
};

// One reader's packets gathered into blocks and written a block at a time.
class spill_writer {
public:
    explicit spill_writer(audio_spill* spill) : spill_(spill) {}
    ~spill_writer() { flush(); }
    spill_writer(const spill_writer&) = delete;
    spill_writer& operator=(const spill_writer&) = delete;

    // The place where the bytes will lie, -1 where the spill failed.
    int64_t put(const uint8_t* data, int32_t size);
    void flush();

private:
    static constexpr int64_t BLOCK = 256 << 10;
    audio_spill* const spill_;
    std::vector<uint8_t> block_;
    int64_t at_ = -1;  // the block's place
};

// Reads the spill's packets back, a block at a time: packets read in order are mostly in the
// block at hand.
class spill_reader {
public:
    // false where the packet cannot be read back whole.
    bool read(const audio_spill& spill, int64_t at, uint8_t* out, int32_t size);

private:
    static constexpr int64_t BLOCK = 64 << 10;
    std::vector<uint8_t> block_;
    int64_t from_ = 0;
};
