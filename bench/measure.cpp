#include "bench/measure.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

extern char** environ;

namespace bench {

namespace {

double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

Measurement wait_for(pid_t pid, std::chrono::steady_clock::time_point start, bool warningsOk) {
    Measurement m;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return m;
    m.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    m.peakKilobytes = usage.ru_maxrss;
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    m.ok = code == 0 || (warningsOk && code == 3);
    return m;
}

// Runs argv with its output discarded; the exit status, or -1.
int run_quietly(const std::vector<std::string>& argv, pid_t* started = nullptr) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) return -1;
    if (started) {
        *started = pid;
        return 0;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

Measurement measure_function(const std::function<bool()>& work) {
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid < 0) return {};
    if (pid == 0) _exit(work() ? 0 : 1);
    return wait_for(pid, start, false);
}

Measurement measure_command(const std::vector<std::string>& argv) {
    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (run_quietly(argv, &pid) != 0) return {};
    return wait_for(pid, start, true);
}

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
        for (int i = 0; i < limit; ++i) sample.push_back(files[files.size() * i / limit]);
        files.swap(sample);
    }
    result.checked = static_cast<int>(files.size());
    std::atomic<size_t> next{0};
    std::atomic<int> clean{0}, warnings{0}, errors{0};
    auto worker = [&] {
        for (size_t i = next++; i < files.size(); i = next++) {
            int code = run_quietly({"qpdf", "--check", files[i]});
            (code == 0 ? clean : code == 3 ? warnings : errors)++;
        }
    };
    std::vector<std::thread> threads;
    unsigned n = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned t = 0; t < n; ++t) threads.emplace_back(worker);
    for (std::thread& t : threads) t.join();
    result.clean = clean;
    result.warnings = warnings;
    result.errors = errors;
    return result;
}

void print_row(const char* name, const Measurement& ours, const Measurement* theirs) {
    std::printf("%-22s | %8.3f %8.3f %8.1f %-4s", name, ours.wallSeconds, ours.cpuSeconds,
                static_cast<double>(ours.peakKilobytes) / 1024, ours.ok ? "ok" : "FAIL");
    if (theirs) {
        double ratio = theirs->wallSeconds > 0 ? ours.wallSeconds / theirs->wallSeconds : 0;
        std::printf(" | %8.3f %8.3f %8.1f | %6.2f", theirs->wallSeconds, theirs->cpuSeconds,
                    static_cast<double>(theirs->peakKilobytes) / 1024, ratio);
    }
    std::printf("\n");
}

}  // namespace bench
