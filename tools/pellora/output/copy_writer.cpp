#include "copy_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "coded_picture.h"
#include "copy_output.h"
#include "copy_plan.h"
#include "h264_byte_stream.h"
#include "h264_headers.h"
#include "libav_util.h"
#include "mpeg2_headers.h"
#include "output_container.h"
#include "stretch_encoder.h"

namespace {

std::vector<kept_range> ranges_of(const std::vector<int32_t>& frames) {
    std::vector<kept_range> ranges;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (!ranges.empty() && frames[i] == ranges.back().last + 1)
            ranges.back().last = frames[i];
        else
            ranges.push_back({frames[i], frames[i], static_cast<int64_t>(i)});
    }
    return ranges;
}

// The frame each picture of the index (decode order) shows, -1 for none.
std::vector<int32_t> frame_of_pictures(const media_index& index) {
    std::vector<int32_t> frame_of(index.pictures.size(), -1);
    for (size_t f = 0; f < index.frames.size(); ++f) {
        int32_t& top = frame_of[static_cast<size_t>(index.frames[f].top)];
        if (top < 0) top = static_cast<int32_t>(f);
    }
    return frame_of;
}


// Cuts one kept range out of the picture groups read in decode order: the head
// re-encoded up to the first copied picture, the copied pictures, the tail
// re-encoded after the last copied anchor (or the whole range re-encoded when
// nothing in it can be copied).
class range_cutter {
public:
    range_cutter(const kept_range& range, const AVStream* video, const media_index& index,
                 copy_output& out, const stream_headers& headers)
        : range_(range),
          video_(video),
          index_(index),
          out_(out),
          headers_(headers),
          chain_(range.first, range.last) {}

    bool done() const { return done_; }

    // A whole GOP; eof: the last one of the file.
    bool take(picture_group& group, bool eof, std::string& error) {
        if (done_) return true;
        bool ok = mode_ == mode::tail ? tail_more(group, eof, error) : cut(group, eof, error);
        prev_ = std::move(group);
        group.clear();
        return ok;
    }

private:
    enum class mode { head, copy, tail };

    int32_t gop_length() const {
        return std::max(1, index_.gop_length(index_.keyframe_before(range_.first)));
    }

    stretch_encoder& stretch(int32_t first, int32_t last) {
        if (!encoder_) {
            encoder_ = std::make_unique<stretch_encoder>(video_, index_, first, last, gop_length(),
                                                         headers_);
        }
        return *encoder_;
    }

    bool flush_stretch(std::string& error) {
        if (!encoder_) return true;
        std::vector<packet_ptr> packets;
        if (!encoder_->finish(packets, error)) return false;
        encoder_.reset();
        for (packet_ptr& p : packets) {
            const int64_t out = range_.out_first + (p->pts - range_.first);
            if (!out_.write_reencoded(p.get(), out, error)) return false;
        }
        return true;
    }

    // Feeds pictures [from, to) of group to the stretch being re-encoded.
    bool feed(const picture_group& group, size_t from, size_t to, std::string& error) {
        for (size_t i = from; i < to && i < group.size(); ++i)
            if (!encoder_->feed(group[i], error)) return false;
        return true;
    }

    // The I picture and its leading B pictures: what decodes the frames before
    // the I.
    static size_t leading_end(const picture_group& group) {
        size_t end = 1;
        while (end < group.size() && group[end].info.kind == picture_kind::b) ++end;
        return end;
    }

