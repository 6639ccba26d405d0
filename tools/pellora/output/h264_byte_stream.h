// H.264 as MP4 and Matroska store it (each NAL unit after its length, the SPS
// and PPS in an avcC record) turned into the byte-stream form a transport
// stream carries (each NAL unit after a start code), which the copy cut reads.
#pragma once

#include <cstdint>
#include <vector>

#include "libav_util.h"

class h264_byte_stream {
public:
    // Reads the avcC record of extradata; false when it holds none (the stream
    // is in byte-stream form already, or its record is damaged).
    bool open(const uint8_t* extradata, size_t size);
    // Whether packets are converted (an avcC record was opened).
    bool active() const { return active_; }
    // The record's SPS and PPS, each after a start code.
    const std::vector<uint8_t>& parameter_sets() const { return parameter_sets_; }
    // Puts a start code in place of each NAL unit's length; a length running
    // past the packet ends the packet there. False when out of memory.
    bool convert(AVPacket* packet) const;

private:
    bool active_ = false;
    int length_size_ = 4;
    std::vector<uint8_t> parameter_sets_;
};

// When the H.264 video of a source is stored in length-prefixed form, puts its
// parameter sets in the stream's extradata in byte-stream form (as the copy cut
// and the decoders it opens then read its packets) and opens form on it, so
// form.active() says whether its packets need converting. False when out of
// memory.
bool use_byte_stream(AVStream* video, h264_byte_stream& form);
