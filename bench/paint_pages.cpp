// Painting figures: generated pages of text, smooth shadings and tiling
// patterns run through the interpreter onto a device that walks every path it
// is given into device space (what any renderer does first) and keeps
// nothing, beside `mutool draw` rendering the same pages at 72 dpi (and, for
// the text page, `mutool trace`). Ours runs as sheaf_bench_runner's paint job,
// a process of its own started as mutool is. The work differs: ours computes
// the bounds of every path, mutool draws pixels; both must succeed on the
// page. Each figure is the best CPU time of several runs; as the pages take
// well under a second, the ratio net of each side's start (each side on a
// blank page: the runner's paint job, mutool draw or trace, run in turn with
// the page) is printed beside the whole ratio. The aim is at most 2 times
// mutool's time net of start on every page but the smooth triangles, which
// has none: its mesh is cut down to the device pixel, as every fill is. The
// last lines give the worst shading and tiling ratios net of start among the
// pages with an aim. It prints figures and fails on none.
//
//   bench_paint [--only TEXT] [work-folder]
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/measure.h"
#include "bench/pdf_objects.h"

namespace fs = std::filesystem;
using bench::Measurement;

namespace {

constexpr int kGlyphs = 50000;
constexpr int kRuns = 15;

void print_row(const std::string& name, const Measurement& ours, const Measurement& theirs,
               const bench::StartFloors& floors) {
    std::printf("%-32s | %8.3f %8.1f %-4s | %8.3f %8.1f | %s | floors %.1f / %.1f ms\n",
                name.c_str(), ours.cpuSeconds, static_cast<double>(ours.peakKilobytes) / 1024,
                ours.ok ? "ok" : "FAIL", theirs.cpuSeconds,
                static_cast<double>(theirs.peakKilobytes) / 1024,
                bench::ratio_text(ours, theirs, &floors).c_str(), floors.ours * 1000,
                floors.theirs * 1000);
    std::fflush(stdout);
}

std::vector<std::string> draw(const std::string& path) {
    return {"mutool", "draw", "-q", "-r", "72", "-F", "pnm", "-o", "/dev/null", path, "1"};
}

// Each side's best run of the page and of the blank page, the four taken in
// turn run after run: a page's work is a few milliseconds, less than a floor
// measured once drifts over the minutes of the whole bench.
struct Figures {
    Measurement ours, theirs;
    bench::StartFloors floors;
};
Figures measure_beside_blank(const std::string& path, const std::string& blank,
                             const std::function<std::vector<std::string>(const std::string&)>& tool) {
    Figures f;
    f.floors.ours = f.floors.theirs = 1e30;
    f.floors.oursWhat = "paint of the blank page";
    for (int i = 0; i < kRuns; ++i) {
        // The best run, or the first that failed.
        auto keep = [i](Measurement& best, const Measurement& m) {
            if (i == 0 || (best.ok && (!m.ok || m.cpuSeconds < best.cpuSeconds))) best = m;
        };
        keep(f.ours, bench::measure_ours({"paint", path}));
        keep(f.theirs, bench::measure_command(tool(path)));
        // A floor counts whatever its exit status: a blank page paints nothing.
        f.floors.ours = std::min(f.floors.ours, bench::measure_ours({"paint", blank}).cpuSeconds);
        f.floors.theirs = std::min(f.floors.theirs, bench::measure_command(tool(blank)).cpuSeconds);
    }
    return f;
}

// Ours beside the tool on the page; the CPU ratio net of start.
double compare(const std::string& name, const std::string& path, const std::string& blank,
               const std::function<std::vector<std::string>(const std::string&)>& tool) {
    const Figures f = measure_beside_blank(path, blank, tool);
    print_row(name, f.ours, f.theirs, f.floors);
    return f.ours.ok && f.theirs.ok ? bench::net_ratio(f.ours, f.theirs, f.floors) : INFINITY;
}

std::string stream(const std::string& entries, const std::string& data) {
    return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
           "\nendstream";
}

// A 16-bit big-endian field.
void put16(std::string& out, double value) {
    int v = std::clamp(static_cast<int>(value), 0, 65535);
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v & 0xFF);
}

// Mesh coordinates of 16 bits spanning the page, colours of 8 bits.
const char* const kMeshEntries =
    "/ColorSpace /DeviceRGB /BitsPerCoordinate 16 /BitsPerComponent 8 /BitsPerFlag 8 "
    "/Decode [0 612 0 792 0 1 0 1 0 1]";

void put_point(std::string& out, double x, double y) {
    put16(out, x / 612 * 65535);
    put16(out, y / 792 * 65535);
}

// The colour of a vertex at a page point: random when rng is given, else
// smooth, as a gradient mesh designer draws one.
void put_colour(std::string& out, double x, double y, std::mt19937* rng) {
    if (rng) {
        for (int k = 0; k < 3; ++k) out += static_cast<char>((*rng)() & 0xFF);
        return;
    }
    out += static_cast<char>(static_cast<int>(255 * x / 612));
    out += static_cast<char>(static_cast<int>(255 * y / 792));
    out += static_cast<char>(static_cast<int>(127 + 127 * std::sin((x + y) / 90)));
}

