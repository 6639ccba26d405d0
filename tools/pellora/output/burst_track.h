// A 16-bit stereo PCM track that carries AAC frames as data bursts (a
// recorder's pass-through), copied as the AAC track it carries: each burst's
// ADTS frame taken out and timed from where the burst starts on the track.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "libav_util.h"

struct burst_format {
    int32_t pcm_rate = 0;     // of the track carrying the bursts
    int32_t rate = 0, channels = 0;  // of the AAC; rate 0: its format unreadable
    uint8_t config[2] = {};  // the AudioSpecificConfig the ADTS headers say
};

// Whether stream of in, a 16-bit stereo PCM track, begins with a burst (as the
// media source tells a burst track), and the AAC format of its first frame
// (rate 0 when none is found or its header says none carried here). Reads in
// from its start and leaves it anywhere.
bool probe_bursts(AVFormatContext* in, int stream, burst_format& format);

// Fills an output stream's parameters for the AAC of a burst track;
// with_config: the AudioSpecificConfig goes in extradata (MP4, Matroska),
// else every frame keeps its ADTS header (a transport stream).
bool set_burst_parameters(AVCodecParameters* par, const burst_format& format, bool with_config);

class burst_track {
public:
    // tb: the PCM track's time base.
    burst_track(const burst_format& format, AVRational tb, bool with_config)
        : format_(format), pcm_rate_(format.pcm_rate), tb_(tb), with_config_(with_config) {}

    AVRational time_base() const { return AVRational{1, format_.rate}; }
    // The source is read from elsewhere on: a burst cut short there is lost.
    void restart() {
        bytes_.clear();
        counted_ = false;
    }
    // Takes a packet of the PCM track and hands each AAC frame whose burst it
    // completes to write, timed in time_base() where the burst starts; false
    // when write fails or out of memory.
    bool take(const AVPacket* pcm, const std::function<bool(AVPacket*)>& write);
    // Where the packet taken last begins on the track, in time_base(): the AAC frames' times
    // are counted from there.
    int64_t taken_at() const {
        return av_rescale_q(taken_at_, AVRational{1, pcm_rate_}, time_base());
    }

private:
    burst_format format_;
    int32_t pcm_rate_;
    AVRational tb_;
    bool with_config_;
    std::vector<uint8_t> bytes_;  // not yet taken apart, from track sample bytes_at_
    int64_t bytes_at_ = 0;
    bool counted_ = false;  // bytes_at_ known
    int64_t taken_at_ = 0;  // track sample where the packet taken last begins
};
