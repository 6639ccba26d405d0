#include "source_timeline.h"

#include <algorithm>
#include <cstdlib>

#include "picture_order.h"

namespace {

// The index's packets looked at around where a packet was read.
constexpr int64_t NEAR_PACKETS = 32;
// A packet further than this from the nearest of them on its clock has no place.
constexpr int64_t REACH_SECONDS = 2;

}  // namespace

source_timeline::source_timeline(const media_index& index, const AVFormatContext* in)
    : index_(index), in_(in) {
    if (index.audio_stream >= 0) {
        const int wrap = in->streams[index.audio_stream]->pts_wrap_bits;
        wrap_bits_ = wrap > 0 && wrap < 64 ? wrap : 64;
    }
    // A parser that splits a PES into frames leaves the later ones without a position.
    for (size_t k = 0; k < index.audio.size(); ++k) {
        const int64_t pos = index.audio[k].byte_pos;
        if (pos >= 0 && (known_pos_.empty() || pos > known_pos_.back().first))
            known_pos_.emplace_back(pos, static_cast<int64_t>(k));
    }
}

void source_timeline::restart(int64_t pos, int32_t frame) {
    const auto& audio = index_.audio;
    if (audio.empty()) return;
    cursor_ = pos >= 0 && !known_pos_.empty()
                  ? packet_at(pos)
                  : static_cast<int64_t>(index_.audio_packet_before(index_.audio_start(frame)));
}

int64_t source_timeline::packet_at(int64_t pos) const {
    auto it = std::lower_bound(known_pos_.begin(), known_pos_.end(), pos,
                               [](const std::pair<int64_t, int64_t>& a, int64_t p) {
                                   return a.first < p;
                               });
    return it == known_pos_.end() ? static_cast<int64_t>(index_.audio.size()) : it->second;
}

bool source_timeline::place(int stream, int64_t t, int64_t pos, int64_t samples,
                            timeline_place& out) {
    const auto& audio = index_.audio;
    const int64_t n = static_cast<int64_t>(audio.size());
    if (n == 0 || t == AV_NOPTS_VALUE) return false;
    if (stream == index_.audio_stream) {
        const int64_t k = index_.match_audio(cursor_, t);
        if (k >= 0) {
            cursor_ = k + 1;
            out.position = audio[k].position;
            out.limit = index_.audio_limit(static_cast<size_t>(k), samples);
            return true;
        }
    }
    // Another track (or a packet the index left out): on the clock of the index's packet read
    // nearest to it whose time lies nearest.
    const int64_t at = pos >= 0 && !known_pos_.empty() ? packet_at(pos) : cursor_;
    const AVRational tb = index_.audio_time_base;
    const int64_t time = av_rescale_q(t, in_->streams[stream]->time_base, tb);
    int64_t best = -1, best_d = 0;
    for (int64_t k = std::max<int64_t>(0, at - NEAR_PACKETS);
         k < std::min(n, at + NEAR_PACKETS); ++k) {
        const int64_t d = clock_difference(time, audio[k].pts, wrap_bits_);
        if (best < 0 || std::llabs(d) < std::llabs(best_d)) best = k, best_d = d;
    }
    if (best < 0 || std::llabs(best_d) > av_rescale_q(REACH_SECONDS, AVRational{1, 1}, tb))
        return false;
    out.position = audio[best].position +
                   av_rescale_q_rnd(best_d, tb, AVRational{1, index_.audio_rate},
                                    static_cast<AVRounding>(AV_ROUND_NEAR_INF));
    out.limit = index_.stretch_end[static_cast<size_t>(audio[best].stretch)];
    return true;
}