    bool write_copied(const picture_group& group, const std::vector<bool>& copied,
                      std::string& error) {
        // Pictures left out before the first copied one (leading B pictures of an
        // open GOP, or frames before the range): the temporal references of the
        // rest move up by as many, and with no leading picture left the GOP is
        // closed.
        int32_t left_out = 0, first_copied = -1;
        for (size_t i = 0; i < group.size(); ++i)
            if (copied[i] && (first_copied < 0 || group[i].frame < first_copied))
                first_copied = group[i].frame;
        for (size_t i = 0; i < group.size(); ++i)
            left_out += !copied[i] && group[i].frame < first_copied;
        for (size_t i = 0; i < group.size(); ++i) {
            if (!copied[i]) continue;
            const coded_picture& p = group[i];
            packet_ptr pkt(av_packet_clone(p.packet.get()));
            const bool opens = !wrote_copy_ && p.info.kind == picture_kind::i;
            const bool add_headers = opens && !p.info.headers && !headers_.bytes.empty();
            if (!pkt) {
                error = "out of memory";
                return false;
            }
            if (left_out > 0 || add_headers) {
                packet_ptr patched(av_packet_alloc());
                const size_t extra = add_headers ? headers_.bytes.size() : 0;
                const size_t at = add_headers ? static_cast<size_t>(p.info.headers_at) : 0;
                if (!patched ||
                    av_new_packet(patched.get(), static_cast<int>(pkt->size + extra)) < 0) {
                    error = "out of memory";
                    return false;
                }
                av_packet_copy_props(patched.get(), pkt.get());
                memcpy(patched->data, pkt->data, at);
                if (extra) memcpy(patched->data + at, headers_.bytes.data(), extra);
                memcpy(patched->data + at + extra, pkt->data + at,
                       static_cast<size_t>(pkt->size) - at);
                uint8_t* d = patched->data + extra;
                const mpeg2_picture& m = p.info.mpeg2;
                if (left_out > 0) {
                    if (m.picture_at >= 0)
                        set_temporal_reference(d, m.picture_at,
                                               std::max(0, m.temporal_reference - left_out));
                    if (m.gop_at >= 0) set_closed_gop(d, m.gop_at);
                }
                pkt = std::move(patched);
            }
            const bool starts_run = !wrote_copy_;
            wrote_copy_ = true;
            std::vector<std::pair<const uint8_t*, size_t>> later;
            for (size_t j = i + 1; starts_run && j < group.size(); ++j)
                if (copied[j])
                    later.emplace_back(group[j].packet->data,
                                       static_cast<size_t>(group[j].packet->size));
            if (!out_.write_copied_video(pkt.get(), range_.out_first + (p.frame - range_.first),
                                         starts_run, later, error))
                return false;
        }
        return true;
    }

    bool cut(picture_group& group, bool eof, std::string& error) {
        std::vector<bool> copied;
        bool anchor_here = false;
        const bool was_started = chain_.started();
        for (const coded_picture& p : group) {
            const int32_t before = chain_.last_anchor();
            copied.push_back(chain_.take(p.info.kind, p.frame, p.info.closed_gop));
            anchor_here = anchor_here || chain_.last_anchor() != before;
        }
        if (!was_started) {
            if (!chain_.started()) {
                // Nothing to copy yet: everything here decodes for the head.
                stretch(range_.first, range_.last);
                if (!feed(group, 0, chain_.ended() ? leading_end(group) : group.size(), error))
                    return false;
                if (chain_.ended() || eof) return finish(error);
                return true;
            }
            const int32_t head_last = chain_.first_copied() - 1;
            if (head_last >= range_.first) {
                stretch(range_.first, head_last).end_at(head_last);
                if (!feed(group, 0, leading_end(group), error)) return false;
            }
            if (!flush_stretch(error)) return false;
        }
        if (!write_copied(group, copied, error)) return false;
        mode_ = mode::copy;
        if (!chain_.ended()) return eof ? finish(error) : true;
        // The tail: frames after the last copied anchor, decoded from that anchor's
        // GOP on.
        const int32_t tail_first = chain_.last_anchor() + 1;
        if (tail_first > range_.last) return finish(error);
        stretch(tail_first, range_.last);
        if (!anchor_here && !feed(prev_, 0, prev_.size(), error)) return false;
        if (!feed(group, 0, group.size(), error)) return false;
        mode_ = mode::tail;
        if (chain_.ended_past_range() || eof) return finish(error);
        return true;
    }

    // A tail that runs on past a damaged anchor: decoded until a GOP past the
    // range.
    bool tail_more(picture_group& group, bool eof, std::string& error) {
        const bool past = !group.empty() && group[0].frame > range_.last;
        if (!feed(group, 0, past ? leading_end(group) : group.size(), error)) return false;
        return past || eof ? finish(error) : true;
    }

