#include "h264_bits.h"

namespace h264 {

std::vector<nal_unit> nal_units(const uint8_t* d, size_t size) {
    std::vector<nal_unit> units;
    for (size_t i = 0; i + 2 < size; ++i) {
        if (d[i] != 0 || d[i + 1] != 0 || d[i + 2] != 1) continue;
        const size_t code_at = i > 0 && d[i - 1] == 0 ? i - 1 : i;
        if (!units.empty()) units.back().end = code_at;
        units.push_back({i + 3, size, code_at});
        i += 2;
    }
    // Trailing zero bytes belong to no unit.
    for (nal_unit& u : units)
        while (u.end > u.start && d[u.end - 1] == 0) --u.end;
    return units;
}

std::vector<uint8_t> unescaped(const uint8_t* d, size_t size) {
    std::vector<uint8_t> rbsp;
    rbsp.reserve(size);
    int zeros = 0;
    for (size_t i = 0; i < size; ++i) {
        if (zeros >= 2 && d[i] == 3) {
            zeros = 0;
            continue;
        }
        rbsp.push_back(d[i]);
        zeros = d[i] == 0 ? zeros + 1 : 0;
    }
    return rbsp;
}

void escape_into(const std::vector<uint8_t>& rbsp, std::vector<uint8_t>& out) {
    int zeros = 0;
    for (uint8_t b : rbsp) {
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
}

void bit_writer::bits(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i, ++at_) {
        if (at_ % 8 == 0) d_.push_back(0);
        if ((value >> i) & 1) d_.back() |= static_cast<uint8_t>(0x80 >> (at_ % 8));
    }
}

void bit_writer::ue(uint32_t value) {
    const uint64_t v = static_cast<uint64_t>(value) + 1;
    int n = 0;
    while ((v >> (n + 1)) != 0) ++n;
    bits(0, n);
    bits(static_cast<uint32_t>(v >> 32), n >= 32 ? n - 31 : 0);
    bits(static_cast<uint32_t>(v), n >= 32 ? 32 : n + 1);
}

void bit_writer::se(int32_t value) {
    ue(value > 0 ? 2 * static_cast<uint32_t>(value) - 1 : 2 * static_cast<uint32_t>(-value));
}

void bit_writer::copy(const std::vector<uint8_t>& src, size_t from, size_t to) {
    // Bit by bit up to a byte boundary of the source, then a byte at a time.
    while (from < to && from % 8 != 0) {
        bits((src[from / 8] >> (7 - from % 8)) & 1, 1);
        ++from;
    }
    if (at_ % 8 == 0) {
        const size_t whole = (to - from) / 8;
        d_.insert(d_.end(), src.begin() + static_cast<ptrdiff_t>(from / 8),
                  src.begin() + static_cast<ptrdiff_t>(from / 8 + whole));
        at_ += 8 * whole;
        from += 8 * whole;
    } else {
        const int shift = static_cast<int>(at_ % 8);
        for (; from + 8 <= to; from += 8, at_ += 8) {
            const uint8_t b = src[from / 8];
            d_.back() |= static_cast<uint8_t>(b >> shift);
            d_.push_back(static_cast<uint8_t>(b << (8 - shift)));
        }
    }
    for (; from < to; ++from) bits((src[from / 8] >> (7 - from % 8)) & 1, 1);
}

void bit_writer::copy_bytes(const std::vector<uint8_t>& src, size_t from) {
    if (from >= src.size()) return;
    d_.insert(d_.end(), src.begin() + static_cast<ptrdiff_t>(from), src.end());
    at_ += 8 * (src.size() - from);
}

void bit_writer::trailing_bits() {
    bits(1, 1);
    if (at_ % 8) bits(0, static_cast<int>(8 - at_ % 8));
}

void write_bits(std::vector<uint8_t>& d, size_t at, int n, uint32_t value) {
    for (int i = n - 1; i >= 0; --i, ++at) {
        const uint8_t mask = static_cast<uint8_t>(0x80 >> (at % 8));
        if ((value >> i) & 1)
            d[at / 8] |= mask;
        else
            d[at / 8] &= static_cast<uint8_t>(~mask);
    }
}

}  // namespace h264
