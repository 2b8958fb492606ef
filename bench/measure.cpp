/*
 * Runs commands in child processes and reports each one's wall time, CPU time (user plus system),
 * peak resident memory and exit status. Measured commands go through a launcher process that is
 * forked during static initialisation: the parent sends it an argument list over a Unix socket,
 * and it spawns the command with output discarded, waits for it with wait4 and sends back the
 * figures. The Measurement results feed best-of-N series, start-cost floors, ratio text and table
 * rows. Unmeasured helpers spawn directly from this process to run qpdf checks over a folder on
 * several threads, capture a command's output, compare files and set up a bench's work folder.
 */
#include "bench/measure.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

extern char** environ;

namespace bench {

namespace {

// Fractional seconds of a timeval; {2, 500000} gives 2.5.
double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Moves exactly size bytes, looping over partial reads or writes: a write of 8 bytes that reports
// 3 loops again on the remaining 5. EINTR is retried; an error or end of file (0 bytes) returns
// false with part of the data moved.
bool transfer(int fd, void* data, size_t size, bool writing) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        ssize_t done = writing ? write(fd, p, size) : read(fd, p, size);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        p += done;
        size -= static_cast<size_t>(done);
    }
    return true;
}

// Sent as raw bytes over the socket between this process and its own fork, so both ends share one
// layout.
struct LaunchReply {
    double wallSeconds;
    double cpuSeconds;
    long peakKilobytes;
    int exitCode;  // -1 when the program did not exit normally
};

#ifndef SHEAF_BENCH_RUNNER
#error "SHEAF_BENCH_RUNNER names the runner binary"
#endif

// Starts argv with its output discarded; its pid, or -1.
pid_t start_quietly(const std::vector<std::string>& argv) {
    // posix_spawnp needs a null-terminated char* array; the pointers stay valid only while argv's
    // strings live.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Output goes to /dev/null so a command's own printing cannot mix with the bench's table.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns an error number, not -1, when it fails.
    return failed ? -1 : pid;
}

// Runs argv, output discarded, and waits for it.
LaunchReply run_and_wait(const std::vector<std::string>& argv) {
    // Left at exitCode -1 with zero figures when the command cannot be started or waited for.
    LaunchReply reply{0, 0, 0, -1};
    // The clock starts before the spawn, so wall time includes starting the process.
    auto start = std::chrono::steady_clock::now();
    pid_t pid = start_quietly(argv);
    if (pid < 0) return reply;
    int status = 0;
    rusage usage{};
    // wait4 fills usage for this child alone; on Linux ru_maxrss is in kilobytes.
    if (wait4(pid, &status, 0, &usage) != pid) return reply;
    reply.wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    reply.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    reply.peakKilobytes = usage.ru_maxrss;
    // A command killed by a signal reports -1.
    reply.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return reply;
}

// Forked before main, while this program is small, and kept: every
// measured command is started from it, so that the command's peak memory
// is its own and not this program's high-water mark.
class Launcher {
public:
    // CLOEXEC keeps both socket ends out of every spawned command. On failure socket_ stays -1 and
    // run returns failure replies. The child never returns from serve, so only the parent reaches
    // the lines after it.
    Launcher() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
        pid_t pid = fork();
        if (pid < 0) {
            close(fds[0]);
            close(fds[1]);
            return;
        }
        if (pid == 0) {
            close(fds[0]);
            serve(fds[1]);
        }
        close(fds[1]);
        socket_ = fds[0];
    }

    // The mutex keeps each request paired with its reply on the single socket. A request is a
    // 4-byte length and then each argument followed by a NUL: {"qpdf", "--check"} is sent as 13
    // bytes, "qpdf\0--check\0".
    LaunchReply run(const std::vector<std::string>& argv) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string request;
        for (const std::string& a : argv) request.append(a).push_back('\0');
        uint32_t size = static_cast<uint32_t>(request.size());
        LaunchReply reply{0, 0, 0, -1};
        // No launcher, or any short transfer, gives the failure reply instead of a half-read one.
        if (socket_ < 0 || !transfer(socket_, &size, sizeof size, true) ||
            !transfer(socket_, request.data(), size, true) ||
            !transfer(socket_, &reply, sizeof reply, false))
            return LaunchReply{0, 0, 0, -1};
        return reply;
    }

private:
    // Serves one request at a time until the parent's end closes. It then leaves with _exit, so
    // the fork does not run the parent's exit handlers or static destructors.
    [[noreturn]] static void serve(int fd) {
        for (;;) {
            uint32_t size = 0;
            if (!transfer(fd, &size, sizeof size, false)) _exit(0);
            std::string request(size, '\0');
            if (!transfer(fd, request.data(), size, false)) _exit(0);
            std::vector<std::string> argv;
            // Splits at each NUL: "a\0bc\0" gives {"a", "bc"}.
            for (size_t at = 0; at < request.size();) {
                size_t end = request.find('\0', at);
                argv.push_back(request.substr(at, end - at));
                at = end + 1;
            }
            LaunchReply reply = run_and_wait(argv);
            if (!transfer(fd, &reply, sizeof reply, true)) _exit(0);
        }
    }

    int socket_ = -1;
    std::mutex mutex_;
};

