#include "frame_writer.h"

#include <algorithm>
#include <cstring>

#include "libav_source.h"
#include "libav_util.h"
#include "output/output_container.h"
#include "output/sound_layouts.h"

namespace {

struct codec_choice {
    const char* encoder;
    AVPixelFormat pix_fmt;  // video only
    const char* options;    // key=value:key=value for the encoder
    // Only where the container says it takes the codec; the others also where it does not
    // tell (MPEG-TS carries H.264 and AAC but lists only its defaults).
    bool only_if_listed;
};

const AVCodec* choose(const AVOutputFormat* format, const std::vector<codec_choice>& choices,
                      codec_choice& chosen) {
    for (const codec_choice& c : choices) {
        const AVCodec* codec = avcodec_find_encoder_by_name(c.encoder);
        if (!codec) continue;
        int takes = avformat_query_codec(format, codec->id, FF_COMPLIANCE_NORMAL);
        if (takes == 1 || (takes < 0 && !c.only_if_listed)) {
            chosen = c;
            return codec;
        }
    }
    return nullptr;
}

std::vector<codec_choice> video_choices(bool lossless) {
    if (lossless)
        return {{"ffv1", AV_PIX_FMT_YUV422P, "level=3:slicecrc=1", true},
                {"libx264", AV_PIX_FMT_YUV422P, "qp=0:preset=fast", false}};
    return {{"libx264", AV_PIX_FMT_YUV420P, "crf=18:preset=fast", false},
            {"mpeg2video", AV_PIX_FMT_YUV420P, "flags=+qscale:global_quality=236", false}};
}

std::vector<codec_choice> audio_choices(bool lossless) {
    if (lossless)
        return {{"pcm_s16le", AV_PIX_FMT_NONE, "", true},
                {"pcm_s16be", AV_PIX_FMT_NONE, "", true},
                {"alac", AV_PIX_FMT_NONE, "", true},
                {"flac", AV_PIX_FMT_NONE, "", true}};
    return {{"aac", AV_PIX_FMT_NONE, "", false}, {"mp2", AV_PIX_FMT_NONE, "", false}};
}

std::string no_video_encoder(bool lossless) {
    return std::string("the container takes none of the ") + (lossless ? "lossless " : "") +
           "video encoders at hand";
}

// What the re-encoded pictures keep of the source's own video: its interlacing and field order
// and its colour description, read from the file (the host's pictures carry neither).
struct source_video {
    AVFieldOrder field_order = AV_FIELD_UNKNOWN;
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
    AVColorSpace space = AVCOL_SPC_UNSPECIFIED;
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;

    bool interlaced() const { return field_order != AV_FIELD_UNKNOWN && field_order != AV_FIELD_PROGRESSIVE; }
    bool top_first() const { return field_order == AV_FIELD_TT || field_order == AV_FIELD_TB; }
};

source_video probe_source_video(const std::string& path) {
    source_video v;
    std::string error;
    format_ptr probe = open_media(path, error, AVMEDIA_TYPE_VIDEO);
    if (!probe) return v;
    const int stream = av_find_best_stream(probe.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream < 0) return v;
    const AVCodecParameters* par = probe->streams[stream]->codecpar;
    v.field_order = par->field_order;
    v.primaries = par->color_primaries;
    v.transfer = par->color_trc;
    v.space = par->color_space;
    v.range = par->color_range;
    return v;
}

class writer {
public:
    writer(const std::string& target, media_source& source, const write_settings& settings,
           std::string& error)
        : target_(target), source_(source), settings_(settings), error_(error) {}
    ~writer() {
        if (ctx_ && ctx_->pb && opened_) avio_closep(&ctx_->pb);
    }
    bool open(const std::string& path, const std::vector<int32_t>& frames);
    bool write(int32_t frame, int64_t position);
    bool finish();

private:
    bool fail(const std::string& what, int err = 0) {
        error_ = target_ + ": " + what + (err ? ": " + av_error_text(err) : std::string());
        return false;
    }
    bool open_video(const AVOutputFormat* format);
    // One audio track of the output: its source, encoder and the samples not yet encoded.
    struct audio_track {
        media_source* source;
        const AVCodec* codec = nullptr;
        codec_ptr encoder;
        AVStream* stream = nullptr;
        swr_ptr swr;
        std::vector<int16_t> pending;  // interleaved samples not yet encoded
        int64_t taken = 0;             // where the first of them lies on the output's timeline
        int64_t pts = 0;               // the encoder's next sample on that timeline
        int channels = 0;              // of the source's samples
        // Where the channels change, and the source's channels that the encoder takes now.
        layout_plan layouts;
        size_t next_change = 0;
        std::vector<int32_t> taken_channels;
        int64_t silent_until = 0;  // samples before this are the encoder's silence
        bool framed = false;       // each packet written with its own ADTS header
    };
    bool open_audio(const AVOutputFormat* format, media_source& source,
                    const std::vector<int32_t>& frames);
    bool open_encoder(audio_track& t, int32_t channels);
    void plan_layouts_of(audio_track& t, const std::vector<int32_t>& frames);
    bool change_layout(audio_track& t);
    void keep_tags();
    bool encode(AVCodecContext* enc, AVStream* st, AVFrame* frame, bool framed = false);
    bool write_audio(int32_t frame);
    bool add_audio(audio_track& track, int32_t frame);
    bool encode_audio(audio_track& track, bool last);

