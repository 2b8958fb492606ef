// Runs a piece of work in a process of its own and measures its wall and
// CPU time and its own peak resident memory. Our side of a comparison is a
// job of sheaf_bench_runner, started exactly as the other tool is, so that
// both pay a fresh process's start, loading and heap.
//
// Linux hands a child the memory high-water mark of the process it was
// started from until it executes a program. So commands are started by a
// launcher forked when this program was still small.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace bench {

struct Measurement {
    double wallSeconds = 0;
    double cpuSeconds = 0;  // user + system
    long peakKilobytes = 0;
    bool ok = false;  // the work reported success (exit status 0, or 3 for qpdf's warnings)
    int exitCode = -1;  // -1 when the process did not exit normally
};

// Runs the program (found on PATH) with its arguments, output discarded.
Measurement measure_command(const std::vector<std::string>& argv);

// sheaf_bench_runner with a job and its arguments ({"paint", "page.pdf"}).
std::vector<std::string> runner_command(const std::vector<std::string>& job);
// Runs one job of sheaf_bench_runner as measure_command runs a tool; ok
// only on exit status 0.
Measurement measure_ours(const std::vector<std::string>& job);

// The run with the least CPU time of runs; a failed run ends the series
// and is returned.
Measurement best_by_cpu(const std::function<Measurement()>& run, int runs);

// CPU seconds each side pays to start with nothing to do: the other tool
// on an empty or one-blank-page input, and the runner's empty job or, where
// the tool reads a blank page, the runner's own job on that page. Best of
// runs; a run counts whatever its exit status, as a tool may refuse an empty
// input and our page jobs fail on a page that paints nothing.
struct StartFloors {
    double ours = 0;
    double theirs = 0;
    std::string oursWhat = "empty";  // the runner's job, as printed
};
StartFloors start_floors(const std::vector<std::string>& emptyTool, int runs = 9);
// Ours as the runner's job (with its arguments) on the tool's empty input,
// printed as oursWhat.
StartFloors start_floors(const std::vector<std::string>& ourJob, const std::string& oursWhat,
                         const std::vector<std::string>& emptyTool, int runs = 9);
void print_floors(const char* tool, const StartFloors& floors);

// The one-minute load average of the machine.
double load_average();

// CPU time ours / theirs, less each side's start floor.
double net_ratio(const Measurement& ours, const Measurement& theirs, const StartFloors& floors);

// "cpu 0.42 | net of start 0.31 | load 1.20": the CPU ratio ours / theirs,
// net of each side's start floor when either side took under a second,
// with the load at the time. When the outputs differ (mismatch not empty)
// or a side failed, no ratio but the reason.
std::string ratio_text(const Measurement& ours, const Measurement& theirs,
                       const StartFloors* floors, const std::string& mismatch = {});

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

// The exit status of the program, its output discarded; -1 when it did not
// run or exit.
int run_status(const std::vector<std::string>& argv);
// What the program writes on its standard output; empty when it cannot run.
std::string command_output(const std::vector<std::string>& argv);
// The page count qpdf reads in a file; -1 when it cannot.
int page_count(const std::string& path);
// The text mutool extracts from a file's pages (all of them when pages is
// empty; else a list such as "1-10,95-100").
std::string extracted_text(const std::string& path, const std::string& pages = {});
// Whether two files hold the same bytes.
bool same_bytes(const std::string& a, const std::string& b);

// The folder a bench writes its inputs and outputs to, made if need be: the
// one given (null for none), else NAME.PID under the temporary folder.
std::filesystem::path work_folder(const char* given, const std::string& name);

// The arguments of a bench run at a scale: "[--scale S] [FOLDER]".
struct ScaledRun {
    int scale = 1;  // never below 1
    std::filesystem::path folder;  // work_folder's for the one given
    bool folderGiven = false;  // else made for the run, for it to remove
};
ScaledRun scaled_run(int argc, char** argv, const std::string& name);

// One table row: wall, CPU, peak MiB and status of ours, and when the other
// tool ran, its figures and ratio_text.
void print_row(const char* name, const Measurement& ours, const Measurement* theirs,
               const StartFloors* floors = nullptr, const std::string& mismatch = {});

}  // namespace bench
