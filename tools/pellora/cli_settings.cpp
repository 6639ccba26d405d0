#include "cli_settings.h"

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "output_file.h"
#include "platform/platform.h"
#include "test_host.h"

namespace fs = std::filesystem;

namespace {

std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return {};
    size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

}  // namespace

std::string options_file_path() {
    const char* xdg = getenv("XDG_CONFIG_HOME");
    std::string base;
    if (xdg && *xdg == '/')
        base = xdg;
    else if (const char* home = getenv("HOME"); home && *home)
        base = std::string(home) + "/.config";
    else
        base = ".";
    return base + "/pellora/options.ini";
}

std::map<std::string, int32_t> load_int_section(const std::string& path,
                                                const std::string& section) {
    std::map<std::string, int32_t> values;
    std::ifstream in(path);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line.front() == '[') {
            inside = line == "[" + section + "]";
            continue;
        }
        size_t eq = line.find('=');
        if (!inside || eq == std::string::npos) continue;
        std::string key = trim(line.substr(0, eq)), text = trim(line.substr(eq + 1));
        int32_t v = 0;
        auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        if (!key.empty() && ec == std::errc() && ptr == text.data() + text.size()) values[key] = v;
    }
    return values;
}

bool save_int_section(const std::string& path, const std::string& section,
                      const std::map<std::string, int32_t>& values, std::string& error) {
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    std::ostringstream text;
    text << "[" << section << "]\n";
    for (const auto& [key, value] : values) text << key << "=" << value << "\n";
    return write_file_atomically(path, text.str(), error);
}

std::string executable_dir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    std::string dir = ec ? std::string(".") : exe.parent_path().string();
    return dir + "/";
}

host_settings_dir::host_settings_dir(const std::string& executable_dir,
                                     std::optional<int32_t> startframe,
                                     std::optional<int32_t> cache) {
    if (!startframe && !cache) {
        dir_ = executable_dir;
        return;
    }
    // The values of the real file where the run does not override them.
    const std::string ini = executable_dir + "aviutl.ini";
    int32_t start = startframe ? *startframe : ini_read_int(ini.c_str(), "system", "startframe", 1);
    int32_t frames = cache ? *cache : ini_read_int(ini.c_str(), "system", "cache", 0);
    std::string dir = make_temp_dir("pellora-settings");
    if (dir.empty()) return;
    owned_ = true;
    dir_ = dir + "/";
    std::ofstream(dir_ + "aviutl.ini")
        << "[system]\nstartframe=" << start << "\ncache=" << frames << "\n";
}

host_settings_dir::~host_settings_dir() {
    if (!owned_) return;
    std::error_code ec;
    fs::remove_all(dir_, ec);
}
