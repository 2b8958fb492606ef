// Colours of filled rectangles as mutool and Ghostscript render them, against
// our conversion of the same colour spaces read from the same file. Only
// conversions that the renderers carry out the same way are compared: device
// spaces into themselves, and tint transforms and lookups into a device space.
// CMYK to RGB and Lab follow fixed formulas of their own instead (tested
// against a transcription of those formulas).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "interpreter/color_space.h"
#include "interpreter/shading.h"
#include "support/saturate.h"
#include "tests/interpreter/interpreter_fixtures.h"
#include "tests/interpreter/trace_raster.h"

using interp_test::Image;
using interp_test::read_pam;
using interp_test::read_png;
using testing_support::PdfBuilder;
using testing_support::run_command;

namespace {

// Each cell is 20 units square; the renders below run at 72 dpi, where one unit is one pixel, so a
// cell is 20 by 20 pixels.
constexpr int kCell = 20;
// The page is 8 cells wide, 160 pixels, which is wider than the longest row of colours (five), and
// the first axial strip's Coords span exactly that width.
constexpr int kColumns = 8;

// Bit flags: a Case ORs together the outputs it is checked against, while each Render names just
// one of them.
enum Output { kRgb = 1, kGray = 2, kCmyk = 4 };

// One row of the test page: a colour space, the streams it names and the colours painted with it,
// one cell each.
struct Case {
    const char* what;
    // Each {i} is replaced by a reference to the object made from streams[i].
    std::string space;                 // {0}, {1} .. name the streams
    // Split at the first '|': an entry such as "|" plus bytes gives a stream with an empty
    // dictionary.
    std::vector<std::string> streams;  // "dictionary entries|data"
    std::vector<std::vector<double>> colors;
    // Mask of the renders whose pixels this row is compared with; rows without kGray are never
    // checked against a gray render.
    int outputs;
};

// A sampled function of one input with 8-bit samples.
std::string sampled(int outputs, const std::string& samples, const std::string& range) {
    // Size is samples per output: nine bytes over three outputs give /Size [3]. The result uses
    // the "entries|data" form that Case::streams expects.
    return "/FunctionType 0 /Domain [0 1] /Range [" + range + "] /Size [" +
           std::to_string(samples.size() / outputs) + "] /BitsPerSample 8|" + samples;
}

// Replaces every {i} with "n 0 R", where n is nums[i]; for example "[/Separation /Spot /DeviceRGB
// {0}]" with nums {7} becomes "... 7 0 R]". The search restarts from the beginning after each
// replacement, which ends because the inserted text holds no braces.
std::string substitute(std::string text, const std::vector<int>& nums) {
    for (size_t i = 0; i < nums.size(); ++i) {
        std::string mark = "{" + std::to_string(i) + "}";
        for (size_t at; (at = text.find(mark)) != std::string::npos;)
            text.replace(at, mark.size(), std::to_string(nums[i]) + " 0 R");
    }
    return text;
}

// Scales a value on which 65536 is full intensity to 0..255, rounding half up: 32768 gives 128,
// and 65536 gives 255.
int to_byte(int fixed) {
    return static_cast<int>(fixed / 65536.0 * 255 + 0.5);
}

// Operands of re are x y width height in page space, whose y axis points up, so row 0 lies along
// the bottom edge.
std::string page_cell(int row, int column) {
    return std::to_string(column * kCell) + " " + std::to_string(row * kCell) + " " +
           std::to_string(kCell) + " " + std::to_string(kCell) + " re";
}

}  // namespace

