#include "cli_batch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

#include "cli_commands.h"
#include "media/usable_cores.h"

namespace fs = std::filesystem;

namespace {

std::atomic<int> batch_signal{0};

void on_batch_signal(int sig) {
    int none = 0;
    batch_signal.compare_exchange_strong(none, sig);
}

// One VIDEO's run: its process and what it has printed so far.
struct video_run {
    std::string video;
    std::vector<std::string> argv;
    pid_t pid = -1;
    int out = -1, err = -1;
    std::string out_part, err_part;  // a line not yet ended
    std::string json;                // a JSON document, printed as one line at the end
    std::string last_err;
    int status = -1;  // exit status; 128 + signal when killed
    bool stopped = false;  // sent the signal that stops every run
};

bool write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool start(video_run& run, const std::string& exe) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return false;
    }
    const pid_t parent = getpid();
    std::vector<char*> argv;
    for (std::string& word : run.argv) argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // A group of its own: a Ctrl-C reaches the batch, which passes it on once. The run
        // ends (cleaning up as on SIGTERM) if the batch dies.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(1);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        close(out[0]);
        close(err[0]);
        return false;
    }
    run.pid = pid;
    run.out = out[0];
    run.err = err[0];
    return true;
}

}  // namespace

std::string prefixed_line(const std::string& video, const std::string& line) {
    std::string name = video;  // one field whatever the name holds
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20) c = '?';
    return name + "\t" + line + "\n";
}

std::string failure_reason(const std::string& video, const std::string& last_line) {
    std::string reason = last_line;
    if (reason.rfind("pellora: ", 0) == 0) reason = reason.substr(9);
    if (reason.empty()) reason = "failed without a word";
    if (reason.rfind(video + ": ", 0) != 0) reason = video + ": " + reason;
    return reason;
}

bool bar_outputs(const std::string& dir, const std::vector<std::string>& videos,
                 std::vector<std::string>& outputs, std::string& error) {
    std::map<std::string, std::string> by_picture;
    outputs.clear();
    for (const std::string& video : videos) {
        const std::string picture =
            (fs::path(dir) / fs::path(video).filename().replace_extension(".png")).string();
        auto [at, fresh] = by_picture.emplace(picture, video);
        if (!fresh) {
            error = at->second + " and " + video + " would both be painted into " + picture;
            return false;
        }
        outputs.push_back(picture);
    }
    return true;
}

