#include "audio_tracks.h"

#include <sys/stat.h>

#include <algorithm>

bool open_other_audio_tracks(const std::string& path, const media_index& index,
                             const std::vector<int32_t>& frames, bool decode_bursts,
                             std::vector<std::unique_ptr<libav_source>>& sources,
                             std::string& error, const scan_progress& progress) {
    for (size_t t = 0; t < index.audio_tracks.size(); ++t) {
        if (static_cast<int32_t>(t) == index.audio_track || !index.audio_tracks[t].usable)
            continue;
        std::unique_ptr<libav_source> source =
            libav_source::open(path, error, progress, static_cast<int32_t>(t));
        if (!source) return false;
        source->ready_for_cut(frames, decode_bursts);
        sources.push_back(std::move(source));
    }
    return true;
}

namespace {

std::string count_text(size_t kept, size_t tracks) {
    if (kept == 0) return "no audio track kept";
    return (kept == tracks ? "all " : std::to_string(kept) + " of ") + std::to_string(tracks) +
           " audio tracks kept";
}

}  // namespace

std::string kept_tracks_line(const media_index& index, const std::vector<int32_t>& kept,
                             int32_t first) {
    const size_t tracks = index.audio_tracks.size();
    std::vector<std::string> left_out;
    for (size_t t = 0; t < tracks; ++t)
        if (std::find(kept.begin(), kept.end(), static_cast<int32_t>(t)) == kept.end())
            left_out.push_back("track " + std::to_string(t) + " (" +
                               index.audio_tracks[t].description + ")");
    if (left_out.empty() && tracks < 2) return {};
    std::string line = tracks == 1 ? "audio " : count_text(kept.size(), tracks);
    if (first > 0 && kept.size() > 1 &&
        std::find(kept.begin(), kept.end(), first) != kept.end())
        line += ", track " + std::to_string(first) + " first";
    for (size_t k = 0; k < left_out.size(); ++k)
        line += (k == 0 ? (tracks == 1 ? "" : ", ") : k + 1 == left_out.size() ? " and " : ", ") +
                left_out[k];
    if (!left_out.empty())
        line += std::string(" left out: ") + (left_out.size() == 1 ? "it cannot" : "they cannot") +
                " be decoded";
    return line;
}

std::string copied_tracks_line(const media_index& index, int32_t written) {
    const size_t tracks = index.audio_tracks.size();
    if (written < 0) return {};
    const size_t kept = std::min(static_cast<size_t>(written), tracks);
    if (tracks < 2 && kept == tracks) return {};
    return count_text(kept, tracks);
}

int32_t decodable_audio_streams(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    std::string error;
    format_ptr ctx = open_media(path, error);  // every stream probed: AAC may be private data
    if (!ctx) return 0;
    int32_t n = 0;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVCodecParameters* par = ctx->streams[i]->codecpar;
        n += par->codec_type == AVMEDIA_TYPE_AUDIO && par->sample_rate > 0 &&
             avcodec_find_decoder(par->codec_id) != nullptr;
    }
    return n;
}
