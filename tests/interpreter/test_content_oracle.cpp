// Pages of state, colour and path operators run through the interpreter onto
// the trace device and through `mutool trace`; the reduced traces (operation,
// matrix, colour in its own space, line parameters, path box) must be equal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fixtures/pdf_builder.h"

namespace {

using testing_support::PdfBuilder;
using testing_support::TempDir;

// One test page: its content plus the pieces build_page splices into the page dictionary. The
// defaults give a 300 by 300 media box, empty resources, no extra objects, and /Contents pointing
// at object 4, the content stream build_page adds fourth.
struct Page {
    const char* name;
    std::string content;
    // Written verbatim inside "/Resources << ... >>", so the empty default yields an empty
    // resource dictionary.
    std::string resources = "";
    std::string pageEntries = "/MediaBox [0 0 300 300]";
    // Added in order after the content stream, so the first becomes object 5 and the second object
    // 6. The "5 0 R" and "6 0 R" in kColourSpaces and the "6 0 R" contents rely on that order.
    std::vector<std::string> extraObjects = {};
    // Written verbatim after /Contents, so it may be a reference or an inline array.
    std::string contents = "4 0 R";
};

// Objects 1 and 2 are the catalog and page tree, 3 the page, 4 its content,
// 5 on the extra objects.
std::string build_page(const Page& page) {
    // Object numbers follow the order of add calls. These four must stay first and in this order
    // for the fixed references 2 0 R, 3 0 R and 4 0 R to resolve.
    PdfBuilder pdf;
    pdf.add("<< /Type /Catalog /Pages 2 0 R >>");
    pdf.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    pdf.add("<< /Type /Page /Parent 2 0 R " + page.pageEntries + " /Contents " + page.contents +
            " /Resources << " + page.resources + " >> >>");
    // Always object 4, even when /Contents points elsewhere, so the extra objects keep their
    // numbers from 5 on.
    pdf.addStream("", page.content);
    for (const std::string& body : page.extraObjects) pdf.add(body);
    return pdf.build();
}

// Our trace of page 1 beside mutool's, reduced and compared; "" when equal.
std::string compare_with_mutool(const TempDir& dir, const std::string& pdfPath) {
    // Both traces go to fixed names inside dir, so each call overwrites the previous ones in the
    // same directory.
    std::string ours = dir.file("ours.txt"), theirs = dir.file("mutool.xml"), output;
    // Stderr is discarded and stdout goes to the file; the trailing 1 selects page 1.
    int status = testing_support::run_command(
        "(" + std::string(SHEAF_TRACE) + " " + pdfPath + " 1 2>/dev/null > " + ours + ")", &output);
    if (status != 0) return "sheaf_trace failed: " + output;
    status = testing_support::run_command(
        "(mutool trace " + pdfPath + " 1 2>/dev/null > " + theirs + ")", &output);
    // A failure here may simply mean mutool is not installed; the message names the package that
    // provides it.
    if (status != 0) return "mutool trace failed (package mupdf-tools): " + output;
    // The script compares the two trace files, run with --full, and exits non-zero on a
    // difference. Its output then becomes the returned message, so equal traces give "".
    status = testing_support::run_command(
        std::string(SHEAF_PYTHON) + " " + SHEAF_TRACE_COMPARE + " --full " + ours + " " + theirs,
        &output);
    return status == 0 ? "" : output;
}

// Named spaces used by the "colour spaces with cs and sc" page: an indexed RGB space with highest
// index 2 (three entries), a separation, and calibrated and Lab spaces sharing one white point.
// /Icc refers to object 5 and /DevN's tint function to object 6; both come from that page's extra
// objects.
const char* const kColourSpaces =
    "/ColorSpace << /Idx [/Indexed /DeviceRGB 2 <ff000000ff000000ff>] "
    "/Sep [/Separation /Spot /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] "
    "/C1 [0 1 0 0] /N 1 >>] "
    "/CRGB [/CalRGB << /WhitePoint [0.9505 1 1.089] >>] "
    "/CGray [/CalGray << /WhitePoint [0.9505 1 1.089] >>] "
    "/LabS [/Lab << /WhitePoint [0.9505 1 1.089] >>] "
    "/Icc [/ICCBased 5 0 R] "
    "/DevN [/DeviceN [/A /B] /DeviceRGB 6 0 R] >>";

// Object 99 does not exist.
const char* const kPartsAndNoStreams = "[4 0 R null 3 99 0 R << /Length 0 >> 5 0 R]";
// The first part ends with the bare operands "0 0 1", and the second part starts with "rg". Only
// when the streams run as one does the second rectangle get that fill colour.
const char* const kFirstPart = "1 0 0 rg 0 0 10 10 re f 0 0 1";
// /Length 19 is exactly the byte count of "rg 50 50 20 20 re f": two letters, five two-digit
// numbers, "re", "f" and the separating spaces.
const char* const kSecondPart = "<< /Length 19 >>stream\nrg 50 50 20 20 re f\nendstream";

// Each page is built, traced both ways and compared. A mismatch reports the comparison's output
// under the page's name.
TEST(ContentOracle, StateColourAndPathPagesEqualMutool) {
    // Pages giving only a name and content rely on the Page defaults. Later members are
    // positional, so a page that needs extraObjects or contents must also spell out resources and
    // pageEntries.
    const std::vector<Page> pages = {
        {"save, restore and matrices",
         "q 2 0 0 2 10 10 cm 0 0 10 10 re f q 0.5 0 0 0.5 0 0 cm 1 0 0 rg 0 0 10 10 re f "
         "q 0 1 -1 0 50 0 cm 0 0 1 rg 0 0 20 5 re f Q 0 0 5 5 re f Q 0 0 3 3 re f Q "
         "0 0 2 2 re f 1 0 0 1 100 100 cm 0.7 0.3 -0.3 0.7 0 0 cm 0 0 10 10 re f"},
        {"line parameters",
         "3 w 1 J 2 j 4 M [4 2] 1 d 0 0 1 RG 10 10 m 100 50 l S "
         "0 J 0 j [] 0 d 0.5 w 10 60 m 100 60 l 150 90 l S 2 J 1 j 7 M 20 i 6 w "
         "[1 2 3] 0 d 10 100 m 150 120 l 200 100 l S /RI0 ri 0 w 10 150 m 50 150 l S"},
        {"extended graphics states",
         "/G1 gs 10 10 m 100 100 l S /G2 gs 10 40 m 100 130 l S /G3 gs 10 80 m 100 170 l S "
         "/G4 gs 0 0 50 50 re f",
         "/ExtGState << /G1 << /LW 4 /LC 2 /LJ 1 /ML 3 /D [[2 1] 0.5] /FL 2 >> "
         "/G2 << /LW 1.5 /D [[] 0] /SA true /BM /Multiply /OP true /OPM 1 >> "
         "/G3 << /LC 1 /LJ 2 /ML 2.5 /TR /Identity /SMask /None /CA 0.5 /ca 0.25 >> "
         "/G4 << /Type /ExtGState /op false /BM [/Normal] >> >>"},
        {"device colour operators",
         "0.25 g 0 0 20 20 re f 0.5 0.25 0.75 rg 20 0 20 20 re f 0.1 0.2 0.3 0.4 k "
         "40 0 20 20 re f 0.75 G 2 w 0 30 m 60 30 l S 1 0.5 0 RG 0 40 m 60 40 l S "
         "0 1 0 0 K 0 50 m 60 50 l S"},
        {"colour spaces with cs and sc",
         "/DeviceRGB cs 0.2 0.4 0.6 sc 0 0 10 10 re f /DeviceCMYK cs 0 0.5 0 0.5 sc "
         "10 0 10 10 re f /DeviceGray cs 0.3 scn 20 0 10 10 re f /Idx cs 2 sc 30 0 10 10 re f "
         "/Sep cs 0.5 scn 40 0 10 10 re f /CRGB cs 0.1 0.2 0.3 sc 50 0 10 10 re f "
         "/CGray cs 0.6 sc 60 0 10 10 re f /LabS cs 50 10 -10 sc 70 0 10 10 re f "
         "/Icc cs 0.3 0.2 0.1 sc 80 0 10 10 re f /DevN cs 0.3 0.7 scn 90 0 10 10 re f "
         "/Idx CS 1 SC 2 w 0 20 m 100 20 l S /Sep CS 0.25 SCN 0 30 m 100 30 l S "
         "/DevN CS 0.1 0.9 SCN 0 40 m 100 40 l S /Sep cs 0 0 10 10 re f /LabS cs "
         "0 20 10 10 re f",
         kColourSpaces,
         "/MediaBox [0 0 300 300]",
         {"<< /N 3 /Alternate /DeviceRGB /Length 0 >>stream\n\nendstream",
          "<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1] /Length 17 >>stream\n"
          "{ exch pop dup dup }\nendstream"}},
        {"path construction",
         "10 10 m 50 10 l 50 50 l h f 60 10 m 70 40 90 40 100 10 c f 110 10 m 130 50 150 10 v f "
         "160 10 m 170 50 190 10 y f 200 10 m 220 60 l 240 10 l h 205 20 m 235 20 l 220 50 l h "
         "f* 10 100 40 -30 re f 60 100 m 80 120 l 100 100 l 60 100 m S"},
        {"painting operators",
         "1 0 0 rg 0 0 1 RG 3 w 10 10 m 40 10 l 40 40 l S 50 10 m 80 10 l 80 40 l s "
         "90 10 m 120 10 l 120 40 l f 130 10 m 160 10 l 160 40 l F 170 10 m 200 10 l 200 40 l f* "
         "10 60 m 40 60 l 40 90 l B 50 60 m 80 60 l 80 90 l B* 90 60 m 120 60 l 120 90 l b "
         "130 60 m 160 60 l 160 90 l b* 170 60 m 200 60 l 200 90 l n"},
        // A lone move closed by the painting operator is a one-point closed
        // subpath, as with an explicit close: round caps make it a dot.
        {"lone moves closed and painted",
         "1 J 10 w 100 100 m s 150 100 m h S 200 100 m h s 100 150 m b 150 150 m b* "
         "0 0 1 RG 50 200 m 90 200 l 120 200 m s"},
        {"clipping",
         "q 10 10 100 100 re W n 0 0 200 200 re f Q q 20 20 m 120 20 l 70 120 l h W* f Q"},
        {"compatibility sections and operand errors",
         "BX 1 2 foo 3 bar EX 0.5 g 0 0 10 10 re f 1 0 0 rg 10 0 10 10 re f "
         "10 20 m 50 20 l S "
         "/Nope gs /Nope cs 40 0 10 10 re f 70 0 m 80 10 l S Q Q"},
        {"rotated page with offset crop box",
         "1 0 0 rg 60 60 30 10 re f 0 0 1 RG 60 60 m 90 80 l S", "",
         "/MediaBox [50 50 250 150] /Rotate 90"},
        {"rotated by 270", "0 1 0 rg 10 10 30 10 re f", "",
         "/MediaBox [0 0 200 100] /CropBox [5 5 150 90] /Rotate 270"},
        {"rotated by 180", "0 0 1 rg 10 10 30 10 re f 0 0 m 50 20 l S", "",
         "/MediaBox [-20 -10 200 100] /Rotate 180"},
        // What is not a stream is passed over and the streams run as one: the
        // operands ending the first are the second's first operator's.
        {"content array with parts that are no streams", kFirstPart, "", "/MediaBox [0 0 300 300]",
         {kSecondPart}, kPartsAndNoStreams},
        {"reference to that content array", kFirstPart, "", "/MediaBox [0 0 300 300]",
         {kSecondPart, kPartsAndNoStreams}, "6 0 R"},
    };
    // Every page runs even when an earlier one differs, since the check below is an EXPECT.
    for (const Page& page : pages) {
        SCOPED_TRACE(page.name);
        // A new TempDir per page keeps page.pdf and the trace files of different pages apart.
        TempDir dir;
        std::string path = dir.file("page.pdf");
        testing_support::write_file(path, build_page(page));
        // The empty string means the reduced traces matched; anything else is the comparison's
        // output, printed as the failure.
        EXPECT_EQ(compare_with_mutool(dir, path), "");
    }
}

// A drawing made by ghostscript: scaled content, curves from arcs, a clip,
// CMYK and dashes as another producer writes them.
TEST(ContentOracle, Ps2pdfDrawingEqualsMutool) {
    // PostScript that ps2pdf turns into the PDF under test. setpagedevice fixes a 300 by 300 page,
    // and each drawing sits between gsave and grestore so its colour, width, dash and clip end
    // with it.
    const char* drawing =
        "%!PS\n<< /PageSize [300 300] >> setpagedevice\n"
        "gsave 1 0 0 setrgbcolor 20 20 100 50 rectfill grestore\n"
        "gsave 0 0 1 setrgbcolor 4 setlinewidth 1 setlinecap 1 setlinejoin [6 3] 0 setdash\n"
        "newpath 30 100 moveto 120 180 lineto 200 100 lineto stroke grestore\n"
        "gsave 150 150 translate 30 rotate 0.5 setgray newpath 0 0 moveto 50 80 100 -20 120 40 "
        "curveto closepath fill grestore\n"
        "gsave newpath 200 200 50 0 360 arc clip 0.2 0.8 0.4 0.1 setcmykcolor "
        "150 150 100 100 rectfill grestore\n"
        "gsave newpath 40 220 moveto 100 280 lineto 160 220 lineto closepath "
        "60 230 moveto 100 270 lineto 140 230 lineto closepath eoclip 0 setgray "
        "0 200 300 100 rectfill grestore\n"
        "gsave 2 2 scale 0 1 0 setrgbcolor 0.5 setlinewidth 10 130 moveto 60 140 lineto stroke "
        "grestore\nshowpage\n";
    // The .ps and the resulting .pdf share one TempDir with the trace files written by
    // compare_with_mutool.
    TempDir dir;
    testing_support::write_file(dir.file("drawing.ps"), drawing);
    std::string output;
    // ASSERT, since without the PDF there is nothing to compare; the message names the package
    // that provides ps2pdf.
    ASSERT_EQ(testing_support::run_command(
                  "ps2pdf " + dir.file("drawing.ps") + " " + dir.file("drawing.pdf"), &output),
              0)
        << "ps2pdf (package ghostscript): " << output;
    // The produced file is compared exactly like the hand-built pages, on page 1 only.
    EXPECT_EQ(compare_with_mutool(dir, dir.file("drawing.pdf")), "");
}

}  // namespace
