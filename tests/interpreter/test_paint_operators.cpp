// Forms, images, inline images and marked content on generated pages: the
// device calls they make, compared with mutool's trace where it shows them,
// and every rule of the image checks as one table.
#include <gtest/gtest.h>

#include <string>

#include "interpreter/content_interpreter.h"
#include "tests/interpreter/paint_harness.h"

using interp_test::compare_with_mutool;
using interp_test::only;
using interp_test::PageFile;
using interp_test::trace_page;
using interp_test::TraceDevice;
using interp_test::TraceRun;
using testing_support::TempDir;

namespace {

// Joins trace lines with newlines for failure messages.
std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

// Nested forms with their own matrices and boxes, a form drawn under a halved matrix and again at
// full size, and a transparency group drawn after an open path and a move of the matrix.
TEST(PaintForms, FormsAndGroupsMatchMutool) {
    TempDir dir;
    PageFile page;
    // The inner fill reaches 45 while the box ends at 30, so the box's clip shows in the trace.
    int inner = page.addStream("/Type /XObject /Subtype /Form /BBox [0 0 30 30]",
                               "0 0 1 rg 5 5 40 40 re f");
    int form = page.addStream(
        "/Type /XObject /Subtype /Form /BBox [0 0 50 50] /Matrix [1 0 0 1 20 30] "
        "/Resources << /XObject << /In " +
            std::to_string(inner) + " 0 R >> >>",
        "1 0 0 rg 0 0 60 60 re f 2 0 0 2 10 10 cm /In Do");
    int group = page.addStream(
        "/Type /XObject /Subtype /Form /BBox [0 0 80 40] /Group << /S /Transparency /I true >>",
        "0 1 0 rg 10 10 50 50 re f");
    // Only /Gp carries a /Group, so the trace must hold exactly one open, one close and one paint
    // of a group.
    std::string path = page.write(
        dir, "forms.pdf", "q 0.5 0 0 0.5 0 0 cm /Fm Do Q /Fm Do 0 100 m 1 0 0 1 0 100 cm /Gp Do",
        "<< /XObject << /Fm " + std::to_string(form) + " 0 R /Gp " + std::to_string(group) +
            " 0 R >> >>");
    TraceDevice device;
    TraceRun run = trace_page(path, device);
    EXPECT_EQ(interp_test::check_brackets(run.lines), "");
    // compare_with_mutool returns an empty string when the two traces agree.
    EXPECT_EQ(compare_with_mutool(path, run.lines), "") << joined(run.lines);
    auto groups = only(run.lines, {"openGroup", "closeGroup", "paintGroup"});
    ASSERT_EQ(groups.size(), 3u);
    // A group without /CS shows as cs=-1; /I true is isolated, and an absent knockout is 0.
    EXPECT_NE(groups[0].find("box=0,0,80,40 cs=-1 isolated=1 knockout=0 softmask=0"),
              std::string::npos);
}

}  // namespace

