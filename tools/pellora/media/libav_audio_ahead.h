// The audio of frames asked for in order (the silence pass of a search), decoded ahead in
// chunks of frames by worker threads. Each worker has a demuxer and decoder of its own and
// starts each chunk from a seek with pre-roll, which gives the samples of the streaming pass.
// At most a few chunks are held; the first request out of order ends the work for good.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "libav_audio.h"

class audio_ahead {
public:
    using decoder_factory = std::function<std::unique_ptr<audio_decoder>()>;
    audio_ahead(decoder_factory make, int32_t frame_count, int32_t channels);
    ~audio_ahead();
    audio_ahead(const audio_ahead&) = delete;
    audio_ahead& operator=(const audio_ahead&) = delete;

    // Starts decoding from frame `first` on (once).
    void start(int32_t first, int32_t workers);
    // The frame's samples as audio_decoder::samples gives them when it lies ahead of the last
    // frame served; -1 otherwise (and from then on), the caller asking its own decoder.
    int32_t samples(int32_t frame, int16_t* out, int32_t max_samples);
    bool active() const { return started_ && !ended_; }
    // Ends the work for good, the workers and their decoders gone on return.
    void end();
    // As end(), but the decoded samples are freed only by end() (or the destructor).
    void stop();

private:
    struct chunk {
        int64_t index = -1;  // which chunk the slot holds, once decoded
        std::vector<int16_t> data;
        std::vector<int32_t> offsets;  // per frame, into data
        std::vector<int32_t> counts;   // samples per channel per frame
    };
    void work();

    decoder_factory make_;
    const int32_t frame_count_;
    const int32_t channels_;
    int32_t first_ = 0;
    int32_t chunk_frames_ = 1;
    int64_t chunks_ = 0;      // in the range from first_ on
    int64_t next_ = 0;        // the next chunk a worker takes
    int64_t consumed_ = 0;    // chunks below it are released
    int32_t working_ = 0;     // workers still running
    bool started_ = false, ended_ = false, stopping_ = false;
    std::vector<chunk> slots_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::thread> threads_;
};