// Built during static initialisation, before main runs, while this process is still small.
Launcher launcher;

// Runs argv with its output discarded; the exit status, or -1.
int run_quietly(const std::vector<std::string>& argv) {
    // Spawns straight from this process, without the launcher or its mutex. Several threads can
    // therefore run commands at once, but the peak memory figures would not be the command's own.
    pid_t pid = start_quietly(argv);
    if (pid < 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

Measurement measure_command(const std::vector<std::string>& argv) {
    LaunchReply reply = launcher.run(argv);
    Measurement m;
    m.wallSeconds = reply.wallSeconds;
    m.cpuSeconds = reply.cpuSeconds;
    m.peakKilobytes = reply.peakKilobytes;
    m.exitCode = reply.exitCode;
    // Exit status 3 also counts as success, because it is qpdf's status for warnings.
    m.ok = reply.exitCode == 0 || reply.exitCode == 3;
    return m;
}

std::vector<std::string> runner_command(const std::vector<std::string>& job) {
    std::vector<std::string> argv{SHEAF_BENCH_RUNNER};
    argv.insert(argv.end(), job.begin(), job.end());
    return argv;
}

Measurement measure_ours(const std::vector<std::string>& job) {
    Measurement m = measure_command(runner_command(job));
    // For the runner only status 0 is success, not 3.
    m.ok = m.exitCode == 0;
    return m;
}

// The first run always happens, so runs of 1 or less means a single run. A failed later run is
// returned in place of the best so far.
Measurement best_by_cpu(const std::function<Measurement()>& run, int runs) {
    Measurement best = run();
    for (int i = 1; i < runs && best.ok; ++i) {
        Measurement m = run();
        if (!m.ok) return m;
        if (m.cpuSeconds < best.cpuSeconds) best = m;
    }
    return best;
}

StartFloors start_floors(const std::vector<std::string>& emptyTool, int runs) {
    return start_floors({"empty"}, "empty", emptyTool, runs);
}

StartFloors start_floors(const std::vector<std::string>& ourJob, const std::string& oursWhat,
                         const std::vector<std::string>& emptyTool, int runs) {
    // Least CPU whatever the exit status: a tool may refuse an empty input
    // (jbig2dec), and a page job fails on a page with nothing to paint, yet
    // both pay their start all the same.
    auto least = [runs](const std::vector<std::string>& argv) {
        // Each floor is the least CPU of runs tries. A failed run still counts, because it has
        // paid its start.
        double best = 1e30;
        for (int i = 0; i < runs; ++i) best = std::min(best, measure_command(argv).cpuSeconds);
        return best;
    };
    StartFloors floors;
    floors.ours = least(runner_command(ourJob));
    floors.theirs = least(emptyTool);
    floors.oursWhat = oursWhat;
    return floors;
}

void print_floors(const char* tool, const StartFloors& floors) {
    std::printf("start floors (CPU, best run): sheaf_bench_runner %s %.1f ms, %s %.1f ms\n",
                floors.oursWhat.c_str(), floors.ours * 1000, tool, floors.theirs * 1000);
}

double load_average() {
    double load = -1;
    // The first field of /proc/loadavg is the one-minute average; -1 when it cannot be read.
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = -1;
        std::fclose(f);
    }
    return load;
}

double net_ratio(const Measurement& ours, const Measurement& theirs, const StartFloors& floors) {
    // Example: ours 0.30 s with floor 0.10 s, theirs 0.50 s with floor 0.10 s, gives 0.20 / 0.40 =
    // 0.5. Ours is clamped at 0, and a net of zero or less for theirs gives 0.
    const double net = theirs.cpuSeconds - floors.theirs;
    return net > 0 ? std::max(ours.cpuSeconds - floors.ours, 0.0) / net : 0;
}

std::string ratio_text(const Measurement& ours, const Measurement& theirs,
                       const StartFloors* floors, const std::string& mismatch) {
    char text[160];
    if (!ours.ok || !theirs.ok) {
        // When both sides failed, the text names ours.
        std::snprintf(text, sizeof text, "no ratio: %s failed", ours.ok ? "the tool" : "ours");
    } else if (!mismatch.empty()) {
        std::snprintf(text, sizeof text, "no ratio: %s", mismatch.c_str());
    } else {
        int n = std::snprintf(text, sizeof text, "cpu %.2f",
                              theirs.cpuSeconds > 0 ? ours.cpuSeconds / theirs.cpuSeconds : 0);
        // The net figure is added only when a side took under a second, where the start cost
        // weighs most; n tracks the text written so far.
        if (floors && (ours.cpuSeconds < 1 || theirs.cpuSeconds < 1))
            n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n),
                               " | net of start %.2f", net_ratio(ours, theirs, *floors));
        std::snprintf(text + n, sizeof text - static_cast<size_t>(n), " | load %.2f",
                      load_average());
    }
    return text;
}