    const std::string target_;
    media_source& source_;
    const write_settings settings_;
    std::string& error_;
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> ctx_{nullptr,
                                                                      avformat_free_context};
    bool opened_ = false;
    codec_ptr venc_;
    AVStream* vst_ = nullptr;
    std::vector<audio_track> audio_;
    frame_ptr vframe_, aframe_{av_frame_alloc()};
    packet_ptr packet_{av_packet_alloc()};
    sws_ptr sws_;
    source_video video_;
    std::vector<uint8_t> yuy2_;
    std::vector<int16_t> frame_audio_;
};

bool writer::open(const std::string& path, const std::vector<int32_t>& frames) {
    const AVOutputFormat* format = output_container(target_, error_);
    if (!format) return false;
    AVFormatContext* raw = nullptr;
    int err = avformat_alloc_output_context2(&raw, format, nullptr, path.c_str());
    if (err < 0) return fail("cannot set up the container", err);
    ctx_.reset(raw);
    if (!open_video(format)) return false;
    if (source_.info().has_audio && !open_audio(format, source_, frames)) return false;
    for (media_source* more : settings_.more_audio)
        if (more->info().has_audio && !open_audio(format, *more, frames)) return false;
    if (!(format->flags & AVFMT_NOFILE)) {
        err = avio_open(&ctx_->pb, path.c_str(), AVIO_FLAG_WRITE);
        if (err < 0) return fail("cannot create", err);
        opened_ = true;
    }
    keep_tags();
    err = avformat_write_header(ctx_.get(), nullptr);
    if (err < 0) return fail("cannot write the header", err);
    return true;
}

void writer::keep_tags() {
    // The header alone names the tracks and their languages: no stream is probed.
    AVFormatContext* raw = nullptr;
    if (!settings_.tags_source.empty() &&
        avformat_open_input(&raw, settings_.tags_source.c_str(), nullptr, nullptr) < 0)
        raw = nullptr;
    format_ptr source(raw);
    add_output_tags(ctx_.get(), source.get(), settings_.tags);
    if (!source) return;
    // The sound's tracks: the chosen one first, then the others in the source's order.
    std::vector<const AVStream*> audio;
    const AVStream* video = nullptr;
    for (unsigned i = 0; i < source->nb_streams; ++i) {
        const AVStream* st = source->streams[i];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) audio.push_back(st);
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !video) video = st;
    }
    if (vst_) copy_track_tags(vst_, video);
    if (settings_.audio_track > 0 && static_cast<size_t>(settings_.audio_track) < audio.size())
        std::rotate(audio.begin(), audio.begin() + settings_.audio_track,
                    audio.begin() + settings_.audio_track + 1);
    for (size_t k = 0; k < audio_.size() && k < audio.size(); ++k)
        copy_track_tags(audio_[k].stream, audio[k]);
}

