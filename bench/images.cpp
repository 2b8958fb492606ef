// Image figures: the peak memory and time of opening hostile image headers
// (against the 256 MiB bound of decoded images), and of placing a 6000 x 4000
// RGB TIFF (uncompressed: decoded; LZW: copied) beside tiffcp copying the same
// file. It prints figures and fails on none.
//
//   bench_images [work-folder]
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/measure.h"
#include "drawing/images.h"
#include "writer/new_file.h"
#include "writer/page_writer.h"

namespace fs = std::filesystem;
using bench::Measurement;

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr long kBoundKb = 256 * 1024;

void write_picture(const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << kWidth << " " << kHeight << "\n255\n";
    std::vector<char> row(static_cast<size_t>(kWidth) * 3);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            row[static_cast<size_t>(x) * 3] = static_cast<char>(x / 24);
            row[static_cast<size_t>(x) * 3 + 1] = static_cast<char>(y / 16 + x / 40);
            row[static_cast<size_t>(x) * 3 + 2] = static_cast<char>((x ^ y) / 32);
        }
        out.write(row.data(), static_cast<std::streamsize>(row.size()));
    }
}

// Opens the image into a new file and places it on a page.
bool place(const std::string& type, const std::string& image, const std::string& pdf) {
    PdfWriter* ctx = pdfw_new_writer(pdf.c_str(), 14);
    if (!ctx) return false;
    ctx->flags |= kFlushAfterPage;
    int slot = pdfw_open_image_file(ctx, type.c_str(), image.c_str(), nullptr, 0);
    if (slot >= 0) {
        pdfw_begin_page(ctx, 612, 792);
        pdfw_place_image(ctx, slot, 0, 0, 0.1);
        pdfw_end_page(ctx);
    }
    return pdfw_close(ctx) == 1 && slot >= 0;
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
        Measurement m = bench::measure_function([&] { return place(type, image, pdf); });
        row(name, m);
        if (m.peakKilobytes > kBoundKb) std::printf("    above the bound\n");
    }

    std::printf("A %d x %d RGB TIFF:\n", kWidth, kHeight);
    const std::string ppm = (work / "picture.ppm").string();
    const std::string plain = (work / "picture.tif").string();
    const std::string lzw = (work / "picture_lzw.tif").string();
    write_picture(ppm);
    bench::measure_command({"ppm2tiff", ppm, plain});
    bench::measure_command({"tiffcp", "-c", "lzw", plain, lzw});
    for (const auto& [label, file] :
         {std::pair{"uncompressed (decoded)", plain}, std::pair{"LZW (copied)", lzw}}) {
        Measurement ours = bench::measure_function(
            [&] { return place("tiff", file, (work / "placed.pdf").string()); });
        Measurement tool =
            bench::measure_command({"tiffcp", "-c", "lzw", file, (work / "copy.tif").string()});
        row((std::string("placed, ") + label).c_str(), ours);
        row((std::string("tiffcp -c lzw, ") + label).c_str(), tool);
        if (tool.wallSeconds > 0 && tool.peakKilobytes > 0)
            std::printf("    ratio wall %.2f, peak %.2f\n", ours.wallSeconds / tool.wallSeconds,
                        static_cast<double>(ours.peakKilobytes) / tool.peakKilobytes);
    }
    return 0;
}
