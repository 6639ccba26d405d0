// The sound of AAC frames carried as data bursts in a 16-bit stereo PCM track (a recorder's
// pass-through), decoded for a cut that re-encodes: each burst's AAC frame decoded and its
// samples laid on the track's timeline from where the burst starts, so the sound keeps the
// bursts' own place against the pictures.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "libav_audio.h"

// Whether a frame's 16-bit stereo samples begin with a burst (after zero stuffing), and then
// the channels its AAC frame says (2 where its header leaves them to the stream).
bool begins_with_burst(const int16_t* samples, int32_t count, int32_t& channels);

class burst_decoder {
public:
    // raw: the track's own samples (two channels); channels: those of the decoded sound.
    burst_decoder(std::unique_ptr<audio_decoder> raw, const media_index& index,
                  int32_t frame_count, int32_t channels);
    // As audio_decoder::samples, with `channels` channels; silence where no burst decodes.
    int32_t samples(int32_t frame, int16_t* out, int32_t max_samples);
    bool ok() const { return decoder_ && frame_ && packet_; }

private:
    int64_t end() const { return window_.end(); }
    void restart(int32_t frame, int64_t position);
    bool read_more();  // false at the end of the track
    void take_bursts();
    void decode(const uint8_t* adts, int32_t size, int64_t position);
    void append(const AVFrame* frame, int64_t position);

    std::unique_ptr<audio_decoder> raw_;
    const media_index& index_;
    const int32_t frame_count_;
    codec_ptr decoder_;
    frame_ptr frame_;
    packet_ptr packet_;
    s16_converter converter_;
    sample_window window_;
    std::vector<int16_t> raw_frame_;
    std::vector<uint8_t> bytes_;  // raw bytes not yet taken apart, from timeline sample bytes_at_
    int64_t bytes_at_ = 0;
    int32_t next_frame_ = 0;  // the raw frame read next
    int64_t covered_from_ = 0;
    bool positioned_ = false;
    bool empty_ = true;
};
