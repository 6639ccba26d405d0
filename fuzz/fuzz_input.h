// The fuzz targets' input layout: fields read front to back, little-endian, a field past the
// end reading as zero; a range takes as many bytes as its span needs. The seed generator
// writes its seeds with the matching writer.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

class input_reader {
public:
    input_reader(const uint8_t* data, size_t size) : at_(data), left_(size) {}

    template <typename T>
    T take() {
        T value{};
        size_t n = sizeof(T) < left_ ? sizeof(T) : left_;
        memcpy(&value, at_, n);
        at_ += n;
        left_ -= n;
        return value;
    }
    bool flag() { return take<uint8_t>() & 1; }
    // lo .. hi, both included.
    int64_t range(int64_t lo, int64_t hi) {
        uint64_t span = uint64_t(hi) - uint64_t(lo);
        uint64_t v = span < 0x100      ? take<uint8_t>()
                     : span < 0x10000  ? take<uint16_t>()
                     : span < (1ull << 32) ? take<uint32_t>()
                                       : take<uint64_t>();
        if (span != UINT64_MAX) v %= span + 1;
        return int64_t(uint64_t(lo) + v);
    }
    std::vector<uint8_t> bytes(size_t n) {
        if (n > left_) n = left_;
        std::vector<uint8_t> out(at_, at_ + n);
        at_ += n;
        left_ -= n;
        return out;
    }
    std::vector<uint8_t> rest() { return bytes(left_); }
    size_t left() const { return left_; }

private:
    const uint8_t* at_;
    size_t left_;
};

class input_writer {
public:
    template <typename T>
    input_writer& put(T value) {
        const auto* p = reinterpret_cast<const uint8_t*>(&value);
        bytes_.insert(bytes_.end(), p, p + sizeof(T));
        return *this;
    }
    input_writer& flag(bool on) { return put<uint8_t>(on ? 1 : 0); }
    // The value as range(lo, hi) reads it back.
    input_writer& range(int64_t lo, int64_t hi, int64_t value) {
        uint64_t span = uint64_t(hi) - uint64_t(lo), v = uint64_t(value) - uint64_t(lo);
        if (span < 0x100) return put<uint8_t>(uint8_t(v));
        if (span < 0x10000) return put<uint16_t>(uint16_t(v));
        if (span < (1ull << 32)) return put<uint32_t>(uint32_t(v));
        return put<uint64_t>(v);
    }
    input_writer& raw(const std::string& s) {
        bytes_.insert(bytes_.end(), s.begin(), s.end());
        return *this;
    }
    input_writer& raw(const std::vector<uint8_t>& s) {
        bytes_.insert(bytes_.end(), s.begin(), s.end());
        return *this;
    }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};