namespace {

// Device lines of one page whose resources hold the image as /Im.
struct ImageCase {
    // One image case: its dictionary entries, its data, the expected prefix of the paint call or
    // "bad", and the dictionary of object 5.
    const char* what;
    std::string dict;
    std::string data;
    std::string expect;  // the start of the image call, or "bad"
    std::string extraObjects = "";
};

TEST(PaintImages, EveryImageRule) {
    // Two-by-two samples take 12 bytes for RGB at 8 bits and 4 for gray.
    const std::string rgb4(12, '\x80'), gray4(4, '\x40');
    // A reported colour key needs an accepted /Mask array. A key beyond the bits is ignored and
    // the image still paints with colorkey=0, while a bad explicit or soft mask makes the whole
    // image bad. A colour space named through resources resolves to the one-component indexed
    // /Pal.
    ImageCase cases[] = {
        {"plain RGB", "/Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceRGB", rgb4,
         "paintImage ref=1 size=2x2 bits=8 comps=3 colorkey=0 inline=0"},
        {"mask inverted", "/Width 8 /Height 2 /ImageMask true /Decode [1 0]", "ab",
         "paintImageMask ref=1 size=8x2 invert=1 inline=0"},
        {"mask upright", "/Width 8 /Height 2 /ImageMask true /Decode [0 1]", "ab",
         "paintImageMask ref=1 size=8x2 invert=0"},
        {"mask without decode", "/Width 8 /Height 2 /ImageMask true /BitsPerComponent 1", "ab",
         "paintImageMask ref=1 size=8x2 invert=0"},
        {"mask of 2 bits", "/Width 8 /Height 2 /ImageMask true /BitsPerComponent 2", "abcd", "bad"},
        {"mask decode a name", "/Width 8 /Height 2 /ImageMask true /Decode /D", "ab", "bad"},
        {"mask flag not boolean", "/Width 8 /Height 2 /ImageMask 1", "ab", "bad"},
        {"width 0", "/Width 0 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceGray", gray4, "bad"},
        {"width real", "/Width 2.5 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceGray", gray4,
         "bad"},
        {"no height", "/Width 2 /BitsPerComponent 8 /ColorSpace /DeviceGray", gray4, "bad"},
        {"no bits", "/Width 2 /Height 2 /ColorSpace /DeviceGray", gray4, "bad"},
        {"3 bits", "/Width 2 /Height 2 /BitsPerComponent 3 /ColorSpace /DeviceGray", gray4, "bad"},
        {"no colour space", "/Width 2 /Height 2 /BitsPerComponent 8", gray4, "bad"},
        {"colour space by name", "/Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /Pal", gray4,
         "paintImage ref=1 size=2x2 bits=8 comps=1 colorkey=0"},
        {"colour key of three integers",
         "/Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceGray /Mask [0 10 20]", gray4,
         "paintImage ref=1 size=2x2 bits=8 comps=1 colorkey=1"},
        {"colour key beyond the bits",
         "/Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceGray /Mask [0 256]", gray4,
         "paintImage ref=1 size=2x2 bits=8 comps=1 colorkey=0"},
        {"soft mask", "/Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceGray /SMask 5 0 R",
         gray4, "paintSoftMaskedImage ref=1 size=2x2 comps=1 smask=3x1 smaskbits=8",
         "/Width 3 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray"},
        {"soft mask in RGB",
         "/Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceGray /SMask 5 0 R", gray4,
         "bad", "/Width 3 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceRGB"},
        {"soft mask without bits",
         "/Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceGray /SMask 5 0 R", gray4,
         "bad", "/Width 3 /Height 1 /ColorSpace /DeviceGray"},
        {"explicit mask",
         "/Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceGray /Mask 5 0 R", gray4,
         "paintMaskedImage ref=1 size=2x2 comps=1 mask=8x1 invert=1",
         "/Width 8 /Height 1 /ImageMask true /Decode [1 0]"},
        {"explicit mask not a mask",
         "/Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceGray /Mask 5 0 R", gray4, "bad",
         "/Width 8 /Height 1 /BitsPerComponent 1 /ColorSpace /DeviceGray"},
    };
    for (const ImageCase& c : cases) {
        TempDir dir;
        PageFile page;
        // The image is always object 4 and the extra always object 5, so the /SMask 5 0 R and
        // /Mask 5 0 R references resolve; a placeholder dictionary takes number 5 when a case
        // needs no extra object.
        int image = page.addStream("/Type /XObject /Subtype /Image " + c.dict, c.data);
        int extra = page.addStream(c.extraObjects.empty() ? "/Unused true" : c.extraObjects,
                                   "\xff\xff\xff");
        // The three data bytes fit the 3 × 1 gray soft mask; the numbering is asserted before any
        // case depends on it.
        ASSERT_EQ(extra, 5);
        // The trace's device space flips y across a page 200 high, so the 20 × 10 image placed at
        // (5, 5) shows as ctm=20,0,0,-10,5,195.
        std::string path = page.write(
            dir, "image.pdf", "q 20 0 0 10 5 5 cm /Im Do Q",
            "<< /XObject << /Im " + std::to_string(image) +
                " 0 R >> /ColorSpace << /Pal [/Indexed /DeviceRGB 1 <ff000000ff00>] >> >>");
        TraceDevice device;
        TraceRun run = trace_page(path, device);
        auto painted = only(run.lines, {"paintImage", "paintImageMask", "paintMaskedImage",
                                        "paintSoftMaskedImage"});
        // A bad image makes no paint call at all and reports its parameters.
        if (c.expect == "bad") {
            EXPECT_TRUE(painted.empty()) << c.what;
            EXPECT_TRUE(interp_test::warned(run, "Bad image parameters")) << c.what;
        } else {
            ASSERT_EQ(painted.size(), 1u) << c.what;
            // rfind from position 0 tests that the call starts with the expected text.
            EXPECT_EQ(painted[0].rfind(c.expect, 0), 0u) << c.what << "\n" << painted[0];
            EXPECT_NE(painted[0].find("ctm=20,0,0,-10,5,195"), std::string::npos) << c.what;
        }
    }
}

TEST(PaintImages, InlineImagesLetTheParserGoOn) {
    TempDir dir;
    // W, H, BPC, CS, F, IM and D are the abbreviated keys; G stands for DeviceGray and AHx for
    // ASCIIHexDecode.
    PageFile page;
    // Hex-encoded data whose end marker follows the filter's own end, a mask
    // with abbreviated keys, and a path after each image.
    std::string path =
        page.write(dir, "inline.pdf",
                   "q 40 0 0 20 10 10 cm BI /W 2 /H 2 /BPC 8 /CS /G /F /AHx ID 00ff00ff> EI Q "
                   "0 0 1 rg 10 100 20 20 re f "
                   "q 30 0 0 30 100 100 cm BI /W 8 /H 2 /IM true /D [1 0] ID \x0f\xf0 EI Q "
                   "1 0 0 rg 150 10 20 20 re f",
                   "<< >>");
    TraceDevice device;
    TraceRun run = trace_page(path, device);
    // The order matters: each image must be followed by its own fill, which shows the parser
    // resumed after EI.
    auto painted = only(run.lines, {"paintImage", "paintImageMask", "paintFill"});
    ASSERT_EQ(painted.size(), 4u) << joined(run.lines);
    EXPECT_EQ(painted[0].rfind("paintImage ref=0 size=2x2 bits=8 comps=1 colorkey=0 inline=1", 0),
              0u);
    EXPECT_EQ(painted[1].rfind("paintFill", 0), 0u);
    EXPECT_EQ(painted[2].rfind("paintImageMask ref=0 size=8x2 invert=1 inline=1", 0), 0u);
    EXPECT_EQ(painted[3].rfind("paintFill", 0), 0u);
    // The first warning is streamed only on failure, when one exists.
    EXPECT_TRUE(run.warnings.empty()) << run.warnings[0];
    // mutool shows the paths after the images where we do.
    EXPECT_EQ(compare_with_mutool(path, run.lines), "");
}

TEST(PaintImages, ImageWorkCountsSamplesUpToAThousand) {
    // Builds a one-image page of the given size and returns the run's work counter; the data is a
    // single byte.
    auto work_of = [](int w, int h) {
        TempDir dir;
        PageFile page;
        int image = page.addStream("/Type /XObject /Subtype /Image /Width " + std::to_string(w) +
                                       " /Height " + std::to_string(h) +
                                       " /BitsPerComponent 8 /ColorSpace /DeviceGray",
                                   "x");
        std::string path = page.write(dir, "work.pdf", "/Im Do",
                                      "<< /XObject << /Im " + std::to_string(image) + " 0 R >> >>");
        TraceDevice device;
        return trace_page(path, device).work;
    };
    // Subtracting the 1 × 1 run leaves only the image's share: the capped 1000 − 1 for 100 × 100,
    // and 400 − 1 for 20 × 20.
    EXPECT_EQ(work_of(100, 100) - work_of(1, 1), 999u);
    EXPECT_EQ(work_of(20, 20) - work_of(1, 1), 399u);
}

}  // namespace