TEST(RendererOracleTest, RectanglesMatchMutoolAndGhostscript) {
    const std::string rgbRange = "0 1 0 1 0 1";
    const std::vector<Case> cases = {
        {"DeviceGray", "/DeviceGray", {}, {{0}, {0.25}, {0.6}, {1}}, kRgb | kGray},
        {"DeviceRGB",
         "/DeviceRGB",
         {},
         {{0, 0, 0}, {1, 0.5, 0.25}, {0.2, 0.7, 0.9}, {1, 1, 1}},
         kRgb},
        {"DeviceCMYK",
         "/DeviceCMYK",
         {},
         {{0, 0, 0, 0}, {0.1, 0.3, 0.6, 0.2}, {1, 0, 0.5, 0}, {0, 0, 0, 1}},
         kCmyk},
        {"Indexed over DeviceGray",
         "[/Indexed /DeviceGray 3 <00 40 a0 ff>]",
         {},
         {{0}, {1}, {2}, {3}},
         kRgb | kGray},
        {"Indexed over DeviceRGB",
         "[/Indexed /DeviceRGB 2 <ff0000 10a0f0 808080>]",
         {},
         {{0}, {1}, {2}, {9}},
         kRgb},
        {"Indexed over DeviceCMYK",
         "[/Indexed /DeviceCMYK 1 {0}]",
         {"|" + std::string("\x10\x80\xf0\x00\x00\x20\x40\xc0", 8)},
         {{0}, {1}},
         kCmyk},
        {"Separation, exponential, into RGB",
         "[/Separation /Spot /DeviceRGB << /FunctionType 2 /Domain [0 1] /N 1.5 /C0 [1 1 1] /C1 "
         "[0.2 0.4 0.6] >>]",
         {},
         {{0}, {0.3}, {0.7}, {1}},
         kRgb},
        {"Separation, sampled, into RGB",
         "[/Separation /Spot /DeviceRGB {0}]",
         {sampled(3, std::string("\xff\xff\xff\x80\x40\x20\x00\x90\xff", 9), rgbRange)},
         {{0}, {0.25}, {0.5}, {0.8}, {1}},
         kRgb},
        {"Separation, stitching, into RGB",
         "[/Separation /Spot /DeviceRGB << /FunctionType 3 /Domain [0 1] /Bounds [0.4] /Encode [0 "
         "1 1 0] /Functions"
         " [<< /FunctionType 2 /Domain [0 1] /N 1 /C0 [1 1 1] /C1 [1 0 0] >>"
         " << /FunctionType 2 /Domain [0 1] /N 2 /C0 [0 0 1] /C1 [1 0 0] >>] >>]",
         {},
         {{0}, {0.2}, {0.4}, {0.7}, {1}},
         kRgb},
        {"Separation, calculator, into RGB",
         "[/Separation /Spot /DeviceRGB {0}]",
         {"/FunctionType 4 /Domain [0 1] /Range [" + rgbRange +
          "]|{ dup 0.5 gt { 1 exch sub 0 } { 0.5 } ifelse 0.3 }"},
         {{0}, {0.3}, {0.6}, {1}},
         kRgb},
        {"Separation, exponential, into gray",
         "[/Separation /Spot /DeviceGray << /FunctionType 2 /Domain [0 1] /N 2 /C0 [1] /C1 [0] >>]",
         {},
         {{0}, {0.4}, {0.8}, {1}},
         kRgb | kGray},
        {"Separation, calculator, into gray",
         "[/Separation /Spot /DeviceGray {0}]",
         {"/FunctionType 4 /Domain [0 1] /Range [0 1]|{ 360 mul cos 1 add 2 div }"},
         {{0}, {0.125}, {0.25}, {0.6}},
         kRgb | kGray},
        {"DeviceN, calculator, into RGB",
         "[/DeviceN [/A /B] /DeviceRGB {0}]",
         {"/FunctionType 4 /Domain [0 1 0 1] /Range [" + rgbRange +
          "]|{ 2 copy mul 3 1 roll sub abs 0.5 }"},
         {{0, 0}, {1, 0}, {0.5, 0.8}, {0.9, 0.3}},
         kRgb},
        {"DeviceN, sampled, into RGB",
         "[/DeviceN [/A /B] /DeviceRGB {0}]",
         {"/FunctionType 0 /Domain [0 1 0 1] /Range [" + rgbRange +
          "] /Size [2 2] /BitsPerSample 8|" +
          std::string("\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\xff", 12)},
         {{0, 0}, {1, 0}, {0.5, 0.5}, {0.25, 0.9}},
         kRgb},
        {"DeviceN, exponential, into RGB",
         "[/DeviceN [/A] /DeviceRGB << /FunctionType 2 /Domain [0 1] /N 1 /C0 [0 0.5 1] /C1 [1 0.5 "
         "0] >>]",
         {},
         {{0}, {0.33}, {1}},
         kRgb},
        {"DeviceN, stitching, into gray",
         "[/DeviceN [/A] /DeviceGray << /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 0 "
         "1] /Functions"
         " [<< /FunctionType 2 /Domain [0 1] /N 1 /C0 [0.2] /C1 [0.6] >>"
         " << /FunctionType 2 /Domain [0 1] /N 3 /C0 [0.9] /C1 [0.1] >>] >>]",
         {},
         {{0.1}, {0.45}, {0.55}, {0.9}},
         kRgb | kGray},
    };

    // One row per case, one cell per colour; axial strips fill the last rows.
    PdfBuilder pdf = interp_test::document_builder();
    // Object number of each row's colour space, indexed by row, so the test parses the very object
    // the renderers read.
    std::vector<int> spaceNums;
    std::string resources, content;
    // Streams are added in list order, so nums[i] belongs to the {i} placeholder.
    for (size_t r = 0; r < cases.size(); ++r) {
        std::vector<int> nums;
        for (const auto& s : cases[r].streams) {
            size_t bar = s.find('|');
            nums.push_back(pdf.addStream(s.substr(0, bar), s.substr(bar + 1)));
        }
        // The space is its own indirect object rather than an inline resource, so doc.fetch can
        // return it later for ColorSpace::parse.
        spaceNums.push_back(pdf.add(substitute(cases[r].space, nums)));
        resources += "/CS" + std::to_string(r) + " " + std::to_string(spaceNums.back()) + " 0 R ";
        for (size_t c = 0; c < cases[r].colors.size(); ++c) {
            // Each cell is bracketed by q and Q, so one row's fill colour space cannot carry over
            // into the next. std::to_string prints six decimals, so 0.25 is written as 0.250000.
            content += "q /CS" + std::to_string(r) + " cs ";
            for (double v : cases[r].colors[c]) content += std::to_string(v) + " ";
            content += "scn " + page_cell(static_cast<int>(r), static_cast<int>(c)) + " f Q\n";
        }
    }
    const int width = kColumns * kCell;
    // Strip 0 is RGB across the whole width. Strip 1 is gray over x 20..140 with both ends
    // extended, and its stitched function is defined on the domain 0.2..0.8.
    const char* axialTexts[] = {
        "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 160 0] /Function << /FunctionType 2 "
        "/Domain [0 1]"
        " /N 1 /C0 [1 0 0.2] /C1 [0 0.8 1] >> >>",
        "<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [20 0 140 0] /Domain [0.2 0.8] /Extend "
        "[true true]"
        " /Function << /FunctionType 3 /Domain [0.2 0.8] /Bounds [0.5] /Encode [0 1 1 0] /Functions"
        " [<< /FunctionType 2 /Domain [0 1] /N 1 >> << /FunctionType 2 /Domain [0 1] /N 1 /C0 "
        "[0.3] >>] >> >>"};
    std::vector<int> axialNums;
    // The two strips take the two rows above the last case row.
    const int axialRow0 = static_cast<int>(cases.size());
    for (int i = 0; i < 2; ++i) {
        axialNums.push_back(pdf.add(axialTexts[i]));
        resources += "/Sh" + std::to_string(i) + " " + std::to_string(axialNums.back()) + " 0 R ";
        // The row's rectangle is set as the clip with W n, so sh fills only that strip.
        content += "q 0 " + std::to_string((axialRow0 + i) * kCell) + " " + std::to_string(width) +
                   " " + std::to_string(kCell) + " re W n /Sh" + std::to_string(i) + " sh Q\n";
    }
    // With the 16 cases plus 2 strips this is 18 rows, 360 units high.
    const int height = (axialRow0 + 2) * kCell;
    int contents = pdf.addStream("", content);
    std::string colorSpaces, shadings;
    for (size_t r = 0; r < cases.size(); ++r)
        colorSpaces += "/CS" + std::to_string(r) + " " + std::to_string(spaceNums[r]) + " 0 R ";
    for (int i = 0; i < 2; ++i)
        shadings += "/Sh" + std::to_string(i) + " " + std::to_string(axialNums[i]) + " 0 R ";
    // /Parent points to object 2, which the next line sets as a page tree that holds only this
    // page.
    int page = pdf.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(width) +
                       " " + std::to_string(height) + "] /Contents " + std::to_string(contents) +
                       " 0 R /Resources << /ColorSpace << " + colorSpaces + ">> /Shading << " +
                       shadings + ">> >> >>");
    pdf.set(2, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
    interp_test::Document doc(pdf);
    const std::string in = doc.path();
    // The directory of the input, with its trailing slash; the renders' files are written there.
    const std::string dir = in.substr(0, in.rfind('/') + 1);

    struct Render {
        const char* name;
        std::string command;
        Output output;
        std::string file;
    };
    // Ghostscript gives no gray render here, so gray rows are checked only against mutool's gray
    // output and, like every kRgb row, against both RGB renders.
    const Render renders[] = {
        {"mutool rgb", "mutool draw -q -O 0 -r 72 -c rgb -o " + dir + "m.png " + in, kRgb,
         dir + "m.png"},
        {"mutool gray", "mutool draw -q -O 0 -r 72 -c gray -o " + dir + "g.png " + in, kGray,
         dir + "g.png"},
        {"mutool cmyk", "mutool draw -q -O 0 -r 72 -c cmyk -o " + dir + "c.pam " + in, kCmyk,
         dir + "c.pam"},
        {"gs rgb",
         "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=png16m -r72 -o " + dir + "gs.png " + in, kRgb,
         dir + "gs.png"},
        {"gs cmyk",
         "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pamcmyk32 -r72 -o " + dir + "gs.pam " + in,
         kCmyk, dir + "gs.pam"},
    };
    // Each render must exit with status 0 and produce an image of exactly the page's pixel size
    // before any pixel is compared.
    for (const auto& render : renders) {
        std::string messages;
        ASSERT_EQ(run_command(render.command, &messages), 0) << render.name << ": " << messages;
        // CMYK output comes as PAM with four channels; the PNG renders are read with 1 channel for
        // gray and 3 for RGB.
        Image image = render.output == kCmyk
                          ? read_pam(render.file)
                          : read_png(render.file, render.output == kGray ? 1 : 3);
        ASSERT_EQ(image.width, width) << render.name;
        ASSERT_EQ(image.height, height) << render.name;
        // Converts the colour with our space into the render's own output and allows each
        // component to differ by at most 2 from the pixel.
        auto compare = [&](const ColorSpace& space, const Color& color, int x, int y,
                           const std::string& what) {
            std::vector<int> ours;
            if (render.output == kRgb)
                for (int v : space.toRGB(color)) ours.push_back(to_byte(v));
            else if (render.output == kGray)
                ours.push_back(to_byte(space.toGray(color)));
            else
                for (int v : space.toCMYK(color)) ours.push_back(to_byte(v));
            const unsigned char* pixel = image.at(x, y);
            for (size_t k = 0; k < ours.size(); ++k)
                EXPECT_NEAR(pixel[k], ours[k], 2)
                    << render.name << ", " << what << ", component " << k;
        };
        for (size_t r = 0; r < cases.size(); ++r) {
            if (!(cases[r].outputs & render.output)) continue;
            ScopedValue holder;
            // Parses from the same object the file holds; a failed parse stops the test.
            auto space = ColorSpace::parse(doc.fetch(spaceNums[r], holder));
            ASSERT_TRUE(space) << cases[r].what;
            for (size_t c = 0; c < cases[r].colors.size(); ++c) {
                // Value-initialised, so any component beyond those the case gives stays 0.
                Color color{};
                for (size_t k = 0; k < cases[r].colors[c].size(); ++k)
                    color[k] = saturate_to_fixed(cases[r].colors[c][k]);
                // The centre of the cell: x is c*20+10. Image rows count downward, so y is
                // height-r*20-10; for row 0 and height 360 that gives 350, the bottom row of
                // cells.
                int x = static_cast<int>(c) * kCell + kCell / 2;
                int y = height - static_cast<int>(r) * kCell - kCell / 2;
                compare(*space, color, x, y,
                        std::string(cases[r].what) + " colour " + std::to_string(c));
            }
        }
        // Strips are compared only in RGB; strip 1's gray space is converted through toRGB.
        if (render.output != kRgb) continue;
        for (int i = 0; i < 2; ++i) {
            ScopedValue holder;
            auto shading = Shading::parse(doc.fetch(axialNums[i], holder));
            ASSERT_TRUE(shading);
            // Both shading texts above are type 2, so the cast matches what Shading::parse gives
            // for them.
            auto* axial = static_cast<const AxialShading*>(shading.get());
            const auto& xy = axial->getCoords();
            // Samples at x = 25, 41, ... 153, nine points along each strip.
            for (int x = 25; x < width; x += 16) {
                // The pixel's centre, clamped to the axis as both extends (or
                // the function's domain) clamp it.
                double s = clamp_number((x + 0.5 - xy[0]) / (xy[2] - xy[0]), 0, 1);
                Color color;
                // Maps the clamped position onto the domain. For strip 1 at x 25, s is
                // (25.5-20)/120 ≈ 0.046, which gives t ≈ 0.2 + 0.046 × 0.6 ≈ 0.228.
                axial->getColor(axial->getT0() + s * (axial->getT1() - axial->getT0()), &color);
                // The centre row of strip i, flipped to image rows the same way as the cells.
                compare(*shading->getColorSpace(), color, x,
                        height - (axialRow0 + i) * kCell - kCell / 2,
                        "axial strip " + std::to_string(i) + " at x " + std::to_string(x));
            }
        }
    }
}
