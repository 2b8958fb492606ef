// Runs one piece of work on hostile input the way a small-stack caller would:
// in a child process (so that a crash fails the case instead of the test
// binary), on a thread whose stack is 256 KiB (a stack overflow there is a
// crash even where the main thread's 8 MiB would hide it), measuring the
// thread's CPU time and how far the child's peak memory grew.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace walk_harness {

constexpr size_t kSmallStack = 256 * 1024;

struct Outcome {
    bool completed = false;  // the work returned; otherwise crash says why not
    std::string crash;
    double cpuSeconds = 0;  // of the work's thread
    long memoryKib = 0;     // growth of the child's peak resident size
    std::string result;     // what the work returned
};

// Bounds for one case: a second of CPU and 256 MiB in a release build, wider
// where the sanitizers slow the work and shadow its memory.
double cpu_limit_seconds();
long memory_limit_kib();

// Runs work in a child on a thread with a stack of stackBytes; a child still
// running after wallSeconds is killed and reported as such.
Outcome run_bounded(const std::function<std::string()>& work, size_t stackBytes = kSmallStack,
                    int wallSeconds = 120);

}  // namespace walk_harness
