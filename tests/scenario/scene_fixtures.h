// A recording for the scene-change search, generated once per test run with ffmpeg: 90 frames
// of 640 x 480 at 30000/1001 whose picture changes completely at frames 8, 30, 47 and 65, with
// a 440 Hz tone whose frames 23 to 36 and 59 to 72 are silent. Only the changes at 30
// and 65 lie within 8 frames of silence.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "synthetic_source.h"

namespace scene_fixture {

constexpr int32_t FRAMES = 90;
constexpr int32_t WIDTH = 640;
constexpr int32_t HEIGHT = 480;
constexpr int32_t RATE = 30000;
constexpr int32_t SCALE = 1001;
constexpr int32_t AUDIO_RATE = 48000;
const std::vector<int32_t> SCENE_CHANGES = {30, 65};

struct media {
    std::vector<uint8_t> video;    // FRAMES YUY2 pictures
    std::vector<int16_t> tone;     // the tone, 48 kHz stereo
    std::string adts;              // the tone as AAC in ADTS framing
    std::vector<int16_t> bursts;   // adts wrapped in IEC 61937 bursts
    std::string error;             // why the media could not be made
};

// Made on first use; an empty video means ffmpeg failed (error says how).
const media& get();

// A source of the recording's pictures at path, with the given audio (none when empty).
void make_source(synthetic_source& source, const std::string& path,
                 const std::vector<int16_t>* audio);

// Path of the decoder shim built beside the module.
std::string decoder_shim();

}  // namespace scene_fixture

#include <atomic>
#include <memory>
#include <mutex>

#include "test_host.h"

namespace scene_fixture {

// What the search showed in its progress window, recorded on the window's thread, and the
// user's Cancel at a chosen point: the first position of at least cancel_at under the given
// colour.
class progress_recorder {
public:
    struct event {
        uint32_t message;  // PBM_SETPOS, PBM_SETBARCOLOR, or WM_CLOSE to the window
        uint32_t value;    // position or colour
    };
    progress_recorder();
    ~progress_recorder();
    void cancel_at(uint32_t colour, uint32_t position, std::function<void()> on_cancel = {});

    std::vector<event> events() const;
    // The colours in the order set, and for each the positions sent under it (the position 0
    // that precedes a colour belongs to that colour's phase and is not listed).
    std::vector<uint32_t> colours() const;
    std::vector<std::vector<uint32_t>> positions() const;
    bool cancelled() const { return cancelled_; }
    int32_t windows_seen() const;
    plat_rect window_rect() const;
    window_handle window_behind() const;

private:
    void observe(window_handle window, uint32_t message, uintptr_t wparam, intptr_t lparam);
    mutable std::mutex mutex_;
    std::vector<event> events_;
    std::vector<window_handle> dialogs_;
    plat_rect rect_ = {};
    window_handle behind_ = nullptr;
    uint32_t colour_ = 0;
    uint32_t cancel_colour_ = 0;
    uint32_t cancel_position_ = 0;
    std::function<void()> on_cancel_;
    std::atomic<bool> cancelled_{false};
};

// Tags as the user steps through them; cut points likewise.
std::vector<int32_t> tags(test_host& host);
std::vector<int32_t> cut_points(test_host& host);
// Records of a list file; absent when there is no such file.
bool list_exists(const std::string& path);
std::vector<int32_t> read_list(const std::string& path);
std::string list_bytes(const std::vector<int32_t>& records);
std::string read_file(const std::string& path);
// Names in the host's work directory ending in .aac.
std::vector<std::string> aac_files(test_host& host);

}  // namespace scene_fixture
