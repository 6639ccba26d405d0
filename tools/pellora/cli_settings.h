// Where the command-line host keeps what the host keeps for a plug-in: the module's stored
// options (the settings store behind ini_load_int / ini_save_int) in the user's config
// directory, and the host's own aviutl.ini beside the executable, where the module reads it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

// $XDG_CONFIG_HOME/pellora/options.ini, or ~/.config/pellora/options.ini.
std::string options_file_path();

// The keys of section [section] of an INI file; empty when it cannot be read. Values that are
// not integers are skipped.
std::map<std::string, int32_t> load_int_section(const std::string& path,
                                                const std::string& section);
// Writes the file anew (to a temporary name, then renamed), making its directory. false and a
// reason on failure.
bool save_int_section(const std::string& path, const std::string& section,
                      const std::map<std::string, int32_t>& values, std::string& error);

// The directory whose aviutl.ini the module reads: the executable's own, or, when the run
// overrides startframe or cache, a private directory with an aviutl.ini of the values in
// effect (removed again by the destructor).
class host_settings_dir {
public:
    host_settings_dir(const std::string& executable_dir, std::optional<int32_t> startframe,
                      std::optional<int32_t> cache);
    ~host_settings_dir();
    host_settings_dir(const host_settings_dir&) = delete;
    host_settings_dir& operator=(const host_settings_dir&) = delete;
    const std::string& dir() const { return dir_; }  // with a trailing '/'
    bool ok() const { return !dir_.empty(); }

private:
    std::string dir_;
    bool owned_ = false;
};

// Directory of the running executable, with a trailing '/'.
std::string executable_dir();
