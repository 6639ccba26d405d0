#include "stretch_encoder.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/video_enc_params.h>
}

#include "h264_headers.h"

namespace {

bool is_interlaced(AVFieldOrder order) {
    return order == AV_FIELD_TT || order == AV_FIELD_BB || order == AV_FIELD_TB ||
           order == AV_FIELD_BT;
}

// The mean quantiser a decoded H.264 picture was coded with; -1 when not told.
double mean_qp(const AVFrame* frame) {
    const AVFrameSideData* sd = av_frame_get_side_data(frame, AV_FRAME_DATA_VIDEO_ENC_PARAMS);
    if (!sd) return -1;
    const auto* params = reinterpret_cast<const AVVideoEncParams*>(sd->data);
    if (params->type != AV_VIDEO_ENC_PARAMS_H264) return -1;
    if (params->nb_blocks == 0) return params->qp;
    double sum = 0;
    for (unsigned i = 0; i < params->nb_blocks; ++i)
        sum += params->qp + av_video_enc_params_block(const_cast<AVVideoEncParams*>(params), i)
                                ->delta_qp;
    return sum / params->nb_blocks;
}

const char* x264_profile(int profile) {
    switch (profile) {
        case FF_PROFILE_H264_BASELINE:
        case FF_PROFILE_H264_CONSTRAINED_BASELINE:
        case FF_PROFILE_H264_MAIN:
            return "main";  // baseline has no interlaced coding; main is its nearest with it
        case FF_PROFILE_H264_HIGH_10:
            return "high10";
        case FF_PROFILE_H264_HIGH_422:
            return "high422";
        default:
            return "high";
    }
}

}  // namespace

bool stretch_encoder::open_decoder(std::string& error) {
    const AVCodec* codec = avcodec_find_decoder(video_->codecpar->codec_id);
    if (!codec || !(decoder_ = codec_ptr(avcodec_alloc_context3(codec))) ||
        avcodec_parameters_to_context(decoder_.get(), video_->codecpar) < 0) {
        error = "no decoder for the pictures to re-encode";
        return false;
    }
    decoder_->pkt_timebase = video_->time_base;
    decoder_->thread_count = 0;
    decoder_->export_side_data |= AV_CODEC_EXPORT_DATA_VIDEO_ENC_PARAMS;
    const int err = avcodec_open2(decoder_.get(), codec, nullptr);
    if (err < 0) {
        error = "cannot open the decoder: " + av_error_text(err);
        return false;
    }
    return true;
}

bool stretch_encoder::feed(const coded_picture& picture, std::string& error) {
    if (!decoder_ && !open_decoder(error)) return false;
    if (picture.frame >= 0) {
        quantiser_[picture.frame] = picture.info.quantiser;
        frame_of_pts_[picture.packet->pts] = picture.frame;
    }
    int err = avcodec_send_packet(decoder_.get(), picture.packet.get());
    if (err < 0 && err != AVERROR_INVALIDDATA) {
        error = "cannot decode the pictures to re-encode: " + av_error_text(err);
        return false;
    }
    return drain(error);
}

bool stretch_encoder::finish(std::vector<packet_ptr>& packets, std::string& error) {
    if (decoder_) {
        avcodec_send_packet(decoder_.get(), nullptr);
        if (!drain(error)) return false;
    }
    if (encoder_) {
        avcodec_send_frame(encoder_.get(), nullptr);
        if (!receive(error)) return false;
    }
    packets = std::move(packets_);
    return true;
}

bool stretch_encoder::drain(std::string& error) {
    frame_ptr frame(av_frame_alloc());
    for (;;) {
        int err = avcodec_receive_frame(decoder_.get(), frame.get());
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return true;
        if (err < 0) {
            error = "cannot decode the pictures to re-encode: " + av_error_text(err);
            return false;
        }
        const double qp = mean_qp(frame.get());
        if (qp >= 0) {
            qp_sum_ += qp;
            ++qp_count_;
        }
        auto shown = frame_of_pts_.find(frame->pts != AV_NOPTS_VALUE ? frame->pts
                                                                     : frame->best_effort_timestamp);
        const int32_t n = shown != frame_of_pts_.end() ? shown->second : -1;
        av_frame_remove_side_data(frame.get(), AV_FRAME_DATA_VIDEO_ENC_PARAMS);
        if (n >= first_ && n <= last_ && n > last_sent_ && !encode(frame.get(), n, error))
            return false;
        av_frame_unref(frame.get());
    }
}

void stretch_encoder::set_mpeg2(AVCodecContext* c, AVDictionary** options) const {
    const AVCodecParameters* par = video_->codecpar;
    // The sequence header's rate and buffer as the source's (the quantisers rule
    // the coding).
    c->bit_rate = par->bit_rate;
    if (!headers_.bytes.empty() && par->bit_rate > 0) {
        c->rc_buffer_size = static_cast<int>(
            sequence_vbv_bits(headers_.bytes.data(), byte_span{0, headers_.bytes.size()}));
        if (c->rc_buffer_size > 0) c->rc_max_rate = par->bit_rate;
    }
    c->flags |= AV_CODEC_FLAG_QSCALE;
    c->global_quality = 2 * FF_QP2LAMBDA;
    av_dict_set(options, "sc_threshold", "1000000000", 0);  // GOPs as planned
}

