// Each frame's audio as interleaved 16-bit samples, decoded in one streaming pass that serves
// frames in order (a frame-based editor's access pattern). Only a frame or two of samples is
// held; a request behind the pass or far ahead of it seeks and decodes from just before it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "libav_index.h"
#include "libav_util.h"
#include "sample_window.h"

struct audio_counters {
    int64_t seeks = 0;
    int64_t frames_decoded = 0;  // decoder frames (codec units, not video frames)
    int64_t packets_kept = 0;    // read from those the index pass kept
};

class audio_decoder {
public:
    // channels: of the samples given, the track's mixed or spread to them. kept, when it holds
    // the index pass's packets, is read instead of the file as far as it goes.
    audio_decoder(format_ptr ctx, codec_ptr decoder, const media_index& index, int32_t channels,
                  std::shared_ptr<const kept_audio> kept = nullptr);
    // Samples per channel of video frame `frame`: its span of the timeline.
    int32_t samples_of(int32_t frame) const;
    // Writes at most max_samples per channel; zeros where the track has no samples.
    int32_t samples(int32_t frame, int16_t* out, int32_t max_samples);
    const audio_counters& counters() const { return counters_; }
    // false when its packet or frame could not be had (out of memory)
    bool ok() const { return packet_ && frame_ && decoder_; }

private:
    int64_t end() const { return window_.end(); }
    // from_file: not from the kept packets, which end before position.
    void seek_before(int64_t position, bool from_file = false);
    bool seek_to_packet(size_t packet, bool from_file);
    bool decode_more();  // appends one decoded frame; false at the end of the track
    bool read_packet();  // the track's next packet into packet_; false at its end
    // The packet after the last one kept into packet_, read from the file: false where it is
    // not the one the index pass read there.
    bool resume_from_file();
    void renew_decoder();
    bool append(const AVFrame* frame);

    format_ptr ctx_;
    std::shared_ptr<const kept_audio> kept_;
    size_t next_kept_ = 0;
    bool from_kept_ = false;     // since the last seek
    bool kept_ran_out_ = false;  // and the file did not go on after them
    bool spill_lost_ = false;    // a packet of the spill could not be read back: no more kept
    spill_reader spill_reader_;
    codec_ptr decoder_;
    const media_index& index_;
    packet_ptr packet_;
    frame_ptr frame_;
    s16_converter converter_;
    sample_window window_;
    int64_t cursor_ = 0;  // the index's audio packet expected next from the demuxer
    int32_t stretch_ = -1;  // of the clock, of the last packet sent
    bool joining_ = false;  // draining the decoder before the first packet of a new stretch
    int64_t covered_from_ = 0;    // the samples from here on are known: buffered, or zeros
    int64_t first_position_ = 0;  // of the first frame decoded after the last seek
    bool positioned_ = false;
    bool empty_ = true;  // nothing decoded since the last seek
    bool input_done_ = false, output_done_ = false;
    audio_counters counters_;
};