namespace {

// A page with two optional-content groups, /Hid off and /Vis on, whose fills
// are numbered by their colours' red component (n / 10).
struct OcPage {
    // Owns the directory, so the file lives as long as the page object.
    TempDir dir;
    std::string path;
    // The page comes by value, so callers can pass one with objects already added; the two groups
    // are then numbered after those objects.
    OcPage(const std::string& content, const std::string& xobjects = "",
           PageFile page = PageFile()) {
        int hidden = page.add("<< /Type /OCG /Name (hidden) >>");
        int visible = page.add("<< /Type /OCG /Name (visible) >>");
        // References to the two groups; /D /OFF lists the hidden one, so only it starts off.
        std::string h = std::to_string(hidden) + " 0 R", v = std::to_string(visible) + " 0 R";
        path =
            page.write(dir, "oc.pdf", content,
                       "<< /Properties << /Hid " + h + " /Vis " + v + " >> " + xobjects + " >>",
                       "/OCProperties << /OCGs [" + h + " " + v + "] /D << /OFF [" + h + "] >> >>");
    }
};

// Red is 0.n and the square sits at x = 10n, so each fill is told apart by the digit after the
// point; n must be a single digit.
std::string fill(int n) {
    return "0." + std::to_string(n) + " 0 0 rg " + std::to_string(10 * n) + " 0 5 5 re f ";
}

// The red components of the fills painted, as digits.
std::string fills_painted(const TraceRun& run) {
    std::string out;
    for (const std::string& line : only(run.lines, {"paintFill"})) {
        // The digit after fill=0. is n; a line without it shows as ?.
        size_t at = line.find("fill=0.");
        out += at == std::string::npos ? '?' : line[at + 7];
    }
    return out;
}

// A nested /OC replaces the flag and EMC restores the outer one, so in the second case 1 and 3 are
// hidden. A plain BMC inherits hidden, and an unknown property name paints. FE FF text of odd
// length drops its last byte, and octal 200 maps to 2022. A span without ActualText makes no
// calls, and an open section closes at page end. An extra EMC and marked points change nothing.
TEST(PaintMarkedContent, VisibilityAndActualText) {
    struct Case {
        const char* what;
        std::string content;
        std::string painted;
        std::vector<std::string> calls;
    } cases[] = {
        {"hidden section", fill(1) + "/OC /Hid BDC " + fill(2) + "EMC " + fill(3), "13", {}},
        {"visible inside hidden replaces the flag",
         "/OC /Hid BDC " + fill(1) + "/OC /Vis BDC " + fill(2) + "EMC " + fill(3) + "EMC " +
             fill(4),
         "24",
         {}},
        {"plain section inside hidden keeps it hidden",
         "/OC /Hid BDC /Artifact BMC " + fill(1) + "EMC " + fill(2) + "EMC " + fill(3),
         "3",
         {}},
        {"unknown property name", "/OC /Nope BDC " + fill(1) + "EMC", "1", {}},
        {"actual text FE FF, odd length",
         "/Span << /ActualText <FEFF0041004200> >> BDC " + fill(1) + "EMC",
         "1",
         {"openActualText 0041,0042", "closeActualText"}},
        {"actual text in PDFDocEncoding",
         "/Span << /ActualText (a\\200) >> BDC EMC",
         "",
         {"openActualText 0061,2022", "closeActualText"}},
        {"span without actual text", "/Span << /Lang (en) >> BDC EMC", "", {}},
        {"actual text open at page end",
         "/Span << /ActualText (x) >> BDC /P BMC " + fill(1),
         "1",
         {"openActualText 0078", "closeActualText"}},
        {"unbalanced end", "EMC " + fill(1), "1", {}},
        {"marked points", "/Tag MP /Tag << /A 1 >> DP " + fill(1), "1", {}},
    };
    for (const Case& c : cases) {
        // Every case runs on the same two-group page, so /Hid and /Vis always resolve.
        OcPage page(c.content);
        TraceDevice device;
        TraceRun run = trace_page(page.path, device);
        EXPECT_EQ(fills_painted(run), c.painted) << c.what;
        EXPECT_EQ(only(run.lines, {"openActualText", "closeActualText"}), c.calls) << c.what;
        EXPECT_EQ(interp_test::check_brackets(run.lines), "") << c.what;
    }
}

// An actual-text section and the saves around it need not nest in the
// content; on the device its bracket closes inside the state it opened in.
TEST(PaintMarkedContent, ActualTextNestsWithSaves) {
    const std::string open = "/Span << /ActualText (x) >> BDC ";
    PageFile withForm;
    // The form opens a section and a save and leaves both open; it is object 4 of withForm, ahead
    // of OcPage's groups.
    const int form = withForm.addStream("/Type /XObject /Subtype /Form /BBox [0 0 50 50]",
                                        open + "q " + fill(1));
    const std::string formResources = "/XObject << /Fm " + std::to_string(form) + " 0 R >>";
    // When EMC comes inside a later save, the close waits for that restore; when the save the
    // section opened in ends first, the close comes before that restore.
    struct Case {
        const char* what;
        std::string content;
        std::vector<std::string> calls;
        bool withForm = false;
    } cases[] = {
        {"ends inside a later save",
         open + "q EMC " + fill(1) + "Q",
         {"openActualText 0078", "onSave", "onRestore", "closeActualText"}},
        {"save open at page end",
         open + "q " + fill(1),
         {"openActualText 0078", "onSave", "onRestore", "closeActualText"}},
        {"restore before its end",
         "q " + open + fill(1) + "Q EMC",
         {"onSave", "openActualText 0078", "closeActualText", "onRestore"}},
        {"ended inside two saves",
         open + "q q EMC Q " + fill(1) + "Q",
         {"openActualText 0078", "onSave", "onSave", "onRestore", "onRestore", "closeActualText"}},
        {"two sections across a save",
         open + "q " + open + "EMC EMC Q",
         {"openActualText 0078", "onSave", "openActualText 0078", "closeActualText", "onRestore",
          "closeActualText"}},
        {"left open in a form",
         "/Fm Do EMC " + fill(2),
         {"onSave", "openActualText 0078", "onSave", "onRestore", "closeActualText", "onRestore"},
         true},
    };
    // The form's own save wraps its content, so the section it left open closes when the form
    // ends, inside that save, and the page's EMC afterwards has nothing to close.
    for (const Case& c : cases) {
        OcPage page(c.content, c.withForm ? formResources : "", c.withForm ? withForm : PageFile());
        TraceDevice device;
        TraceRun run = trace_page(page.path, device);
        EXPECT_EQ(only(run.lines, {"openActualText", "closeActualText", "onSave", "onRestore"}),
                  c.calls)
            << c.what;
        EXPECT_EQ(interp_test::check_brackets(run.lines), "") << c.what;
    }
}

// The form belongs to the hidden group. With character counting off it is skipped outright; with
// counting on it runs, and its box clip shows as one applyClip, yet its fill still paints nothing.
TEST(PaintMarkedContent, HiddenFormsRunOnlyForCharacterCounts) {
    PageFile page;
    // Object 4; OcPage adds the hidden group as object 5.
    int form = page.addStream("/Subtype /Form /BBox [0 0 100 100] /OC 5 0 R", fill(2));
    for (int counting = 0; counting <= 1; ++counting) {
        OcPage oc(fill(1) + "/Fm Do " + fill(3),
                  "/XObject << /Fm " + std::to_string(form) + " 0 R >>", page);
        TraceDevice device;
        device.charCount = counting;
        TraceRun run = trace_page(oc.path, device);
        EXPECT_EQ(fills_painted(run), "13");
        // The form's clip shows whether it ran at all.
        EXPECT_EQ(only(run.lines, {"applyClip"}).size(), static_cast<size_t>(counting));
    }
}

// Each form fills before drawing the next, so the fill count equals the number of forms entered.
// The last form has no /N, so the expectation holds only while kMaxNesting is at most 104.
TEST(PaintForms, NestingStopsAtTheLimit) {
    // A chain of forms (objects 4 on), each painting and then drawing the next.
    const int chain = 104;
    TempDir dir;
    PageFile real;
    for (int i = 0; i < chain; ++i) {
        // Form i names form i + 1, object 5 + i, as /N; the last form names none.
        std::string next =
            i + 1 < chain ? "/XObject << /N " + std::to_string(5 + i) + " 0 R >>" : "";
        // Asserting 4 + i keeps the numbering that the references depend on.
        ASSERT_EQ(real.addStream("/Subtype /Form /BBox [0 0 200 200] /Resources << " + next + " >>",
                                 "0 0 1 1 re f /N Do"),
                  4 + i);
    }
    std::string path = real.write(dir, "chain.pdf", "/N Do", "<< /XObject << /N 4 0 R >> >>");
    TraceDevice device;
    TraceRun run = trace_page(path, device);
    EXPECT_EQ(only(run.lines, {"paintFill"}).size(),
              static_cast<size_t>(ContentInterpreter::kMaxNesting));
    EXPECT_EQ(interp_test::check_brackets(run.lines), "");
}

}  // namespace

