// Runs one piece of work on hostile input the way a small-stack caller would:
// in a child process (so that a crash fails the case instead of the test
// binary), on a thread with a small stack (a stack overflow there is a crash
// even where the main thread's 8 MiB would hide it), measuring how deep the
// thread's stack went and how far the child's peak memory grew.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "tests/fixtures/hostile_run.h"

namespace walk_harness {

struct Outcome {
    bool completed = false;  // the work returned; otherwise crash says why not
    std::string crash;
    long memoryKib = 0;     // growth of the child's peak resident size
    size_t stackBytes = 0;  // the deepest the work's stack went
    std::string result;     // what the work returned
};

// 256 MiB in a release build, wider where the sanitizers shadow the memory
// and keep what is freed in quarantine.
long memory_limit_kib();

// The processor time after which a child is taken to have hung, many times
// what the costliest row takes in the sanitizer build. It counts the child's
// own work, which a busy machine does not stretch as it stretches the
// wall-clock time.
constexpr int kHangCpuSeconds = 60;

// Runs work in a child on a thread with a stack of stackBytes. A child that
// has spent hangCpuSeconds of processor time without ending is stopped and
// reported as hung; how long it waited for a processor is never held against
// it.
Outcome run_bounded(const std::function<std::string()>& work,
                    size_t stackBytes = testing_support::kSmallStackBytes,
                    int hangCpuSeconds = kHangCpuSeconds);

}  // namespace walk_harness
