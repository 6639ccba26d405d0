#include "coded_picture.h"

#include <cstring>

bool copy_reads_codec(AVCodecID codec) {
    return codec == AV_CODEC_ID_MPEG2VIDEO || codec == AV_CODEC_ID_H264;
}

picture_info read_picture(AVCodecID codec, const AVPacket* packet) {
    picture_info info;
    const size_t size = static_cast<size_t>(packet->size);
    if (codec == AV_CODEC_ID_H264) {
        const h264_picture h =
            parse_h264_picture(packet->data, size, (packet->flags & AV_PKT_FLAG_KEY) != 0);
        info.kind = h.kind;
        info.closed_gop = h.idr;
        info.headers = h.parameter_sets;
        info.headers_at = h.after_delimiter;
        return info;
    }
    info.mpeg2 = parse_mpeg2_picture(packet->data, size);
    info.kind = info.mpeg2.kind;
    info.closed_gop = info.mpeg2.closed_gop;
    info.headers = info.mpeg2.sequence_header;
    info.quantiser = info.mpeg2.quantiser;
    return info;
}

void keep_headers(AVCodecID codec, const AVPacket* packet, const picture_info& info,
                  stream_headers& headers) {
    if (!info.headers || !headers.bytes.empty()) return;
    const size_t size = static_cast<size_t>(packet->size);
    if (codec == AV_CODEC_ID_H264) {
        headers.bytes = h264_parameter_sets(packet->data, size, headers.ids);
        return;
    }
    const byte_span s = find_sequence_header(packet->data, size);
    if (s.at >= 0) headers.bytes.assign(packet->data + s.at, packet->data + s.at + s.size);
}

bool field_pairs::join(coded_picture& p, const AVPacket* next) {
    if (p.fields || !p.packet) return false;
    const AVPacket* first = p.packet.get();
    h264_read_parameter_sets(first->data, static_cast<size_t>(first->size), params_);
    h264_read_parameter_sets(next->data, static_cast<size_t>(next->size), params_);
    const h264_numbering a =
        h264_read_numbering(first->data, static_cast<size_t>(first->size), params_);
    const h264_numbering b =
        h264_read_numbering(next->data, static_cast<size_t>(next->size), params_);
    if (!a.known || !b.known || !a.field || !b.field || a.bottom_field == b.bottom_field ||
        a.frame_num != b.frame_num || b.idr)
        return false;
    packet_ptr both(av_packet_alloc());
    if (!both || av_new_packet(both.get(), first->size + next->size) < 0) return false;
    av_packet_copy_props(both.get(), first);
    memcpy(both->data, first->data, static_cast<size_t>(first->size));
    memcpy(both->data + first->size, next->data, static_cast<size_t>(next->size));
    p.packet = std::move(both);
    p.fields = true;
    return true;
}
