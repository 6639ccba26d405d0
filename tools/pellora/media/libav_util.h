// Owning handles and small helpers over the libav C API.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <string>
#include <vector>

// The input of a context opened over a reader of our own (AVFMT_FLAG_CUSTOM_IO), kept in the
// context's opaque and freed after it.
struct custom_input {
    virtual ~custom_input() = default;
};
struct av_format_closer {
    void operator()(AVFormatContext* ctx) const {
        custom_input* own =
            ctx->flags & AVFMT_FLAG_CUSTOM_IO ? static_cast<custom_input*>(ctx->opaque) : nullptr;
        avformat_close_input(&ctx);
        delete own;
    }
};
struct av_codec_closer {
    void operator()(AVCodecContext* ctx) const { avcodec_free_context(&ctx); }
};
struct av_frame_closer {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct av_packet_closer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct sws_closer {
    void operator()(SwsContext* ctx) const { sws_freeContext(ctx); }
};
struct swr_closer {
    void operator()(SwrContext* ctx) const { swr_free(&ctx); }
};

using format_ptr = std::unique_ptr<AVFormatContext, av_format_closer>;
using codec_ptr = std::unique_ptr<AVCodecContext, av_codec_closer>;
using frame_ptr = std::unique_ptr<AVFrame, av_frame_closer>;
using packet_ptr = std::unique_ptr<AVPacket, av_packet_closer>;
using sws_ptr = std::unique_ptr<SwsContext, sws_closer>;
using swr_ptr = std::unique_ptr<SwrContext, swr_closer>;

std::string av_error_text(int err);

// Opens path and reads its stream parameters; null and a reason in error on failure. With `only`
// given, the streams of other types are discarded before the parameters are read: the probe then
// decodes no pictures (some 10 MB and 15 ms at 1080p for a context that reads only audio).
// deep: the parameters are looked for further into the file (a track that starts late).
format_ptr open_media(const std::string& path, std::string& error,
                      AVMediaType only = AVMEDIA_TYPE_UNKNOWN, bool deep = false);
// path opened for some of its streams (their indexes as a whole open numbers them), every other
// one discarded before the parameters are read. They are probed even where the container
// leaves their type to their data (AAC as private data of a transport stream), which a type
// given to open_media would discard.
format_ptr open_media_streams(const std::string& path, std::string& error,
                              const std::vector<int>& streams, bool deep = false);

// An audio stream whose parameters are known and that a decoder is at hand for.
bool usable_audio(const AVCodecParameters* par);
// A track whose packets start late has no parameters after the first look: the audio streams
// of ctx (opened from path) among `streams` that are not usable take what a look further into
// the file finds, with the other streams left out.
void probe_audio_deeper(AVFormatContext* ctx, const std::string& path,
                        const std::vector<int>& streams);

class shared_frame_pool;

// A decoder for stream st of ctx with threads on; null on failure. Its packets' timestamps are
// taken in time_base (the stream's when not given). threads: a video decoder's, 0 for one per
// core (up to 8) or, for frame threads, two more than the cores (they wait on each other and
// on the caller, leaving a core idle otherwise) up to frame_threads_at_most. pool: where its
// pictures' buffers come from, when not its own.
codec_ptr open_decoder(const AVStream* st, std::string& error, AVRational time_base = {0, 1},
                       int threads = 0, shared_frame_pool* pool = nullptr);
// The bytes of one decoded picture of these parameters (4:2:0 where the format is unknown);
// 0 or less where the size is unknown too.
int64_t picture_bytes(const AVCodecParameters* par);
// The most frame threads a decoder of such pictures gets: 8, or up to 12 where the pictures are
// small enough (1080p: 10).
unsigned frame_threads_at_most(const AVCodecParameters* par);

// True when the container is a byte stream without an index of its own (MPEG-TS, MPEG-PS), where
// a seek goes best to a packet's byte position.
bool seeks_by_byte(const AVFormatContext* ctx);
// The bytes an MPEG-TS demuxer takes a packet for (188, 192 with an arrival time before each
// packet, 204 with check bytes after), 0 for another container.
int ts_packet_size(const AVFormatContext* ctx);
// Where a byte seek goes to read on from the packet the demuxer placed at pos: its sync byte.
// A 192-byte packet is placed at its arrival time, whose bytes may hold what looks like one.
int64_t byte_seek_target(const AVFormatContext* ctx, int64_t pos);