    bool finish(std::string& error) {
        done_ = true;
        return flush_stretch(error);
    }

    kept_range range_;
    const AVStream* video_;
    const media_index& index_;
    copy_output& out_;
    const stream_headers& headers_;
    copy_chain chain_;
    mode mode_ = mode::head;
    bool done_ = false, wrote_copy_ = false;
    std::unique_ptr<stretch_encoder> encoder_;
    picture_group prev_;
};

// H.264 in byte-stream form (start codes), as a transport stream carries it;
// not the length-prefixed form of MP4 and Matroska.
bool annex_b(const AVCodecParameters* par) {
    return par->extradata_size < 4 || par->extradata[0] == 0;
}

// The picture of the index that a video packet read after `cursor` is. A
// container that stores no decode times (Matroska) has libav guess them from
// the reorder depth seen so far, which differs right after a seek: there the
// packet is matched by its presentation time and position alone.
int64_t match_read_picture(const media_index& index, int64_t cursor, const AVPacket* pkt) {
    const int64_t k = index.match_picture(cursor, pkt->pts, pkt->dts, pkt->pos);
    if (k >= 0 || pkt->pos < 0) return k;
    auto it = std::lower_bound(
        index.pictures.begin(), index.pictures.end(), pkt->pos,
        [](const indexed_picture& p, int64_t pos) { return p.byte_pos < pos; });
    if (it != index.pictures.end() && it->byte_pos == pkt->pos && it->pts == pkt->pts)
        return it - index.pictures.begin();
    return -1;
}

// The bytes a range's progress counts: from its first GOP to the frame after
// it. The reading starts a GOP earlier and runs on past it for the sound, and
// ranges close together read the same bytes again: only the bytes inside the
// span count, each range's once, so the share grows steadily to its end.
struct read_span {
    int64_t from = 0, to = 0;
    int64_t size() const { return to > from ? to - from : 0; }
    // Of the span, the bytes before pos; short of the whole until the range is
    // done (its tail is re-encoded after its last bytes are read).
    int64_t passed(int64_t pos) const {
        return std::clamp<int64_t>(pos - from, 0, std::max<int64_t>(size() - 1, 0));
    }
};

read_span span_of(const media_index& index, const kept_range& r, int64_t file_size) {
    read_span span;
    span.from = index.byte_pos(index.keyframe_before(r.first));
    span.to = r.last + 1 < static_cast<int32_t>(index.frames.size()) ? index.byte_pos(r.last + 1)
                                                                     : file_size;
    if (span.from < 0) span.to = span.from;  // positions unknown: nothing counted
    return span;
}

// Reads the packets of one range from where its first GOP's audio may begin,
// and hands them on.
class range_reader {
public:
    range_reader(AVFormatContext* in, const media_index& index,
                 const std::vector<int32_t>& frame_of, copy_output& out,
                 stream_headers& headers, const h264_byte_stream& form, int64_t& bytes_done,
                 int64_t bytes_total, const copy_progress& progress)
        : in_(in),
          index_(index),
          frame_of_(frame_of),
          out_(out),
          headers_(headers),
          form_(form),
          bytes_done_(bytes_done),
          bytes_total_(bytes_total),
          progress_(progress) {}

