// Runs a piece of work in a child process of its own and measures its wall
// and CPU time and its own peak resident memory.
//
// Linux hands a child the memory high-water mark of the process it was
// started from until it executes a program, and a forked child counts the
// pages it shares with its parent. So commands are started by a launcher
// forked when this program was still small, and a function's peak is the
// growth of its child over what it inherited, plus the resident size of
// this program when it started: what a process started for the work alone
// would hold.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace bench {

struct Measurement {
    double wallSeconds = 0;
    double cpuSeconds = 0;  // user + system
    long peakKilobytes = 0;
    bool ok = false;  // the work reported success (exit status 0, or 3 for qpdf's warnings)
};

// Forks; the child runs work and exits with its result.
Measurement measure_function(const std::function<bool()>& work);
// Runs the program (found on PATH) with its arguments, output discarded.
Measurement measure_command(const std::vector<std::string>& argv);

// One line for a benchmark's output saying how peak memory is measured.
const char* memory_note();

// qpdf --check on at most limit files of folder, spread evenly over them,
// several at a time.
struct CheckResult {
    int files = 0;
    int checked = 0;
    int clean = 0;     // exit 0
    int warnings = 0;  // exit 3
    int errors = 0;    // anything else
};
CheckResult check_folder(const std::string& folder, int limit);

// One table row: wall, CPU, peak MiB and status of ours, and when the other
// tool ran, its figures and the wall-time ratio ours / theirs.
void print_row(const char* name, const Measurement& ours, const Measurement* theirs);

}  // namespace bench
