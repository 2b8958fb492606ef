// Tiling and shading fills rasterised from the trace's flat fills and
// compared with mutool's and Ghostscript's renderings of the same pages
// (tolerances in pattern_raster.py), and the device calls the fills make.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "document/document_catalog.h"
#include "document/source_document.h"
#include "interpreter/content_interpreter.h"
#include "support/grow_string.h"
#include "support/report_error.h"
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

// Mesh data with 8-bit fields: Decode maps coordinates to 0..200 and colours to 0..1.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += static_cast<char>(v);
    return out;
}

const std::string kAxialFunction =
    "<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>";
const std::string kMeshDecode = "/Decode [0 200 0 200 0 1 0 1 0 1]";

TEST(PatternFills, ShadingsAgreeWithRenderers) {
    // Coons patch: 12 boundary points clockwise from (30,30), then 4 colours.
    std::string coons = bytes({0,   30,  30,  60,  20, 100, 40, 130, 30,  140, 60, 150, 100,
                               130, 130, 100, 140, 60, 150, 30, 130, 20,  100, 25, 60,  255,
                               0,   0,   0,   255, 0,  0,   0,  255, 255, 255, 0});
    std::string tensor =
        coons.substr(0, 1 + 24) + bytes({60, 60, 60, 100, 100, 100, 100, 60}) + coons.substr(25);
    run_raster_cases({
        {"axial with both extends, by sh in a clip",
         "q 20 20 160 100 re W n /Ax sh Q",
         "<< /Shading << /Ax << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [60 0 140 0] "
         "/Function " +
             kAxialFunction + " /Extend [true true] >> >> >>",
         {}},
        {"radial, concentric with extends, as a pattern with a background and a box",
         "/Pattern cs /Sh scn 10 10 180 180 re f",
         "<< /Pattern << /Sh 4 0 R >> >>",
         {"<< /PatternType 2 /Shading << /ShadingType 3 /ColorSpace /DeviceRGB "
          "/Coords [100 100 10 100 100 60] /Function " +
          kAxialFunction +
          " /Extend [true false] /Background [0 1 0] /BBox [20 20 170 160] >> >>"}},
        {"radial, circles apart",
         "q 10 10 180 180 re W n /Ra sh Q",
         "<< /Shading << /Ra << /ShadingType 3 /ColorSpace /DeviceRGB "
         "/Coords [60 100 10 130 110 50] /Function " +
             kAxialFunction + " /Extend [false true] >> >> >>",
         {}},
        {"function shading under a pattern matrix",
         "/Pattern cs /Fn scn 0 0 200 200 re f",
         "<< /Pattern << /Fn 4 0 R >> >>",
         {"<< /PatternType 2 /Matrix [1 0 0 1 10 5] /Shading << /ShadingType 1 "
          "/ColorSpace /DeviceRGB /Domain [0 1 0 1] /Matrix [150 0 0 150 20 20] /Function 5 0 R "
          ">> >>",
          "/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]|{ 0.5 }"}},
        {"free-form triangles",
         "/Tri sh",
         "<< /Shading << /Tri 4 0 R >> >>",
         {"/ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 "
          "/BitsPerFlag 8 " +
          kMeshDecode + "|" + bytes({0, 20, 20,  255, 0, 0,   0, 180, 40,  0,   255, 0,
                                     0, 60, 180, 0,   0, 255, 1, 170, 170, 255, 255, 0})}},
        {"lattice",
         "/Lat sh",
         "<< /Shading << /Lat 4 0 R >> >>",
         {"/ShadingType 5 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 "
          "/VerticesPerRow 2 " +
          kMeshDecode + "|" + bytes({20, 20,  255, 0, 0,   180, 30,  0,   255, 0,
                                     30, 170, 0,   0, 255, 170, 180, 255, 255, 255})}},
        {"Coons patch",
         "/Co sh",
         "<< /Shading << /Co 4 0 R >> >>",
         {"/ShadingType 6 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 "
          "/BitsPerFlag 8 " +
          kMeshDecode + "|" + coons}},
        {"tensor patch",
         "/Te sh",
         "<< /Shading << /Te 4 0 R >> >>",
         {"/ShadingType 7 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 "
          "/BitsPerFlag 8 " +
          kMeshDecode + "|" + tensor}},
    });
}

}  // namespace

