// Reading back the numbers that clock_media.sh draws into its pictures (12 blocks across the
// top rows, bright for a 1 bit) and the beeps of its sound, from our pictures and from what
// ffmpeg decodes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

constexpr int CODE_BITS = 12;
constexpr int CODE_BLOCK = 24;  // pixels per bit

inline std::string clock_media(const std::string& name) {
    return std::string(CLOCK_MEDIA_DIR) + "/" + name;
}

// The number in a YUY2 picture, from rows `first_row`, first_row + step... of the code band.
inline int32_t code_of_yuy2(const uint8_t* yuy2, int width, int first_row = 8, int step = 1) {
    int32_t code = 0;
    for (int b = 0; b < CODE_BITS; ++b) {
        long sum = 0, n = 0;
        for (int y = first_row; y < 24; y += step)
            for (int x = b * CODE_BLOCK + 4; x < b * CODE_BLOCK + CODE_BLOCK - 4; ++x, ++n)
                sum += yuy2[(static_cast<size_t>(y) * width + x) * 2];
        if (sum / n > 128) code |= 1 << b;
    }
    return code;
}

// The numbers of every frame ffmpeg decodes from path, in its order (each decoded frame once,
// as `ffmpeg -i F -f null -` counts them); filters: a video filter chain to put first.
inline std::vector<int32_t> ffmpeg_codes(const std::string& path, const std::string& filters = "") {
    const std::string command = "ffmpeg -nostdin -v error -i '" + path +
                                "' -fps_mode passthrough -vf '" + filters +
                                "crop=288:16:0:8,scale=12:1:flags=area' -f rawvideo -pix_fmt gray -";
    std::vector<int32_t> codes;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return codes;
    uint8_t row[CODE_BITS];
    while (fread(row, 1, sizeof row, pipe) == sizeof row) {
        int32_t code = 0;
        for (int b = 0; b < CODE_BITS; ++b)
            if (row[b] > 127) code |= 1 << b;
        codes.push_back(code);
    }
    pclose(pipe);
    return codes;
}

// Interleaved 16-bit samples of the file's audio track `track` (0-based) as ffmpeg decodes them.
inline std::vector<int16_t> ffmpeg_audio(const std::string& path, int track = 0,
                                         int channels = 2) {
    const std::string command = "ffmpeg -nostdin -v error -i '" + path + "' -map 0:a:" +
                                std::to_string(track) + " -ac " + std::to_string(channels) +
                                " -f s16le -c:a pcm_s16le -";
    std::vector<int16_t> samples;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return samples;
    int16_t chunk[4096];
    size_t got;
    while ((got = fread(chunk, sizeof(int16_t), std::size(chunk), pipe)) > 0)
        samples.insert(samples.end(), chunk, chunk + got);
    pclose(pipe);
    return samples;
}

// Where beeps start: the first loud sample after at least a tenth of a second of quiet.
inline std::vector<int64_t> beep_onsets(const std::vector<int16_t>& samples, int channels,
                                        int32_t rate = 48000) {
    std::vector<int64_t> onsets;
    int64_t last_loud = -rate;
    const int64_t n = static_cast<int64_t>(samples.size()) / channels;
    for (int64_t k = 0; k < n; ++k) {
        if (std::abs(samples[k * channels]) <= 8000) continue;
        if (k - last_loud > rate / 10) onsets.push_back(k);
        last_loud = k;
    }
    return onsets;
}

// The first sample of frame f at 30000/1001 and 48 kHz.
inline int64_t frame_sample(int64_t f) { return f * 48000 * 1001 / 30000; }

// A stream's entry as ffprobe reads it (stream: v or a), 0 when it has none.
inline double probed(const std::string& path, const char* stream, const char* entry) {
    const std::string command = std::string("ffprobe -v error -select_streams ") + stream +
                                " -show_entries stream=" + entry + " -of csv=p=0 '" + path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    double t = 0;
    if (pipe) {
        if (fscanf(pipe, "%lf", &t) != 1) t = 0;
        pclose(pipe);
    }
    return t;
}

inline double start_time(const std::string& path, const char* stream) {
    return probed(path, stream, "start_time");
}

// The ADTS frames carried in a file's 16-bit stereo bursts, as ffmpeg reads the samples.
inline std::string adts_from_bursts(const std::string& path) {
    const std::vector<int16_t> pcm = ffmpeg_audio(path);
    std::string bytes;
    for (int16_t v : pcm) {
        bytes += static_cast<char>(v & 0xFF);
        bytes += static_cast<char>((v >> 8) & 0xFF);
    }
    static const char preamble[] = "\x72\xF8\x1F\x4E\x07\x01\x00\x00";
    std::string adts;
    for (size_t at = bytes.find(std::string(preamble, 8)); at != std::string::npos;
         at = bytes.find(std::string(preamble, 8), at + 8)) {
        const auto* h = reinterpret_cast<const uint8_t*>(bytes.data() + at + 8);
        const size_t length = (h[3] & 3) * 2048 + h[4] * 8 + (h[5] >> 5);
        if (at + 8 + length > bytes.size()) break;
        adts.append(bytes, at + 8, length);
    }
    return adts;
}