namespace {

// A luminosity soft mask from a gray group form with a backdrop of 0.5, set by /M and used for the
// next fill.
TEST(PaintForms, SoftMaskGroupsAreDrawnAsForms) {
    TempDir dir;
    PageFile page;
    page.addStream(
        "/Subtype /Form /BBox [0 0 50 40] /Matrix [1 0 0 1 10 10] "
        "/Group << /S /Transparency /CS /DeviceGray >>",
        "0.8 g 0 0 30 30 re f");
    std::string path = page.write(
        dir, "smask.pdf", "q /M gs 0 0 1 rg 0 0 100 100 re f Q",
        "<< /ExtGState << /M << /SMask << /S /Luminosity /G 4 0 R /BC [0.5] >> >> >> >>");
    TraceDevice device;
    TraceRun run = trace_page(path, device);
    EXPECT_EQ(interp_test::check_brackets(run.lines), "");
    // Five calls: the mask group opens, its fill paints, the group closes, the mask is applied,
    // and then comes the page fill it masks.
    auto calls = only(run.lines, {"openGroup", "paintFill", "closeGroup", "applySoftMask"});
    ASSERT_EQ(calls.size(), 5u) << joined(run.lines);
    // /DeviceGray shows as cs=0 and the mask as softmask=1; isolated and knockout are absent.
    EXPECT_EQ(calls[0].rfind("openGroup box=0,0,50,40 cs=0 isolated=0 knockout=0 softmask=1", 0),
              0u)
        << calls[0];
    // The form matrix moves the mask's fill by (10, 10), which the flipped 200-high device space
    // shows as 10, 190.
    EXPECT_NE(calls[1].find("ctm=1,0,0,-1,10,190"), std::string::npos) << calls[1];
    EXPECT_EQ(calls[3].rfind("applySoftMask box=0,0,50,40 alpha=0 transfer=0 backdrop=0.5", 0), 0u)
        << calls[3];
    EXPECT_EQ(calls[4].rfind("paintFill", 0), 0u);
}

}  // namespace