int run_batch(const cli_args& args) {
    const std::string exe = fs::read_symlink("/proc/self/exe").string();
    std::vector<video_run> runs(args.videos.size());
    std::vector<std::string> pictures;
    if (args.command == cli_command::bar) {
        struct stat st;
        if (args.output == "-" || stat(args.output.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            fprintf(stderr,
                    "pellora: with several VIDEOs, -o names a folder for the pictures: %s\n",
                    args.output.c_str());
            return 1;
        }
        std::string error;
        if (!bar_outputs(args.output, args.videos, pictures, error)) {
            fprintf(stderr, "pellora: %s\n", error.c_str());
            return 1;
        }
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        runs[i].video = args.videos[i];
        runs[i].argv = args.one_video_words;
        runs[i].argv.insert(runs[i].argv.begin(), exe);
        if (!pictures.empty()) {
            runs[i].argv.push_back("-o");
            runs[i].argv.push_back(pictures[i]);
        }
        runs[i].argv.push_back("--");
        runs[i].argv.push_back(args.videos[i]);
    }
    const size_t jobs =
        args.jobs ? static_cast<size_t>(*args.jobs) : std::max(1u, usable_cores() / 2);
    const bool json = args.format == table_format::json;

    batch_signal = 0;
    struct sigaction action {};
    action.sa_handler = on_batch_signal;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);

    bool stdout_failed = false;
    std::string stdout_error;
    int passed_on = 0;  // the signal sent to the runs
    size_t next = 0, running = 0;
    auto emit = [&](video_run& run, bool to_stdout, const std::string& line) {
        if (to_stdout) {
            if (!stdout_failed && !write_all(STDOUT_FILENO, prefixed_line(run.video, line))) {
                stdout_failed = true;
                stdout_error = std::strerror(errno ? errno : EIO);
            }
        } else {
            run.last_err = line;
            write_all(STDERR_FILENO, prefixed_line(run.video, line));
        }
    };
    auto take = [&](video_run& run, int& fd, std::string& part, bool to_stdout) {
        char buffer[8192];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) return;
        if (n <= 0) {
            close(fd);
            fd = -1;
            if (!part.empty()) emit(run, to_stdout, part);
            part.clear();
            return;
        }
        if (to_stdout && json) {
            run.json.append(buffer, static_cast<size_t>(n));
            return;
        }
        part.append(buffer, static_cast<size_t>(n));
        size_t end;
        while ((end = part.find('\n')) != std::string::npos) {
            emit(run, to_stdout, part.substr(0, end));
            part.erase(0, end + 1);
        }
    };

    while (next < runs.size() || running > 0) {
        const int sig = batch_signal.load();
        if ((sig || stdout_failed) && !passed_on) {
            passed_on = sig ? sig : SIGTERM;
            for (video_run& run : runs)
                if (run.pid > 0 && run.status < 0) run.stopped = kill(run.pid, passed_on) == 0;
        }
        while (!passed_on && next < runs.size() && running < jobs) {
            video_run& run = runs[next++];
            if (!start(run, exe)) {
                run.status = 1;
                run.last_err = "pellora: cannot start a run: " + std::string(std::strerror(errno));
                continue;
            }
            ++running;
        }
        if (passed_on && running == 0) break;
        std::vector<pollfd> fds;
        std::vector<std::pair<video_run*, bool>> whose;
        for (video_run& run : runs) {
            if (run.out >= 0) fds.push_back({run.out, POLLIN, 0}), whose.push_back({&run, true});
            if (run.err >= 0) fds.push_back({run.err, POLLIN, 0}), whose.push_back({&run, false});
        }
        if (!fds.empty() && poll(fds.data(), fds.size(), 200) > 0) {
            for (size_t k = 0; k < fds.size(); ++k) {
                if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                video_run& run = *whose[k].first;
                if (whose[k].second)
                    take(run, run.out, run.out_part, true);
                else
                    take(run, run.err, run.err_part, false);
            }
        }
        // A run is over when it has closed both its outputs and ended.
        for (video_run& run : runs) {
            if (run.pid <= 0 || run.status >= 0 || run.out >= 0 || run.err >= 0) continue;
            int wstatus = 0;
            if (waitpid(run.pid, &wstatus, 0) != run.pid) continue;
            --running;
            if (WIFEXITED(wstatus)) {
                run.status = WEXITSTATUS(wstatus);
            } else {
                run.status = 128 + WTERMSIG(wstatus);
                if (!passed_on)
                    emit(run, false,
                         "pellora: " + run.video + ": ended by signal " +
                             std::to_string(WTERMSIG(wstatus)) + " (" +
                             strsignal(WTERMSIG(wstatus)) + ")");
            }
            if (json && !run.json.empty()) {
                // One document a line: its line breaks only lay it out (strings escape theirs).
                std::string one;
                for (char c : run.json)
                    if (c != '\n') one += c;
                emit(run, true, one);
            }
        }
    }
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);

    size_t done = 0, failed = 0;
    std::string reasons;
    for (const video_run& run : runs) {
        if (run.status == 0) {
            ++done;
        } else if (run.status > 0) {
            ++failed;
            // A run stopped because its lines could not be passed on says nothing of why.
            const std::string reason =
                run.stopped && stdout_failed
                    ? run.video + ": stopped, standard output cannot be written"
                    : failure_reason(run.video, run.last_err);
            reasons += (reasons.empty() ? ": " : "; ") + reason;
        }
    }
    const size_t not_run = runs.size() - done - failed;
    std::string summary = std::to_string(done) + " done, " + std::to_string(failed) + " failed";
    if (not_run) summary += ", " + std::to_string(not_run) + " not run";
    if (failed || not_run || !args.quiet)
        fprintf(stderr, "%s%s\n", summary.c_str(), reasons.c_str());
    if (stdout_failed) {
        fprintf(stderr, "pellora: standard output: %s\n", stdout_error.c_str());
        return 1;
    }
    if (passed_on) return 128 + passed_on;
    return failed ? 1 : 0;
}