namespace {

TEST(PatternFills, DevicesThatTileOrSkipPatterns) {
    TempDir dir;
    PageFile page;
    for (const std::string& cell : {kColouredCell, kUncolouredCell})
        page.addStream(cell.substr(0, cell.find('|')), cell.substr(cell.find('|') + 1));
    std::string path = page.write(dir, "tiles.pdf", "/Pattern cs /P0 scn 20 20 150 100 re f",
                                  "<< /Pattern << /P0 4 0 R >> >>");
    TraceDevice tiler;
    tiler.tilesPatterns = 1;
    TraceRun run = trace_page(path, tiler);
    auto tiles = only(run.lines, {"paintTiles"});
    ASSERT_EQ(tiles.size(), 1u);
    // Pattern space is the page's default space moved by (4, 8); the clip
    // 20..170 x 20..120 holds columns 0 to 3 and rows 0 to 2 of 50 x 44 cells.
    EXPECT_EQ(tiles[0].rfind("paintTiles paint=1 res=1 matrix=1,0,0,1,4,8 bbox=0,0,40,40 "
                             "tiles=0,0,4,3 step=50,44 ",
                             0),
              0u)
        << tiles[0];
    EXPECT_TRUE(only(run.lines, {"paintFill"}).empty());

    // Under a rotated pattern the grid's corners lie outside the clip: only
    // the tiles that meet it are drawn, each clipped to its cell.
    std::string rotated =
        page.write(dir, "rotated.pdf", "/Pattern cs /P1 scn 20 20 160 160 re f",
                   "<< /Pattern << /P1 5 0 R >> >>");
    TraceDevice rotatedTiler;
    rotatedTiler.tilesPatterns = 1;
    std::string grid = only(trace_page(rotated, rotatedTiler).lines, {"paintTiles"}).at(0);
    size_t at = grid.find(" tiles=") + 7;
    int xi0, yi0, xi1, yi1;
    ASSERT_EQ(std::sscanf(grid.c_str() + at, "%d,%d,%d,%d", &xi0, &yi0, &xi1, &yi1), 4);
    TraceDevice drawer;
    size_t drawn = only(trace_page(rotated, drawer).lines, {"applyClip"}).size() - 1;
    EXPECT_LT(drawn, static_cast<size_t>((xi1 - xi0) * (yi1 - yi0)));
    EXPECT_GT(drawn, static_cast<size_t>((xi1 - xi0) * (yi1 - yi0)) / 2);

    TraceDevice textOnly;
    textOnly.nonText = 0;
    TraceRun skipped = trace_page(path, textOnly);
    EXPECT_TRUE(only(skipped.lines, {"paintTiles", "paintFill", "applyClip"}).empty());
    EXPECT_EQ(interp_test::check_brackets(skipped.lines), "");
}

// The cells of a tiling read their content once and run it for every cell:
// each cell still makes every device call and every report a cell read on
// its own makes, reports at the places that reading gives (the same stream
// drawn once as a form), and a cell with an inline image, whose data its
// operator reads, still shows it in every cell.
TEST(PatternFills, CellsReadOnceRunAsCellsReadEachTime) {
    const std::string dict =
        "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 "
        "/Resources << >>";
    std::string faulty = "0 0 1 1 re f";
    for (int i = 0; i < 34; ++i) faulty += " 1";
    faulty += " n 9";
    struct Case {
        const char* what;
        std::string cell;
        const char* call;  // the device call every cell makes once
    } cases[] = {
        {"too many operands, one left over", faulty, "paintFill"},
        {"an inline image", "q 2 0 0 2 1 1 cm BI /W 8 /H 1 /IM true ID \xF0 EI Q",
         "paintImageMask"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        PageFile page;
        page.addStream(dict, c.cell);
        std::string path = page.write(dir, "cells.pdf", "/Pattern cs /P scn 0 0 30 20 re f /X Do",
                                      "<< /Pattern << /P 4 0 R >> /XObject << /X 4 0 R >> >>");
        TraceDevice device;
        TraceRun run = trace_page(path, device);
        EXPECT_EQ(interp_test::check_brackets(run.lines), "") << c.what;
        // One clip for the pattern's area and one a cell, and one for the form.
        const size_t cells = only(run.lines, {"applyClip"}).size() - 2;
        EXPECT_GE(cells, 6u) << c.what;
        EXPECT_EQ(only(run.lines, {c.call}).size(), cells + 1) << c.what;

        SourceDocument doc(new GrowString(path.c_str()), nullptr, nullptr);
        ASSERT_TRUE(doc.isOk());
        {
            WarningScope scope(doc.getWarningSink());
            TraceDevice quiet;
            const PageEntry* p = doc.getCatalog()->getPage(1);
            ContentInterpreter interpreter(&doc, &quiet, p, nullptr, nullptr);
            interpreter.displayPage(p);
        }
        for (const char* report : {"Too many operands", "Leftover operands"}) {
            std::vector<int64_t> places;
            for (const WarningSink::Warning& w : doc.getWarnings().kept())
                if (w.message.find(report) != std::string::npos) places.push_back(w.position);
            if (c.cell != faulty) {
                EXPECT_TRUE(places.empty()) << c.what << ": " << report;
                continue;
            }
            // The form's report comes last; every cell's is at its place (a
            // place in the stream for the operand, none at its end).
            ASSERT_EQ(places.size(), cells + 1) << report;
            EXPECT_EQ(places.back() > 0, std::string_view(report) == "Too many operands")
                << report;
            for (int64_t place : places) EXPECT_EQ(place, places.back()) << report;
        }
    }
}

}  // namespace

// A cell runs from content parsed once, a form from its stream: every run of
// the same faulty content reports the same faults at the same places, also
// operands checked once and failing each time, several dropped operands and
// dropped operands left over at the end.
TEST(PatternFills, EveryCellReportsWhatAFormReports) {
    std::string cell = "1 0 0 rg";
    for (int i = 0; i < 35; ++i) cell += " 1";
    cell += " n /N 1 1 rg zz 0 0 2 2 re f";
    for (int i = 0; i < 34; ++i) cell += " 2";
    TempDir dir;
    PageFile page;
    page.addStream(
        "/Subtype /Form /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 "
        "/YStep 10 /Resources << >>",
        cell);
    std::string path = page.write(dir, "cells.pdf", "/Pattern cs /P scn 0 0 10 10 re f /X Do",
                                  "<< /Pattern << /P 4 0 R >> /XObject << /X 4 0 R >> >>");
    SourceDocument doc(new GrowString(path.c_str()), nullptr, nullptr);
    ASSERT_TRUE(doc.isOk());
    TraceDevice device;
    {
        WarningScope scope(doc.getWarningSink());
        const PageEntry* p = doc.getCatalog()->getPage(1);
        ContentInterpreter interpreter(&doc, &device, p, nullptr, nullptr);
        interpreter.displayPage(p);
    }
    const std::vector<WarningSink::Warning>& kept = doc.getWarnings().kept();
    // The form's reports come last.
    const std::vector<std::string> want = {
        "Too many operands", "Too many operands", "Operand 0 of 'rg' is of the wrong type",
        "Unknown operator 'zz'", "Too many operands", "Leftover operands"};
    const size_t runs = only(device.lines, {"paintFill"}).size();
    ASSERT_GE(runs, 2u);
    ASSERT_EQ(kept.size(), runs * want.size());
    const size_t form = kept.size() - want.size();
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_NE(kept[form + i].message.find(want[i]), std::string::npos) << kept[form + i].message;
    for (size_t i = 0; i < form; ++i) {
        const WarningSink::Warning& w = kept[i];
        const WarningSink::Warning& f = kept[form + i % want.size()];
        EXPECT_EQ(w.message, f.message) << i;
        EXPECT_EQ(w.position, f.position) << i << ": " << w.message;
    }
}
