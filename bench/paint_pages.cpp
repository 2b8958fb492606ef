// Painting figures: a generated page of 50,000 glyphs and one with a
// 1,000-patch mesh run through the interpreter onto a device that keeps
// nothing of the many calls, beside `mutool draw -F stext` and `mutool trace`
// of the same pages (wall time, CPU time, peak memory; the aim is at most 2
// times their time). It prints figures and fails on none.
//
//   bench_paint [work-folder]
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/measure.h"
#include "bench/pdf_objects.h"
#include "document/document_catalog.h"
#include "document/source_document.h"
#include "interpreter/content_interpreter.h"
#include "support/grow_string.h"
#include "support/report_error.h"
#include "tests/interpreter/trace_device.h"

namespace fs = std::filesystem;
using bench::Measurement;

namespace {

constexpr int kGlyphs = 50000;
constexpr int kPatches = 1000;

// Characters and flat pieces arrive and leave no trace.
class NullDevice : public interp_test::TraceDevice {
public:
    void openStringOperator(GraphicsState*) override {}
    void closeStringOperator(GraphicsState*) override {}
    void openString(GraphicsState*, const GrowString*) override {}
    void closeString(GraphicsState*) override {}
    void paintChar(GraphicsState*, double, double, double, double, double, double, int, int,
                   const unsigned*, int) override {}
    void onTextPosition(GraphicsState*) override {}
    void onFillColor(GraphicsState*) override {}
    void paintFill(GraphicsState*) override {}
};

bool run_page(const std::string& path) {
    SourceDocument doc(new GrowString(path.c_str()), nullptr, nullptr);
    if (!doc.isOk()) return false;
    WarningScope scope(doc.getWarningSink());
    NullDevice device;
    device.charCallbacks = 1;
    const PageEntry* page = doc.getCatalog()->getPage(1);
    ContentInterpreter interpreter(&doc, &device, page, nullptr, nullptr);
    interpreter.displayPage(page);
    return true;
}

void compare(const char* title, const std::string& page) {
    std::printf("%s\n%-22s | %8s %8s %8s %-4s | %8s %8s %8s | %6s\n", title, "", "wall s", "cpu s",
                "peak MB", "", "wall s", "cpu s", "peak MB", "ratio");
    Measurement ours = bench::measure_function([&] { return run_page(page); });
    Measurement stext = bench::measure_command(
        {"sh", "-c", "mutool draw -q -F stext -o /dev/null '" + page + "' 1"});
    Measurement trace =
        bench::measure_command({"sh", "-c", "mutool trace '" + page + "' 1 > /dev/null"});
    bench::print_row("vs mutool draw stext", ours, &stext);
    bench::print_row("vs mutool trace", ours, &trace);
}

}  // namespace

int main(int argc, char** argv) {
    fs::path folder = argc > 1
                          ? fs::path(argv[1])
                          : fs::temp_directory_path() / ("bench_paint." + std::to_string(getpid()));
    fs::create_directories(folder);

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
    compare("A page of 50,000 glyphs:", textPage);

    // Coons patches of 8-bit fields in a 40 x 25 grid, each with corner colours of its own.
    std::string mesh;
    for (int i = 0; i < kPatches; ++i) {
        int x = (i % 40) * 6, y = (i / 40) * 10;
        const int pts[12][2] = {{x, y},         {x, y + 3},     {x, y + 6},     {x, y + 9},
                                {x + 2, y + 9}, {x + 4, y + 9}, {x + 6, y + 9}, {x + 6, y + 6},
                                {x + 6, y + 3}, {x + 6, y},     {x + 4, y},     {x + 2, y}};
        mesh += '\0';
        for (const auto& p : pts) {
            mesh += static_cast<char>(p[0]);
            mesh += static_cast<char>(p[1]);
        }
        for (int k = 0; k < 4; ++k) {
            mesh += static_cast<char>((i * 37 + k * 60) & 0xFF);
            mesh += static_cast<char>((i * 11 + k * 90) & 0xFF);
            mesh += static_cast<char>((i * 5 + k * 120) & 0xFF);
        }
    }
    std::string meshPage = (folder / "mesh.pdf").string();
    bench::write_one_page(
        meshPage, "/M sh", "<< /Shading << /M 5 0 R >> >>",
        {"<< /ShadingType 6 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 "
         "/BitsPerComponent 8 /BitsPerFlag 8 /Decode [0 612 0 792 0 1 0 1 0 1] /Length " +
         std::to_string(mesh.size()) + " >>\nstream\n" + mesh + "\nendstream"});
    compare("A mesh of 1,000 patches:", meshPage);

    if (argc <= 1) fs::remove_all(folder);
    return 0;
}