// Free-form triangles in a grid of cells of cellW x cellH points from (x0,
// y0), each cell two triangles; colours random (seed) or smooth.
std::string triangle_mesh(int columns, int rows, double x0, double y0, double cellW,
                          double cellH, bool random) {
    std::mt19937 rng(11);
    std::string out;
    auto vertex = [&](double x, double y) {
        out += '\0';
        put_point(out, x, y);
        put_colour(out, x, y, random ? &rng : nullptr);
    };
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            double x = x0 + c * cellW, y = y0 + r * cellH;
            vertex(x, y);
            vertex(x + cellW, y);
            vertex(x, y + cellH);
            vertex(x + cellW, y);
            vertex(x + cellW, y + cellH);
            vertex(x, y + cellH);
        }
    }
    return out;
}

// Coons patches with straight edges in a grid from (x0, y0).
std::string patch_mesh(int columns, int rows, double x0, double y0, double w, double h,
                       bool random) {
    std::mt19937 rng(7);
    std::string out;
    const int points[12][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 3}, {2, 3},
                               {3, 3}, {3, 2}, {3, 1}, {3, 0}, {2, 0}, {1, 0}};
    const int corners[4][2] = {{0, 0}, {0, 3}, {3, 3}, {3, 0}};
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            double x = x0 + c * w, y = y0 + r * h;
            out += '\0';
            for (const auto& p : points) put_point(out, x + p[1] * w / 3, y + p[0] * h / 3);
            for (const auto& p : corners)
                put_colour(out, x + p[1] * w / 3, y + p[0] * h / 3, random ? &rng : nullptr);
        }
    }
    return out;
}

struct Page {
    const char* name;
    std::string content;
    std::string resources;
    std::vector<std::string> extra;  // objects 5 on
    bool aimed = true;               // held to the aim, and so in the worst ratio
};

const char* const kRedToBlue =
    "<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>";

std::vector<Page> shading_pages() {
    const std::string calculator = stream(
        "/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]",
        "{ 2 copy mul 3 1 roll exch 1 exch sub exch }");
    std::string tensor = std::string(1, '\0');
    const double tensorPoints[16][2] = {{0, 0},     {0, 300},   {0, 500},   {0, 792},
                                        {200, 792}, {400, 792}, {612, 792}, {612, 500},
                                        {612, 300}, {612, 0},   {400, 0},   {200, 0},
                                        {150, 200}, {150, 600}, {450, 600}, {450, 200}};
    for (const auto& p : tensorPoints) put_point(tensor, p[0], p[1]);
    tensor += std::string("\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\x00", 12);
    return {
        {"axial, extended", "/S sh",
         std::string("<< /Shading << /S << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 "
                     "612 792] /Extend [true true] /Function ") +
             kRedToBlue + " >> >> >>",
         {}},
        {"radial, extended", "/S sh",
         std::string("<< /Shading << /S << /ShadingType 3 /ColorSpace /DeviceRGB /Coords [306 "
                     "396 10 306 396 400] /Extend [true true] /Function ") +
             kRedToBlue + " >> >> >>",
         {}},
        {"radial pattern in a triangle", "/Pattern cs /P scn 10 10 m 400 700 l 600 20 l h f",
         "<< /Pattern << /P 5 0 R >> >>",
         {std::string("<< /PatternType 2 /Shading << /ShadingType 3 /ColorSpace /DeviceRGB "
                      "/Coords [200 300 0 300 400 350] /Extend [true true] /Function ") +
          kRedToBlue + " >> >>"}},
        {"function of x and y", "/S sh",
         "<< /Shading << /S << /ShadingType 1 /ColorSpace /DeviceRGB /Matrix [612 0 0 792 0 0] "
         "/Function 5 0 R >> >> >>",
         {calculator}},
        {"smooth triangles 60x60", "/S sh", "<< /Shading << /S 5 0 R >> >>",
         {stream("/ShadingType 4 " + std::string(kMeshEntries),
                 triangle_mesh(60, 60, 0, 0, 10.2, 13.2, false))},
         false},
        {"random triangles 50x40", "/S sh", "<< /Shading << /S 5 0 R >> >>",
         {stream("/ShadingType 4 " + std::string(kMeshEntries),
                 triangle_mesh(50, 40, 0, 0, 12.24, 19.8, true))}},
        {"random triangles, small clip", "q 100 100 50 50 re W n /S sh Q",
         "<< /Shading << /S 5 0 R >> >>",
         {stream("/ShadingType 4 " + std::string(kMeshEntries),
                 triangle_mesh(50, 40, 0, 0, 12.24, 19.8, true))}},
        {"random patches 40x25", "/S sh", "<< /Shading << /S 5 0 R >> >>",
         {stream("/ShadingType 6 " + std::string(kMeshEntries),
                 patch_mesh(40, 25, 0, 0, 15.3, 31.68, true))}},
        {"smooth patches 20x20, half off", "/S sh", "<< /Shading << /S 5 0 R >> >>",
         {stream("/ShadingType 6 " + std::string(kMeshEntries),
                 patch_mesh(20, 20, 306, 0, 30, 39, false))}},
        {"one tensor patch", "/S sh", "<< /Shading << /S 5 0 R >> >>",
         {stream("/ShadingType 7 " + std::string(kMeshEntries), tensor)}},
    };
}