    bool cut(const kept_range& range, const read_span& span, std::string& error) {
        const int32_t start_key = index_.keyframe_before(range.first);
        // A GOP earlier, for the audio that the multiplex carries ahead of its
        // pictures.
        const int32_t seek_key = start_key > 0 ? index_.keyframe_before(start_key - 1) : 0;
        const AVStream* video = in_->streams[index_.video_stream];
        const AVCodecID codec = video->codecpar->codec_id;
        int64_t seek_pos = index_.byte_pos(seek_key);
        int err;
        if (seeks_by_byte(in_) && seek_pos >= 0) {
            const int64_t target = byte_seek_target(in_, seek_pos);
            err = avformat_seek_file(in_, -1, INT64_MIN, target, target, AVSEEK_FLAG_BYTE);
        } else {
            err = av_seek_frame(in_, index_.video_stream, frame_pts(index_, seek_key),
                                AVSEEK_FLAG_BACKWARD);
        }
        if (err < 0) {
            error = "cannot seek in the source: " + av_error_text(err);
            return false;
        }
        out_.restart_reading(seeks_by_byte(in_) ? seek_pos : -1, seek_key);
        if (seek_pos < 0) seek_pos = 0;
        range_cutter cutter(range, video, index_, out_, headers_);
        std::map<int, bool> audio_done;
        for (int s : out_.audio_streams()) audio_done[s] = false;
        picture_group group;
        bool started = false;
        // Audio read after the range's pictures: none comes later than a few seconds of
        // pictures past them.
        const int64_t give_up = range.last + av_rescale(5, index_.video_rate, index_.video_scale);
        packet_ptr pkt(av_packet_alloc());
        int64_t passed = 0, count = 0;
        int64_t cursor = index_.frames[static_cast<size_t>(seek_key)].top;
        for (;;) {
            const bool audio_left = std::any_of(audio_done.begin(), audio_done.end(),
                                                [](const auto& a) { return !a.second; });
            if (cutter.done() && !audio_left) break;
            err = av_read_frame(in_, pkt.get());
            if (err == AVERROR_EOF) break;
            if (err < 0) {
                error = "cannot read the source: " + av_error_text(err);
                return false;
            }
            if (pkt->pos >= 0) passed = std::max(passed, span.passed(pkt->pos));
            if (progress_ && ++count % 64 == 0 &&
                !progress_(bytes_done_ + passed, bytes_total_, out_.pictures_written(),
                           out_.reencoded())) {
                error.clear();
                return false;
            }
            const int stream = pkt->stream_index;
            if (stream == index_.video_stream) {
                if (cutter.done()) {
                    const int64_t k = index_.match_picture(cursor, pkt->pts, pkt->dts, pkt->pos);
                    if (k >= 0) cursor = k + 1;
                    if (k >= 0 && frame_of_[static_cast<size_t>(k)] > give_up) break;
                    av_packet_unref(pkt.get());
                    continue;
                }
                if (form_.active() && !form_.convert(pkt.get())) {
                    error = "out of memory";
                    return false;
                }
                coded_picture p{packet_ptr(av_packet_clone(pkt.get())), -1,
                                read_picture(codec, pkt.get())};
                av_packet_unref(pkt.get());
                if (!p.packet) {
                    error = "out of memory";
                    return false;
                }
                keep_headers(codec, p.packet.get(), p.info, headers_);
                const int64_t k = match_read_picture(index_, cursor, p.packet.get());
                if (k >= 0) {
                    p.frame = frame_of_[static_cast<size_t>(k)];
                    cursor = k + 1;
                }
                // AVI leaves out the presentation times of I and P pictures: the
                // re-encoding knows its pictures by theirs.
                if (p.packet->pts == AV_NOPTS_VALUE && p.frame >= 0)
                    p.packet->pts = frame_pts(index_, p.frame);
                if (codec == AV_CODEC_ID_H264 && !group.empty() &&
                    fields_.join(group.back(), p.packet.get()))
                    continue;
                const bool opens = p.info.kind == picture_kind::i;
                if (!started) {
                    if (!opens || p.frame < start_key) continue;
                    started = true;
                }
                if (opens && !group.empty() && !cutter.take(group, false, error)) return false;
                group.push_back(std::move(p));
            } else if (out_.is_audio(stream)) {
                bool past = false;
                if (!out_.write_audio(pkt.get(), range, past, error)) return false;
                if (past) audio_done[stream] = true;
            } else if (out_.is_kept(stream)) {
                if (!out_.write_other(pkt.get(), range, error)) return false;
            }
            av_packet_unref(pkt.get());
        }
        if (!cutter.done() && !cutter.take(group, true, error)) return false;
        bytes_done_ += span.size();
        return true;
    }

private:
    AVFormatContext* in_;
    const media_index& index_;
    const std::vector<int32_t>& frame_of_;  // frame of each picture of the index
    copy_output& out_;
    stream_headers& headers_;
    const h264_byte_stream& form_;  // of length-prefixed H.264
    int64_t& bytes_done_;
    int64_t bytes_total_;
    const copy_progress& progress_;
    field_pairs fields_;
};

}  // namespace

