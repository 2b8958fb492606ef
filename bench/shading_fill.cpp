// The shading fills onto a device that drops every piece, beside mutool
// drawing the same one-shading pages at 72 dpi: a mesh of 1,000 Coons
// patches, and extended radial and axial shadings. Ours (sheaf_bench_runner's
// shading-fill job, a process of its own) parses the shading from the file
// and fills it 20 times; mutool opens, draws and discards the page 20 times.
// The work differs: ours cuts the shading into pieces, mutool draws pixels.
// Prints wall time, CPU time and peak memory of the best CPU run of several
// and the CPU ratio to mutool, net of each side's start (each side on a blank
// page: the runner's shading-fill job, which finds no shading there, and
// mutool draw); fails on none.
//
//   bench_shading_fill [work-folder]
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/measure.h"
#include "bench/pdf_objects.h"

namespace fs = std::filesystem;
using bench::Measurement;

namespace {

constexpr int kRepeats = 20;
constexpr int kRuns = 5;
// The shading's object number in every generated file.
constexpr int kShadingObject = 4;

// A one-page file whose content is "/Sh0 sh", the shading being object 4
// (a dictionary, or a stream when data is given).
void write_page(const std::string& path, const std::string& entries, const std::string& data) {
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R "
        "/Resources << /Shading << /Sh0 4 0 R >> >> >>",
        data.empty() ? "<< " + entries + " >>"
                     : "<< " + entries + " /Length " + std::to_string(data.size()) +
                           " >>\nstream\n" + data + "\nendstream",
        "<< /Length 7 >>\nstream\n/Sh0 sh\nendstream",
    };
    bench::write_pdf_objects(path, objects);
}

// 1,000 Coons patches of 8-bit coordinates and colours in a 40 x 25 grid.
std::string patch_mesh() {
    std::mt19937 rng(7);
    std::string out;
    const int points[12][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 3}, {2, 3},
                               {3, 3}, {3, 2}, {3, 1}, {3, 0}, {2, 0}, {1, 0}};
    for (int p = 0; p < 1000; ++p) {
        int x = (p % 40) * 6, y = (p / 40) * 9;
        out.push_back(0);
        for (const auto& pt : points) {
            out.push_back(static_cast<char>(x + pt[1] * 2));
            out.push_back(static_cast<char>(y + pt[0] * 3));
        }
        for (int c = 0; c < 12; ++c) out.push_back(static_cast<char>(rng() & 255));
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path work = bench::work_folder(argc > 1 ? argv[1] : nullptr, "bench_shading_fill");
    const char* const redToBlue =
        "<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>";
    struct Page {
        const char* name;
        std::string entries, data;
    };
    const Page pages[] = {
        {"mesh_1000_patches",
         "/ShadingType 6 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 "
         "/BitsPerFlag 8 /Decode [0 612 0 792 0 1 0 1 0 1]",
         patch_mesh()},
        {"radial_extended",
         std::string("/ShadingType 3 /ColorSpace /DeviceRGB /Coords [306 396 20 306 396 300] "
                     "/Extend [true true] /Function ") +
             redToBlue,
         ""},
        {"axial_extended",
         std::string("/ShadingType 2 /ColorSpace /DeviceRGB /Coords [100 100 500 700] "
                     "/Extend [true true] /Function ") +
             redToBlue,
         ""},
    };
    const std::string blank = (work / "blank.pdf").string();
    bench::write_one_page(blank, "", "<< >>", {});
    const bench::StartFloors floors = bench::start_floors(
        {"shading-fill", blank, std::to_string(kShadingObject), std::to_string(kRepeats)},
        "shading-fill of the blank page",
        {"mutool", "draw", "-q", "-r", "72", "-F", "pnm", "-o", "/dev/null", blank, "1"});
    bench::print_floors("mutool draw of a blank page", floors);
    std::printf("best CPU of %d runs\n", kRuns);
    std::printf("%-22s | %8s %8s %8s %-4s | %8s %8s %8s |\n", "fill x20", "wall s", "cpu s",
                "peak MB", "", "wall s", "cpu s", "peak MB");
    std::printf("%-22s | %31s | %26s | ours / mutool\n", "", "ours", "mutool draw -r 72");
    for (const Page& page : pages) {
        const std::string path = (work / (std::string(page.name) + ".pdf")).string();
        write_page(path, page.entries, page.data);
        Measurement ours = bench::best_by_cpu(
            [&] {
                return bench::measure_ours({"shading-fill", path, std::to_string(kShadingObject),
                                            std::to_string(kRepeats)});
            },
            kRuns);
        std::string pageList = "1";
        for (int i = 1; i < kRepeats; ++i) pageList += ",1";
        std::vector<std::string> args = {"mutool", "draw", "-q",        "-r", "72",    "-F",
                                         "pnm",    "-o",   "/dev/null", path, pageList};
        Measurement theirs =
            bench::best_by_cpu([&] { return bench::measure_command(args); }, kRuns);
        bench::print_row(page.name, ours, &theirs, &floors);
    }
    if (argc <= 1) fs::remove_all(work);
    return 0;
}
