// Settings reached by name: what each row writes into the page, what it
// reads back, and the names and values it refuses.
#include <gtest/gtest.h>

#include <set>

#include "tests/drawing/drawing_fixtures.h"

namespace {

using writer_checks::python_on_objects;

// Messages reported through keep_report. They are cleared by each ReportingCanvas and by tests
// before each counted step.
std::vector<std::string> g_reports;

// Only the message is kept, and the writer and the int argument are ignored.
void keep_report(PdfWriter*, int, const char* message) {
    g_reports.emplace_back(message);
}

// A canvas whose reports are kept in g_reports.
struct ReportingCanvas : Canvas {
    // The list is cleared first, so counts in a test start from that canvas.
    explicit ReportingCanvas(int versionCode = 14) : Canvas(versionCode) {
        g_reports.clear();
        ctx->errorHandler = keep_report;
    }
};

// Every name must be distinct and found at its own row, and each row's get states must equal its
// set states.
TEST(Parameters, EveryNameOnceAndFoundAtItsRow) {
    std::set<std::string> names;
    for (int i = 0; i < kParameterCount; ++i) {
        names.insert(kParameterTable[i].name);
        EXPECT_EQ(pdfw_find_parameter(kParameterTable[i].name), i);
        EXPECT_EQ(kParameterTable[i].getStates, kParameterTable[i].setStates);
    }
    EXPECT_EQ(names.size(), static_cast<size_t>(kParameterCount));
    EXPECT_EQ(pdfw_find_parameter(pdfw_text_rendering_name()), 45);
    // Only the case differs from the real name, and the lookup still fails.
    EXPECT_EQ(pdfw_find_parameter("TextRendering"), -1);  // byte-exact
    EXPECT_EQ(pdfw_find_parameter(""), -1);
    // A null name is refused with -1 like any unknown name.
    EXPECT_EQ(pdfw_find_parameter(nullptr), -1);
}

// Each row on a fresh page: what the set call writes and what get reads after.
TEST(Parameters, SettersWriteOnlyWhatChanges) {
    struct Case {
        const char* name;
        // Applied in order, so {1, 1} checks that a repeated value writes nothing more.
        std::vector<double> values;  // set one after the other
        const char* written;
        double read;
        bool reported;
    };
    // Text rendering 1.9 writes 1, so the fraction is dropped. Values 9, -1 and 1e30 are refused
    // and reported, and nothing is written. Text rise 0 and horizontal scaling 100 write nothing
    // and read those same values back. Leading is stored without writing anything.
    const Case cases[] = {
        {"textrendering", {1}, "BT 1 Tr ", 1, false},
        {"textrendering", {1, 1}, "BT 1 Tr ", 1, false},
        {"textrendering", {1.9}, "BT 1 Tr ", 1, false},
        {"textrendering", {9}, "", 0, true},
        {"textrendering", {-1}, "", 0, true},
        {"textrendering", {1e30}, "", 0, true},
        {"textrise", {2.5}, "BT 2.5 Ts ", 2.5, false},
        {"textrise", {0}, "", 0, false},
        {"horizscaling", {80}, "BT 80 Tz ", 80, false},
        {"horizscaling", {100}, "", 100, false},
        {"charspacing", {0}, "BT 0 Tc ", 0, false},
        {"charspacing", {1.5}, "", 1.5, false},
        {"wordspacing", {0}, "BT 0 Tw ", 0, false},
        {"wordspacing", {2}, "", 2, false},
        {"leading", {14}, "", 14, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.values[0]));
        // A fresh canvas per case, so no state or report carries over from the previous case.
        ReportingCanvas canvas;
        PdfWriter* ctx = canvas.ctx;
        canvas.page();
        // record returns exactly the bytes written while the lambda runs.
        std::string written = canvas.record([&] {
            for (double v : c.values) pdfw_set_value(ctx, c.name, v);
        });
        EXPECT_EQ(written, c.written);
        EXPECT_EQ(pdfw_get_value(ctx, c.name, 0), c.read);
        // A report is expected exactly for the refused values.
        EXPECT_EQ(g_reports.empty(), !c.reported);
    }
}

