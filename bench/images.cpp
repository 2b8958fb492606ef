// Image figures, ours as sheaf_bench_runner's place job (a process of its
// own that opens the image into a new file and places it on a page): the
// peak memory and time of opening hostile image headers (against the 256 MiB
// bound of decoded images), and of placing a 6000 x 4000 RGB TIFF beside
// tiffcp. Uncompressed, ours reads the samples and compresses them with
// Flate, as tiffcp -c zip does: the same work. LZW, ours copies the strips
// as they are where tiffcp -c lzw decodes and re-encodes them: the ratio is
// printed for scale and marked so. After timing, mutool decodes our placed
// image and tiffcmp compares tiffcp's copy: both must hold the picture's
// samples before a ratio is printed. Best CPU of a few runs. It prints
// figures and fails on none.
//
//   bench_images [work-folder]
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/measure.h"

namespace fs = std::filesystem;
using bench::Measurement;

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr long kBoundKb = 256 * 1024;
constexpr int kRuns = 3;

// The picture's samples, written as a PPM file.
std::string write_picture(const std::string& path, int width, int height) {
    std::string samples;
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    std::vector<char> row(static_cast<size_t>(width) * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            row[static_cast<size_t>(x) * 3] = static_cast<char>(x / 24);
            row[static_cast<size_t>(x) * 3 + 1] = static_cast<char>(y / 16 + x / 40);
            row[static_cast<size_t>(x) * 3 + 2] = static_cast<char>((x ^ y) / 32);
        }
        out.write(row.data(), static_cast<std::streamsize>(row.size()));
        samples.append(row.data(), row.size());
    }
    return samples;
}

// The decoded samples of the one image in a PDF file, as mutool serves them.
std::string placed_samples(const std::string& pdf) {
    for (int object = 1; object < 20; ++object)
        if (bench::command_output({"mutool", "show", pdf, std::to_string(object)})
                .find("/Image") != std::string::npos)
            return bench::command_output({"mutool", "show", "-b", pdf, std::to_string(object)});
    return {};
}

void row(const char* what, const Measurement& m) {
    std::printf("  %-34s %8.3f s wall %8.3f s cpu %9ld KB peak %s\n", what, m.wallSeconds,
                m.cpuSeconds, m.peakKilobytes, m.ok ? "" : "(refused)");
}

}  // namespace

int main(int argc, char** argv) {
    fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "bench_images";
    fs::create_directories(work);
    const std::string cases = (work / "cases").string();
    std::string script = std::string(SHEAF_SOURCE_DIR) + "/tests/drawing/make_image_cases.py";
    if (std::system(("/usr/bin/python3 '" + script + "' '" + cases + "'").c_str()) != 0) {
        std::fprintf(stderr, "make_image_cases.py failed\n");
        return 1;
    }
    std::printf("Hostile headers (bound %ld KB):\n", kBoundKb);
    const std::pair<const char*, const char*> hostile[] = {
        {"tiff", "tiff_huge.tif"},          {"tiff", "tiff_huge_cmyk.tif"},
        {"tiff", "tiff_counts_beyond.tif"}, {"tiff", "tiff_rows_one_strip.tif"},
        {"png", "png_huge_rgba.png"},       {"png", "png_huge_interlaced.png"},
        {"gif", "gif_full_table.gif"},
    };
    for (const auto& [type, name] : hostile) {
        std::string image = cases + "/" + name;
        std::string pdf = (work / "hostile.pdf").string();
        Measurement m = bench::measure_ours({"place", type, image, pdf});
        row(name, m);
        if (m.peakKilobytes > kBoundKb) std::printf("    above the bound\n");
    }

    std::printf("A %d x %d RGB TIFF, best CPU of %d runs:\n", kWidth, kHeight, kRuns);
    const std::string ppm = (work / "picture.ppm").string();
    const std::string plain = (work / "picture.tif").string();
    const std::string lzw = (work / "picture_lzw.tif").string();
    const std::string samples = write_picture(ppm, kWidth, kHeight);
    bench::measure_command({"ppm2tiff", ppm, plain});
    bench::measure_command({"tiffcp", "-c", "lzw", plain, lzw});
    const std::string tinyPpm = (work / "tiny.ppm").string(), tiny = (work / "tiny.tif").string();
    write_picture(tinyPpm, 1, 1);
    bench::measure_command({"ppm2tiff", tinyPpm, tiny});
    struct Case {
        const char* label;
        std::string file;
        const char* coding;
        const char* work;
    } pictures[] = {
        {"uncompressed", plain, "zip", "ours reads and Flate-compresses; tiffcp -c zip the same"},
        {"LZW", lzw, "lzw",
         "unequal work: ours copies the strips, tiffcp -c lzw decodes and re-encodes"},
    };
    for (const Case& c : pictures) {
        const std::string placed = (work / "placed.pdf").string();
        const std::string copy = (work / "copy.tif").string();
        const bench::StartFloors floors = bench::start_floors(
            {"tiffcp", "-c", c.coding, tiny, (work / "tiny-copy.tif").string()});
        Measurement ours = bench::best_by_cpu(
            [&] { return bench::measure_ours({"place", "tiff", c.file, placed}); }, kRuns);
        Measurement tool = bench::best_by_cpu(
            [&] { return bench::measure_command({"tiffcp", "-c", c.coding, c.file, copy}); },
            kRuns);
        std::string mismatch;
        if (placed_samples(placed) != samples)
            mismatch = "our placed image holds other samples";
        else if (bench::run_status({"tiffcmp", c.file, copy}) != 0)
            mismatch = "tiffcp's copy holds other samples";
        std::printf("  %s: %s\n", c.label, c.work);
        row("placed", ours);
        row((std::string("tiffcp -c ") + c.coding).c_str(), tool);
        bench::print_floors("tiffcp of a 1 x 1 TIFF", floors);
        std::printf("    ours / tiffcp: %s, peak %.2f\n",
                    bench::ratio_text(ours, tool, &floors, mismatch).c_str(),
                    tool.peakKilobytes > 0 ? static_cast<double>(ours.peakKilobytes) /
                                                 static_cast<double>(tool.peakKilobytes)
                                           : 0.0);
    }
    if (argc <= 1) fs::remove_all(work);
    return 0;
}