bool writer::open_video(const AVOutputFormat* format) {
    const media_info& info = source_.info();
    const std::vector<codec_choice> choices = video_choices(settings_.lossless);
    codec_choice chosen{};
    const AVCodec* codec = choose(format, choices, chosen);
    if (!codec) return fail(no_video_encoder(settings_.lossless));
    venc_.reset(avcodec_alloc_context3(codec));
    AVCodecContext* c = venc_.get();
    c->width = info.width;
    c->height = info.height;
    c->pix_fmt = chosen.pix_fmt;
    c->time_base = AVRational{info.video_scale, info.video_rate};
    c->framerate = AVRational{info.video_rate, info.video_scale};
    video_ = probe_source_video(info.path);
    c->color_primaries = video_.primaries;
    c->color_trc = video_.transfer;
    c->colorspace = video_.space;
    c->color_range = video_.range;
    // An interlaced source stays interlaced: field coding, its field order kept, and the
    // pictures converted field by field so that no field's colour is mixed into the other's.
    const bool interlaced = video_.interlaced() && info.height % 4 == 0 && !settings_.lossless;
    if (interlaced) {
        c->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
        c->field_order = video_.top_first() ? AV_FIELD_TT : AV_FIELD_BB;
    } else {
        video_.field_order = AV_FIELD_PROGRESSIVE;
    }
    if (settings_.aspect_num > 0)
        c->sample_aspect_ratio = AVRational{settings_.aspect_num, settings_.aspect_den};
    if (ctx_->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    c->thread_count = 0;
    AVDictionary* options = nullptr;
    av_dict_parse_string(&options, chosen.options, "=", ":", 0);
    if (interlaced && std::string(codec->name) == "libx264")
        av_dict_set(&options, "x264-params", video_.top_first() ? "tff=1" : "bff=1", 0);
    int err = avcodec_open2(c, codec, &options);
    av_dict_free(&options);
    if (err < 0) return fail(std::string("cannot open the ") + codec->name + " encoder", err);
    vst_ = avformat_new_stream(ctx_.get(), nullptr);
    avcodec_parameters_from_context(vst_->codecpar, c);
    vst_->time_base = c->time_base;
    vst_->avg_frame_rate = c->framerate;
    vst_->sample_aspect_ratio = c->sample_aspect_ratio;
    vframe_.reset(av_frame_alloc());
    vframe_->format = c->pix_fmt;
    vframe_->width = c->width;
    vframe_->height = c->height;
    if (av_frame_get_buffer(vframe_.get(), 0) < 0) return fail("out of memory");
    const int rows = interlaced ? info.height / 2 : info.height;  // of a field, or the frame
    sws_.reset(sws_getContext(info.width, rows, AV_PIX_FMT_YUYV422, info.width, rows, c->pix_fmt,
                              SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!sws_) return fail("cannot convert the pictures");
    yuy2_.resize(static_cast<size_t>(info.width) * info.height * 2);
    return true;
}

bool writer::open_audio(const AVOutputFormat* format, media_source& source,
                        const std::vector<int32_t>& frames) {
    const std::vector<codec_choice> choices = audio_choices(settings_.lossless);
    codec_choice chosen{};
    const AVCodec* codec = choose(format, choices, chosen);
    if (!codec)
        return fail(std::string("the container takes none of the ") +
                    (settings_.lossless ? "lossless audio encoders at hand (try .mkv)"
                                        : "audio encoders at hand"));
    audio_track t;
    t.source = &source;
    t.codec = codec;
    t.channels = source.info().audio_channels;
    t.layouts.first_channels = t.channels;
    if (!open_encoder(t, t.channels)) return false;
    plan_layouts_of(t, frames);
    if (t.layouts.first_channels != t.channels && !open_encoder(t, t.layouts.first_channels))
        return false;
    t.stream = avformat_new_stream(ctx_.get(), nullptr);
    avcodec_parameters_from_context(t.stream->codecpar, t.encoder.get());
    t.stream->time_base = t.encoder->time_base;
    audio_.push_back(std::move(t));
    return true;
}

bool writer::open_encoder(audio_track& t, int32_t channels) {
    const AVCodec* codec = t.codec;
    const int32_t rate = t.source->info().audio_rate;
    t.encoder.reset(avcodec_alloc_context3(codec));
    AVCodecContext* c = t.encoder.get();
    av_channel_layout_default(&c->ch_layout, channels);
    c->sample_rate = rate;
    c->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    c->time_base = AVRational{1, rate};
    if (!settings_.lossless) c->bit_rate = 64000 * std::min(channels, 6);
    if (ctx_->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int err = avcodec_open2(c, codec, nullptr);
    if (err < 0) return fail(std::string("cannot open the ") + codec->name + " encoder", err);
    SwrContext* raw = nullptr;
    if (swr_alloc_set_opts2(&raw, &c->ch_layout, c->sample_fmt, c->sample_rate, &c->ch_layout,
                            AV_SAMPLE_FMT_S16, c->sample_rate, 0, nullptr) < 0 ||
        swr_init(raw) < 0) {
        swr_free(&raw);
        return fail("cannot convert the audio");
    }
    t.swr.reset(raw);
    t.taken_channels = channels_within(channels, t.channels);
    return true;
}

// Where the container carries a change of layout in the stream (each AAC frame with its own
// header), the track follows its source's: each run of frames in the channels its sound has.
// Elsewhere it keeps the channels of the source's samples, the most of any kept frame.
void writer::plan_layouts_of(audio_track& t, const std::vector<int32_t>& frames) {
    auto* direct = dynamic_cast<libav_source*>(t.source);
    if (!direct || settings_.lossless || std::string(ctx_->oformat->name) != "mpegts" ||
        t.codec->id != AV_CODEC_ID_AAC)
        return;
    std::vector<int32_t> channels;
    std::vector<int64_t> spans;
    for (int32_t frame : frames) {
        int32_t own = direct->audio_channels_of(frame);
        // A layout that is not part of the samples' own is not taken apart: kept as they are.
        if (own != t.channels && channels_within(own, t.channels).empty()) own = t.channels;
        channels.push_back(own);
        spans.push_back(t.source->audio_samples(frame));
    }
    layout_plan plan = plan_layouts(channels, spans, t.encoder->frame_size,
                                    t.encoder->initial_padding);
    if (plan.changes.empty() && plan.first_channels == t.channels) return;
    // Every layout must open and be said in ADTS headers, else none changes.
    std::vector<int32_t> used{plan.first_channels};
    for (const layout_change& c : plan.changes) used.push_back(c.channels);
    codec_ptr kept = std::move(t.encoder);
    swr_ptr kept_swr = std::move(t.swr);
    std::string error = error_;
    for (int32_t n : used) {
        uint8_t header[7];
        if (!open_encoder(t, n) || t.encoder->frame_size != kept->frame_size ||
            t.encoder->initial_padding != kept->initial_padding ||
            !adts_header(t.encoder->extradata, t.encoder->extradata_size, 0, header)) {
            error_ = error;
            t.encoder = std::move(kept);
            t.swr = std::move(kept_swr);
            t.taken_channels = channels_within(t.channels, t.channels);
            return;
        }
    }
    t.encoder = std::move(kept);
    t.swr = std::move(kept_swr);
    t.taken_channels = channels_within(t.channels, t.channels);
    t.layouts = std::move(plan);
    t.framed = !t.layouts.changes.empty();
}

bool writer::change_layout(audio_track& t) {
    // The encoder before the change gives its last frames, the next one starts with its
    // priming where they end.
    if (!encode(t.encoder.get(), t.stream, nullptr, t.framed)) return false;
    const layout_change& c = t.layouts.changes[t.next_change++];
    if (!open_encoder(t, c.channels)) return false;
    t.pts = c.resume;
    t.silent_until = c.start;
    return true;
}

bool writer::encode(AVCodecContext* enc, AVStream* st, AVFrame* frame, bool framed) {
    int err = avcodec_send_frame(enc, frame);
    if (err < 0) return fail("cannot encode", err);
    for (;;) {
        err = avcodec_receive_packet(enc, packet_.get());
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return true;
        if (err < 0) return fail("cannot encode", err);
        if (framed) {
            // The header says the layout of this encoder, whatever the stream's first was.
            const int size = packet_->size;
            uint8_t header[7];
            if (!adts_header(enc->extradata, enc->extradata_size, size, header))
                return fail("cannot frame the audio");
            if (av_grow_packet(packet_.get(), 7) < 0) return fail("out of memory");
            std::memmove(packet_->data + 7, packet_->data, static_cast<size_t>(size));
            std::memcpy(packet_->data, header, 7);
        }
        av_packet_rescale_ts(packet_.get(), enc->time_base, st->time_base);
        packet_->stream_index = st->index;
        err = av_interleaved_write_frame(ctx_.get(), packet_.get());
        if (err < 0) return fail("cannot write", err);
    }
}

// The source's own decoded picture when the encoder takes it as it is (same format and size):
// no round trip through the host's YUY2.
const AVFrame* native_picture(media_source& source, int32_t frame, const AVFrame* like) {
    auto* direct = dynamic_cast<libav_source*>(&source);
    if (!direct) return nullptr;
    const AVFrame* decoded = direct->decoded_picture(frame);
    return decoded && decoded->format == like->format && decoded->width == like->width &&
                   decoded->height == like->height
               ? decoded
               : nullptr;
}

bool writer::write(int32_t frame, int64_t position) {
    if (const AVFrame* native = native_picture(source_, frame, vframe_.get())) {
        frame_ptr picture(av_frame_alloc());
        if (!picture || av_frame_ref(picture.get(), native) < 0) return fail("out of memory");
        picture->pts = position;
        picture->pict_type = AV_PICTURE_TYPE_NONE;
        picture->sample_aspect_ratio = venc_->sample_aspect_ratio;
        if (video_.interlaced()) {
            picture->interlaced_frame = 1;
            picture->top_field_first = video_.top_first();
        } else {
            picture->interlaced_frame = 0;
        }
        if (!encode(venc_.get(), vst_, picture.get())) return false;
        return write_audio(frame);
    }
    if (!source_.picture(frame, yuy2_.data()))
        return fail("cannot decode source frame " + std::to_string(frame));
    if (av_frame_make_writable(vframe_.get()) < 0) return fail("out of memory");
    if (video_.interlaced()) {
        // Each field on its own: every other row of the picture, into every other row.
        const int height = source_.info().height;
        for (int field = 0; field < 2; ++field) {
            const uint8_t* src[4] = {
                yuy2_.data() + static_cast<size_t>(field) * 2 * source_.info().width, nullptr,
                nullptr, nullptr};
            const int src_stride[4] = {4 * source_.info().width, 0, 0, 0};
            uint8_t* dst[4] = {};
            int dst_stride[4] = {};
            for (int plane = 0; plane < 3; ++plane) {
                dst[plane] = vframe_->data[plane] + field * vframe_->linesize[plane];
                dst_stride[plane] = 2 * vframe_->linesize[plane];
            }
            sws_scale(sws_.get(), src, src_stride, 0, height / 2, dst, dst_stride);
        }
        vframe_->interlaced_frame = 1;
        vframe_->top_field_first = video_.top_first();
    } else {
        const uint8_t* src[4] = {yuy2_.data(), nullptr, nullptr, nullptr};
        const int src_stride[4] = {2 * source_.info().width, 0, 0, 0};
        sws_scale(sws_.get(), src, src_stride, 0, source_.info().height, vframe_->data,
                  vframe_->linesize);
    }
    vframe_->pts = position;
    if (!encode(venc_.get(), vst_, vframe_.get())) return false;
    return write_audio(frame);
}

bool writer::write_audio(int32_t frame) {
    for (audio_track& t : audio_)
        if (!add_audio(t, frame)) return false;
    return true;
}

bool writer::add_audio(audio_track& t, int32_t frame) {
    const int32_t span = t.source->audio_samples(frame);
    const size_t wanted = static_cast<size_t>(span) * static_cast<size_t>(t.channels);
    if (wanted > frame_audio_.size()) frame_audio_.resize(wanted);
    int32_t got = t.source->audio(frame, frame_audio_.data(), span);
    // A frame's audio is its whole span; what the source cannot give is silence.
    std::fill(frame_audio_.begin() + static_cast<std::ptrdiff_t>(got) * t.channels,
              frame_audio_.begin() + static_cast<std::ptrdiff_t>(wanted), 0);
    t.pending.insert(t.pending.end(), frame_audio_.begin(),
                     frame_audio_.begin() + static_cast<std::ptrdiff_t>(wanted));
    return encode_audio(t, false);
}

bool writer::encode_audio(audio_track& t, bool last) {
    size_t offset = 0;
    for (;;) {
        const std::vector<layout_change>& changes = t.layouts.changes;
        const bool changing = t.next_change < changes.size();
        if (changing && t.pts == changes[t.next_change].cutoff) {
            if (!change_layout(t)) return false;
            continue;
        }
        AVCodecContext* c = t.encoder.get();
        const int size = c->frame_size > 0 ? c->frame_size : 1024;
        const bool variable = (c->codec->capabilities & (AV_CODEC_CAP_VARIABLE_FRAME_SIZE |
                                                         AV_CODEC_CAP_SMALL_LAST_FRAME)) != 0 ||
                              c->frame_size == 0;
        const int64_t first = t.taken + static_cast<int64_t>(offset) / t.channels;
        int64_t available = static_cast<int64_t>(t.pending.size() - offset) / t.channels;
        // Samples between two encoders' frames are left out (the next one's priming).
        if (first < t.pts) {
            const int64_t skip = std::min(available, t.pts - first);
            offset += static_cast<size_t>(skip) * t.channels;
            if (skip < t.pts - first) break;
            continue;
        }
        if (changing) available = std::min(available, changes[t.next_change].cutoff - t.pts);
        if (available <= 0 || (available < size && !last)) break;
        int n = static_cast<int>(std::min<int64_t>(available, size));
        int samples = n < size && !variable ? size : n;  // pad a last short frame with silence
        av_frame_unref(aframe_.get());
        aframe_->format = c->sample_fmt;
        aframe_->sample_rate = c->sample_rate;
        aframe_->nb_samples = samples;
        av_channel_layout_copy(&aframe_->ch_layout, &c->ch_layout);
        if (av_frame_get_buffer(aframe_.get(), 0) < 0) return fail("out of memory");
        // The encoder's channels out of the source's, silence before the part it starts.
        const size_t out = t.taken_channels.size();
        std::vector<int16_t> chunk(static_cast<size_t>(samples) * out, 0);
        const int64_t loud = std::clamp<int64_t>(t.silent_until - t.pts, 0, n);
        for (int64_t k = loud; k < n; ++k) {
            const int16_t* from = t.pending.data() + offset + static_cast<size_t>(k) * t.channels;
            for (size_t j = 0; j < out; ++j)
                chunk[static_cast<size_t>(k) * out + j] = from[t.taken_channels[j]];
        }
        const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(chunk.data())};
        if (swr_convert(t.swr.get(), aframe_->data, samples, in, samples) < 0)
            return fail("cannot convert the audio");
        aframe_->pts = t.pts;
        t.pts += samples;
        offset += static_cast<size_t>(n) * t.channels;
        if (!encode(c, t.stream, aframe_.get(), t.framed)) return false;
    }
    t.pending.erase(t.pending.begin(), t.pending.begin() + static_cast<std::ptrdiff_t>(offset));
    t.taken += static_cast<int64_t>(offset) / t.channels;
    return true;
}

bool writer::finish() {
    if (!encode(venc_.get(), vst_, nullptr)) return false;
    for (audio_track& t : audio_)
        if (!encode_audio(t, true) || !encode(t.encoder.get(), t.stream, nullptr, t.framed))
            return false;
    int err = av_write_trailer(ctx_.get());
    if (err < 0) return fail("cannot finish the file", err);
    if (opened_) {
        err = avio_closep(&ctx_->pb);
        opened_ = false;
        if (err < 0) return fail("cannot write", err);
    }
    return true;
}

}  // namespace

bool output_format_usable(const std::string& target, const write_settings& settings,
                          std::string& error) {
    const AVOutputFormat* format = output_container(target, error);
    codec_choice chosen{};
    if (format && !choose(format, video_choices(settings.lossless), chosen))
        error = target + ": " + no_video_encoder(settings.lossless);
    return error.empty();
}

bool write_frames(const std::string& target, const std::string& path, media_source& source,
                  const std::vector<int32_t>& frames, const write_settings& settings,
                  std::string& error, const write_progress& progress) {
    error.clear();
    writer w(target, source, settings, error);
    if (!w.open(path, frames)) return false;
    const int64_t total = static_cast<int64_t>(frames.size());
    for (int64_t i = 0; i < total; ++i) {
        if (!w.write(frames[static_cast<size_t>(i)], i)) return false;
        if (progress && !progress(i + 1, total)) return false;
    }
    return w.finish();
}
