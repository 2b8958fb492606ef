// Hostile pages for the paint operators: each ends quickly with its brackets
// closed, drawing what it can and reporting what it refused.
#include <gtest/gtest.h>

#include <string>

#include "interpreter/content_interpreter.h"
#include "tests/interpreter/paint_harness.h"

using interp_test::only;
using interp_test::PageFile;
using interp_test::trace_page;
using interp_test::TraceDevice;
using interp_test::TraceRun;
using testing_support::TempDir;

namespace {

// One hostile page: its content, page resources, extra objects, expected fill count, warning
// fragment and extra catalog entries.
struct HostileCase {
    const char* what;
    std::string content;
    std::string resources;
    std::vector<std::string> objects;  // objects 4 on; streams as "dict|data"
    size_t fills;                      // paintFill calls expected
    std::string warning;               // part of a report expected, or ""
    // Extra catalog entries, used for optional-content properties and empty for most cases.
    std::string catalog = "";
};

// Builds a coloured tiling pattern as a "dict|cell content" string. Its resources name object 4,
// the pattern itself, as /Self, so a cell can try to paint with its own pattern.
std::string tiling(const std::string& steps, const std::string& matrix = "[1 0 0 1 0 0]",
                   const std::string& cell = "0 0 1 1 re f") {
    return "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] " + steps + " /Matrix " +
           matrix + " /Resources << /Pattern << /Self 4 0 R >> >>|" + cell;
}

TEST(PaintHostile, EachEndsWithItsBracketsClosed) {
    const std::string patterns = "<< /Pattern << /P 4 0 R >> >>";
    const std::string fillAll = "/Pattern cs /P scn 0 0 200 200 re f";
    // The self-drawing form fills once before both nested /F Do are refused. The huge image sits
    // in a hidden section, so only the later fill paints. A form with non-numeric box and matrix
    // entries still fills once, and a form whose box is a number fills nothing. Cases with an
    // empty warning check only brackets and fills.
    HostileCase cases[] = {
        {"zero step", fillAll, patterns, {tiling("/XStep 0 /YStep 10")}, 0, "zero step"},
        {"step 10^-9",
         fillAll,
         patterns,
         {tiling("/XStep 0.000000001 /YStep 0.000000001")},
         0,
         "tiles; not drawn"},
        {"singular pattern matrix",
         fillAll,
         patterns,
         {tiling("/XStep 10 /YStep 10", "[1 2 2 4 0 0]")},
         0,
         "singular"},
        {"singular page matrix",
         "0 0 0 0 0 0 cm " + fillAll,
         patterns,
         {tiling("/XStep 10 /YStep 10")},
         0,
         "singular"},
        // 20 x 20 tiles of the page; inside, the cell's own pattern is refused.
        {"a cell painting its own pattern",
         fillAll,
         patterns,
         {tiling("/XStep 10 /YStep 10", "[1 0 0 1 0 0]", "/Pattern cs /Self scn 0 0 10 10 re f")},
         0,
         "drawn inside itself"},
        {"a form drawing itself twice",
         "/F Do",
         "<< /XObject << /F 4 0 R >> >>",
         {"/Subtype /Form /BBox [0 0 100 100] /Resources << /XObject << /F 4 0 R >> >>|"
          "0 0 1 1 re f /F Do /F Do"},
         1,
         "drawn inside itself"},
        {"a huge image with painting off",
         "/OC /Off BDC /Im Do EMC 0 0 1 1 re f",
         "<< /XObject << /Im 4 0 R >> /Properties << /Off 5 0 R >> >>",
         {"/Subtype /Image /Width 100000 /Height 100000 /BitsPerComponent 8 "
          "/ColorSpace /DeviceRGB|abc",
          "<< /Type /OCG /Name (off) >>"},
         1,
         "",
         "/OCProperties << /OCGs [5 0 R] /D << /OFF [5 0 R] >> >>"},
        {"box, matrix elements that are not numbers",
         "/F Do",
         "<< /XObject << /F 4 0 R >> >>",
         {"/Subtype /Form /BBox [0 0 (x) 50] /Matrix [1 0 0 /y 0 0]|0 0 1 1 re f"},
         1,
         ""},
        {"form box not an array",
         "/F Do",
         "<< /XObject << /F 4 0 R >> >>",
         {"/Subtype /Form /BBox 5|0 0 1 1 re f"},
         0,
         "bounding box"},
        {"open actual text at page end",
         "/Span << /ActualText (a) >> BDC 0 0 1 1 re f",
         "<< >>",
         {},
         1,
         ""},
    };
    for (const HostileCase& c : cases) {
        // Setting HOSTILE_DEBUG prints each case before it runs, so a crash or a hang can be tied
        // to its case.
        if (getenv("HOSTILE_DEBUG")) fprintf(stderr, "case %s\n", c.what);
        TempDir dir;
        PageFile page;
        for (const std::string& object : c.objects) {
            // Objects without a bar become plain objects; the rest split into stream dictionary
            // and data, numbered from 4 in order.
            size_t bar = object.find('|');
            if (bar == std::string::npos)
                page.add(object);
            else
                page.addStream(object.substr(0, bar), object.substr(bar + 1));
        }
        std::string path = page.write(dir, "hostile.pdf", c.content, c.resources, c.catalog);
        TraceDevice device;
        TraceRun run = trace_page(path, device);
        // check_brackets returns an empty string when every device bracket that was opened is
        // closed.
        EXPECT_EQ(interp_test::check_brackets(run.lines), "") << c.what;
        EXPECT_EQ(only(run.lines, {"paintFill"}).size(), c.fills) << c.what;
        if (!c.warning.empty()) {
            EXPECT_TRUE(interp_test::warned(run, c.warning)) << c.what;
        }
    }
}

TEST(PaintHostile, TilesStopAtTheAbort) {
    // 22 x 22 tiles of one fill each; the abort callback answers stop on its third poll.
    TempDir dir;
    PageFile page;
    std::string cell = tiling("/XStep 10 /YStep 10");
    // The cell's dictionary part is reused with the same one-fill content, as object 4, named /P.
    page.addStream(cell.substr(0, cell.find('|')), "0 0 1 1 re f");
    std::string path = page.write(dir, "abort.pdf", "/Pattern cs /P scn 0 0 200 200 re f",
                                  "<< /Pattern << /P 4 0 R >> >>");
    TraceDevice all, stopped;
    size_t full = only(trace_page(path, all).lines, {"paintFill"}).size();
    // The third argument sets when the abort answers stop; comparing against the full run of the
    // same file separates stopping early from never tiling.
    TraceRun run = trace_page(path, stopped, 2);
    EXPECT_EQ(full, 22u * 22u);
    // Under 40 fills shows the abort is checked between tiles, not only after the whole grid.
    EXPECT_LT(only(run.lines, {"paintFill"}).size(), 40u);
    EXPECT_EQ(interp_test::check_brackets(run.lines), "");
}

TEST(PaintHostile, ShadingsStopAtTheAbortAndUnderHugeScales) {
    // 100,000 Coons patches, every one the same square: without the abort
    // this is millions of pieces.
    std::string patch;
    const int coords[] = {20,  20,  20,  60,  20,  100, 20,  140, 60,  140, 100, 140,
                          140, 140, 140, 100, 140, 60,  140, 20,  100, 20,  60,  20};
    // Each patch is one zero flag byte, 24 coordinate bytes and 12 colour bytes, 37 bytes in all,
    // repeated 100,000 times.
    patch += '\0';
    for (int v : coords) patch += static_cast<char>(v);
    for (int c : {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0}) patch += static_cast<char>(c);
    std::string data;
    for (int i = 0; i < 100000; ++i) data += patch;
    TempDir dir;
    PageFile page;
    // Decode maps each 8-bit coordinate onto 0..200 and each colour component onto 0..1.
    page.addStream(
        "/ShadingType 6 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 "
        "/BitsPerComponent 8 /BitsPerFlag 8 /Decode [0 200 0 200 0 1 0 1 0 1]",
        data);
    std::string path =
        page.write(dir, "mesh.pdf", "/M sh 0 0 1 1 re f", "<< /Shading << /M 4 0 R >> >>");
    TraceDevice device;
    // The abort comes after 50 polls; both the fill count and the work counter must stay bounded.
    TraceRun run = trace_page(path, device, 50);
    EXPECT_EQ(interp_test::check_brackets(run.lines), "");
    EXPECT_LT(only(run.lines, {"paintFill"}).size(), 20000u);
    EXPECT_LT(run.work, 40000u);

    // A radial fill whose larger radius spans 10^12 device units: the
    // segment count stays bounded and the fill ends.
    TempDir dir2;
    PageFile radial;
    // The matrix scales by 10^10, so the radius of 100 spans 10^12 device units.
    std::string path2 = radial.write(
        dir2, "radial.pdf", "10000000000 0 0 10000000000 0 0 cm /R sh",
        "<< /Shading << /R << /ShadingType 3 /ColorSpace /DeviceRGB /Coords [0 0 10 0 0 100] "
        "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> "
        "/Extend [true true] >> >> >>");
    TraceDevice device2;
    TraceRun run2 = trace_page(path2, device2);
    EXPECT_EQ(interp_test::check_brackets(run2.lines), "");
    // At least one piece, and fewer than 600, shows that the fill draws but caps its segments.
    EXPECT_GT(only(run2.lines, {"paintFill"}).size(), 0u);
    EXPECT_LT(only(run2.lines, {"paintFill"}).size(), 600u);
    // The first warning is streamed only when the check fails, which is when the list is not
    // empty.
    EXPECT_TRUE(run2.warnings.empty()) << run2.warnings[0];
}

}  // namespace
