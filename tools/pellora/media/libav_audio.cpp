#include "libav_audio.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/opt.h>
}

audio_decoder::audio_decoder(format_ptr ctx, codec_ptr decoder, const media_index& index,
                             int32_t channels, std::shared_ptr<const kept_audio> kept)
    : ctx_(std::move(ctx)),
      // Seeks land on a packet of the index only in a byte stream.
      kept_(kept && !kept->empty() && seeks_by_byte(ctx_.get()) ? std::move(kept) : nullptr),
      decoder_(std::move(decoder)),
      index_(index),
      packet_(av_packet_alloc()),
      frame_(av_frame_alloc()),
      converter_(channels, index.audio_rate),
      window_(channels) {
    for (unsigned i = 0; i < ctx_->nb_streams; ++i)
        ctx_->streams[i]->discard =
            static_cast<int>(i) == index_.audio_stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
}

int32_t audio_decoder::samples_of(int32_t frame) const {
    return static_cast<int32_t>(index_.audio_span(frame));
}

int32_t audio_decoder::samples(int32_t frame, int16_t* out, int32_t max_samples) {
    const int64_t first = index_.audio_start(frame);
    const int64_t count = std::min<int64_t>(samples_of(frame), std::max(0, max_samples));
    const int64_t last = first + count;
    // A request behind the pass, or more than two seconds ahead of it, seeks.
    if (!positioned_ || first < covered_from_ || first > end() + 2 * int64_t{index_.audio_rate})
        seek_before(first);
    while (end() < last && decode_more()) {
    }
    if (end() < last && kept_ran_out_) {
        // The kept packets end before these samples: the rest comes from the file.
        seek_before(first, true);
        while (end() < last && decode_more()) {
        }
    }
    window_.copy(first, count, out);
    // Half a second stays at hand for a frame that starts earlier (a timestamp gap backwards).
    window_.drop_before(first - index_.audio_rate / 2);
    covered_from_ = std::max(covered_from_, window_.start());
    return static_cast<int32_t>(count);
}

bool audio_decoder::seek_to_packet(size_t packet, bool from_file) {
    from_kept_ = false;
    // In a byte stream only the first packet of each PES carries its position.
    if (seeks_by_byte(ctx_.get())) {
        while (packet > 0 && index_.audio[packet].byte_pos < 0) --packet;
        cursor_ = static_cast<int64_t>(packet);
        // Where a seek to its PES lands: on it (without a position, on the file's first).
        const size_t kept = index_.audio[packet].byte_pos < 0
                                ? 0
                                : static_cast<size_t>(kept_ ? kept_->of_index[packet] : 0);
        if (kept_ && !from_file && !spill_lost_ && kept < kept_->packets.size()) {
            from_kept_ = true;
            next_kept_ = kept;
            return true;
        }
        const int64_t pos = byte_seek_target(ctx_.get(), index_.audio[packet].byte_pos);
        return av_seek_frame(ctx_.get(), -1, std::max<int64_t>(pos, 0), AVSEEK_FLAG_BYTE) >= 0;
    }
    cursor_ = static_cast<int64_t>(packet);
    if (packet == 0)
        return avformat_seek_file(ctx_.get(), -1, INT64_MIN, INT64_MIN, INT64_MIN, 0) >= 0;
    return av_seek_frame(ctx_.get(), index_.audio_stream, index_.audio[packet].pts,
                         AVSEEK_FLAG_BACKWARD) >= 0;
}

void audio_decoder::seek_before(int64_t position, bool from_file) {
    ++counters_.seeks;
    positioned_ = true;
    kept_ran_out_ = false;
    // A quarter of a second of pre-roll lets the decoder settle before the first sample used.
    const int64_t preroll = index_.audio_rate / 4;
    size_t packet = index_.audio_packet_before(position - preroll);
    for (int attempt = 0;; ++attempt) {
        if (attempt == 4) packet = 0;
        if (!seek_to_packet(packet, from_file)) packet = 0, seek_to_packet(0, from_file);
        // A fresh decoder: the samples after a seek must be those of the first pass.
        renew_decoder();
        stretch_ = -1;
        joining_ = false;
        converter_.restart();
        window_.reset(position);
        covered_from_ = position;
        empty_ = true;
        input_done_ = output_done_ = false;
        if (packet == 0) return;
        // Landed too late when the first decoded samples lie after the position asked for.
        if (!decode_more() || first_position_ <= position) return;
        packet = index_.audio_packet_before(index_.audio[packet].position - index_.audio_rate);
    }
}

void audio_decoder::renew_decoder() {
    // A fresh decoder, not a flushed one: some keep state across a flush.
    std::string error;
    if (codec_ptr fresh = open_decoder(ctx_->streams[index_.audio_stream], error,
                                       AVRational{1, index_.audio_rate}))
        decoder_ = std::move(fresh);
    else
        avcodec_flush_buffers(decoder_.get());
}

