#include "libav_audio_ahead.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace {

// Each chunk starts from a seek with a fresh decoder and a quarter of a second of pre-roll, so
// fewer workers take longer chunks, as far as the sound held stays what 8 hold of stereo.
constexpr int32_t VALUES_HELD = 1440 * 2;  // frames times channels: 48 s of stereo at 30 fps
constexpr int32_t MIN_CHUNK_FRAMES = 90;
constexpr int32_t SLOTS_PER_WORKER = 2;

}  // namespace

audio_ahead::audio_ahead(decoder_factory make, int32_t frame_count, int32_t channels)
    : make_(std::move(make)), frame_count_(frame_count), channels_(channels) {}

audio_ahead::~audio_ahead() { end(); }

void audio_ahead::start(int32_t first, int32_t workers) {
    if (started_ || first >= frame_count_ || workers < 1) return;
    started_ = true;
    first_ = first;
    chunk_frames_ = std::max(MIN_CHUNK_FRAMES, VALUES_HELD / std::max(channels_, 2) /
                                                   (workers * SLOTS_PER_WORKER));
    chunks_ = (frame_count_ - first + chunk_frames_ - 1) / chunk_frames_;
    slots_.resize(static_cast<size_t>(workers) * SLOTS_PER_WORKER);
    working_ = workers;
    try {
        for (int32_t w = 0; w < workers; ++w) threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
        // No more threads to be had: those running do the work, or none and the caller's
        // own decoder answers.
        std::lock_guard lock(mutex_);
        working_ = static_cast<int32_t>(threads_.size());
        if (threads_.empty()) ended_ = true;
    }
}

void audio_ahead::end() {
    stop();
    slots_.clear();
}

void audio_ahead::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        ended_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
}

void audio_ahead::work() {
    std::unique_ptr<audio_decoder> decoder = make_();
    std::vector<int16_t> frame;
    chunk c;  // filled in place of the slot's last one, whose room it takes over
    for (;;) {
        int64_t k;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] {
                return stopping_ || !decoder || next_ >= chunks_ ||
                       next_ < consumed_ + static_cast<int64_t>(slots_.size());
            });
            if (stopping_ || !decoder || next_ >= chunks_) {
                --working_;
                changed_.notify_all();
                return;
            }
            k = next_++;
        }
        c.index = k;
        c.data.clear();
        c.offsets.clear();
        c.counts.clear();
        const int32_t from = first_ + static_cast<int32_t>(k) * chunk_frames_;
        const int32_t to = std::min(frame_count_, from + chunk_frames_);
        for (int32_t f = from; f < to; ++f) {
            const int32_t span = decoder->samples_of(f);
            frame.resize(static_cast<size_t>(std::max(span, 0)) * channels_);
            const int32_t n = decoder->samples(f, frame.data(), span);
            c.offsets.push_back(static_cast<int32_t>(c.data.size()));
            c.counts.push_back(n);
            c.data.insert(c.data.end(), frame.begin(), frame.begin() + int64_t{n} * channels_);
        }
        {
            std::lock_guard lock(mutex_);
            // The chunk it replaces is read no more: it lies before the one being read.
            std::swap(slots_[static_cast<size_t>(k) % slots_.size()], c);
        }
        changed_.notify_all();
    }
}

int32_t audio_ahead::samples(int32_t frame, int16_t* out, int32_t max_samples) {
    if (!active()) return -1;
    const int64_t k = frame >= first_ ? (frame - first_) / chunk_frames_ : -1;
    std::unique_lock lock(mutex_);
    if (k < consumed_ || k >= consumed_ + static_cast<int64_t>(slots_.size()) || k >= chunks_) {
        lock.unlock();
        end();
        return -1;
    }
    if (k > consumed_) {
        consumed_ = k;  // the chunks before are done with
        changed_.notify_all();
    }
    chunk& c = slots_[static_cast<size_t>(k) % slots_.size()];
    changed_.wait(lock, [&] { return c.index == k || working_ == 0; });
    if (c.index != k) {  // no worker could decode it
        lock.unlock();
        end();
        return -1;
    }
    const size_t i = static_cast<size_t>(frame - first_ - k * chunk_frames_);
    const int32_t n = std::min(c.counts[i], std::max(0, max_samples));
    std::memcpy(out, c.data.data() + c.offsets[i], static_cast<size_t>(n) * channels_ * 2);
    return n;
}