namespace {

// The group's content leaves two saves open. They must be restored before the group closes, and
// the form's own level after it.
TEST(PaintForms, GroupsCloseOutsideTheSavesTheirContentLeftOpen) {
    TempDir dir;
    PageFile page;
    int group = page.addStream(
        "/Subtype /Form /BBox [0 0 50 50] /Group << /S /Transparency >>",
        "q 1 0 0 rg 0 0 10 10 re f q 0 0 1 rg 10 10 10 10 re f");
    std::string path = page.write(dir, "group.pdf", "/Gp Do 0 g 60 60 10 10 re f",
                                  "<< /XObject << /Gp " + std::to_string(group) + " 0 R >> >>");
    TraceDevice device;
    TraceRun run = trace_page(path, device);
    EXPECT_EQ(interp_test::check_brackets(run.lines), "") << joined(run.lines);
    auto calls = only(run.lines, {"openGroup", "onSave", "onRestore", "closeGroup", "paintGroup"});
    const std::vector<std::string> order = {"openGroup", "onSave", "onSave", "onRestore",
                                            "onRestore", "closeGroup", "onRestore", "paintGroup"};
    // One more call than the order list, for the form's own save ahead of it.
    ASSERT_GE(calls.size(), order.size() + 1) << joined(run.lines);
    // The form's own state level opens before the group.
    for (size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ(calls[i + 1].substr(0, calls[i + 1].find(' ')), order[i]) << i;
    EXPECT_EQ(compare_with_mutool(path, run.lines), "");
}

}  // namespace

namespace {

// Optional-content memberships over a group the document does not list: the
// group counts as on, as the base state has every group. Without optional-
// content properties nothing is optional. mutool shows the same.
TEST(PaintMarkedContent, MembershipsOfUnlistedGroups) {
    // /AnyOn and /AllOn over the stray group paint. A membership with no /P over the stray and the
    // off group still paints, so one member that is on suffices. /AllOff over a single reference
    // rather than an array is hidden, since the stray counts as on. Without /OCProperties all five
    // paint.
    for (bool listed : {true, false}) {
        SCOPED_TRACE(listed ? "with /OCProperties" : "without /OCProperties");
        TempDir dir;
        PageFile page;
        int off = page.add("<< /Type /OCG /Name (off) >>");
        int stray = page.add("<< /Type /OCG /Name (not listed) >>");
        auto ref = [](int n) { return std::to_string(n) + " 0 R"; };
        const std::string memberships[] = {
            "/OCGs [" + ref(stray) + "] /P /AnyOn",
            "/OCGs [" + ref(stray) + "] /P /AllOn",
            "/OCGs [" + ref(stray) + " " + ref(off) + "]",
            "/OCGs " + ref(stray) + " /P /AllOff",
        };
        std::string content, properties;
        for (int i = 0; i < 4; ++i) {
            // The membership dictionaries /M0 to /M3 each guard fill i + 1; fill 5 is unguarded.
            int ocmd = page.add("<< /Type /OCMD " + memberships[i] + " >>");
            properties += "/M" + std::to_string(i) + " " + ref(ocmd) + " ";
            content += "/OC /M" + std::to_string(i) + " BDC " + fill(i + 1) + "EMC ";
        }
        std::string path = page.write(
            dir, "oc.pdf", content + fill(5), "<< /Properties << " + properties + ">> >>",
            listed ? "/OCProperties << /OCGs [" + ref(off) + "] /D << /OFF [" + ref(off) + "] >> >>"
                   : "");
        TraceDevice device;
        TraceRun run = trace_page(path, device);
        EXPECT_EQ(fills_painted(run), listed ? "1235" : "12345");
        EXPECT_EQ(compare_with_mutool(path, run.lines), "");
    }
}

}  // namespace

namespace {

// Inline images whose data hold the end marker, each followed by one fill:
// the parser must go on behind the real marker, so exactly one fill shows
// and no stray operator runs. mutool gives up on a page at an inline image
// whose data length it cannot tell, so it checks the others only.
TEST(PaintImages, InlineImageDataHoldingTheEndMarker) {
    // Sixteen bytes that hold an EI and a fill; if the parser stopped at that EI, a 9 × 9 fill
    // would run.
    const std::string stray = "EI 0 0 9 9 re f ";
    struct Case {
        const char* what;
        std::string image;
        // The mutool comparison runs only where the data length follows from the dictionary.
        bool lengthKnown = true;
    } cases[] = {
        {"unfiltered, by its length",
         "BI /W " + std::to_string(stray.size()) + " /H 1 /BPC 8 /CS /G ID " + stray + "EI"},
        {"by its length, the marker right after the data",
         "BI /W 4 /H 1 /BPC 8 /CS /G ID EI fEI"},
        {"ASCII85, decoded to its end",
         // Sixteen bytes whose ASCII85 text holds EI, spaced out.
         "BI /W 16 /H 1 /BPC 8 /CS /G /F /A85 ID 5MALa@mU@ EI `OMM/TJ3W~> EI"},
        {"unknown length: the marker with white space and an operator",
         "BI /W 8 /BPC 8 /CS /G ID a\x01EI \xff EI\xff EI \xfe\xfd EI 7 Jx EI", false},
        {"unknown length, content after the marker", "BI /H 3 ID x EI yy EI (q) 3 Tc", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        PageFile page;
        // The real fill at (50, 50) traces as M 50,150 in the flipped device space, unlike the
        // stray one at the origin.
        std::string path =
            page.write(dir, "inline.pdf", "q 20 0 0 10 10 10 cm " + c.image + " Q 0 0 1 rg 50 50 20 20 re f",
                       "<< >>");
        TraceDevice device;
        TraceRun run = trace_page(path, device);
        auto fills = only(run.lines, {"paintFill"});
        ASSERT_EQ(fills.size(), 1u) << joined(run.lines);
        EXPECT_NE(fills[0].find("path=M 50,150 "), std::string::npos) << fills[0];
        // A warning about operators or operands would mean image bytes were read as content.
        for (const std::string& warning : run.warnings) {
            EXPECT_EQ(warning.find("operator"), std::string::npos) << warning;
            EXPECT_EQ(warning.find("operand"), std::string::npos) << warning;
        }
        EXPECT_EQ(interp_test::check_brackets(run.lines), "");
        if (c.lengthKnown) {
            EXPECT_EQ(compare_with_mutool(path, run.lines), "");
        }
    }
}

// A mask stream in an inline image's dictionary (a reference, which the
// content parser builds) makes the image bad; the page goes on behind it.
TEST(PaintImages, InlineImagesRefuseMaskStreams) {
    // Each entry is tried alone. Object 4 is a gray image and object 5 a mask, so the references
    // resolve, yet an inline image still refuses them.
    for (const char* entry : {"/SMask 4 0 R", "/Mask 5 0 R"}) {
        SCOPED_TRACE(entry);
        TempDir dir;
        PageFile page;
        page.addStream("/Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceGray", "abcd");
        page.addStream("/Width 2 /Height 2 /ImageMask true", "ab");
        std::string path = page.write(
            dir, "masked.pdf",
            "q 20 0 0 20 0 0 cm BI /W 2 /H 2 /BPC 8 /CS /G " + std::string(entry) +
                " ID \x10\x20\x30\x40 EI Q 0 0 10 10 re f",
            "<< >>");
        TraceDevice device;
        TraceRun run = trace_page(path, device);
        EXPECT_TRUE(interp_test::warned(run, "Bad image parameters"));
        EXPECT_TRUE(only(run.lines, {"paintImage", "paintMaskedImage", "paintSoftMaskedImage"})
                        .empty());
        // The fill after Q still paints, so parsing resumed after EI.
        EXPECT_EQ(only(run.lines, {"paintFill"}).size(), 1u);
    }
}

}  // namespace
