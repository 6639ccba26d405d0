// A media file read with libavformat/libavcodec as the host sees a video: frame-accurate
// pictures as YUY2, each frame's audio on a frame-based timeline, keyframe flags.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media_source.h"
#include "libav_audio.h"
#include "libav_audio_ahead.h"
#include "libav_bursts.h"
#include "libav_index.h"
#include "libav_picture_ahead.h"
#include "libav_video.h"

class libav_source final : public media_source {
public:
    // null and a one-line reason when the file cannot be opened as a video. progress, when
    // given, hears how far the index pass has read and may stop it.
    // audio_track: 0-based among the programme's audio tracks, -1 for its main (first) one.
    // keep_audio: bytes of the track's packets the index pass keeps in memory for a silence
    // pass, at most (0 where no search follows, since they are held up to the first picture);
    // spill_audio: a track that does not fit kept in a spill file instead (the silence pass
    // then reads the recording no more).
    static std::unique_ptr<libav_source> open(const std::string& path, std::string& error,
                                              const scan_progress& progress = {},
                                              int32_t audio_track = -1,
                                              int64_t keep_audio = KEEP_AUDIO_BYTES,
                                              bool spill_audio = true);
    // The data and bookkeeping of 30 minutes of AAC at 192 kbit/s are some 48 MB; a longer
    // recording's go to the spill (without one, on few cores, its first part is kept).
    static constexpr int64_t KEEP_AUDIO_BYTES = int64_t{64} << 20;

    const media_info& info() const override { return info_; }
    bool picture(int32_t frame, uint8_t* yuy2) override;
    // The frame's picture as decoded, before any conversion (video_decoder::decoded).
    const AVFrame* decoded_picture(int32_t frame) { return video_->decoded(frame); }
    int32_t audio(int32_t frame, int16_t* samples, int32_t max_samples) override;
    int32_t audio_samples(int32_t frame) const override;
    bool is_keyframe(int32_t frame) override;

    // Readies the sound for a cut that re-encodes these frames: with as many channels as the
    // most any of them has, so that a 5.1 part among stereo ones is not mixed down; with
    // decode_bursts, AAC carried in bursts decoded instead of taken as sound. info() then says
    // the channels.
    void ready_for_cut(const std::vector<int32_t>& frames, bool decode_bursts);
    // The channels of the frame's own sound in the file, at most info()'s. Where it has fewer,
    // audio() gives them spread onto info()'s: each channel in its own place where the
    // larger layout has it, the others silent.
    int32_t audio_channels_of(int32_t frame) const;

    const media_index& index() const { return *index_; }
    // What the user should hear about the file's audio (the track chosen among several, or
    // none usable), one line each.
    const std::vector<std::string>& notes() const { return notes_; }
    const video_counters& video_stats() const { return video_->counters(); }
    std::optional<audio_counters> audio_stats() const;
    // Whether the index pass's audio packets are held for the workers of a silence pass (a TS,
    // within their budget, up to the first picture asked for).
    bool audio_kept() const { return kept_ != nullptr; }
    // Whether some of them are in a spill file.
    bool audio_spilled() const { return kept_ && kept_->spill; }
    // Whether workers are decoding the audio ahead of a run of frames asked for in order.
    bool audio_ahead_active() const { return ahead_ && ahead_->active(); }
    // Whether workers are decoding the pictures of the frames near silence ahead of a search.
    bool pictures_ahead_active() const { return pictures_ahead_ && pictures_ahead_->active(); }
    // Whether a search's pictures are decoded ahead here: where the decoder works without frame
    // threads (a second one costs little memory) and on two cores or more.
    bool pictures_ahead_pays() const;

private:
    libav_source() = default;
    // The track's decoder and the workers ahead, giving this many channels; false when the
    // track cannot be decoded.
    bool start_audio(int32_t channels);
    // Frees what only the silence pass needed: the kept packets, and after a whole pass (whole)
    // its workers' last samples.
    void release_silence_pass(bool whole);

    std::string path_;
    AVCodecID audio_codec_ = AV_CODEC_ID_NONE;
    media_info info_;
    std::vector<std::string> notes_;
    std::unique_ptr<media_index> index_;
    std::unique_ptr<video_decoder> video_;
    std::unique_ptr<audio_decoder> audio_;
    std::shared_ptr<const kept_audio> kept_;  // the index pass's audio, up to the first picture
    std::unique_ptr<burst_decoder> bursts_;  // the cut's sound where the track carries bursts
    int32_t last_audio_frame_ = -2;
    int32_t in_order_ = 0;  // frames asked for in order up to the last one
    int32_t read_audio(int32_t frame, int16_t* samples, int32_t max_samples);
    // Which frames' audio was quiet, while every frame's has been asked for in order from 0
    // (a search's silence pass): the frames its picture pass will ask for.
    std::vector<uint8_t> quiet_;
    int32_t quiet_next_ = 0;  // -1 once out of order
    bool pictures_tried_ = false;
    std::unique_ptr<picture_ahead> pictures_ahead_;
    std::unique_ptr<audio_ahead> ahead_;  // last: its workers stop before the rest goes
};
