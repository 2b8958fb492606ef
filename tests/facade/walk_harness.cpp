#include "tests/facade/walk_harness.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <sstream>

namespace walk_harness {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

struct Job {
    const std::function<std::string()>* work;
    std::string result;
    double cpuSeconds = 0;
};

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

long peak_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void* run_job(void* arg) {
    auto* job = static_cast<Job*>(arg);
    double start = thread_cpu_seconds();
    job->result = (*job->work)();
    job->cpuSeconds = thread_cpu_seconds() - start;
    return nullptr;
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
    Job job{&work, {}, 0};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_t thread;
    if (pthread_attr_setstacksize(&attr, stackBytes) != 0 ||
        pthread_create(&thread, &attr, run_job, &job) != 0)
        _exit(3);
    pthread_join(thread, nullptr);
    std::ostringstream head;
    head << job.cpuSeconds << ' ' << (peak_kib() - before) << '\n';
    write_all(fd, head.str() + job.result);
    close(fd);
    _exit(0);
}

}  // namespace

double cpu_limit_seconds() { return kSanitized ? 20.0 : 1.0; }

long memory_limit_kib() { return kSanitized ? 1024L * 1024 : 256L * 1024; }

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
        head >> outcome.cpuSeconds >> outcome.memoryKib;
        size_t eol = text.find('\n');
        outcome.result = eol == std::string::npos ? "" : text.substr(eol + 1);
        outcome.completed = true;
    }
    return outcome;
}

}  // namespace walk_harness
