// AAC frames carried as IEC 61937 data bursts in the host's 16-bit stereo audio.
#pragma once

#include <cstddef>
#include <cstdint>

#include "../host/host_abi.h"

constexpr size_t BURST_PREAMBLE_SIZE = 8;
constexpr size_t ADTS_HEADER_SIZE = 7;
constexpr size_t BURST_TRAILER_SIZE = 15;  // dropped after each ADTS frame
constexpr size_t ADTS_MAX_FRAME = 8191;    // 13-bit length

// Frame 0's audio (size bytes) begins with a burst: its first non-zero byte among 0 .. size-9
// (or, when all are zero, the byte at size-8) starts the preamble 72 F8 1F 4E 07 01 00 00.
// Audio shorter than a preamble never does.
bool starts_with_burst(const uint8_t* audio, size_t size);
// The 13-bit frame length of an ADTS header (it counts the header too).
inline int32_t adts_frame_length(const uint8_t* h) {
    return (h[3] & 3) * 2048 + h[4] * 8 + (h[5] >> 5);
}

// Looks for the next whole burst in bytes [from, size), past zero stuffing and past bytes that
// start none (looked for again a byte on, or past a preamble whose ADTS length is impossible).
// true: the burst's preamble starts at `at`, its ADTS frame (`length` bytes, header included)
// follows, and `from` is moved past it. false: no whole burst there yet; `from` is where to
// look again once more bytes follow.
bool next_burst(const uint8_t* bytes, size_t size, size_t& from, size_t& at, int32_t& length);

// A byte stream over the host's audio of frames 0 .. frame_n-1, each frame counted as
// samples x 4 bytes (two 16-bit channels), for the burst extraction.
struct host_audio_reader {
    int32_t frame;      // the frame whose audio is buffered; frame_n once past the end
    int32_t frame_n;
    uint32_t position;  // bytes of it already served
    uint32_t valid;
    uint8_t* buffer;    // holds whatever get_audio writes for one frame
    uint32_t size;
    FILTER* fp;
    void* editp;
};

// Starts at frame 0, position 0.
void reader_prime(host_audio_reader* reader);
// n bytes into target; false when the request runs past the end of the host's audio.
bool reader_read(host_audio_reader* reader, uint8_t* target, size_t n);
