#include "copy_output.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "coded_picture.h"
#include "h264_slice_header.h"
#include "libav_util.h"
#include "output_container.h"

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

namespace {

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

bool in_programme(const AVProgram* prog, unsigned stream) {
    const unsigned* ids = prog->stream_index;
    return std::find(ids, ids + prog->nb_stream_indexes, stream) != ids + prog->nb_stream_indexes;
}

// The programme the video stream is one of, in a container of programmes (a TS); null else.
const AVProgram* video_programme(const AVFormatContext* in, int video) {
    for (unsigned p = 0; p < in->nb_programs; ++p)
        if (in_programme(in->programs[p], static_cast<unsigned>(video))) return in->programs[p];
    return nullptr;
}

}  // namespace

bool copy_output::open(const std::string& target, const std::string& path, AVFormatContext* in,
                       const media_index& index, const output_tags& tags, std::string& error) {
    target_ = target;
    in_ = in;
    index_ = &index;
    timeline_ = std::make_unique<source_timeline>(index, in);
    // The reordering delay, in pictures as written: a field pair goes out as one.
    int64_t written = 0;
    for (const indexed_picture& p : index.pictures) {
        if (p.second_field) continue;
        if (p.rank >= 0) delay_ = std::max<int64_t>(delay_, written - p.rank);
        ++written;
    }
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
    // A transport stream of several services (a terrestrial one's 1seg service beside it): the
    // other programmes' streams are theirs, on clocks of their own.
    programme_ = video_programme(in, index.video_stream);
    std::string dropped;
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        if (programme_ && !in_programme(programme_, i)) continue;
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
        if (programme_) {
            av_dict_set_int(&options, "mpegts_service_id", programme_->id, 0);
            if (programme_->pmt_pid > 0 && !bdav_target(target))
                av_dict_set_int(&options, "mpegts_pmt_start_pid", programme_->pmt_pid, 0);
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

int64_t copy_output::frame_time(int64_t k) const {
    return av_rescale_q(k, AVRational{index_->video_scale, index_->video_rate},
                        index_->video_time_base);
}

bool copy_output::write_video(AVPacket* pkt, int64_t out_frame, std::string& error) {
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

bool copy_output::write_reencoded(AVPacket* pkt, int64_t out_frame, std::string& error) {
    ++reencoded_;
    return write_video(pkt, out_frame, error);
}

bool copy_output::write_copied_video(AVPacket* pkt, int64_t out_frame, bool starts_run,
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

bool copy_output::write_audio(AVPacket* pkt, const kept_range& range, bool& past,
                              std::string& error) {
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

void copy_output::restart_reading(int64_t pos, int32_t frame) {
    timeline_->restart(pos, frame);
    for (auto& [stream, t] : audio_)
        if (t.bursts) t.bursts->restart();
}

copy_output::range_place copy_output::place_in_range(int stream, int64_t t, int64_t pos,
                                                     int64_t length, const kept_range& range,
                                                     AVRational samples) {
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

int64_t copy_output::from_range_start(int64_t position, const kept_range& range,
                                      AVRational units) const {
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

int64_t copy_output::on_own_clock(int stream, int64_t t, const kept_range& range,
                                  AVRational units) const {
    return av_rescale_q(t, in_->streams[stream]->time_base, units) -
           av_rescale_q(frame_pts(*index_, range.first), index_->video_time_base, units);
}

bool copy_output::place_audio(AVPacket* pkt, const range_place& at, const kept_range& range,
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

bool copy_output::write_other(AVPacket* pkt, const kept_range& range, std::string& error) {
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

bool copy_output::is_kept(int stream) const {
    return stream >= 0 && stream < static_cast<int>(out_index_.size()) &&
           out_index_[static_cast<size_t>(stream)] >= 0;
}

std::vector<int> copy_output::audio_streams() const {
    std::vector<int> streams;
    for (const auto& [stream, track] : audio_) streams.push_back(stream);
    return streams;
}

bool copy_output::finish(std::string& error) {
    int err = av_interleaved_write_frame(out_.get(), nullptr);
    if (err >= 0) err = av_write_trailer(out_.get());
    const int close_err = close_file();
    if (err >= 0) err = close_err;
    if (err < 0) error = target_ + ": cannot finish the file: " + av_error_text(err);
    return err >= 0;
}

void copy_output::keep_program_map(const std::string& target, AVDictionary*& options) {
    const AVProgram* program = programme_;
    if (program->pmt_pid <= 0 || !in_->url) return;
    source_tables tables = read_source_tables(in_->url, program->id, program->pmt_pid);
    if (tables.transport_stream_id >= 0)
        av_dict_set_int(&options, "mpegts_transport_stream_id", tables.transport_stream_id, 0);
    // M2TS output has a PMT PID and map of its own.
    if (tables.program_map.empty() || bdav_target(target)) return;
    pmt_ = std::make_unique<ts_pmt_filter>(program->pmt_pid, std::move(tables.program_map),
                                           copied_pids_);
}

int copy_output::close_file() {
    if (!out_->pb) return 0;
    return pmt_ ? pmt_->close(&out_->pb) : avio_closep(&out_->pb);
}

bool copy_output::becomes_idr(const AVPacket* pkt, const h264_numbering& n,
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

bool copy_output::write(AVPacket* pkt, int in_stream, AVRational tb, std::string& error) {
    AVStream* os = out_->streams[out_index_[static_cast<size_t>(in_stream)]];
    pkt->stream_index = os->index;
    av_packet_rescale_ts(pkt, tb, os->time_base);
    const int err = av_interleaved_write_frame(out_.get(), pkt);
    if (err < 0) error = target_ + ": cannot write: " + av_error_text(err);
    return err >= 0;
}