void stretch_encoder::set_h264(AVDictionary** options) const {
    const AVCodecParameters* par = video_->codecpar;
    // A little finer than the source: the copy of a copy loses less.
    const int qp =
        qp_count_ > 0 ? std::clamp(static_cast<int>(std::lround(qp_sum_ / qp_count_)) - 2, 1, 51)
                      : 20;
    av_dict_set_int(options, "qp", qp, 0);
    av_dict_set(options, "profile", x264_profile(par->profile), 0);
    av_dict_set(options, "forced-idr", "1", 0);
    std::string params = "scenecut=0:sps-id=" + std::to_string(free_parameter_set_id(headers_.ids));
    if (is_interlaced(par->field_order))
        params += par->field_order == AV_FIELD_BB || par->field_order == AV_FIELD_BT ? ":bff=1"
                                                                                     : ":tff=1";
    av_dict_set(options, "x264-params", params.c_str(), 0);
    av_dict_set(options, "preset", "fast", 0);
}

bool stretch_encoder::open_encoder(const AVFrame* frame, std::string& error) {
    const AVCodecParameters* par = video_->codecpar;
    const bool h264 = par->codec_id == AV_CODEC_ID_H264;
    const AVCodec* codec = h264 ? avcodec_find_encoder_by_name("libx264")
                                : avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO);
    if (!codec || !(encoder_ = codec_ptr(avcodec_alloc_context3(codec)))) {
        error = h264 ? "no H.264 video encoder" : "no MPEG-2 video encoder";
        return false;
    }
    AVCodecContext* c = encoder_.get();
    c->width = frame->width;
    c->height = frame->height;
    c->pix_fmt = static_cast<AVPixelFormat>(frame->format);
    c->time_base = AVRational{index_.video_scale, index_.video_rate};
    c->framerate = AVRational{index_.video_rate, index_.video_scale};
    c->sample_aspect_ratio = index_.aspect.num > 0 ? index_.aspect : frame->sample_aspect_ratio;
    c->color_primaries = par->color_primaries;
    c->color_trc = par->color_trc;
    c->colorspace = par->color_space;
    c->color_range = par->color_range;
    c->chroma_sample_location = par->chroma_location;
    c->field_order = par->field_order;
    if (par->profile >= 0 && !h264) c->profile = par->profile;
    if (par->level > 0) c->level = par->level;
    c->max_b_frames = 0;
    c->gop_size = std::max(1, gop_length_);
    c->flags |= AV_CODEC_FLAG_CLOSED_GOP;
    if (is_interlaced(par->field_order) || frame->interlaced_frame)
        c->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
    c->thread_count = 0;
    AVDictionary* options = nullptr;
    if (h264)
        set_h264(&options);
    else
        set_mpeg2(c, &options);
    const int err = avcodec_open2(c, codec, &options);
    av_dict_free(&options);
    if (err < 0) {
        error = std::string("cannot open the ") + codec->name + " encoder: " + av_error_text(err);
        return false;
    }
    return true;
}

bool stretch_encoder::encode(AVFrame* frame, int32_t n, std::string& error) {
    if (!encoder_ && !open_encoder(frame, error)) return false;
    frame->pts = n;
    frame->pict_type = last_sent_ < 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    // A picture the source codes as one frame of an interlaced stream may decode as progressive,
    // bottom field first: the encoder would take that field order for the pictures after it.
    const AVFieldOrder order = encoder_->field_order;
    if (is_interlaced(order) && !frame->interlaced_frame)
        frame->top_field_first = order == AV_FIELD_TT || order == AV_FIELD_TB;
    // The source picture's quantiser, a step finer: the copy of a copy loses
    // less (MPEG-2; the H.264 encoder keeps the QP it was opened with).
    auto q = quantiser_.find(n);
    const int quantiser = q != quantiser_.end() && q->second > 0 ? q->second : 4;
    frame->quality = std::max(1, quantiser - 1) * FF_QP2LAMBDA;
    last_sent_ = n;
    const int err = avcodec_send_frame(encoder_.get(), frame);
    if (err < 0) {
        error = "cannot re-encode a picture: " + av_error_text(err);
        return false;
    }
    return receive(error);
}

bool stretch_encoder::receive(std::string& error) {
    for (;;) {
        packet_ptr pkt(av_packet_alloc());
        const int err = avcodec_receive_packet(encoder_.get(), pkt.get());
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return true;
        if (err < 0) {
            error = "cannot re-encode a picture: " + av_error_text(err);
            return false;
        }
        packets_.push_back(std::move(pkt));
    }
}
