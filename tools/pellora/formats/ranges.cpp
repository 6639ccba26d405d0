#include "ranges.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "edit/trim_import.h"

std::vector<frame_range> kept_ranges(const std::vector<int32_t>& cut_points, bool keep_markframe,
                                     int32_t frame_count) {
    std::vector<frame_range> kept;
    for (size_t i = 0; i < cut_points.size(); i += 2) {
        int32_t last = frame_count - 1;
        if (i + 1 < cut_points.size())
            last = keep_markframe ? cut_points[i + 1] : cut_points[i + 1] - 1;
        if (last >= cut_points[i]) kept.push_back({cut_points[i], last});
    }
    return kept;
}

ranges_format ranges_format_of(const std::string& path) {
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of('/');
    std::string ext;
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        for (char c : path.substr(dot + 1))
            ext += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "edl") return ranges_format::edl;
    if (ext == "csv") return ranges_format::csv;
    if (ext == "ffmeta") return ranges_format::ffmeta;
    if (ext == "xml") return ranges_format::xml;
    return ranges_format::trim;
}

bool ranges_format_readable(ranges_format format) {
    return format == ranges_format::trim || format == ranges_format::edl ||
           format == ranges_format::csv;
}

namespace {

std::string one_line(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20) c = '?';
    return out;
}

std::string trim_call(const frame_range& r, int32_t frame_count) {
    // Trim(a,0) means "to the end" and Trim(a,-1) one frame, so frame 0 alone is written as
    // the latter; a last frame alone as the former, which the drop also takes with
    // keep_markframe on (a one-frame pair it skips).
    int32_t b = r.last;
    if (r.first == 0 && r.last == 0)
        b = -1;
    else if (r.first == r.last && r.last == frame_count - 1)
        b = 0;
    return "Trim(" + std::to_string(r.first) + "," + std::to_string(b) + ")";
}

// The frames between and around the kept ranges.
std::vector<frame_range> removed_parts(const std::vector<frame_range>& kept, int32_t frame_count) {
    std::vector<frame_range> removed;
    int32_t next = 0;
    for (const frame_range& r : kept) {
        if (r.first > next) removed.push_back({next, r.first - 1});
        next = std::max(next, r.last + 1);
    }
    if (next < frame_count) removed.push_back({next, frame_count - 1});
    return removed;
}

// Nanoseconds of a frame start, "HH:MM:SS.nnnnnnnnn", exactly rounded.
std::string chapter_time(int64_t frame, video_rate r) {
    __int128 ns = 0;
    if (r.rate > 0)
        ns = (static_cast<__int128>(frame) * r.scale * 1000000000 + r.rate / 2) / r.rate;
    const int64_t total = static_cast<int64_t>(ns);
    char text[48];
    snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%09lld",
             static_cast<long long>(total / 3600000000000LL),
             static_cast<long long>(total / 60000000000LL % 60),
             static_cast<long long>(total / 1000000000LL % 60),
             static_cast<long long>(total % 1000000000LL));
    return text;
}

std::string xml_text(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

}  // namespace

std::string chapter_title(size_t i, const frame_range& r) {
    return "Part " + std::to_string(i + 1) + " (frames " + std::to_string(r.first) + "-" +
           std::to_string(r.last) + ")";
}

std::string write_ranges(ranges_format format, const std::vector<frame_range>& kept,
                         const video_facts& video) {
    const video_rate r = video.rate;
    std::string out;
    switch (format) {
    case ranges_format::trim: {
        out = "# kept ranges of " + one_line(video.path) + "\n";
        std::string line;
        for (const frame_range& k : kept)
            line += (line.empty() ? "" : " ++ ") + trim_call(k, video.frame_count);
        return line.empty() ? out : out + line + "\n";
    }
    case ranges_format::edl:
        for (const frame_range& k : removed_parts(kept, video.frame_count))
            out += seconds_text(frame_start_seconds(k.first, r)) + "\t" +
                   seconds_text(frame_start_seconds(int64_t{k.last} + 1, r)) + "\t0\n";
        return out;
    case ranges_format::csv:
        for (const frame_range& k : kept)
            out += seconds_text(frame_start_seconds(k.first, r)) + "," +
                   seconds_text(frame_start_seconds(int64_t{k.last} + 1, r)) + ",frames " +
                   std::to_string(k.first) + "-" + std::to_string(k.last) + "\n";
        return out;
    case ranges_format::ffmeta: {
        // The time base is the frame duration, so chapter bounds are frame counts exactly.
        out = ";FFMETADATA1\n";
        int64_t at = 0;
        for (size_t i = 0; i < kept.size(); ++i) {
            const int64_t length = int64_t{kept[i].last} - kept[i].first + 1;
            out += "[CHAPTER]\nTIMEBASE=" + std::to_string(r.scale) + "/" + std::to_string(r.rate) +
                   "\nSTART=" + std::to_string(at) + "\nEND=" + std::to_string(at + length) +
                   "\ntitle=" + chapter_title(i, kept[i]) + "\n";
            at += length;
        }
        return out;
    }
    case ranges_format::xml: {
        out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE Chapters SYSTEM \"matroskachapters.dtd\">\n<Chapters>\n  <EditionEntry>\n";
        int64_t at = 0;
        for (size_t i = 0; i < kept.size(); ++i) {
            const int64_t length = int64_t{kept[i].last} - kept[i].first + 1;
            out += "    <ChapterAtom>\n      <ChapterTimeStart>" + chapter_time(at, r) +
                   "</ChapterTimeStart>\n      <ChapterTimeEnd>" + chapter_time(at + length, r) +
                   "</ChapterTimeEnd>\n      <ChapterDisplay>\n        <ChapterString>" +
                   xml_text(chapter_title(i, kept[i])) +
                   "</ChapterString>\n        <ChapterLanguage>und</ChapterLanguage>\n"
                   "      </ChapterDisplay>\n    </ChapterAtom>\n";
            at += length;
        }
        return out + "  </EditionEntry>\n</Chapters>\n";
    }
    }
    return out;
}