TEST(Parameters, ValuesReadFromTheState) {
    ReportingCanvas canvas;
    PdfWriter* ctx = canvas.ctx;
    canvas.page();
    int times = pdfw_find_font(ctx, "Times-Roman", pdfw_default_encoding(ctx), 0);
    int courier = pdfw_find_font(ctx, "Courier", pdfw_default_encoding(ctx), 0);
    // Fonts are numbered in the order they are found, so Courier, found second, is font 1.
    ASSERT_EQ(courier, 1);
    // The current point reads back from the path state. The path is then ended before text is
    // shown.
    pdfw_moveto(ctx, 30, 40);
    EXPECT_EQ(pdfw_get_value(ctx, "currentx", 0), 30);
    EXPECT_EQ(pdfw_get_value(ctx, "currenty", 0), 40);
    pdfw_end_path(ctx);
    pdfw_set_font(ctx, courier, 11);
    pdfw_set_text_pos(ctx, 100, 200);
    pdfw_show(ctx, "abc");
    struct Read {
        const char* name;
        double modifier;
        double value;
    };
    // After "abc" at size 11 in Courier the text x is 100 + 3 × 600/1000 × 11 = 119.8. Leading
    // reads 11, the same as the font size set above. For the three metric rows the modifier is a
    // font index.
    const Read reads[] = {
        {"font", 0, 1},
        {"fontsize", 0, 11},
        {"leading", 0, 11},
        {"textx", 0, 100 + 3 * 6.6},  // Courier: 600 units a glyph
        {"texty", 0, 200},
        {"horizscaling", 0, 100},
        {"capheight", static_cast<double>(times), 0.662},
        {"ascender", static_cast<double>(times), 0.683},
        {"descender", static_cast<double>(times), -0.217},
        {"capheight", 1.7, 0.562},  // truncated to Courier
    };
    for (const Read& r : reads) {
        SCOPED_TRACE(r.name);
        EXPECT_NEAR(pdfw_get_value(ctx, r.name, r.modifier), r.value, 1e-9);
    }
    // The streamed message is evaluated only when the check fails, which is when the list is not
    // empty.
    EXPECT_TRUE(g_reports.empty()) << g_reports[0];

    // Indexes that name nothing, and modifiers where none is taken.
    const Read refused[] = {{"capheight", 2, 0},   {"ascender", -1, 0}, {"descender", 1e300, 0},
                            {"imagewidth", 0, 0},  {"resy", 3, 0},      {"underline", 0, 0},
                            {"no-such-name", 0, 0}};
    for (const Read& r : refused) {
        SCOPED_TRACE(r.name);
        g_reports.clear();
        EXPECT_EQ(pdfw_get_value(ctx, r.name, r.modifier), 0);
        EXPECT_EQ(g_reports.size(), 1u);
    }
    g_reports.clear();
    // A modifier on a row that takes none is reported, yet the value is still returned.
    EXPECT_EQ(pdfw_get_value(ctx, "fontsize", 3), 11);
    EXPECT_EQ(g_reports.size(), 1u);
}

TEST(Parameters, NamesWithoutAValue) {
    // The three spare rows read 0 before anything else is looked at.
    for (const char* name : {"spare1", "spare2", "spare3"}) {
        // A null writer is never touched for these rows, because they answer before anything else
        // is checked.
        EXPECT_EQ(pdfw_get_value(nullptr, name, 0), 0);
    }
    // Kind 3 and kind 0 both give -1 with no writer.
    EXPECT_EQ(pdfw_image_size(nullptr, 3, 0), -1);
    EXPECT_EQ(pdfw_image_size(nullptr, 0, 0), -1);

    ReportingCanvas canvas;
    PdfWriter* ctx = canvas.ctx;
    canvas.page();
    // A modifier on a spare row is not reported.
    for (const char* name : {"spare1", "spare3"}) EXPECT_EQ(pdfw_get_value(ctx, name, 5), 0);
    EXPECT_TRUE(g_reports.empty());

    // Nothing is written or changed by a name without a setter.
    double width = ctx->pageWidth;
    int compression = ctx->compression;
    // Unknown or empty names, read-only rows and a spare row each write nothing and report exactly
    // once.
    for (const char* name : {"no-such-name", "", "underline", "font", "spare2", "imagewidth"}) {
        SCOPED_TRACE(name);
        g_reports.clear();
        std::string written = canvas.record([&] { pdfw_set_value(ctx, name, 1); });
        EXPECT_EQ(written, "");
        EXPECT_EQ(g_reports.size(), 1u);
    }
    g_reports.clear();
    // A null name is reported too.
    pdfw_set_value(ctx, nullptr, 1);
    EXPECT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(ctx->pageWidth, width);
    EXPECT_EQ(ctx->compression, compression);
}

