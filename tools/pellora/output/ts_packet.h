// Fields of a 188-byte transport packet and the CRC of a PSI section.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ts_packet {

constexpr size_t SIZE = 188;

inline int pid_of(const uint8_t* p) { return ((p[1] & 0x1F) << 8) | p[2]; }

// Offset of the payload within the packet, SIZE when it has none.
inline size_t payload_at(const uint8_t* p) {
    const int control = (p[3] >> 4) & 3;
    if (!(control & 1)) return SIZE;
    size_t at = 4;
    if (control & 2) at += 1 + static_cast<size_t>(p[4]);
    return at < SIZE ? at : SIZE;
}

// CRC-32/MPEG-2 of a section: 0 over a whole section with its CRC.
inline uint32_t section_crc(const uint8_t* data, size_t size) {
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < size; ++i) {
        crc ^= static_cast<uint32_t>(data[i]) << 24;
        for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000) ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
    }
    return crc;
}

}  // namespace ts_packet