std::vector<std::string> range_warnings(const std::vector<frame_range>& listed,
                                        int32_t frame_count, const std::string& what) {
    std::vector<std::string> warnings;
    auto name = [&](size_t i) {
        const frame_range& r = listed[i];
        return what + " " + std::to_string(i + 1) + " (frames " + std::to_string(r.first) + "-" +
               std::to_string(r.last) + ")";
    };
    for (size_t i = 0; i < listed.size(); ++i) {
        const frame_range& r = listed[i];
        const int32_t lo = std::min(r.first, r.last), hi = std::max(r.first, r.last);
        if (r.last < r.first) warnings.push_back(name(i) + " ends before it starts");
        if (lo >= frame_count)
            warnings.push_back(name(i) + " lies beyond the video's " +
                               std::to_string(frame_count) + " frames");
        else if (hi >= frame_count)
            warnings.push_back(name(i) + " runs past the video's last frame " +
                               std::to_string(frame_count - 1));
        if (i > 0 && lo < std::min(listed[i - 1].first, listed[i - 1].last))
            warnings.push_back(name(i) + " comes before " + what + " " + std::to_string(i));
        for (size_t j = 0; j < i; ++j) {
            const int32_t jlo = std::min(listed[j].first, listed[j].last),
                          jhi = std::max(listed[j].first, listed[j].last);
            if (lo <= jhi && jlo <= hi) {
                warnings.push_back(name(i) + " overlaps " + what + " " + std::to_string(j + 1));
                break;
            }
        }
    }
    return warnings;
}

