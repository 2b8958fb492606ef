// Valid files whose pages lie in object streams that decode to more than the
// readers may hold as decoded, asked for in orders that defeat keeping the
// most recent ones (tests/pdf/make_object_stream_files.py, the files the
// copy's tests read, at full size): every page copied into one file through
// the facade, each as a process of its own (sheaf_bench_runner merge), beside
// qpdf --check on the same file, best CPU of three runs each, with peak
// memory and the pages the copy holds. The tests bound the work (decodes per
// stream, parses, bytes decoded and charged); this prints what it takes. It
// fails on nothing.
//
//   bench_object_streams [--scale S] [work-folder]
//
// --scale S divides the files' page counts.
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

struct Shape {
    const char* name;
    int pages;
    const char* what;
};

const Shape kShapes[] = {
    {"zero_runs", 300, "20 streams, 4 MB of zero bytes before each one's pages"},
    {"random_kids", 30000, "300 streams of 1 MiB, the kids in random order"},
    {"two_large_streams", 200, "pages alternating between two streams of 40 MiB"},
    {"cycling_streams", 7000, "70 streams of 1 MiB, the kids cycling over them"},
    {"random_dicts", 20000, "200 streams of 1.16 MB of dictionaries, pages at random"},
    {"many_members", 1, "one page naming 1,000,000 objects of one stream"},
};

}  // namespace

int main(int argc, char** argv) {
    const bench::ScaledRun run = bench::scaled_run(argc, argv, "bench_object_streams");
    const int scale = run.scale;
    const fs::path& folder = run.folder;
    const std::string copy = (folder / "copy.pdf").string();
    std::printf("Object streams past the readers' bounds (scale 1/%d), best CPU of %d runs, "
                "load %.2f; %s\n",
                scale, kRuns, bench::load_average(), bench::memory_note());
    const bench::StartFloors floors = bench::start_floors({"qpdf", "--check", "/dev/null"});
    bench::print_floors("qpdf --check", floors);
    for (const Shape& shape : kShapes) {
        const int pages = std::max(1, shape.pages / (shape.pages > 1 ? scale : 1));
        const int size = shape.pages > 1 ? pages : 1000000 / scale;
        const std::string script = SHEAF_SOURCE_DIR "/tests/pdf/make_object_stream_files.py";
        if (bench::run_status({"python3", script, folder.string(),
                               std::string(shape.name) + ":" + std::to_string(size)}) != 0) {
            std::fprintf(stderr, "cannot write %s\n", shape.name);
            return 1;
        }
        const std::string path = (folder / (std::string(shape.name) + ".pdf")).string();
        std::printf("%s: %s (%.1f MB)\n", shape.name, shape.what,
                    static_cast<double>(fs::file_size(path)) / 1e6);
        const Measurement ours =
            bench::best_by_cpu([&] { return bench::measure_ours({"merge", copy, path}); }, kRuns);
        const Measurement theirs = bench::best_by_cpu(
            [&] { return bench::measure_command({"qpdf", "--check", path}); }, kRuns);
        const int copied = bench::page_count(copy);
        bench::print_row("copy every page", ours, &theirs, &floors,
                         copied == pages ? std::string()
                                         : std::to_string(copied) + " of " +
                                               std::to_string(pages) + " pages copied");
        fs::remove(path);
    }
    if (!run.folderGiven) fs::remove_all(folder);
    return 0;
}
