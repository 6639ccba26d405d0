/*
 * Recovers compressed sound from raw 16-bit stereo samples: these are turned back into a byte
 * stream, the bursts in it are cut out and decoded, and the result is placed in a window of
 * samples addressed by timeline position. A request drives it all, pulling raw frames one by one
 * until the window reaches the end of the span asked for. Requests should mostly move forward,
 * since going back or far ahead restarts the decoder with some pre-roll.
 */
#include "libav_bursts.h"

#include <algorithm>
#include <cstring>

#include "libav_scan.h"
#include "scene/bursts.h"

namespace {

// Frames of raw samples read before the one asked for after a seek: some six bursts, so the
// decoder's overlap is settled by the first sample used.
constexpr int32_t PREROLL_FRAMES = 4;

// Appends low byte first whatever the host's byte order: -2 is 0xFFFE and gives FE FF.
void to_bytes(const int16_t* samples, size_t count, std::vector<uint8_t>& out) {
    const size_t at = out.size();
    out.resize(at + 2 * count);
    for (size_t i = 0; i < count; ++i) {
        const auto v = static_cast<uint16_t>(samples[i]);
        out[at + 2 * i] = static_cast<uint8_t>(v & 0xFF);
        out[at + 2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
}

codec_ptr aac_decoder(int32_t rate) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    if (!codec) return nullptr;
    codec_ptr c(avcodec_alloc_context3(codec));
    if (!c) return nullptr;
    // One tick is one sample, so a packet's pts can be its timeline position and frames come back
    // stamped in the same unit.
    c->pkt_timebase = AVRational{1, rate};
    if (avcodec_open2(c.get(), codec, nullptr) < 0) return nullptr;
    return c;
}

}  // namespace

// count is per channel, hence twice as many values. channels is left untouched when the result is
// false.
bool begins_with_burst(const int16_t* samples, int32_t count, int32_t& channels) {
    std::vector<uint8_t> bytes;
    to_bytes(samples, static_cast<size_t>(std::max(count, 0)) * 2, bytes);
    if (!starts_with_burst(bytes.data(), bytes.size())) return false;
    const auto first = std::find_if(bytes.begin(), bytes.end(), [](uint8_t b) { return b != 0; });
    const size_t header = static_cast<size_t>(first - bytes.begin()) + BURST_PREAMBLE_SIZE;
    channels = 2;
    if (header + ADTS_HEADER_SIZE <= bytes.size()) {
        const int8_t said = adts_channels(bytes.data() + header, ADTS_HEADER_SIZE);
        if (said > 0) channels = said;
    }
    return true;
}

// Only a reference to index is kept, so it must outlive this object.
burst_decoder::burst_decoder(std::unique_ptr<audio_decoder> raw, const media_index& index,
                             int32_t frame_count, int32_t channels)
    : raw_(std::move(raw)),
      index_(index),
      frame_count_(frame_count),
      decoder_(aac_decoder(index.audio_rate)),
      frame_(av_frame_alloc()),
      packet_(av_packet_alloc()),
      converter_(channels, index.audio_rate),
      window_(channels) {}

int32_t burst_decoder::samples(int32_t frame, int16_t* out, int32_t max_samples) {
    const int64_t first = index_.audio_start(frame);
    const int64_t count = std::min<int64_t>(index_.audio_span(frame), std::max(0, max_samples));
    const int64_t last = first + count;
    // Up to two seconds ahead (96000 samples at 48 kHz) is decoded through rather than restarted.
    if (!positioned_ || first < covered_from_ || first > end() + 2 * int64_t{index_.audio_rate})
        restart(frame, first);
    while (end() < last && read_more()) {
    }
    window_.copy(first, count, out);
    // What lies before the frame is not asked for again without a restart.
    window_.drop_before(first);
    // After a restart the window may begin in the pre-roll, before covered_from_; the maximum
    // keeps that lead-in from counting as covered.
    covered_from_ = std::max(covered_from_, window_.start());
    return static_cast<int32_t>(count);
}

void burst_decoder::restart(int32_t frame, int64_t position) {
    positioned_ = true;
    next_frame_ = std::max(0, frame - PREROLL_FRAMES);
    bytes_.clear();
    // Counted in bytes, not samples: two channels of two bytes make 4 per timeline sample, so
    // sample 1000 is byte 4000.
    bytes_at_ = 4 * index_.audio_start(next_frame_);
    if (codec_ptr fresh = aac_decoder(index_.audio_rate)) decoder_ = std::move(fresh);
    converter_.restart();
    window_.reset(position);
    covered_from_ = position;
    empty_ = true;
}

bool burst_decoder::read_more() {
    if (next_frame_ >= frame_count_) return false;
    const int32_t f = next_frame_++;
    const int32_t span = raw_->samples_of(f);
    raw_frame_.resize(static_cast<size_t>(std::max(span, 0)) * 2);
    const int32_t n = raw_->samples(f, raw_frame_.data(), span);
    // Where the timeline skips (a break of the clock), a burst cut in two is lost.
    const int64_t at = 4 * index_.audio_start(f);
    // Bytes held must run right up to this frame: 400 held from byte 4000 continue only at 4400.
    if (bytes_at_ + static_cast<int64_t>(bytes_.size()) != at) {
        bytes_.clear();
        bytes_at_ = at;
    }
    to_bytes(raw_frame_.data(), static_cast<size_t>(std::max(n, 0)) * 2, bytes_);
    take_bursts();
    return true;
}

void burst_decoder::take_bursts() {
    size_t from = 0, at = 0;
    int32_t length = 0;
    while (next_burst(bytes_.data(), bytes_.size(), from, at, length))
        decode(bytes_.data() + at + BURST_PREAMBLE_SIZE, length,
               (bytes_at_ + static_cast<int64_t>(at)) / 4);
    // An incomplete burst at the end stays for the next raw frame; bytes_at_ advances by what is
    // erased, so the rest keeps its place.
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(from));
    bytes_at_ += static_cast<int64_t>(from);
}

void burst_decoder::decode(const uint8_t* adts, int32_t size, int64_t position) {
    if (!ok() || av_new_packet(packet_.get(), size) < 0) return;
    std::memcpy(packet_->data, adts, static_cast<size_t>(size));
    packet_->pts = position;
    // A damaged frame is dropped: its span stays silent.
    if (avcodec_send_packet(decoder_.get(), packet_.get()) >= 0)
        while (avcodec_receive_frame(decoder_.get(), frame_.get()) == 0) {
            // The decoder may return a frame for an earlier packet, so the frame's own pts comes
            // before this burst's position.
            append(frame_.get(), frame_->pts != AV_NOPTS_VALUE ? frame_->pts : position);
            av_frame_unref(frame_.get());
        }
    av_packet_unref(packet_.get());
}

void burst_decoder::append(const AVFrame* frame, int64_t position) {
    const int16_t* data = nullptr;
    const int samples = converter_.convert(frame, data);
    if (samples <= 0) return;
    // The first sound after a restart sets where the window begins, usually ahead of the position
    // asked for because of the pre-roll.
    if (empty_) {
        empty_ = false;
        window_.reset(position);
    }
    window_.place(position, data, samples);
}
