#include "burst_track.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "libav_bursts.h"
#include "scene/bursts.h"

namespace {

constexpr int AAC_FRAME = 1024;  // samples per channel

constexpr int32_t RATES[] = {96000, 88200, 64000, 48000, 44100, 32000,
                             24000, 22050, 16000, 12000, 11025, 8000, 7350};

// The format an ADTS header says; false when it says none we can carry.
bool read_adts(const uint8_t* h, burst_format& format) {
    if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0) return false;
    const int object = (h[2] >> 6) + 1;
    const int rate_index = (h[2] >> 2) & 0x0F;
    const int channels = ((h[2] & 1) << 2) | (h[3] >> 6);
    if (rate_index >= static_cast<int>(sizeof RATES / sizeof RATES[0]) || channels == 0)
        return false;
    format.rate = RATES[rate_index];
    format.channels = channels == 7 ? 8 : channels;
    format.config[0] = static_cast<uint8_t>((object << 3) | (rate_index >> 1));
    format.config[1] = static_cast<uint8_t>(((rate_index & 1) << 7) | (channels << 3));
    return true;
}

size_t adts_header_size(const uint8_t* h) { return (h[1] & 1) ? 7 : 9; }  // 9: with a CRC

// The track's samples as bytes, low byte first, as the bursts were laid down.
void append_samples(const AVPacket* pcm, std::vector<uint8_t>& bytes) {
    bytes.insert(bytes.end(), pcm->data, pcm->data + (pcm->size & ~3));
}

}  // namespace

bool probe_bursts(AVFormatContext* in, int stream, burst_format& format) {
    const AVCodecParameters* par = in->streams[stream]->codecpar;
    if (par->codec_id != AV_CODEC_ID_PCM_S16LE || par->ch_layout.nb_channels != 2 ||
        par->sample_rate <= 0)
        return false;
    format = burst_format();
    format.pcm_rate = par->sample_rate;
    if (avformat_seek_file(in, -1, INT64_MIN, INT64_MIN, INT64_MIN, 0) < 0) return false;
    // A frame's worth of samples tells a burst track; a few seconds hold its first burst.
    const size_t test_bytes = 4 * static_cast<size_t>(std::max(par->sample_rate, 1)) / 24;
    const size_t most = 4 * static_cast<size_t>(std::max(par->sample_rate, 1)) * 3;
    std::vector<uint8_t> bytes;
    packet_ptr pkt(av_packet_alloc());
    bool tested = false;
    while (pkt && bytes.size() < most && av_read_frame(in, pkt.get()) >= 0) {
        if (pkt->stream_index == stream) append_samples(pkt.get(), bytes);
        av_packet_unref(pkt.get());
        if (!tested && bytes.size() >= test_bytes) {
            int32_t channels = 0;
            std::vector<int16_t> samples(bytes.size() / 2);
            for (size_t i = 0; i < samples.size(); ++i)
                samples[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
            if (!begins_with_burst(samples.data(), static_cast<int32_t>(samples.size() / 2),
                                   channels))
                return false;
            tested = true;
        }
        size_t from = 0, at = 0;
        int32_t length = 0;
        if (tested && next_burst(bytes.data(), bytes.size(), from, at, length)) {
            if (!read_adts(bytes.data() + at + BURST_PREAMBLE_SIZE, format)) format.rate = 0;
            return true;
        }
    }
    return tested;
}

bool set_burst_parameters(AVCodecParameters* par, const burst_format& format, bool with_config) {
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = AV_CODEC_ID_AAC;
    par->codec_tag = 0;
    par->sample_rate = format.rate;
    par->frame_size = AAC_FRAME;
    av_channel_layout_uninit(&par->ch_layout);
    av_channel_layout_default(&par->ch_layout, format.channels);
    if (!with_config) return true;
    par->extradata = static_cast<uint8_t*>(av_mallocz(2 + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!par->extradata) return false;
    std::memcpy(par->extradata, format.config, 2);
    par->extradata_size = 2;
    return true;
}

bool burst_track::take(const AVPacket* pcm, const std::function<bool(AVPacket*)>& write) {
    if (pcm->pts != AV_NOPTS_VALUE) {
        // The track's samples are counted on from the packet read before while
        // its time agrees within 2 ms (a container's rounded times would move
        // the bursts), and taken from the packet's time where it jumps.
        const int64_t at = av_rescale_q(pcm->pts, tb_, AVRational{1, pcm_rate_});
        const int64_t next = bytes_at_ + static_cast<int64_t>(bytes_.size()) / 4;
        if (!counted_ || std::abs(at - next) > pcm_rate_ / 500) {
            bytes_.clear();
            bytes_at_ = at;
        }
        counted_ = true;
        taken_at_ = bytes_at_ + static_cast<int64_t>(bytes_.size()) / 4;
    } else if (!counted_) {
        return true;
    } else {
        taken_at_ = bytes_at_ + static_cast<int64_t>(bytes_.size()) / 4;
    }
    append_samples(pcm, bytes_);
    size_t from = 0, at = 0;
    int32_t length = 0;
    packet_ptr aac(av_packet_alloc());
    if (!aac) return false;
    while (next_burst(bytes_.data(), bytes_.size(), from, at, length)) {
        const uint8_t* adts = bytes_.data() + at + BURST_PREAMBLE_SIZE;
        const size_t header = with_config_ ? adts_header_size(adts) : 0;
        if (static_cast<size_t>(length) <= header) continue;
        if (av_new_packet(aac.get(), length - static_cast<int>(header)) < 0) return false;
        std::memcpy(aac->data, adts + header, static_cast<size_t>(length) - header);
        aac->pts = aac->dts = av_rescale_q(bytes_at_ + static_cast<int64_t>(at / 4),
                                           AVRational{1, pcm_rate_}, time_base());
        aac->duration = AAC_FRAME;
        aac->flags = AV_PKT_FLAG_KEY;
        const bool ok = write(aac.get());
        av_packet_unref(aac.get());
        if (!ok) return false;
    }
    // Whole samples are dropped, so the bytes left start on a sample.
    const size_t dropped = from / 4 * 4;
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(dropped));
    bytes_at_ += static_cast<int64_t>(dropped / 4);
    return true;
}
