/*
 * Runs a piece of work in a forked child through testing_support::run_on_small_stack, with core
 * files off and a processor-time limit set. The child sends its results back over a pipe. They
 * start with one header line giving the peak-memory growth in KiB and the stack depth, and the
 * work's returned text follows. The parent reads the pipe to its end before it reaps the child
 * with wait4. It then turns the wait status into an Outcome: hung, killed by a signal, nonzero
 * exit, or completed with the parsed header and result.
 */
#include "tests/facade/walk_harness.h"

#include <errno.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

namespace walk_harness {
namespace {

// ru_maxrss is a peak that never shrinks, reported in kilobytes on Linux, so callers take
// differences rather than absolute values.
long peak_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Retries short writes until all of the text is out. It stops at the first write that returns zero
// or fails, leaving the parent with whatever arrived.
void write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

[[noreturn]] void child(int fd, const std::function<std::string()>& work, size_t stackBytes,
                        int hangCpuSeconds) {
    // A crash is an outcome the parent reports, not worth a core file; a
    // child past its processor time gets SIGXCPU.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    // The soft limit raises SIGXCPU and the hard limit, ten seconds later, makes the kernel send
    // SIGKILL. For example, 60 gives a soft limit of 60 s and a hard limit of 70 s.
    const rlimit cpu{static_cast<rlim_t>(hangCpuSeconds), static_cast<rlim_t>(hangCpuSeconds) + 10};
    setrlimit(RLIMIT_CPU, &cpu);
    long before = peak_kib();
    std::string result;
    testing_support::HostileRun run;
    try {
        run = testing_support::run_on_small_stack([&] { result = work(); }, stackBytes);
    } catch (...) {
        // An exception thrown by the work surfaces in the parent as "exit status 3".
        _exit(3);
    }
    std::ostringstream head;
    // The header reads like "512 40960\n". The result may itself contain newlines, because the
    // parent splits only at the first one.
    head << (peak_kib() - before) << ' ' << run.stackBytes << '\n';
    write_all(fd, head.str() + result);
    close(fd);
    // _exit skips the atexit handlers and stdio flushes inherited from the parent.
    _exit(0);
}

}  // namespace

long memory_limit_kib() {
    // In KiB: 1048576 (1 GiB) in sanitized builds, 262144 (256 MiB) otherwise.
    return testing_support::kSanitizedBuild ? 1024L * 1024 : 256L * 1024;
}

Outcome run_bounded(const std::function<std::string()>& work, size_t stackBytes,
                    int hangCpuSeconds) {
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
        child(fds[1], work, stackBytes, hangCpuSeconds);
    }
    // The parent must drop its copy of the write end, or read would never see end of file.
    close(fds[1]);
    std::string text;
    char buf[65536];
    // A read of 0 means every writer has closed, so the child has finished or died. EINTR is
    // retried and any other error ends the drain.
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    rusage usage{};
    // Reaping only after draining avoids a deadlock with a child blocked on a full pipe.
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    // SIGXCPU comes only from the processor-time limit; SIGKILL from it too
    // once the child lets the soft limit pass, or from elsewhere.
    const bool spent = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec >= hangCpuSeconds;
    if (WIFSIGNALED(status) &&
        (WTERMSIG(status) == SIGXCPU || (WTERMSIG(status) == SIGKILL && spent))) {
        outcome.crash = "hung: still running after " + std::to_string(hangCpuSeconds) +
                        " s of processor time, where the rows end in a few";
    } else if (WIFSIGNALED(status)) {
        outcome.crash = std::string("killed by signal ") + strsignal(WTERMSIG(status));
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        outcome.crash = "exit status " + std::to_string(WEXITSTATUS(status));
    } else {
        std::istringstream head(text);
        head >> outcome.memoryKib >> outcome.stackBytes;
        size_t eol = text.find('\n');
        // Without a newline the header was cut short, and the result stays empty.
        outcome.result = eol == std::string::npos ? "" : text.substr(eol + 1);
        outcome.completed = true;
    }
    return outcome;
}

}  // namespace walk_harness