// Three images of known size and resolution in slots 0 to 2, then slot 1
// closed: its rows are refused (reported) and give what the slot keeps.
TEST(Parameters, ImageRowsAnswerFromTheImageTable) {
    ReportingCanvas canvas;
    PdfWriter* ctx = canvas.ctx;
    std::string log;
    // The script writes the three fixture images into the canvas's images directory.
    ASSERT_EQ(testing_support::run_command("/usr/bin/python3 " SHEAF_DRAWING_TESTS
                                           "/make_resolution_images.py " +
                                               canvas.file("images"),
                                           &log),
              0)
        << log;
    // Outside an empty table.
    EXPECT_EQ(pdfw_image_size(ctx, 1, 0), 0);
    EXPECT_EQ(pdfw_get_value(ctx, "resx", 0), 0);
    EXPECT_EQ(g_reports.size(), 2u);
    g_reports.clear();

    struct Image {
        const char* type;
        const char* file;
        double width, height, resX, resY;
    } images[] = {
        {"png", "wide.png", 200, 100, 254, 127},
        {"tiff", "tall.tif", 64, 48, 300, 150},
        {"jpeg", "small.jpg", 40, 24, 72, 96},
    };
    canvas.page();
    for (const Image& image : images) {
        const std::string file = canvas.file("images/") + image.file;
        // Each open must return its position in the array, so the images take slots 0, 1 and 2 in
        // order.
        ASSERT_EQ(pdfw_open_image_file(ctx, image.type, file.c_str(), nullptr, 0),
                  &image - images);
    }
    for (const Image& image : images) {
        SCOPED_TRACE(image.file);
        // The slot is the entry's index, taken from the pointer difference.
        const double slot = static_cast<double>(&image - images);
        EXPECT_EQ(pdfw_get_value(ctx, "imagewidth", slot), image.width);
        EXPECT_EQ(pdfw_get_value(ctx, "imageheight", slot), image.height);
        EXPECT_NEAR(pdfw_get_value(ctx, "resx", slot), image.resX, 1e-9);
        EXPECT_NEAR(pdfw_get_value(ctx, "resy", slot), image.resY, 1e-9);
        // Kind 1 gives the width and kind 2 the height.
        EXPECT_EQ(pdfw_image_size(ctx, 1, static_cast<int>(slot)), image.width);
        EXPECT_EQ(pdfw_image_size(ctx, 2, static_cast<int>(slot)), image.height);
    }
    // Kind 3 gives -1 even with images present.
    EXPECT_EQ(pdfw_image_size(ctx, 3, 0), -1);
    EXPECT_TRUE(g_reports.empty()) << g_reports[0];

    pdfw_close_image(ctx, 1);
    // Each pair is a slot and its expected value: slot 1, now closed, plus -1, 3 past the end, and
    // 1e300. Every one reads 0 with one report.
    const double refused[][2] = {{1, 0}, {-1, 0}, {3, 0}, {1e300, 0}};
    for (const char* name : {"imagewidth", "imageheight", "resx", "resy"}) {
        for (const auto& [slot, value] : refused) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(slot));
            g_reports.clear();
            EXPECT_EQ(pdfw_get_value(ctx, name, slot), value);
            EXPECT_EQ(g_reports.size(), 1u);
        }
    }
    pdfw_end_page(ctx);
    EXPECT_EQ(canvas.close(), "");
}

TEST(Parameters, FractionDigits) {
    struct Case {
        double digits;
        const char* written;
    };
    // Only 3, 4, 5 and 6 are stored. Other values, including 4.5, are refused and leave four
    // digits. The value 2.0 is written as "2" with no trailing zeros, and 6 digits round 0.1234567
    // to 0.123457.
    const Case cases[] = {{3, "0.123 2"},  {6, "0.123457 2"}, {4, "0.1235 2"},  {2, "0.1235 2"},
                          {7, "0.1235 2"}, {4.5, "0.1235 2"}, {-1, "0.1235 2"}, {5, "0.12346 2"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.digits);
        ReportingCanvas canvas;
        PdfWriter* ctx = canvas.ctx;
        // Set before any page, on a fresh canvas per case.
        pdfw_set_value(ctx, "floatdigits", c.digits);
        std::string written = canvas.record([&] { pdfw_printf(ctx, "%f %f", 0.1234567, 2.0); });
        EXPECT_EQ(written, c.written);
        bool stored = c.digits == 3 || c.digits == 6 || c.digits == 4 || c.digits == 5;
        // A report is expected exactly when the value is refused.
        EXPECT_EQ(g_reports.empty(), stored);
    }
}

