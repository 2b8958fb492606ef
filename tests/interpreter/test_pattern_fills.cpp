// Tiling and shading fills rasterised from the trace's flat fills and
// compared with mutool's and Ghostscript's renderings of the same pages
// (tolerances in pattern_raster.py), and the device calls the fills make.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/interpreter/interpreter_fixtures.h"
#include "tests/interpreter/paint_harness.h"

using interp_test::only;
using interp_test::PageFile;
using interp_test::trace_page;
using interp_test::TraceDevice;
using interp_test::TraceRun;
using testing_support::TempDir;

namespace {

// Runs the page, then the rasteriser against both renderers; "" when both
// agree within the tolerance.
std::string raster_report(const std::string& path, const TraceRun& run,
                          const std::string& tolerance = "") {
    std::string text;
    for (const std::string& line : run.lines) text += line + "\n";
    testing_support::write_file(path + ".trace", text);
    std::string out;
    if (const char* keep = std::getenv("PATTERN_RASTER_KEEP")) {
        static int n = 0;
        std::string to = std::string(keep) + "/" + std::to_string(++n);
        testing_support::run_command("mkdir -p " + to + " && cp '" + path + "' '" + path +
                                     ".trace' " + to);
    }
    int status = testing_support::run_command(
        std::string(SHEAF_PYTHON) + " " + interp_test::beside_tests("pattern_raster.py") + " '" +
            path + ".trace' '" + path + "' " + tolerance + " 2>&1",
        &out);
    return status == 0 ? "" : out;
}

struct RasterCase {
    const char* what;
    std::string content;
    std::string resources;
    std::vector<std::string> objects;  // objects 4 on, streams as "dict|data"
};

void run_raster_cases(const std::vector<RasterCase>& cases) {
    for (const RasterCase& c : cases) {
        TempDir dir;
        PageFile page;
        for (const std::string& object : c.objects) {
            size_t bar = object.find('|');
            if (bar == std::string::npos)
                page.add(object);
            else
                page.addStream(object.substr(0, bar), object.substr(bar + 1));
        }
        std::string path = page.write(dir, "pattern.pdf", c.content, c.resources);
        TraceDevice device;
        TraceRun run = trace_page(path, device);
        EXPECT_EQ(interp_test::check_brackets(run.lines), "") << c.what;
        EXPECT_FALSE(only(run.lines, {"paintFill", "paintEvenOddFill"}).empty()) << c.what;
        EXPECT_EQ(raster_report(path, run), "") << c.what;
    }
}

const std::string kColouredCell =
    "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 40 40] /XStep -50 /YStep -44 "
    "/Matrix [1 0 0 1 4 8] /Resources << >>|1 0 0 rg 0 0 24 24 re f 0 0 1 rg 24 24 16 16 re f";
const std::string kUncolouredCell =
    "/PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 30 30] /XStep 36 /YStep 36 "
    "/Matrix [0.866 0.5 -0.5 0.866 0 0] /Resources << >>|0 0 20 20 re f 16 16 m 30 16 l 30 30 l "
    "f";

TEST(PatternFills, TilingsAgreeWithRenderers) {
    run_raster_cases({
        {"coloured, negative steps",
         "/Pattern cs /P0 scn 20 20 150 100 re f",
         "<< /Pattern << /P0 4 0 R >> >>",
         {kColouredCell}},
        {"uncoloured in RGB, rotated, even-odd",
         "/CS0 cs 0 0.5 1 /P1 scn 20 20 160 160 re 60 60 60 60 re f*",
         "<< /Pattern << /P1 4 0 R >> /ColorSpace << /CS0 [/Pattern /DeviceRGB] >> >>",
         {kUncolouredCell}},
        {"under a scaled page matrix and a form",
         "2 0 0 2 0 0 cm /Pattern cs /P0 scn 10 10 60 40 re f",
         "<< /Pattern << /P0 4 0 R >> >>",
         {kColouredCell}},
        {"stroke of a thick horizontal line",
         "/Pattern CS /P0 SCN 30 w 0 J 20 100 m 180 100 l S",
         "<< /Pattern << /P0 4 0 R >> >>",
         {kColouredCell}},
        {"image mask with a pattern",
         "/Pattern cs /P0 scn q 120 0 0 80 40 60 cm /Mk Do Q",
         "<< /Pattern << /P0 4 0 R >> /XObject << /Mk 5 0 R >> >>",
         {kColouredCell,
          "/Subtype /Image /Width 8 /Height 2 /ImageMask true|" + std::string(2, '\0')}},
    });
}

}  // namespace
