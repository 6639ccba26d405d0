// The decoder reader over arbitrary chunkings of its pipe: reads of any size up to the one
// asked for, reads of no bytes, the end of the stream, read errors and a Cancel at any read,
// from any frame of a long video on. While the stream lasts and nobody cancels, frame i gets
// exactly the values decoder_bytes_through assigns it; the bytes land in order inside the
// buffer; an error closes the pipe.
#include <fcntl.h>

#include <memory>

#include "fuzz_input.h"
#include "fuzz_support.h"
#include "host/plugin_state.h"
#include "platform/headless/headless.h"
#include "scene/audio_source.h"

namespace {

enum class step { bytes, nothing, end, error, cancel };

struct pipe_script {
    input_reader* in = nullptr;
    const uint8_t* buffer = nullptr;
    size_t buffer_size = 0;
    int64_t offset = 0;  // stream bytes given so far
    bool failed = false;
};

pipe_script script;

uint8_t stream_byte(int64_t offset) { return uint8_t(offset * 7 + (offset >> 8)); }

pipe_read scripted_read(pipe_handle, void* buf, uint32_t size, uint32_t* got) {
    const uint8_t* target = static_cast<const uint8_t*>(buf);
    FUZZ_CHECK(size > 0);
    FUZZ_CHECK(target >= script.buffer && target + size <= script.buffer + script.buffer_size);
    input_reader& in = *script.in;
    if (in.left() == 0) return pipe_read::broken;
    switch (step(in.range(0, 4))) {
    case step::cancel: plugin_state.progress_dialog.store(nullptr); [[fallthrough]];
    case step::bytes: {
        uint32_t n = uint32_t(in.range(1, size));
        auto* out = static_cast<uint8_t*>(buf);
        for (uint32_t k = 0; k < n; ++k) out[k] = stream_byte(script.offset + k);
        script.offset += n;
        *got = n;
        return pipe_read::ok;
    }
    case step::nothing: return pipe_read::ok;
    case step::end: return pipe_read::broken;
    case step::error: script.failed = true; return pipe_read::failed;
    }
    return pipe_read::failed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool hooked = [] {
        headless::set_pipe_read_hook(scripted_read);
        return true;
    }();
    (void)hooked;
    // Layout: a flag for a rate of the input's own (then rate and scale, int32 each), a flag
    // for starting at frame 0 (else the first frame, a range), then one step per pipe read: its
    // kind (bytes, none, end, error, Cancel then bytes) and for bytes how many (a range up to
    // the size asked for). The end of the input ends the stream.
    input_reader in(data, size);
    FILE_INFO info = {};
    info.video_rate = 30000;
    info.video_scale = 1001;
    if (in.flag()) {
        info.video_rate = in.take<int32_t>();
        info.video_scale = in.take<int32_t>();
    }
    audio_source s = {};
    s.info = &info;
    s.use_decoder = true;
    if (!size_audio_buffers(&s)) {
        FUZZ_CHECK(info.video_rate != 30000 || info.video_scale != 1001);
        return 0;
    }
    // As if frames 0 .. first - 1 had been read already.
    int32_t first = in.flag() ? 0 : int32_t(in.range(0, INT32_MAX - 64));
    s.bytes_read =
        first > 0 ? decoder_bytes_through(first - 1, info.video_rate, info.video_scale) : 0;
    // Exactly the module's size, left uninitialised: a large one is never touched whole.
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[s.buffer_size]);
    s.buffer = buffer.get();
    s.pipe = open("/dev/null", O_RDONLY | O_CLOEXEC);
    FUZZ_CHECK(s.pipe >= 0);
    static int dialog;
    plugin_state.progress_dialog.store(&dialog);
    script = {&in, buffer.get(), s.buffer_size, 0, false};

    int64_t before = s.bytes_read;
    for (int32_t i = first; i < first + 64; ++i) {
        int64_t share = decoder_bytes_through(i, info.video_rate, info.video_scale) - before;
        FUZZ_CHECK(share >= 0 && share <= int64_t(s.buffer_size));
        bool cancelled_before = plugin_state.progress_dialog.load() == nullptr;
        int64_t offset = script.offset;
        int32_t values = -1;
        samples_outcome outcome = frame_samples(&s, i, &values);
        int64_t got = script.offset - offset;
        if (outcome == samples_outcome::failed) {
            FUZZ_CHECK(s.pipe == NO_PIPE);
            FUZZ_CHECK(script.failed || s.bytes_read == 0);
            return 0;
        }
        FUZZ_CHECK(values == got / 2);
        FUZZ_CHECK(s.bytes_read == before + got);
        FUZZ_CHECK(got <= share);
        for (int64_t k = 0; k < got; ++k) FUZZ_CHECK(buffer[size_t(k)] == stream_byte(offset + k));
        bool cancelled = plugin_state.progress_dialog.load() == nullptr;
        if (outcome == samples_outcome::ok && !cancelled) FUZZ_CHECK(got == share);
        if (cancelled_before) FUZZ_CHECK(got == 0);
        if (outcome == samples_outcome::end_of_stream || cancelled) break;
        if (script.offset > (1 << 20)) break;  // enough for one input: keeps the runs fast
        before = s.bytes_read;
    }
    close_audio_source(&s);
    return 0;
}