bool copy_cut_usable(const std::string& target, AVFormatContext* source, int video_stream,
                     std::string& error) {
    const AVOutputFormat* format = output_container(target, error);
    if (!format) return false;
    const AVCodecParameters* par = source->streams[video_stream]->codecpar;
    const AVCodecID codec = par->codec_id;
    if (!copy_reads_codec(codec)) {
        error = std::string("--copy cannot cut ") + avcodec_get_name(codec) +
                " video (it copies MPEG-2 and H.264); the cut without --copy re-encodes it";
        return false;
    }
    if (codec == AV_CODEC_ID_H264 && !annex_b(par) &&
        !h264_byte_stream().open(par->extradata, static_cast<size_t>(par->extradata_size))) {
        error = "--copy cannot read this H.264 stream's parameter sets (avcC); the cut without "
                "--copy re-encodes it";
        return false;
    }
    // A container that does not tell (MPEG-TS lists only its defaults) is taken
    // at its word when the muxer starts.
    if (avformat_query_codec(format, codec, FF_COMPLIANCE_NORMAL) == 0) {
        error = target + ": the container cannot carry the copied " + avcodec_get_name(codec) +
                " video";
        return false;
    }
    return true;
}

bool write_copy(const std::string& target, const std::string& path, const std::string& source_path,
                const media_index& index, const std::vector<int32_t>& frames, std::string& error,
                const copy_progress& progress, const output_tags& tags) {
    format_ptr in = open_media(source_path, error);
    if (!in) return false;
    if (index.video_stream < 0 || index.video_stream >= static_cast<int>(in->nb_streams)) {
        error = "the source's video stream is gone";
        return false;
    }
    if (index.deep_probe) {  // a late track's parameters, as the index found them
        std::vector<int> tracks;
        for (const audio_track_info& t : index.audio_tracks) tracks.push_back(t.stream);
        probe_audio_deeper(in.get(), source_path, tracks);
    }
    if (!copy_cut_usable(target, in.get(), index.video_stream, error)) return false;
    if (index.pulldown) {
        // Frames woven from the fields of two coded pictures have no picture of
        // their own.
        error = "--copy cannot cut a recording with repeated fields (pulldown); the cut without "
                "--copy re-encodes it";
        return false;
    }
    // Length-prefixed H.264 (MP4, Matroska) is read as a byte stream from here on.
    h264_byte_stream form;
    if (!use_byte_stream(in->streams[index.video_stream], form)) {
        error = "out of memory";
        return false;
    }
    copy_output out;
    if (!out.open(target, path, in.get(), index, tags, error)) return false;
    const std::vector<kept_range> ranges = ranges_of(frames);
    int64_t total = 0;
    const int64_t file_size = avio_size(in->pb);
    std::vector<read_span> spans;
    for (const kept_range& r : ranges) {
        spans.push_back(span_of(index, r, file_size));
        total += spans.back().size();
    }
    stream_headers headers;
    const AVCodecParameters* par = in->streams[index.video_stream]->codecpar;
    if (par->codec_id == AV_CODEC_ID_H264 && annex_b(par))
        headers.bytes = h264_parameter_sets(par->extradata,
                                            static_cast<size_t>(par->extradata_size), headers.ids);
    int64_t done = 0;
    const std::vector<int32_t> frame_of = frame_of_pictures(index);
    range_reader reader(in.get(), index, frame_of, out, headers, form, done,
                        std::max<int64_t>(total, 1), progress);
    for (size_t i = 0; i < ranges.size(); ++i)
        if (!reader.cut(ranges[i], spans[i], error)) return false;
    if (progress && !progress(total, std::max<int64_t>(total, 1), out.pictures_written(),
                              out.reencoded())) {
        error.clear();
        return false;
    }
    return out.finish(error);
}
