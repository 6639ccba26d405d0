#include "h264_byte_stream.h"

#include <cstring>

namespace {

constexpr uint8_t START_CODE[4] = {0, 0, 0, 1};

void append_unit(std::vector<uint8_t>& out, const uint8_t* unit, size_t size) {
    out.insert(out.end(), START_CODE, START_CODE + 4);
    out.insert(out.end(), unit, unit + size);
}

}  // namespace

bool h264_byte_stream::open(const uint8_t* d, size_t size) {
    active_ = false;
    parameter_sets_.clear();
    std::vector<uint8_t> sets;
    // version 1, profile, compatibility, level, length size, then the SPS count.
    if (size < 7 || d[0] != 1) return false;
    length_size_ = (d[4] & 3) + 1;
    size_t at = 5;
    for (int list = 0; list < 2; ++list) {
        if (at >= size) return false;
        const int count = list == 0 ? d[at] & 0x1F : d[at];
        ++at;
        for (int i = 0; i < count; ++i) {
            if (at + 2 > size) return false;
            const size_t length = (size_t{d[at]} << 8) | d[at + 1];
            at += 2;
            if (at + length > size) return false;
            append_unit(sets, d + at, length);
            at += length;
        }
    }
    parameter_sets_ = std::move(sets);
    active_ = true;
    return true;
}

bool h264_byte_stream::convert(AVPacket* packet) const {
    std::vector<uint8_t> units;
    units.reserve(static_cast<size_t>(packet->size) + 64);
    const uint8_t* d = packet->data;
    const size_t size = static_cast<size_t>(packet->size);
    size_t at = 0;
    while (at + static_cast<size_t>(length_size_) <= size) {
        size_t length = 0;
        for (int i = 0; i < length_size_; ++i) length = (length << 8) | d[at + i];
        at += static_cast<size_t>(length_size_);
        if (length > size - at) length = size - at;
        if (length > 0) append_unit(units, d + at, length);
        at += length;
    }
    packet_ptr converted(av_packet_alloc());
    if (!converted || av_new_packet(converted.get(), static_cast<int>(units.size())) < 0 ||
        av_packet_copy_props(converted.get(), packet) < 0)
        return false;
    if (!units.empty()) std::memcpy(converted->data, units.data(), units.size());
    av_packet_unref(packet);
    av_packet_move_ref(packet, converted.get());
    return true;
}

bool use_byte_stream(AVStream* video, h264_byte_stream& form) {
    AVCodecParameters* par = video->codecpar;
    if (par->codec_id != AV_CODEC_ID_H264 || !par->extradata ||
        !form.open(par->extradata, static_cast<size_t>(par->extradata_size)))
        return true;
    const std::vector<uint8_t>& sets = form.parameter_sets();
    auto* extradata = static_cast<uint8_t*>(av_mallocz(sets.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!extradata) {
        form = h264_byte_stream();
        return false;
    }
    std::memcpy(extradata, sets.data(), sets.size());
    av_freep(&par->extradata);
    par->extradata = extradata;
    par->extradata_size = static_cast<int>(sets.size());
    return true;
}
