#include "copy_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "burst_track.h"
#include "coded_picture.h"
#include "copy_plan.h"
#include "h264_byte_stream.h"
#include "h264_headers.h"
#include "libav_util.h"
#include "mpeg2_headers.h"
#include "output_container.h"
#include "source_timeline.h"
#include "stretch_encoder.h"
#include "ts_program_map.h"

namespace {

struct kept_range {
    int32_t first, last;
    int64_t out_first;  // output frame of `first`
};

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

// The presentation time of a frame: its (top field's) picture's. Where a
// container leaves it out (AVI stores only decode times, and gives them as the
// presentation times of B pictures alone), it is counted in frames from the
// nearest frame that has one.
int64_t frame_pts(const media_index& index, int32_t frame) {
    auto pts_of = [&](int64_t f) {
        return index.pictures[static_cast<size_t>(index.frames[static_cast<size_t>(f)].top)].pts;
    };
    if (pts_of(frame) != AV_NOPTS_VALUE) return pts_of(frame);
    const auto n = static_cast<int64_t>(index.frames.size());
    for (int64_t d = 1; d < 64; ++d)
        for (const int64_t f : {frame - d, frame + d})
            if (f >= 0 && f < n && pts_of(f) != AV_NOPTS_VALUE)
                return pts_of(f) + av_rescale_q(frame - f,
                                                AVRational{index.video_scale, index.video_rate},
                                                index.video_time_base);
    return AV_NOPTS_VALUE;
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

bool is_ts(const char* format_name) { return std::string(format_name) == "mpegts"; }

// The transport stream muxer writes BDAV (192-byte packets) into a file named .m2ts, with a
// PMT PID and stream PIDs of its own (the PMT on 0x100, where recordings carry their video).
bool bdav_target(const std::string& target) { return av_match_ext(target.c_str(), "m2ts") > 0; }

// Whether the output container carries a caption, subtitle or data stream of
// this codec. The transport stream muxer answers only for its default codecs,
// and carries the others as PES packets: what came out of a transport stream
// as PES goes back into one (SCTE-35 comes in sections, which it would not
// write as such). BDAV gives its streams PIDs by kind: besides the pictures
// and the sound it carries only a disc's own subtitles.
bool takes_stream(const AVOutputFormat* out, const AVInputFormat* in, AVCodecID codec,
                  bool bdav) {
    if (codec == AV_CODEC_ID_NONE) return false;
    if (bdav)
        return codec == AV_CODEC_ID_HDMV_PGS_SUBTITLE || codec == AV_CODEC_ID_HDMV_TEXT_SUBTITLE;
    const int takes = avformat_query_codec(out, codec, FF_COMPLIANCE_NORMAL);
    if (takes == 1) return true;
    return takes < 0 && is_ts(out->name) && in && is_ts(in->name) &&
           codec != AV_CODEC_ID_SCTE_35;
}

// Whether the output container carries an audio track of this codec as it is:
// the transport stream muxer answers for no codec, and writes PCM as private
// data that nothing reads back as sound.
bool takes_audio(const AVOutputFormat* out, AVCodecID codec) {
    const int takes = avformat_query_codec(out, codec, FF_COMPLIANCE_NORMAL);
    const bool pcm = codec >= AV_CODEC_ID_PCM_S16LE && codec < AV_CODEC_ID_ADPCM_IMA_QT;
    return takes == 1 || (takes < 0 && !pcm);
}

// An audio stream as the cut names it: the programme's track with its description.
std::string track_name(const media_index& index, int stream) {
    for (size_t t = 0; t < index.audio_tracks.size(); ++t)
        if (index.audio_tracks[t].stream == stream)
            return "audio track " + std::to_string(t) + " (" + index.audio_tracks[t].description +
                   ")";
    return "audio stream #" + std::to_string(stream);
}

// The output file: its streams and the timing of everything written to it.
// Output frame k is shown at frame_time(k + delay), the k-th picture in decode
// order is decoded at frame_time(k): delay is the stream's reorder depth (at
// least one picture), so the first picture's decode time is 0 and no picture is
// shown before it is decoded.
class copy_output {
public:
    bool open(const std::string& target, const std::string& path, AVFormatContext* in,
              const media_index& index, const output_tags& tags, std::string& error) {
        target_ = target;
        in_ = in;
        index_ = &index;
        timeline_ = std::make_unique<source_timeline>(index, in);
        for (size_t i = 0; i < index.pictures.size(); ++i)
            if (index.pictures[i].rank >= 0)
                delay_ = std::max<int64_t>(delay_, static_cast<int64_t>(i) - index.pictures[i].rank);
        const AVOutputFormat* format = output_container(target, error);
        if (!format) return false;
        AVFormatContext* oc = nullptr;
        if (avformat_alloc_output_context2(&oc, format, nullptr, target.c_str()) < 0 || !oc) {
            error = target + ": cannot set up the container";
            return false;
        }
        out_.reset(oc);
        const bool ts = is_ts(oc->oformat->name);
        h264_ = in->streams[index.video_stream]->codecpar->codec_id == AV_CODEC_ID_H264;
        out_index_.assign(in->nb_streams, -1);
        std::string dropped;
        for (unsigned i = 0; i < in->nb_streams; ++i) {
            const AVStream* st = in->streams[i];
            const AVMediaType type = st->codecpar->codec_type;
            const bool video = static_cast<int>(i) == index.video_stream;
            if (type == AVMEDIA_TYPE_VIDEO && !video) continue;
            if (type == AVMEDIA_TYPE_ATTACHMENT) continue;
            const bool audio = type == AVMEDIA_TYPE_AUDIO;
            auto leave_out = [&] {
                dropped += std::string(dropped.empty() ? "" : ", ") + "#" + std::to_string(i) +
                           " (" + av_get_media_type_string(type) + " " +
                           avcodec_get_name(st->codecpar->codec_id) + ")";
            };
            if (!video && !audio &&
                !takes_stream(oc->oformat, in->iformat, st->codecpar->codec_id,
                              ts && bdav_target(target))) {
                leave_out();
                continue;
            }
            const AVCodecParameters* given = st->codecpar;
            if (audio && (given->sample_rate <= 0 || given->ch_layout.nb_channels <= 0)) {
                // No packet of it read as sound (a track that carries nothing): no container
                // takes a track without its rate and channels.
                fprintf(stderr, "pellora: %s left out: its parameters are unknown\n",
                        track_name(index, static_cast<int>(i)).c_str());
                continue;
            }
            burst_format bursts;
            const bool burst = audio && probe_bursts(in, static_cast<int>(i), bursts);
            if (burst && bursts.rate == 0) {
                error = "audio stream #" + std::to_string(i) +
                        " carries bursts whose AAC format cannot be read";
                return false;
            }
            if (audio && !burst && !takes_audio(oc->oformat, st->codecpar->codec_id)) {
                leave_out();
                continue;
            }
            AVStream* os = avformat_new_stream(oc, nullptr);
            if (!os || (burst ? !set_burst_parameters(os->codecpar, bursts, !ts)
                              : avcodec_parameters_copy(os->codecpar, st->codecpar) < 0)) {
                error = "cannot set up the output streams";
                return false;
            }
            os->codecpar->codec_tag = 0;
            os->time_base = burst ? AVRational{1, bursts.rate} : st->time_base;
            os->sample_aspect_ratio = st->sample_aspect_ratio;
            os->disposition = st->disposition;
            if (ts && is_ts(in->iformat->name) && !bdav_target(target)) {
                os->id = st->id;  // the source's PIDs
                if (!burst) copied_pids_.insert(st->id);
            }
            // Private PES data the demuxer does not know (captions among them): the
            // transport stream muxer writes data streams without their times, and
            // subtitle ones with them, both as private data.
            if (ts && type == AVMEDIA_TYPE_DATA && st->codecpar->codec_id == AV_CODEC_ID_BIN_DATA)
                os->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
            av_dict_copy(&os->metadata, st->metadata, 0);
            out_index_[i] = os->index;
            if (audio) {
                const AVCodecParameters* par = os->codecpar;
                const int rate = std::max(1, par->sample_rate);
                // The demuxer leaves frame_size unset for some codecs (AC-3): a
                // fixed-length codec's frame then comes from the codec.
                int length = par->frame_size > 0 ? par->frame_size
                                                 : av_get_audio_frame_duration2(os->codecpar, 0);
                if (length <= 0) length = 1024;
                audio_track t{audio_placer(length), rate, length, nullptr};
                if (burst) {
                    t.bursts = std::make_shared<burst_track>(bursts, st->time_base, !ts);
                    fprintf(stderr,
                            "pellora: audio stream #%u carries AAC in bursts: written as that "
                            "AAC (%d Hz, %d channels)\n",
                            i, bursts.rate, bursts.channels);
                }
                audio_.emplace(static_cast<int>(i), std::move(t));
            }
        }
        if (!dropped.empty())
            fprintf(stderr, "pellora: %s takes no stream %s: left out\n", oc->oformat->name,
                    dropped.c_str());
        AVDictionary* options = nullptr;
        if (ts) {
            oc->max_delay = 700000;  // room between the clock reference and the first picture
            if (in->nb_programs > 0) {
                av_dict_set_int(&options, "mpegts_service_id", in->programs[0]->id, 0);
                if (in->programs[0]->pmt_pid > 0 && !bdav_target(target))
                    av_dict_set_int(&options, "mpegts_pmt_start_pid", in->programs[0]->pmt_pid, 0);
                keep_program_map(target, options);
            }
        }
        int err = 0;
        if (!(oc->oformat->flags & AVFMT_NOFILE) &&
            (err = pmt_ ? pmt_->open(path, &oc->pb)
                        : avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0) {
            error = target + ": " + av_error_text(err);
            av_dict_free(&options);
            return false;
        }
        // MP4 carries chapters as a text track beside the copied ones, which moves where
        // players start the copied sound: there they are left out.
        const std::string name = oc->oformat->name;
        output_tags kept_tags = tags;
        if (name == "mp4" || name == "mov") kept_tags.chapters.clear();
        add_output_tags(oc, in, kept_tags);
        err = avformat_write_header(oc, &options);
        av_dict_free(&options);
        if (err < 0) {
            error = target + ": cannot write the header: " + av_error_text(err);
            return false;
        }
        return true;
    }

    int64_t frame_time(int64_t k) const {
        return av_rescale_q(k, AVRational{index_->video_scale, index_->video_rate},
                            index_->video_time_base);
    }

    int64_t pictures_written() const { return decoded_; }

    // A video packet (ours) for output frame out_frame, the next in decode order.
    bool write_video(AVPacket* pkt, int64_t out_frame, std::string& error) {
        if (h264_) {
            const size_t size = static_cast<size_t>(pkt->size);
            h264_read_parameter_sets(pkt->data, size, parameters_);
            const h264_numbering n = h264_read_numbering(pkt->data, size, parameters_);
            if (n.known) last_written_ = n;
            if (n.known && n.reference) last_reference_ = n;
        }
        pkt->pts = frame_time(out_frame + delay_);
        pkt->dts = frame_time(decoded_++);
        pkt->duration = frame_time(out_frame + delay_ + 1) - pkt->pts;
        pkt->pos = -1;
        return write(pkt, index_->video_stream, index_->video_time_base, error);
    }

    // A picture of a re-encoded stretch.
    bool write_reencoded(AVPacket* pkt, int64_t out_frame, std::string& error) {
        ++reencoded_;
        return write_video(pkt, out_frame, error);
    }
    int64_t reencoded() const { return reencoded_; }

    // A copied picture. H.264 pictures number themselves on from the picture
    // before them in the source (frame_num, and the POC's low bits), so a run
    // of copied pictures that follows other pictures (re-encoded ones, another
    // range) is renumbered on from the last reference picture written: a
    // decoder then sees no frame gap and no picture order going back, with the
    // slices' data untouched. Where the run's first picture activates other
    // parameter sets than the picture before (after a re-encoded stretch, or
    // first in the file), it is made an IDR picture and the run is numbered on
    // from it. starts_run: the run's first picture; later: the copied pictures
    // after it in decode order, up to the end of its GOP.
    bool write_copied_video(AVPacket* pkt, int64_t out_frame, bool starts_run,
                            const std::vector<std::pair<const uint8_t*, size_t>>& later,
                            std::string& error) {
        if (!h264_) return write_video(pkt, out_frame, error);
        const size_t size = static_cast<size_t>(pkt->size);
        h264_read_parameter_sets(pkt->data, size, parameters_);
        const h264_numbering n = h264_read_numbering(pkt->data, size, parameters_);
        // An IDR picture starts the numbering afresh (frame_num 0), and so do the
        // pictures after it: from there on the run is copied as it is.
        if (starts_run || n.idr) {
            frame_num_shift_ = poc_lsb_shift_ = 0;
            after_made_idr_ = 0;
        }
        h264_restamping change;
        change.after_made_idr = after_made_idr_ > 0;
        if (after_made_idr_ > 0) --after_made_idr_;
        if (starts_run && !n.idr && n.known) {
            if (becomes_idr(pkt, n, later, change)) {
                frame_num_shift_ = change.frame_num_shift;
                poc_lsb_shift_ = change.poc_lsb_shift;
                after_made_idr_ = later.size();
            } else if (last_reference_.known) {
                const uint32_t frame_num = (last_reference_.frame_num + 1) % n.max_frame_num;
                frame_num_shift_ = frame_num + n.max_frame_num - n.frame_num;
                if (n.has_poc_lsb) {
                    // A frame on from the last reference picture's order count.
                    const uint32_t before = last_reference_.has_poc_lsb
                                                ? last_reference_.poc_lsb
                                                : 2 * last_reference_.frame_num;
                    poc_lsb_shift_ = (before + 2) % n.max_poc_lsb + n.max_poc_lsb - n.poc_lsb;
                }
            }
        }
        change.frame_num_shift = frame_num_shift_;
        change.poc_lsb_shift = poc_lsb_shift_;
        if (!change.make_idr && !change.after_made_idr && frame_num_shift_ % n.max_frame_num == 0 &&
            poc_lsb_shift_ % n.max_poc_lsb == 0)
            return write_video(pkt, out_frame, error);
        std::vector<uint8_t> restamped;
        if (!h264_restamp(pkt->data, size, parameters_, change, restamped)) {
            // A CAVLC slice whose header could not keep its length in bytes
            // (checked before an I picture is made an IDR, so only a picture
            // renumbered at a seam): its data would move off its bytes.
            error = "cannot renumber a copied H.264 picture";
            return false;
        }
        packet_ptr copy(av_packet_alloc());
        if (!copy || av_new_packet(copy.get(), static_cast<int>(restamped.size())) < 0) {
            error = "out of memory";
            return false;
        }
        av_packet_copy_props(copy.get(), pkt);
        memcpy(copy->data, restamped.data(), restamped.size());
        return write_video(copy.get(), out_frame, error);
    }

    // An audio packet, placed where its sound lies on the index's timeline within the range
    // mapped onto the output (or left out when the range has no place for it); past: it lies
    // past the range's end (its track needs no more reading for the range).
    bool write_audio(AVPacket* pkt, const kept_range& range, bool& past, std::string& error) {
        const int stream = pkt->stream_index;
        audio_track& t = audio_.at(stream);
        const AVRational tb = in_->streams[stream]->time_base;
        past = false;
        if (pkt->pts == AV_NOPTS_VALUE) return true;
        const AVRational samples{1, t.rate};
        const int64_t length = pkt->duration > 0 ? av_rescale_q(pkt->duration, tb, samples)
                                                 : t.length;
        const range_place at = place_in_range(stream, pkt->pts, pkt->pos, length, range, samples);
        past = at.into >= av_rescale_q(range.last - range.first + 1, frame_rate_inverse(), samples);
        if (!t.bursts) return place_audio(pkt, at, range, error);
        // The AAC frames of the bursts this packet completes, each where it lies from the
        // packet's own start.
        const bool ok = t.bursts->take(pkt, [&](AVPacket* aac) {
            aac->stream_index = stream;
            const int64_t offset = aac->pts - t.bursts->taken_at();
            return place_audio(
                aac, {at.into + offset, at.room == INT64_MAX ? at.room : at.room - offset}, range,
                error);
        });
        if (!ok && error.empty()) error = "out of memory";
        return ok;
    }

    // The source is read from byte pos on (-1: unknown), or else from frame.
    void restart_reading(int64_t pos, int32_t frame) {
        timeline_->restart(pos, frame);
        for (auto& [stream, t] : audio_)
            if (t.bursts) t.bursts->restart();
    }

private:
    // Where a packet lies from the range's first frame on the source's timeline: into, in
    // samples (of an audio packet's own rate, else any), and the room left before its stretch
    // of the clock ends.
    struct range_place {
        int64_t into;
        int64_t room = INT64_MAX;
    };

    // A packet of stream, time t in its stream's time base, read at byte pos; length: its
    // samples. On the index's timeline where the index places it; else (an index without
    // audio, a packet far from the index's) on its own clock from the range's first picture.
    range_place place_in_range(int stream, int64_t t, int64_t pos, int64_t length,
                               const kept_range& range, AVRational samples) {
        const int32_t rate = timeline_->rate();
        timeline_place at;
        if (rate > 0 && timeline_->place(stream, t, pos,
                                         av_rescale_q(length, samples, AVRational{1, rate}), at)) {
            range_place p{from_range_start(at.position, range, samples)};
            if (at.limit != INT64_MAX) p.room = from_range_start(at.limit, range, samples) - p.into;
            return p;
        }
        return {on_own_clock(stream, t, range, samples)};
    }

    // Where the timeline's sample `position` lies on the output from the range's start, in
    // units: in the sound of the range's frame that it falls in, each frame's where the frame
    // is written (the sound of a picture lost from the recording is no frame's); before the
    // range or past it, from its first frame or its end.
    int64_t from_range_start(int64_t position, const kept_range& range, AVRational units) const {
        const AVRational timeline{1, timeline_->rate()};
        int64_t lo = range.first, hi = range.last + 1;
        if (position >= index_->audio_start(lo) && position < index_->audio_start(hi)) {
            while (hi - lo > 1) {  // the frame whose sound begins last at or before position
                const int64_t mid = lo + (hi - lo) / 2;
                (index_->audio_start(mid) <= position ? lo : hi) = mid;
            }
        } else if (position >= index_->audio_start(hi)) {
            lo = hi;
        }
        const int64_t frame = range.out_first + lo - range.first;
        return av_rescale_q(frame, frame_rate_inverse(), units) -
               av_rescale_q(range.out_first, frame_rate_inverse(), units) +
               av_rescale_q(position - index_->audio_start(lo), timeline, units);
    }

    // Time t of stream from the range's first picture on the stream's own clock, in units.
    int64_t on_own_clock(int stream, int64_t t, const kept_range& range, AVRational units) const {
        return av_rescale_q(t, in_->streams[stream]->time_base, units) -
               av_rescale_q(frame_pts(*index_, range.first), index_->video_time_base, units);
    }

    // An audio packet timed in samples of its track, placed `at` into the range, which ends
    // for it where its stretch's sound does (the next stretch's sound keeps its place).
    bool place_audio(AVPacket* pkt, const range_place& at, const kept_range& range,
                     std::string& error) {
        audio_track& t = audio_.at(pkt->stream_index);
        // Counted in samples: a container's own time base may be as coarse as a coded frame
        // (AVI).
        const AVRational samples{1, t.rate};
        const int64_t from = av_rescale_q(range.out_first, frame_rate_inverse(), samples);
        const int64_t to = av_rescale_q(range.out_first + range.last - range.first + 1,
                                        frame_rate_inverse(), samples);
        const int64_t end = at.room == INT64_MAX ? to : std::min(to, from + at.into + at.room);
        const int64_t placed = t.placer.place(at.into + from, end);
        if (placed < 0) return true;
        const int64_t origin = av_rescale_q(frame_time(delay_), index_->video_time_base, samples);
        pkt->pts = pkt->dts = origin + placed;
        pkt->duration = t.length;
        pkt->pos = -1;
        return write(pkt, pkt->stream_index, samples, error);
    }

public:
    // Captions, subtitles and data: their source times mapped through the range,
    // when inside it. A subtitle cue that lasts (its duration known) and overlaps
    // the range is kept for the part of it inside the range: one begun before
    // the range shows from the range's first frame, one running on past the
    // range ends with its last frame.
    bool write_other(AVPacket* pkt, const kept_range& range, std::string& error) {
        const AVRational tb = in_->streams[pkt->stream_index]->time_base;
        const int64_t t = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
        if (t == AV_NOPTS_VALUE) return true;
        // The range's first frame on the packet's own clock: where that clock is the frame's
        // (the two agree within half a frame), from the frame's time, exactly; else from the
        // packet's place on the timeline.
        int64_t into = place_in_range(pkt->stream_index, t, pkt->pos, 0, range, tb).into;
        const int64_t own = on_own_clock(pkt->stream_index, t, range, tb);
        if (std::llabs(own - into) <= av_rescale_q(1, frame_rate_inverse(), tb) / 2) into = own;
        const int64_t start = t - into;
        const int64_t span =
            av_rescale_q(frame_time(range.last - range.first + 1), index_->video_time_base, tb);
        const bool cue = in_->streams[pkt->stream_index]->codecpar->codec_type ==
                             AVMEDIA_TYPE_SUBTITLE &&
                         pkt->duration > 0;
        if (cue) {
            const int64_t from = std::max(t, start), to = std::min(t + pkt->duration, start + span);
            if (to <= from) return true;
            pkt->pts = pkt->dts = from;
            pkt->duration = to - from;
        } else if (t < start || t >= start + span) {
            return true;
        }
        const int64_t shift =
            av_rescale_q(frame_time(range.out_first + delay_), index_->video_time_base, tb) -
            start;
        if (pkt->pts != AV_NOPTS_VALUE) pkt->pts += shift;
        if (pkt->dts != AV_NOPTS_VALUE) pkt->dts += shift;
        pkt->pos = -1;
        return write(pkt, pkt->stream_index, tb, error);
    }

    bool is_audio(int stream) const { return audio_.count(stream) != 0; }
    bool is_kept(int stream) const {
        return stream >= 0 && stream < static_cast<int>(out_index_.size()) &&
               out_index_[static_cast<size_t>(stream)] >= 0;
    }
    std::vector<int> audio_streams() const {
        std::vector<int> streams;
        for (const auto& [stream, track] : audio_) streams.push_back(stream);
        return streams;
    }

    bool finish(std::string& error) {
        int err = av_interleaved_write_frame(out_.get(), nullptr);
        if (err >= 0) err = av_write_trailer(out_.get());
        const int close_err = close_file();
        if (err >= 0) err = close_err;
        if (err < 0) error = target_ + ": cannot finish the file: " + av_error_text(err);
        return err >= 0;
    }

    ~copy_output() {
        if (out_) close_file();
    }

private:
    // A transport stream cut from one: the PAT names the source's transport
    // stream, programme and PMT PID (the muxer's options), and the PMT is the
    // source's (written over the muxer's on the way to the file).
    void keep_program_map(const std::string& target, AVDictionary*& options) {
        const AVProgram* program = in_->programs[0];
        if (program->pmt_pid <= 0 || !in_->url) return;
        source_tables tables = read_source_tables(in_->url, program->id, program->pmt_pid);
        if (tables.transport_stream_id >= 0)
            av_dict_set_int(&options, "mpegts_transport_stream_id", tables.transport_stream_id, 0);
        // M2TS output has a PMT PID and map of its own.
        if (tables.program_map.empty() || bdav_target(target)) return;
        pmt_ = std::make_unique<ts_pmt_filter>(program->pmt_pid, std::move(tables.program_map),
                                               copied_pids_);
    }

    int close_file() {
        if (!out_->pb) return 0;
        return pmt_ ? pmt_->close(&out_->pb) : avio_closep(&out_->pb);
    }

    struct audio_track {
        audio_placer placer;
        int rate;
        int length;  // samples per coded frame
        std::shared_ptr<burst_track> bursts;  // of a PCM track carrying AAC bursts
    };

    AVRational frame_rate_inverse() const {
        return AVRational{index_->video_scale, index_->video_rate};
    }

    // Whether the copied I picture n that starts a run is made an IDR picture,
    // and how (change): when it activates other parameter sets than the picture
    // written before it (none at the file's start), so the decoder starts a new
    // sequence there as it must, and when the pictures after it refer to none
    // before it. Numbered from 0, with an idr_pic_id unlike its neighbours'.
    bool becomes_idr(const AVPacket* pkt, const h264_numbering& n,
                     const std::vector<std::pair<const uint8_t*, size_t>>& later,
                     h264_restamping& change) const {
        if (!n.intra || (last_written_.known && last_written_.sps_id == n.sps_id)) return false;
        h264_restamping idr;
        idr.make_idr = true;
        idr.frame_num_shift = (n.max_frame_num - n.frame_num) % n.max_frame_num;
        idr.poc_lsb_shift = n.has_poc_lsb ? (n.max_poc_lsb - n.poc_lsb) % n.max_poc_lsb : 0;
        if (last_written_.idr) idr.idr_pic_ids_taken.push_back(last_written_.idr_pic_id);
        if (!later.empty()) {
            const h264_numbering next =
                h264_read_numbering(later[0].first, later[0].second, parameters_);
            if (next.idr) idr.idr_pic_ids_taken.push_back(next.idr_pic_id);
        }
        h264_restamping after = idr;
        after.make_idr = false;
        after.after_made_idr = true;
        // The picture's second field, when it comes with it, follows the IDR too.
        std::vector<std::pair<const uint8_t*, size_t>> following = {
            {pkt->data, static_cast<size_t>(pkt->size)}};
        following.insert(following.end(), later.begin(), later.end());
        std::vector<uint8_t> restamped;
        if (!h264_may_become_idr(pkt->data, static_cast<size_t>(pkt->size), parameters_) ||
            !h264_restamp(pkt->data, static_cast<size_t>(pkt->size), parameters_, idr, restamped) ||
            !h264_idr_keeps_references(following, parameters_, after))
            return false;
        change = idr;
        return true;
    }

    bool write(AVPacket* pkt, int in_stream, AVRational tb, std::string& error) {
        AVStream* os = out_->streams[out_index_[static_cast<size_t>(in_stream)]];
        pkt->stream_index = os->index;
        av_packet_rescale_ts(pkt, tb, os->time_base);
        const int err = av_interleaved_write_frame(out_.get(), pkt);
        if (err < 0) error = target_ + ": cannot write: " + av_error_text(err);
        return err >= 0;
    }

    struct output_closer {
        void operator()(AVFormatContext* ctx) const { avformat_free_context(ctx); }
    };
    std::unique_ptr<ts_pmt_filter> pmt_;  // outlives out_, whose pb it may hold
    std::unique_ptr<AVFormatContext, output_closer> out_;
    std::set<int> copied_pids_;  // streams copied as they are in the source, by PID
    std::string target_;  // names the file in messages
    AVFormatContext* in_ = nullptr;
    const media_index* index_ = nullptr;
    std::unique_ptr<source_timeline> timeline_;
    std::vector<int> out_index_;
    std::map<int, audio_track> audio_;
    int64_t decoded_ = 0;
    int64_t reencoded_ = 0;  // pictures
    int64_t delay_ = 1;
    bool h264_ = false;
    h264_parameters parameters_;  // of the pictures written
    h264_numbering last_reference_, last_written_;
    uint32_t frame_num_shift_ = 0, poc_lsb_shift_ = 0;  // of the copied run being written
    size_t after_made_idr_ = 0;  // pictures of the GOP still to come after one made an IDR
};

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

int64_t byte_pos_of(const media_index& index, int32_t frame) { return index.byte_pos(frame); }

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
    span.from = byte_pos_of(index, index.keyframe_before(r.first));
    span.to = r.last + 1 < static_cast<int32_t>(index.frames.size()) ? byte_pos_of(index, r.last + 1)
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
        int64_t seek_pos = byte_pos_of(index_, seek_key);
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
        error =
            "--copy cannot cut a recording with repeated fields (pulldown); "
            "the cut without "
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
