// The commands of pellora. Each prints its results on stdout and returns the exit status;
// a failure is one line on stderr.
#pragma once

#include <cstdio>
#include <memory>

#include "cli_args.h"
#include "libav_source.h"
#include "output_file.h"

constexpr int EXIT_USAGE = 2;
constexpr int EXIT_INTERRUPTED = 130;

// What the command's outputs may not be: every file the video's session reads (the video, its
// list and AAC files, the ranges file), and an existing file without -y. standard_output: "-"
// is allowed.
output_rules rules_for(const cli_args& args, bool standard_output);

// Text for stdout, or for stderr when stdout carries an output given as "-". A failed write on
// stdout (a full device, a closed pipe) fails the command: false, with the reason in error.
bool print(FILE* to, const std::string& text, std::string& error);

int run_scenes(const cli_args& args);
// opened: the video as a session before read it (cut --breaks), not read again.
int run_cut(const cli_args& args, std::unique_ptr<libav_source> opened = nullptr);
int run_bar(const cli_args& args);
int run_options(const cli_args& args);
