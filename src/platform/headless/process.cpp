// Child processes on the headless side: the command line is split at blanks outside double
// quotes (no shell), and the child's standard output is the write end of a pipe.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "../platform.h"

extern char** environ;

namespace {

std::vector<std::string> split_command(const char* command) {
    std::vector<std::string> args;
    std::string arg;
    bool quoted = false, any = false;
    for (const char* p = command; *p; ++p) {
        if (*p == '"') {
            quoted = !quoted;
            any = true;
        } else if ((*p == ' ' || *p == '\t') && !quoted) {
            if (any) args.push_back(arg);
            arg.clear();
            any = false;
        } else {
            arg += *p;
            any = true;
        }
    }
    if (any) args.push_back(arg);
    return args;
}

bool spawn(const char* command, int out_fd, int close_fd) {
    if (!command) return false;
    std::vector<std::string> args = split_command(command);
    if (args.empty()) return false;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (close_fd >= 0) posix_spawn_file_actions_addclose(&actions, close_fd);
    pid_t pid = 0;
    bool has_slash = args[0].find('/') != std::string::npos;
    int rc = has_slash ? posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ)
                       : posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();  // reap, never wait for it
    return true;
}

}  // namespace

pipe_handle open_pipe_process(const char* command) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return NO_PIPE;
    if (!spawn(command, fds[1], fds[0])) {
        close(fds[0]);
        close(fds[1]);
        return NO_PIPE;
    }
    close(fds[1]);
    return fds[0];
}

bool spawn_hidden(const char* command, pipe_handle output) {
    return output != NO_PIPE && spawn(command, static_cast<int>(output), -1);
}

pipe_read read_pipe(pipe_handle pipe, void* buf, uint32_t size, uint32_t* got) {
    if (got) *got = 0;
    if (pipe == NO_PIPE) return pipe_read::failed;
    for (;;) {
        ssize_t n = read(static_cast<int>(pipe), buf, size);
        if (n > 0) {
            if (got) *got = static_cast<uint32_t>(n);
            return pipe_read::ok;
        }
        if (n == 0) return pipe_read::broken;
        if (errno != EINTR) return pipe_read::failed;
    }
}

void close_pipe(pipe_handle pipe) {
    if (pipe != NO_PIPE) close(static_cast<int>(pipe));
}
