#include "bursts.h"

#include <cstring>

namespace {

constexpr uint8_t PREAMBLE[BURST_PREAMBLE_SIZE] = {0x72, 0xF8, 0x1F, 0x4E, 0x07, 0x01, 0x00, 0x00};

void fill(host_audio_reader* r) {
    r->position = 0;
    r->valid = 0;
    if (r->frame >= r->frame_n) return;
    int32_t samples = r->fp->exfunc->get_audio(r->editp, r->frame, r->buffer);
    if (samples > 0) {
        uint64_t bytes = uint64_t(samples) * 4;
        r->valid = bytes < r->size ? uint32_t(bytes) : r->size;
    }
}

}  // namespace

bool starts_with_burst(const uint8_t* audio, size_t size) {
    if (size < BURST_PREAMBLE_SIZE) return false;
    size_t at = size - BURST_PREAMBLE_SIZE;
    for (size_t i = 0; i + BURST_PREAMBLE_SIZE < size; ++i)
        if (audio[i] != 0) {
            at = i;
            break;
        }
    return memcmp(audio + at, PREAMBLE, BURST_PREAMBLE_SIZE) == 0;
}

bool next_burst(const uint8_t* bytes, size_t size, size_t& from, size_t& at, int32_t& length) {
    size_t i = from;
    for (;;) {
        while (i < size && bytes[i] == 0) ++i;  // stuffing between bursts
        if (i + BURST_PREAMBLE_SIZE + ADTS_HEADER_SIZE > size) break;
        if (!starts_with_burst(bytes + i, BURST_PREAMBLE_SIZE)) {
            ++i;
            continue;
        }
        length = adts_frame_length(bytes + i + BURST_PREAMBLE_SIZE);
        if (length < int32_t(ADTS_HEADER_SIZE)) {
            i += BURST_PREAMBLE_SIZE;
            continue;
        }
        if (i + BURST_PREAMBLE_SIZE + size_t(length) > size) break;
        at = i;
        from = i + BURST_PREAMBLE_SIZE + size_t(length);
        return true;
    }
    from = i;
    return false;
}

void reader_prime(host_audio_reader* reader) {
    reader->frame = 0;
    fill(reader);
}

bool reader_read(host_audio_reader* r, uint8_t* target, size_t n) {
    while (n > 0) {
        if (r->frame >= r->frame_n) return false;
        size_t take = r->valid - r->position;
        if (take > n) take = n;
        memcpy(target, r->buffer + r->position, take);
        target += take;
        n -= take;
        r->position += uint32_t(take);
        if (r->position == r->valid) {
            ++r->frame;
            fill(r);
        }
    }
    return true;
}