namespace {

// Sorted, united ranges within the video.
std::vector<frame_range> normalised(const std::vector<frame_range>& listed, int32_t frame_count) {
    std::vector<frame_range> ranges;
    for (const frame_range& r : listed) {
        const int32_t lo = std::max(0, std::min(r.first, r.last));
        const int32_t hi = std::min(frame_count - 1, std::max(r.first, r.last));
        if (lo <= hi) ranges.push_back({lo, hi});
    }
    std::sort(ranges.begin(), ranges.end(),
              [](const frame_range& a, const frame_range& b) { return a.first < b.first; });
    std::vector<frame_range> united;
    for (const frame_range& r : ranges) {
        if (!united.empty() && r.first <= united.back().last + 1)
            united.back().last = std::max(united.back().last, r.last);
        else
            united.push_back(r);
    }
    return united;
}

// Fields of a CSV line; a quoted field may hold commas and doubled quotes.
std::vector<std::string> csv_fields(const std::string& line) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') fields.back() += '"', ++i;
            else if (c == '"') quoted = false;
            else fields.back() += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

std::string stripped(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

// A time in seconds, or empty for `empty_value`.
bool parse_seconds(const std::string& text, double empty_value, double& seconds) {
    const std::string t = stripped(text);
    if (t.empty()) {
        seconds = empty_value;
        return true;
    }
    char* end = nullptr;
    seconds = std::strtod(t.c_str(), &end);
    return end == t.c_str() + t.size() && seconds == seconds;
}

}  // namespace

bool read_ranges(ranges_format format, const std::string& text, const video_facts& video,
                 ranges_read& result, std::string& error) {
    result = {};
    const video_rate r = video.rate;
    const double end_of_video = frame_start_seconds(video.frame_count, r);
    std::vector<frame_range> listed, spans;  // as written; with start and end in order
    bool other_lines = false;
    // A byte order mark, as Windows editors save UTF-8, is no part of the first line.
    const bool bom = text.compare(0, 3, "\xEF\xBB\xBF") == 0;
    std::istringstream in(bom ? text.substr(3) : text);
    std::string line;
    for (int line_number = 1; std::getline(in, line); ++line_number) {
        const std::string content = stripped(line);
        if (content.empty() || content[0] == '#') continue;
        double start = 0, end = 0;
        bool ok = false;
        if (format == ranges_format::csv) {
            std::vector<std::string> f = csv_fields(content);
            ok = f.size() >= 2 && parse_seconds(f[0], 0, start) &&
                 parse_seconds(f[1], end_of_video, end);
            if (!ok && line_number == 1) continue;  // a header row
        } else {
            std::istringstream fields(content);
            std::string a, b, action = "0";
            fields >> a >> b >> action;
            ok = parse_seconds(a, -1, start) && parse_seconds(b, -1, end) && start >= 0 &&
                 end >= 0;
            // 0 skips the part, 3 marks it a commercial break; 1 (mute) removes nothing.
            if (ok && action != "0" && action != "3") {
                result.warnings.push_back("line " + std::to_string(line_number) + ": action " +
                                          action + " removes nothing; skipped");
                continue;
            }
        }
        if (!ok) {
            other_lines = true;
            result.warnings.push_back("line " + std::to_string(line_number) +
                                      " is not a range; skipped");
            continue;
        }
        // A part ends where the next frame starts.
        const int64_t first = nearest_frame(start, r), after = nearest_frame(end, r);
        auto clamp32 = [](int64_t v) {
            return static_cast<int32_t>(std::min<int64_t>(v, INT32_MAX));
        };
        listed.push_back({clamp32(first), clamp32(after - 1)});
        const int64_t lo = nearest_frame(std::min(start, end), r),
                      hi = nearest_frame(std::max(start, end), r);
        spans.push_back({clamp32(lo), clamp32(hi - 1)});
    }
    // An edit list that removes nothing keeps the whole video; a file of nothing but other
    // lines is not a list of ranges.
    if (listed.empty() && (other_lines || format == ranges_format::csv)) {
        error = "no range in it";
        return false;
    }
    const bool removed = format == ranges_format::edl;
    for (const std::string& w : range_warnings(listed, video.frame_count,
                                               removed ? "removed part" : "range"))
        result.warnings.push_back(w);
    std::vector<frame_range> united = normalised(spans, video.frame_count);
    result.kept = removed ? removed_parts(united, video.frame_count) : united;
    return true;
}

namespace {

bool cp932_lead(uint8_t b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

struct trim_listing {
    std::vector<frame_range> ranges;
    int32_t frame_count;
};

// The range as written: Trim(a,b) ends at b, Trim(a,-k) at a + k - 1, Trim(a,0) at the end.
void list_trim_range(void* context, const trim_range& range) {
    trim_listing& l = *static_cast<trim_listing*>(context);
    int32_t last = std::max(range.a, l.frame_count - 1);
    if (range.b > 0) last = range.b;
    if (range.b < 0) last = static_cast<int32_t>(std::min<int64_t>(INT32_MAX, int64_t{range.a} - range.b - 1));
    l.ranges.push_back({range.a, last});
}

// The calls of a line piece that name Trim but give the drop no range ("Trim(10 20)",
// "Trim(10 ,20)"): the drop skips them without a word.
void unread_trim_calls(const std::string& piece, int line_number, bool keep_markframe,
                       std::vector<std::string>& warnings) {
    const std::string code = piece.substr(0, piece.find('#'));
    size_t from = 0;
    while (from < code.size()) {
        size_t end = code.find('+', from);
        if (end == std::string::npos) end = code.size();
        std::string call = code.substr(from, end - from);
        from = end + 1;
        std::string lower = call;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower.find("trim") == std::string::npos || call.find('(') == std::string::npos)
            continue;
        trim_listing one{{}, INT32_MAX};
        parse_trim_line(call.c_str(), call.size(), INT32_MAX, keep_markframe, cp932_lead,
                        list_trim_range, &one);
        if (!one.ranges.empty()) continue;
        const size_t first = call.find_first_not_of(" \t\r");
        call = call.substr(first, call.find_last_not_of(" \t\r") - first + 1);
        warnings.push_back("line " + std::to_string(line_number) + ": " + call +
                           " is not read as a range; skipped");
    }
}

}  // namespace

std::vector<std::string> trim_script_warnings(const std::string& text, bool keep_markframe,
                                              int32_t frame_count) {
    // Every pair the drop would read, also those beyond the video that it skips.
    trim_listing listing{{}, frame_count};
    std::vector<std::string> warnings;
    std::istringstream in(text);
    std::string line;
    for (int line_number = 1; std::getline(in, line); ++line_number)
        for (size_t at = 0; at < line.size() || at == 0; at += TRIM_LINE_MAX) {
            const std::string piece = line.substr(at, TRIM_LINE_MAX);
            parse_trim_line(piece.c_str(), piece.size(), INT32_MAX, keep_markframe, cp932_lead,
                            list_trim_range, &listing);
            unread_trim_calls(piece, line_number, keep_markframe, warnings);
            if (line.empty()) break;
        }
    for (const std::string& w : range_warnings(listing.ranges, frame_count, "range"))
        warnings.push_back(w);
    return warnings;
}
