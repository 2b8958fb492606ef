// Times of the walks over references on the hostile files the tests of those
// walks make (tests/facade/make_walk_files.py, tests/pdf/make_reference_walks.py,
// and the tables of millions of free entries of tests/facade/make_page_tree_files.py),
// at full size. The tests bound what the walks do (parses, fetches, stack
// depth, memory); this prints what they take. Each job is a process of its
// own (sheaf_bench_runner), best CPU of three runs: every object parsed once
// and nothing followed, the floor any walk pays; the pages counted and page 1
// copied with the catalog's entries through the facade; the outline and
// attachments read by the document; page 1 run onto a device that draws
// nothing. Beside each its peak memory and its CPU over the parse pass. It
// prints figures and fails on none.
//
//   bench_reference_walks [--scale S] [work-folder]
//
// --scale S divides the files' sizes as the sanitizer build's tests do.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/measure.h"

namespace fs = std::filesystem;
using bench::Measurement;

namespace {

constexpr int kRuns = 3;

Measurement best(const std::vector<std::string>& job) {
    return bench::best_by_cpu([&] { return bench::measure_ours(job); }, kRuns);
}

void print(const char* what, const Measurement& m, double parse) {
    std::printf("  %-14s cpu %7.3f s  peak %7.1f MiB", what, m.cpuSeconds,
                static_cast<double>(m.peakKilobytes) / 1024);
    if (parse > 0) std::printf("  %6.1f parse passes", m.cpuSeconds / parse);
    std::printf("%s\n", m.ok ? "" : "  (failed)");
}

}  // namespace

int main(int argc, char** argv) {
    const bench::ScaledRun run = bench::scaled_run(argc, argv, "bench_reference_walks");
    const int scale = run.scale;
    const fs::path& folder = run.folder;
    const std::string tests = SHEAF_SOURCE_DIR "/tests";
    const std::string scaleArg = " --scale " + std::to_string(scale);
    for (const std::string& script :
         {tests + "/facade/make_walk_files.py " + folder.string() + scaleArg,
          tests + "/pdf/make_reference_walks.py " + folder.string() + scaleArg,
          tests + "/facade/make_page_tree_files.py " + folder.string() + scaleArg +
              " free_entries_count free_list_count alternating_free_entries"}) {
        if (bench::run_status({"sh", "-c", "python3 " + script}) != 0) {
            std::fprintf(stderr, "cannot write the files: %s\n", script.c_str());
            return 1;
        }
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().stem().string();
        if (entry.path().extension() == ".pdf" && name.find("_copy") == std::string::npos)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    const std::string copy = (folder / "copy.pdf").string();
    std::printf("Hostile reference graphs (scale 1/%d), best CPU of %d runs, load %.2f; %s\n",
                scale, kRuns, bench::load_average(), bench::memory_note());
    for (const std::string& name : names) {
        const std::string path = (folder / (name + ".pdf")).string();
        std::printf("%s (%.1f MB)\n", name.c_str(), static_cast<double>(fs::file_size(path)) / 1e6);
        const Measurement parse = best({"parse-all", path});
        print("parse pass", parse, 0);
        print("open and copy", best({"copy-first", path, copy}), parse.cpuSeconds);
        print("document", best({"read-document", path}), parse.cpuSeconds);
        print("page 1", best({"interpret", path}), parse.cpuSeconds);
    }
    if (!run.folderGiven) fs::remove_all(folder);
    return 0;
}
