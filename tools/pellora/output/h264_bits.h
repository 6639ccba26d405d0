// The bit-level pieces of H.264 byte streams: NAL units behind start codes,
// emulation prevention, and Exp-Golomb reading and writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace h264 {

constexpr int NAL_SLICE = 1, NAL_IDR = 5, NAL_SEI = 6, NAL_SPS = 7, NAL_PPS = 8, NAL_AUD = 9;

struct nal_unit {
    size_t start;    // first byte after the start code (the NAL header)
    size_t end;      // one past its last byte
    size_t code_at;  // where its start code begins
};

// The NAL units of a byte stream.
std::vector<nal_unit> nal_units(const uint8_t* d, size_t size);

// A NAL unit's payload without its emulation prevention bytes.
std::vector<uint8_t> unescaped(const uint8_t* d, size_t size);

// The payload as a NAL unit carries it: an emulation prevention byte after
// every two zero bytes followed by a byte of 0..3.
void escape_into(const std::vector<uint8_t>& rbsp, std::vector<uint8_t>& out);

class bit_reader {
public:
    explicit bit_reader(const std::vector<uint8_t>& d, size_t at = 0) : d_(d), at_(at) {}

    bool failed() const { return failed_; }
    size_t position() const { return at_; }

    uint32_t bit() {
        if (at_ >= 8 * d_.size()) {
            failed_ = true;
            return 0;
        }
        const uint32_t b = (d_[at_ / 8] >> (7 - at_ % 8)) & 1;
        ++at_;
        return b;
    }
    uint32_t bits(int n) {
        uint32_t v = 0;
        while (n-- > 0) v = v << 1 | bit();
        return v;
    }
    // Exp-Golomb, unsigned and signed.
    uint32_t ue() {
        int zeros = 0;
        while (!failed_ && bit() == 0)
            if (++zeros > 31) failed_ = true;
        if (failed_) return 0;
        return (1u << zeros) - 1 + bits(zeros);
    }
    int32_t se() {
        const uint32_t v = ue();
        return v & 1 ? static_cast<int32_t>((v + 1) / 2) : -static_cast<int32_t>(v / 2);
    }

private:
    const std::vector<uint8_t>& d_;
    size_t at_ = 0;
    bool failed_ = false;
};

class bit_writer {
public:
    const std::vector<uint8_t>& bytes() const { return d_; }
    size_t position() const { return at_; }

    void bits(uint32_t value, int n);
    void ue(uint32_t value);
    void se(int32_t value);
    // Bits [from, to) of src, as they are.
    void copy(const std::vector<uint8_t>& src, size_t from, size_t to);
    // Bytes [from, end) of src; the writer must be byte aligned.
    void copy_bytes(const std::vector<uint8_t>& src, size_t from);
    // The RBSP trailing bits: a one and zeros up to the byte boundary.
    void trailing_bits();

private:
    std::vector<uint8_t> d_;
    size_t at_ = 0;
};

// Overwrites n bits of d at bit offset at with value.
void write_bits(std::vector<uint8_t>& d, size_t at, int n, uint32_t value);

}  // namespace h264
