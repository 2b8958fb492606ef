// Interpreter figures: a generated page of 200,000 path operators run onto a
// device that draws nothing (sheaf_bench_runner's interpret job, a process of
// its own) beside `mutool trace` of the same page to /dev/null, best CPU of
// several runs each, with the CPU ratio net of each side's start (each side
// on a blank page: the runner's interpret job, mutool trace); then the peak
// memory of
// 100,000 nested saves with a 1 MiB mesh pattern in the state against a
// 64 MiB budget. It prints figures and fails on none.
//
//   bench_interpreter [work-folder]
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/measure.h"
#include "bench/pdf_objects.h"

namespace fs = std::filesystem;
using bench::Measurement;

namespace {

constexpr int kPathOperators = 200000;
constexpr int kNestedSaves = 100000;
constexpr long kMemoryBudgetKb = 64 * 1024;
constexpr int kRuns = 5;

void print(const char* what, const Measurement& m) {
    std::printf("  %-24s wall %7.3f s  cpu %7.3f s  peak %8ld KB%s\n", what, m.wallSeconds,
                m.cpuSeconds, m.peakKilobytes, m.ok ? "" : "  (failed)");
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path folder = bench::work_folder(argc > 1 ? argv[1] : nullptr, "bench_interpreter");

    std::string paths;
    for (int i = 0; i < kPathOperators / 3; ++i) {
        int x = i % 500, y = (i / 500) % 700;
        paths += std::to_string(x) + " " + std::to_string(y) + " m " + std::to_string(x + 7) + " " +
                 std::to_string(y + 5) + " l S\n";
    }
    std::string pathPage = (folder / "paths.pdf").string();
    bench::write_one_page(pathPage, paths, "<< >>", {});
    const std::string blank = (folder / "blank.pdf").string();
    bench::write_one_page(blank, "", "<< >>", {});
    const bench::StartFloors floors = bench::start_floors(
        {"interpret", blank}, "interpret of the blank page", {"mutool", "trace", blank, "1"});
    std::printf("A page of %d path operators, best CPU of %d runs:\n", kPathOperators, kRuns);
    Measurement ours =
        bench::best_by_cpu([&] { return bench::measure_ours({"interpret", pathPage}); }, kRuns);
    Measurement mutool = bench::best_by_cpu(
        [&] { return bench::measure_command({"mutool", "trace", pathPage, "1"}); }, kRuns);
    print("ours (null device)", ours);
    print("mutool trace", mutool);
    bench::print_floors("mutool trace of a blank page", floors);
    std::printf("  ours / mutool trace: %s, peak %.2f\n",
                bench::ratio_text(ours, mutool, &floors).c_str(),
                mutool.peakKilobytes > 0 ? static_cast<double>(ours.peakKilobytes) /
                                               static_cast<double>(mutool.peakKilobytes)
                                         : 0.0);

    // A type 4 mesh of 1 MiB: 8-bit flags, 16-bit coordinates, 8-bit RGB.
    std::string mesh;
    for (int i = 0; mesh.size() < (size_t{1} << 20); ++i) {
        const unsigned char vertex[] = {0,
                                        static_cast<unsigned char>(i >> 8),
                                        static_cast<unsigned char>(i),
                                        0x80,
                                        0x00,
                                        static_cast<unsigned char>(i),
                                        0x40,
                                        0x20};
        mesh.append(reinterpret_cast<const char*>(vertex), sizeof vertex);
    }
    std::string saves;
    for (int i = 0; i < kNestedSaves; ++i) saves += "q ";
    saves += "0 0 100 100 re f ";
    for (int i = 0; i < kNestedSaves; ++i) saves += "Q ";
    std::string meshPage = (folder / "saves.pdf").string();
    bench::write_one_page(
        meshPage, "/P cs /M scn " + saves,
        "<< /ColorSpace << /P /Pattern >> "
        "/Pattern << /M 5 0 R >> >>",
        {"<< /PatternType 2 /Shading 6 0 R >>",
         "<< /ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 16 "
         "/BitsPerComponent 8 /BitsPerFlag 8 /Decode [0 612 0 792 0 1 0 1 0 1] /Length " +
             std::to_string(mesh.size()) + " >>\nstream\n" + mesh + "\nendstream"});
    std::printf("%d nested saves over a 1 MiB mesh pattern:\n", kNestedSaves);
    Measurement deep = bench::measure_ours({"interpret", meshPage});
    print("ours", deep);
    std::printf("  budget %ld KB: %s\n", kMemoryBudgetKb,
                deep.peakKilobytes < kMemoryBudgetKb ? "within" : "OVER");
    if (argc <= 1) fs::remove_all(folder);
    return 0;
}