std::vector<Page> tiling_pages() {
    auto cell = [](const std::string& entries, const std::string& content) {
        return stream("/PatternType 1 /TilingType 1 /Resources << >> " + entries, content);
    };
    return {
        {"5 pt cells over the page", "/Pattern cs /P scn 0 0 612 792 re f",
         "<< /Pattern << /P 5 0 R >> >>",
         {cell("/PaintType 1 /BBox [0 0 5 5] /XStep 5 /YStep 5", "1 0 0 rg 0 0 3 3 re f")}},
        {"rotated cells in a disc",
         "/Pattern cs /P scn 306 96 m 471 96 606 231 606 396 c 606 561 471 696 306 696 c "
         "141 696 6 561 6 396 c 6 231 141 96 306 96 c f",
         "<< /Pattern << /P 5 0 R >> >>",
         {cell("/PaintType 1 /BBox [0 0 12 12] /XStep 12 /YStep 12 "
               "/Matrix [0.7071 0.7071 -0.7071 0.7071 0 0]",
               "0 0 1 rg 0 0 6 6 re f 1 0 0 RG 0.5 w 0 0 m 12 12 l S")}},
        {"uncoloured cells in thin strokes",
         "/CS0 CS 0 0.5 0 /P SCN 3 w 1 J 0 20 m 612 60 l S 0 300 m 612 500 l S "
         "0 700 m 612 700 l S",
         "<< /Pattern << /P 5 0 R >> /ColorSpace << /CS0 [/Pattern /DeviceRGB] >> >>",
         {cell("/PaintType 2 /BBox [0 0 4 4] /XStep 4 /YStep 4", "0 0 2 2 re f")}},
    };
}

}  // namespace

int main(int argc, char** argv) {
    const char* only = nullptr;
    int arg = 1;
    if (arg + 1 < argc && std::strcmp(argv[arg], "--only") == 0) {
        only = argv[arg + 1];
        arg += 2;
    }
    const fs::path folder = bench::work_folder(arg < argc ? argv[arg] : nullptr, "bench_paint");
    auto wanted = [&](const std::string& name) {
        return !only || name.find(only) != std::string::npos;
    };
    const std::string blank = (folder / "blank.pdf").string();
    bench::write_one_page(blank, "", "<< >>", {});
    std::printf("each side's floor is its best run on a blank page, taken in turn with the page\n");
    std::printf("best CPU of %d runs                  |        ours          |  mutool draw -r 72  | "
                "ours / mutool\n",
                kRuns);
    std::printf("%-32s | %8s %8s %-4s | %8s %8s |\n", "", "cpu s", "peak MB", "", "cpu s",
                "peak MB");

    if (wanted("glyphs")) {
        // Lines of 100 characters in Helvetica with widths of its own.
        std::string widths;
        for (int c = 32; c <= 126; ++c) widths += std::to_string(400 + (c % 7) * 50) + " ";
        std::string text = "BT /F 5 Tf 6 TL 10 780 Td 0.2 Tc ";
        for (int line = 0; line < kGlyphs / 100; ++line) {
            if (line % 125 == 0 && line) text += "150 750 Td ";
            text += "(";
            for (int i = 0; i < 100; ++i) text += static_cast<char>('a' + (line + i) % 26);
            text += ") '\n";
        }
        text += "ET";
        std::string textPage = (folder / "glyphs.pdf").string();
        bench::write_one_page(
            textPage, text, "<< /Font << /F 5 0 R >> >>",
            {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 /LastChar 126 "
             "/Widths [" +
             widths + "] /Encoding /WinAnsiEncoding >>"});
        compare("50,000 glyphs", textPage, blank, draw);
        compare("50,000 glyphs, mutool trace", textPage, blank, [](const std::string& page) {
            return std::vector<std::string>{"mutool", "trace", page, "1"};
        });
    }

    struct Group {
        const char* what;
        std::vector<Page> pages;
        double worst = 0;
        std::string worstPage;
    } groups[] = {{"shading", shading_pages(), 0, ""}, {"tiling", tiling_pages(), 0, ""}};
    int n = 0;
    for (Group& group : groups) {
        for (const Page& page : group.pages) {
            if (!wanted(page.name)) continue;
            std::string path = (folder / ("page" + std::to_string(++n) + ".pdf")).string();
            bench::write_one_page(path, page.content, page.resources, page.extra);
            double ratio = compare(page.name, path, blank, draw);
            if (page.aimed && ratio > group.worst) {
                group.worst = ratio;
                group.worstPage = page.name;
            }
        }
    }
    for (const Group& group : groups) {
        if (group.worstPage.empty()) continue;
        std::printf("worst %s ratio net of start: %.2f (%s), load %.2f\n", group.what,
                    group.worst, group.worstPage.c_str(), bench::load_average());
    }
    if (arg >= argc) fs::remove_all(folder);
    return 0;
}
