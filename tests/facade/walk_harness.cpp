#include "tests/facade/walk_harness.h"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <sstream>

namespace walk_harness {
namespace {

long peak_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

[[noreturn]] void child(int fd, const std::function<std::string()>& work, size_t stackBytes) {
    long before = peak_kib();
    std::string result;
    testing_support::HostileRun run;
    try {
        run = testing_support::run_on_small_stack([&] { result = work(); }, stackBytes);
    } catch (...) {
        _exit(3);
    }
    std::ostringstream head;
    head << (peak_kib() - before) << ' ' << run.stackBytes << '\n';
    write_all(fd, head.str() + result);
    close(fd);
    _exit(0);
}

}  // namespace

long memory_limit_kib() {
    return testing_support::kSanitizedBuild ? 1024L * 1024 : 256L * 1024;
}

Outcome run_bounded(const std::function<std::string()>& work, size_t stackBytes, int wallSeconds) {
    Outcome outcome;
    int fds[2];
    if (pipe(fds) != 0) {
        outcome.crash = "no pipe";
        return outcome;
    }
    pid_t pid = fork();
    if (pid < 0) {
        outcome.crash = "no fork";
        return outcome;
    }
    if (pid == 0) {
        close(fds[0]);
        child(fds[1], work, stackBytes);
    }
    close(fds[1]);
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wallSeconds);
    bool timedOut = false;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[65536];
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (timedOut) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (timedOut) {
        outcome.crash = "still running after " + std::to_string(wallSeconds) + " s";
    } else if (WIFSIGNALED(status)) {
        outcome.crash = std::string("killed by signal ") + strsignal(WTERMSIG(status));
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        outcome.crash = "exit status " + std::to_string(WEXITSTATUS(status));
    } else {
        std::istringstream head(text);
        head >> outcome.memoryKib >> outcome.stackBytes;
        size_t eol = text.find('\n');
        outcome.result = eol == std::string::npos ? "" : text.substr(eol + 1);
        outcome.completed = true;
    }
    return outcome;
}

}  // namespace walk_harness
