// The commands of pellora. Each prints its results on stdout and returns the exit status;
// a failure is one line on stderr.
#pragma once

#include "cli_args.h"

constexpr int EXIT_USAGE = 2;
constexpr int EXIT_INTERRUPTED = 130;

int run_scenes(const cli_args& args);
int run_cut(const cli_args& args);
int run_bar(const cli_args& args);
int run_options(const cli_args& args);