bool audio_decoder::decode_more() {
    for (;;) {
        if (output_done_) return false;
        int err = avcodec_receive_frame(decoder_.get(), frame_.get());
        if (err == 0) {
            ++counters_.frames_decoded;
            bool ok = append(frame_.get());
            av_frame_unref(frame_.get());
            if (ok) return true;
            continue;
        }
        if (err == AVERROR_EOF && joining_) {
            // The recording before the join is out; the next one starts on a decoder of its
            // own, as after a seek into it.
            joining_ = false;
            renew_decoder();
            avcodec_send_packet(decoder_.get(), packet_.get());
            continue;
        }
        if (err != AVERROR(EAGAIN) || input_done_) {
            output_done_ = true;
            return false;
        }
        for (;;) {
            if (!read_packet()) {
                input_done_ = true;
                avcodec_send_packet(decoder_.get(), nullptr);
                break;
            }
            // The decoder hands each frame back with its packet's pts: the packet's position on
            // the timeline, as the index has it.
            const int64_t k = index_.match_audio(cursor_, packet_->pts);
            if (k >= 0) cursor_ = k + 1;
            packet_->pts = k >= 0 ? index_.audio[k].position : AV_NOPTS_VALUE;
            packet_->dts = AV_NOPTS_VALUE;
            packet_->duration = 0;
            packet_->pos = k;  // comes back as the frame's pkt_pos
            if (k >= 0) {
                const int32_t stretch = index_.audio[k].stretch;
                const bool join = stretch_ >= 0 && stretch != stretch_;
                stretch_ = stretch;
                if (join) {
                    joining_ = true;  // drain, then send this packet to a fresh decoder
                    avcodec_send_packet(decoder_.get(), nullptr);
                    break;
                }
            }
            // A damaged packet is dropped and the next one read.
            if (avcodec_send_packet(decoder_.get(), packet_.get()) >= 0) break;
        }
    }
}

bool audio_decoder::read_packet() {
    av_packet_unref(packet_.get());
    if (from_kept_) {
        if (next_kept_ >= kept_->packets.size()) {
            from_kept_ = false;
            if (kept_->whole) return false;
            if (resume_from_file()) return true;
            // The file did not go on where the kept packets end: read from a seek.
            kept_ran_out_ = true;
            return false;
        }
        ++counters_.packets_kept;
        const kept_audio::packet& k = kept_->packets[next_kept_++];
        const bool spilled = k.spilled_at >= 0;
        if (av_new_packet(packet_.get(), spilled ? k.size : static_cast<int>(k.data.size())) < 0)
            return false;
        if (!spilled) {
            std::copy(k.data.begin(), k.data.end(), packet_->data);
        } else if (!kept_->spill ||
                   !spill_reader_.read(*kept_->spill, k.spilled_at, packet_->data, k.size)) {
            // The rest from the file, from a seek, and every read after.
            av_packet_unref(packet_.get());
            from_kept_ = false;
            spill_lost_ = true;
            kept_ran_out_ = true;
            return false;
        }
        packet_->pts = k.pts;
        packet_->flags = k.flags;
        packet_->stream_index = index_.audio_stream;
        return true;
    }
    for (;;) {
        if (av_read_frame(ctx_.get(), packet_.get()) < 0) return false;
        if (packet_->stream_index == index_.audio_stream) return true;
        av_packet_unref(packet_.get());
    }
}

bool audio_decoder::resume_from_file() {
    const auto& next = kept_->next;
    if (next.pos < 0 || av_seek_frame(ctx_.get(), -1, byte_seek_target(ctx_.get(), next.pos),
                                      AVSEEK_FLAG_BYTE) < 0)
        return false;
    for (;;) {
        if (av_read_frame(ctx_.get(), packet_.get()) < 0) return false;
        if (packet_->stream_index == index_.audio_stream) break;
        av_packet_unref(packet_.get());
    }
    return packet_->pos == next.pos && packet_->pts == next.pts && packet_->size == next.size;
}

bool audio_decoder::append(const AVFrame* frame) {
    const int64_t pts = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
    const int16_t* data = nullptr;
    int samples = converter_.convert(frame, data);
    if (samples <= 0) return false;
    const int64_t position = pts != AV_NOPTS_VALUE ? pts : end();
    if (empty_) {
        // First frame after a seek: the buffer starts with it (pre-roll before the position
        // sought, or the track's first samples when it starts later: zeros before them).
        first_position_ = position;
        empty_ = false;
        window_.reset(position);
    }
    // Where the next stretch of the clock starts (a recording joined on), or where a later
    // packet's sound starts over this one's (a splice), this one's samples end, whichever
    // path reached them.
    if (frame->pkt_pos >= 0 && frame->pkt_pos < static_cast<int64_t>(index_.audio.size())) {
        const int64_t limit = index_.audio_limit(static_cast<size_t>(frame->pkt_pos), samples);
        if (limit < position + samples)
            samples = static_cast<int>(std::max<int64_t>(limit - position, 0));
    }
    window_.place(position, data, samples);
    return true;
}