const char* memory_note() {
    return "Peak memory is each process's own: our jobs (sheaf_bench_runner) and the tools start "
           "alike from a launcher forked while this program was small.";
}

// Lists the folder's direct entries other than . and ..; an unreadable folder yields 0 files.
CheckResult check_folder(const std::string& folder, int limit) {
    std::vector<std::string> files;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") files.push_back(folder + "/" + name);
        }
        closedir(dir);
    }
    CheckResult result;
    result.files = static_cast<int>(files.size());
    if (limit > 0 && files.size() > static_cast<size_t>(limit)) {
        std::sort(files.begin(), files.end());
        std::vector<std::string> sample;
        // An evenly spread sample of the sorted list: 10 files with limit 4 gives indices 0, 2, 5
        // and 7.
        for (int i = 0; i < limit; ++i) sample.push_back(files[files.size() * i / limit]);
        files.swap(sample);
    }
    result.checked = static_cast<int>(files.size());
    std::atomic<size_t> next{0};
    std::atomic<int> clean{0}, warnings{0}, errors{0};
    auto worker = [&] {
        // The atomic counter hands out each index exactly once across the threads.
        for (size_t i = next++; i < files.size(); i = next++) {
            int code = run_quietly({"qpdf", "--check", files[i]});
            (code == 0 ? clean : code == 3 ? warnings : errors)++;
        }
    };
    std::vector<std::thread> threads;
    // hardware_concurrency may report 0, so at least one thread runs.
    unsigned n = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned t = 0; t < n; ++t) threads.emplace_back(worker);
    for (std::thread& t : threads) t.join();
    result.clean = clean;
    result.warnings = warnings;
    result.errors = errors;
    return result;
}

int run_status(const std::vector<std::string>& argv) {
    return run_quietly(argv);
}

std::filesystem::path work_folder(const char* given, const std::string& name) {
    std::filesystem::path folder =
        given ? std::filesystem::path(given)
              : std::filesystem::temp_directory_path() / (name + "." + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    return folder;
}

ScaledRun scaled_run(int argc, char** argv, const std::string& name) {
    ScaledRun run;
    int arg = 1;
    // --scale is recognised only as the first argument and only with a value after it. A value
    // atoi reads as 0 or less becomes 1.
    if (arg + 1 < argc && std::strcmp(argv[arg], "--scale") == 0) {
        run.scale = std::max(1, std::atoi(argv[arg + 1]));
        arg += 2;
    }
    // Any argument left after that is taken as the work folder.
    run.folderGiven = arg < argc;
    run.folder = work_folder(run.folderGiven ? argv[arg] : nullptr, name);
    return run;
}

std::string command_output(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout goes to the pipe, and its copy of the read end is closed.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end so that read returns 0 once the child exits; after a failed
    // spawn it returns 0 at once and the output is empty.
    close(fds[1]);
    std::string out;
    char block[1 << 16];
    for (ssize_t n; (n = read(fds[0], block, sizeof block)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        out.append(block, static_cast<size_t>(n));
    }
    close(fds[0]);
    // Only a started child is reaped.
    if (!failed) waitpid(pid, nullptr, 0);
    return out;
}

int page_count(const std::string& path) {
    std::string out = command_output({"qpdf", "--show-npages", path});
    // atoi reads the leading digits, so "42\n" gives 42.
    return out.empty() ? -1 : std::atoi(out.c_str());
}

std::string extracted_text(const std::string& path, const std::string& pages) {
    std::vector<std::string> argv{"mutool", "draw", "-q", "-F", "txt", "-o", "-", path};
    // The page list follows the path, in the form mutool takes it.
    if (!pages.empty()) argv.push_back(pages);
    return command_output(argv);
}

bool same_bytes(const std::string& a, const std::string& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb) return false;
    // The four-iterator std::equal also returns false when one file is longer than the other.
    return std::equal(std::istreambuf_iterator<char>(fa), std::istreambuf_iterator<char>(),
                      std::istreambuf_iterator<char>(fb), std::istreambuf_iterator<char>());
}

void print_row(const char* name, const Measurement& ours, const Measurement* theirs,
               const StartFloors* floors, const std::string& mismatch) {
    // Kilobytes divided by 1024 gives MiB.
    std::printf("%-22s | %8.3f %8.3f %8.1f %-4s", name, ours.wallSeconds, ours.cpuSeconds,
                static_cast<double>(ours.peakKilobytes) / 1024, ours.ok ? "ok" : "FAIL");
    if (theirs)
        std::printf(" | %8.3f %8.3f %8.1f | %s", theirs->wallSeconds, theirs->cpuSeconds,
                    static_cast<double>(theirs->peakKilobytes) / 1024,
                    ratio_text(ours, *theirs, floors, mismatch).c_str());
    std::printf("\n");
    // The flush shows each row as soon as it is done, even when stdout is a pipe.
    std::fflush(stdout);
}

}  // namespace bench
