// Output files appear whole or not at all: written under a temporary name beside the target
// and renamed over it at the end.
#pragma once

#include <string>

class output_file {
public:
    explicit output_file(const std::string& target);
    ~output_file();  // removes the temporary file unless committed
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;

    const std::string& temp_path() const { return temp_; }
    const std::string& target() const { return target_; }
    // Renames the temporary file to the target. false and a reason on failure.
    bool commit(std::string& error);

private:
    std::string target_, temp_;
    bool committed_ = false;
};

// Checks that target's directory exists and takes a new file. false and a reason otherwise.
bool can_create(const std::string& target, std::string& error);

bool write_file_atomically(const std::string& target, const std::string& bytes, std::string& error);
