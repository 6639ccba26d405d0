// Where the packets the copy cut reads lie on the index's frame timeline, on which the
// stretches of a recording's clock (two recordings joined, a clock reset) lie end to end: the
// index's audio track where the index put its packets, every other stream on the same clock as
// the index's packet of that track read nearest to it.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "libav_index.h"

struct timeline_place {
    int64_t position = 0;       // samples at the index's audio rate
    int64_t limit = INT64_MAX;  // where the sound of the packet's stretch ends
};

class source_timeline {
public:
    source_timeline(const media_index& index, const AVFormatContext* in);

    // The source is read from byte pos on (-1: unknown), or else from frame.
    void restart(int64_t pos, int32_t frame);
    // The place of a packet of stream, time t in its stream's time base, read at byte pos;
    // samples: its length at the index's audio rate. false where the index has no audio packet
    // near it on its clock.
    bool place(int stream, int64_t t, int64_t pos, int64_t samples, timeline_place& out);
    // Samples per second of the timeline's positions (0: the index has no audio).
    int32_t rate() const { return index_.audio.empty() ? 0 : index_.audio_rate; }

private:
    // The first of the index's audio packets read at or after byte pos.
    int64_t packet_at(int64_t pos) const;

    const media_index& index_;
    const AVFormatContext* in_;
    int32_t wrap_bits_ = 64;
    std::vector<std::pair<int64_t, int64_t>> known_pos_;  // byte positions known, ascending,
                                                          // and their packets
    int64_t cursor_ = 0;  // the index's audio packet after the last one matched
};