// Level 0 on an open page ends the deflated piece and starts a stored one.
TEST(Parameters, CompressionLevelStartsANewPiece) {
    ReportingCanvas canvas;
    PdfWriter* ctx = canvas.ctx;
    // The level is set before the page, so the page's first piece is deflated.
    pdfw_set_value(ctx, "compress", 6);
    EXPECT_EQ(ctx->compression, 6);
    canvas.page();
    int font = pdfw_find_font(ctx, "Helvetica", pdfw_default_encoding(ctx), 0);
    pdfw_set_font(ctx, font, 12);
    pdfw_show_xy(ctx, "deflated words", 0, 72, 700);
    ASSERT_EQ(ctx->streamCount, 1);
    // Levels 10 and -1 are refused, one report each, and no new piece starts.
    pdfw_set_value(ctx, "compress", 10);
    pdfw_set_value(ctx, "compress", -1);
    EXPECT_EQ(g_reports.size(), 2u);
    EXPECT_EQ(ctx->streamCount, 1);
    // 0.7 is truncated to level 0, which closes the deflated piece and starts a second, stored
    // one.
    pdfw_set_value(ctx, "compress", 0.7);
    EXPECT_EQ(ctx->streamCount, 2);
    EXPECT_EQ(ctx->compression, 0);
    pdfw_set_font(ctx, font, 12);
    pdfw_show_xy(ctx, "stored words", 0, 72, 650);
    // The object numbers of the two pieces, for the filter check after closing.
    int first = ctx->streams[0];
    int second = ctx->streams[1];
    pdfw_end_page(ctx);
    ASSERT_EQ(canvas.close(), "");

    // Prints each object's /Filter, or "none" when there is no filter.
    const std::string filters = python_on_objects(
        "import sys\n"
        "for n in sys.argv[2:]:\n"
        "    print(objs[n + ' 0 R'].get('/Filter', 'none'))\n",
        canvas.path(), std::to_string(first) + " " + std::to_string(second));
    EXPECT_EQ(filters, "/FlateDecode\nnone");
    std::string raw = testing_support::read_file(canvas.path());
    // The stored text appears verbatim in the file, but the deflated text does not.
    EXPECT_NE(raw.find("(stored words) Tj"), std::string::npos);
    EXPECT_EQ(raw.find("(deflated words)"), std::string::npos);
    std::string log;
    // Both pieces must still render as text.
    EXPECT_EQ(
        testing_support::run_command("mutool draw -F txt -o - '" + canvas.path() + "' 2>&1", &log),
        0);
    EXPECT_NE(log.find("deflated words"), std::string::npos) << log;
    EXPECT_NE(log.find("stored words"), std::string::npos) << log;
}

TEST(Parameters, PageSizeBoxesAndDuration) {
    struct Case {
        int version;
        std::vector<std::pair<const char*, double>> sets;
        const char* page;  // the page's entries as python prints them
        size_t reports;
    };
    // The first case sets media, crop and duration with no reports, and the second sets a trim box
    // only, leaving the 612 × 792 default media. Under version 12, width 50 and all four trim
    // values are kept but reported, which makes 5 reports. Width 20000 is kept and reported, and
    // cropbox-llx 0 is reported with no crop box written.
    const Case cases[] = {
        {14,
         {{"pagewidth", 500},
          {"pageheight", 400},
          {"cropbox-llx", 10},
          {"cropbox-lly", 20},
          {"cropbox-urx", 300},
          {"cropbox-ury", 350},
          {"duration", 3}},
         "[0, 0, 500, 400] [10, 20, 300, 350] - 3",
         0},
        {14,
         {{"trimbox-llx", 5}, {"trimbox-lly", 6}, {"trimbox-urx", 7}, {"trimbox-ury", 8}},
         "[0, 0, 612, 792] - [5, 6, 7, 8] -",
         0},
        // PDF 1.2: page sizes of 72..3240, and no trim box (kept, reported).
        {12,
         {{"pagewidth", 50},
          {"trimbox-llx", 1},
          {"trimbox-lly", 1},
          {"trimbox-urx", 9},
          {"trimbox-ury", 9}},
         "[0, 0, 50, 792] - [1, 1, 9, 9] -",
         5},
        {14, {{"pagewidth", 20000}, {"cropbox-llx", 0}}, "[0, 0, 20000, 792] - - -", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        ReportingCanvas canvas(c.version);
        PdfWriter* ctx = canvas.ctx;
        canvas.page();
        for (const auto& [name, value] : c.sets) pdfw_set_value(ctx, name, value);
        EXPECT_EQ(g_reports.size(), c.reports);
        // The writer is ended and closed here, and the canvas's pointer is cleared so the canvas
        // is left without the closed writer.
        pdfw_end_page(ctx);
        pdfw_close(ctx);
        canvas.ctx = nullptr;
        // Prints media, crop and trim boxes rounded to three places, then /Dur, with "-" for each
        // absent entry.
        std::string page = python_on_objects(
            "for k, v in objs.items():\n"
            "    if isinstance(v, dict) and v.get('/Type') == '/Page':\n"
            "        p = v\n"
            "        def box(k):\n"
            "            return '-' if k not in p else str([round(x, 3) for x in p[k]])\n"
            "        print(box('/MediaBox'), box('/CropBox'), box('/TrimBox'),\n"
            "              p.get('/Dur', '-'))\n",
            canvas.path());
        EXPECT_EQ(page, c.page);
    }
}

}  // namespace
