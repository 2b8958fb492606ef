// Where the text of an overlay starts, as mutool extracts it from stamped
// pages: anchors, moved in only by ink that would cross an edge, offsets
// that follow the page's rotation, and the outline rendering mode.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <regex>

#include "drawing/overlay_geometry.h"
#include "tests/drawing/drawing_fixtures.h"
#include "tests/drawing/overlay_fixtures.h"
#include "tests/fixtures/page_ink.h"
#include "tests/fixtures/pdf_builder.h"
#include "tests/fixtures/pdf_checks.h"

namespace {

using namespace overlay_tests;
using testing_support::TempDir;

TextOverlay watermark(int anchor, int rotation = 0) {
    TextOverlay item;
    item.fontName = "Times-Roman";
    item.text = "watermark";
    item.x = item.y = anchor;
    item.size = 16;
    item.rotation = rotation;
    item.boxWidth = item.boxHeight = 0;
    return item;
}

TEST(OverlayOrigins, AnchoredTextStartsWhereTheLayoutPutsIt) {
    TempDir dir;
    std::string path = dir.file("letter.pdf");
    write_pages(path, {PageShape{}, PageShape{}});
    ASSERT_TRUE(stamp_pages(path, {{watermark(-1)}, {watermark(-9, 45)}}));
    EXPECT_EQ(writer_checks::qpdf_problems(path), "");
    std::vector<TextLine> lines = text_lines(path, 1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "watermark");
    EXPECT_NEAR(lines[0].x, 1, 0.01);
    EXPECT_NEAR(lines[0].y, 792 - 777, 0.01);
    // Turned about the page's centre, the unturned box centred there.
    std::string turned = trace(path, 2);
    EXPECT_NE(turned.find("transform=\".7071 -.7071 -.7071 -.7071 306 396\""), std::string::npos)
        << turned;
    EXPECT_NE(turned.find("glyph=\"w\" x=\"-34\" y=\"-5\""), std::string::npos) << turned;
}

// Where mutool draws the first glyph of a page: the origin of the text's
// space in top-down page coordinates (the translation of its transform) and
// the glyph's position in that space.
struct FirstGlyph {
    double e = 0, f = 0;
    double x = 0, y = 0;
};

FirstGlyph first_glyph(const std::string& trace) {
    static const std::regex kText(R"re(<fill_text [^>]*transform="\S+ \S+ \S+ \S+ (\S+) (\S+)")re");
    static const std::regex kGlyph(R"re(<g [^>]*x="(\S+)" y="(\S+)")re");
    std::smatch text, glyph;
    FirstGlyph g;
    if (!std::regex_search(trace, text, kText) || !std::regex_search(trace, glyph, kGlyph)) {
        ADD_FAILURE() << "no text in " << trace;
        return g;
    }
    return {std::stod(text[1]), std::stod(text[2]), std::stod(glyph[1]), std::stod(glyph[2])};
}

// Times-Roman on a Letter page. The box is the truncated width by size + 2;
// upright, the first baseline lies size - 2 below the box's top; turned, the
// text's space is centred on the turned box's centre, the unturned box
// centred in it. "DRAFT" at 48 points has neither descenders nor glyphs that
// reach past their advances: wherever its anchor puts it, upright or turned
// by 45 degrees, its ink lies on the page, so it is drawn exactly there.
// "Draft copy" at a bottom anchor has its baseline 5 points above the edge
// and its p and y reach 10.46 below it at 48 points, 15.70 at 72: it moves up
// by the 5.46 (10.70) points of ink that would cross, in whole points;
// turned, its descenders stay within the box. The j of "jay" reaches 3.36
// points before its origin, 2.36 past a left edge one point away: it moves
// right by 3.
// Offsets count toward that move: 3 points up leave 3 to move, 10 up none,
// and 2 points right 1. An offset toward the edge keeps the whole move and
// carries the ink out by itself, as does one that moves a text the anchor
// keeps on the page ("DRAFT" at 48 points 10 down, "Draft copy" at 12 points
// 3 down): each is drawn on one line and reported, its ink beyond the edge by
// less than its offset.
// Turned, a glyph's outline lies well within its box's corners: "Draft copy"
// at 100 points turned by 45 degrees at the top-right anchor, "DRAFT" at 30
// degrees 3 points right of it and "Confidential" at 12 points turned by 30
// degrees 3 points left of the top-left anchor keep their outlines on the
// page where their anchors and offsets put them.
TEST(OverlayOrigins, AnchoredTextStaysUnlessItsInkWouldCrossAnEdge) {
    constexpr int kHeight = 792;
    const OverlayPageGeometry letter{0, 0, 612, kHeight, 0};
    struct Case {
        std::string text;
        int anchor;
        int rotation;
        int right = 0;  // how far it moves in beyond its offsets, as displayed
        int up = 0;
        int size = 48;
        int offsetX = 0;  // right and down, as displayed
        int offsetY = 0;
        bool outside = false;
    };
    std::vector<Case> cases;
    for (int anchor = -1; anchor >= -9; --anchor)
        for (int rotation : {0, 45}) cases.push_back({"DRAFT", anchor, rotation});
    for (int anchor : {-5, -6, -7}) cases.push_back({"Draft copy", anchor, 0, 0, 6});
    cases.push_back({"Draft copy", -6, 45});
    cases.push_back({"jay", -1, 0, 3, 0});
    cases.push_back({"jay", -7, 0, 3, 6});
    cases.push_back({"jay", -8, 0, 3, 0});
    cases.push_back({"Draft copy", -6, 0, 0, 3, 48, 0, -3});
    cases.push_back({"Draft copy", -6, 0, 0, 0, 48, 0, -10});
    cases.push_back({"Draft copy", -6, 0, 0, 11, 72});
    cases.push_back({"Draft copy", -6, 0, 0, 11, 72, 0, 1, true});
    cases.push_back({"DRAFT", -6, 0, 0, 0, 48, 0, 10, true});
    cases.push_back({"Draft copy", -6, 0, 0, 0, 12, 0, 3, true});
    cases.push_back({"jay", -8, 0, 1, 0, 48, 2, 0});
    cases.push_back({"jay", -8, 0, 3, 0, 48, -2, 0, true});
    cases.push_back({"Draft copy", -3, 45, 0, 0, 100});
    cases.push_back({"DRAFT", -3, 30, 0, 0, 48, 3});
    cases.push_back({"Confidential", -1, 30, 0, 0, 12, -3});

    TempDir dir;
    const std::string path = dir.file("anchored.pdf");
    std::vector<std::vector<TextOverlay>> items;
    int reported = 0;
    for (const Case& c : cases) {
        TextOverlay item = red_item(c.text, c.anchor, c.rotation);
        item.size = c.size;
        item.offsetX = c.offsetX;
        item.offsetY = c.offsetY;
        items.push_back({item});
        reported += c.outside ? 1 : 0;
    }
    write_pages(path, std::vector<PageShape>(cases.size()));
    int outside = -1;
    ASSERT_TRUE(stamp_pages(path, items, &outside));
    EXPECT_EQ(outside, reported);
    EXPECT_EQ(writer_checks::qpdf_problems(path), "");
    const std::vector<long> ink = testing_support::ink_outside_pages(path);
    ASSERT_EQ(ink.size(), cases.size());
    const std::vector<testing_support::PageGlyphs> glyphs = testing_support::glyph_pages(path);
    ASSERT_EQ(glyphs.size(), cases.size());
    Canvas canvas;
    const int font =
        pdfw_find_font(canvas.ctx, "Times-Roman", pdfw_default_encoding(canvas.ctx), 0);
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.text + " at " + std::to_string(c.size) + ", anchor " +
                     std::to_string(c.anchor) + ", rotation " + std::to_string(c.rotation) +
                     ", offsets " + std::to_string(c.offsetX) + " " + std::to_string(c.offsetY));
        EXPECT_EQ(glyphs[i].lines, std::vector<std::string>{c.text});
        if (c.outside) {
            EXPECT_GT(ink[i], 0);
            EXPECT_GT(glyphs[i].beyond(), 0);
            EXPECT_LT(glyphs[i].beyond(), std::abs(c.offsetX) + std::abs(c.offsetY));
        } else {
            EXPECT_EQ(ink[i], 0);
            EXPECT_EQ(glyphs[i].beyond(), 0);
        }
        const int w0 = static_cast<int>(pdfw_stringwidth(canvas.ctx, c.text.c_str(), font, c.size));
        const int h0 = c.size + 2;
        FirstGlyph expected;
        if (c.rotation == 0) {
            const AnchorPosition at =
                pdfw_anchor_position(letter, w0, h0, 1, 1, c.anchor, c.anchor);
            expected = {0, kHeight, static_cast<double>(at.x + c.offsetX + c.right),
                        static_cast<double>(kHeight - at.y - c.size + 2 - c.offsetY + c.up)};
        } else {
            const BoxSize turned = pdfw_rotated_box_size(w0, h0, c.rotation);
            const AnchorPosition at =
                pdfw_anchor_position(letter, static_cast<int>(turned.width),
                                     static_cast<int>(turned.height), 1, 1, c.anchor, c.anchor);
            expected = {static_cast<double>(at.cx + c.offsetX + c.right),
                        static_cast<double>(at.cy + c.offsetY - c.up),
                        static_cast<double>(-(w0 / 2)), static_cast<double>(h0 / 2 - c.size + 2)};
        }
        const FirstGlyph drawn = first_glyph(trace(path, static_cast<int>(i + 1)));
        EXPECT_NEAR(drawn.e, expected.e, 0.01);
        EXPECT_NEAR(drawn.f, expected.f, 0.01);
        EXPECT_NEAR(drawn.x, expected.x, 0.01);
        EXPECT_NEAR(drawn.y, expected.y, 0.01);
    }
}

// DejaVu Sans, an installed face, at 48 points on a Letter page, judged by
// its own outlines: "DRAFT" has no descenders, so at the bottom-centre
// anchor it stays where the anchor puts it; at the right anchors its T
// reaches past its advance, to within 0.2 points of the edge, and is either
// moved in or reported.
TEST(OverlayOrigins, InstalledFaceIsPlacedByItsOutlines) {
    constexpr int kSize = 48;
    constexpr int kHeight = 792;
    const char* kFace = "DejaVuSans=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    const int anchors[] = {-6, -3, -4, -5};
    TempDir dir;
    const std::string path = dir.file("installed.pdf");
    write_pages(path, std::vector<PageShape>(std::size(anchors)));
    std::vector<bool> reported;
    {
        PdfDocument document;
        ASSERT_EQ(document.open(path.c_str(), nullptr, nullptr), 1);
        for (size_t i = 0; i < std::size(anchors); ++i) {
            TextOverlay item = red_item("DRAFT", anchors[i]);
            item.fontName = "DejaVu Sans";
            item.size = kSize;
            PageSpec spec;
            spec.addTextOverlay(item);
            const int before = document.outsideTextItems();
            ASSERT_EQ(document.addPage(spec, kStampPages, static_cast<int>(i + 1)), 1);
            reported.push_back(document.outsideTextItems() > before);
        }
        ASSERT_EQ(document.close(), 1);
    }
    EXPECT_EQ(writer_checks::qpdf_problems(path), "");
    const std::vector<OutlineInk> ink = outline_ink(path, kFace);
    ASSERT_EQ(ink.size(), std::size(anchors));
    Canvas canvas;
    const int font = pdfw_find_system_font(canvas.ctx, "DejaVu Sans", 0);
    ASSERT_GE(font, 0);
    const int w0 = static_cast<int>(pdfw_stringwidth(canvas.ctx, "DRAFT", font, kSize));
    for (size_t i = 0; i < std::size(anchors); ++i) {
        SCOPED_TRACE("anchor " + std::to_string(anchors[i]));
        ASSERT_TRUE(ink[i].any);
        EXPECT_EQ(reported[i], ink[i].room() < 0) << ink[i].room();
        if (anchors[i] != -6) continue;
        EXPECT_GE(ink[i].room(), 0);
        const AnchorPosition at = pdfw_anchor_position({0, 0, 612, kHeight, 0}, w0, kSize + 2, 1, 1,
                                                       anchors[i], anchors[i]);
        const FirstGlyph drawn = first_glyph(trace(path, static_cast<int>(i + 1)));
        EXPECT_NEAR(drawn.x, at.x, 0.01);
        EXPECT_NEAR(drawn.y, kHeight - at.y - kSize + 2, 0.01);
    }
}

TEST(OverlayOrigins, OffsetsMoveTheTextRightAndDownAsDisplayed) {
    TempDir dir;
    std::string path = dir.file("rotated.pdf");
    std::vector<PageShape> pages;
    std::vector<std::vector<TextOverlay>> items;
    TextOverlay moved = watermark(-1);
    moved.offsetX = 10;
    moved.offsetY = 20;
    for (int rotation : {0, 90, 180, 270}) {
        PageShape shape;
        shape.rotation = rotation;
        shape.cropBox = "100 50 500 650";
        pages.insert(pages.end(), {shape, shape});
        items.push_back({watermark(-1)});
        items.push_back({moved});
    }
    write_pages(path, pages);
    ASSERT_TRUE(stamp_pages(path, items));
    EXPECT_EQ(writer_checks::qpdf_problems(path), "");
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE("rotation " + std::to_string(90 * k));
        std::vector<TextLine> plain = text_lines(path, 2 * k + 1);
        std::vector<TextLine> offset = text_lines(path, 2 * k + 2);
        ASSERT_EQ(plain.size(), 1u);
        ASSERT_EQ(offset.size(), 1u);
        EXPECT_EQ(offset[0].text, "watermark");
        EXPECT_NEAR(offset[0].x - plain[0].x, 10, 0.01);
        EXPECT_NEAR(offset[0].y - plain[0].y, 20, 0.01);
        // The top-left corner as displayed, one point in.
        EXPECT_NEAR(plain[0].x, 1, 1.01);
    }
}

TEST(OverlayOrigins, OutlineTextIsStroked) {
    TempDir dir;
    std::string path = dir.file("outline.pdf");
    write_pages(path, {PageShape{}, PageShape{}});
    TextOverlay outlined = watermark(-5);
    outlined.outline = 1;
    ASSERT_TRUE(stamp_pages(path, {{outlined}, {watermark(-5)}}));
    std::string stroked = trace(path, 1);
    std::string filled = trace(path, 2);
    EXPECT_NE(stroked.find("<stroke_text"), std::string::npos) << stroked;
    EXPECT_EQ(stroked.find("<fill_text"), std::string::npos) << stroked;
    EXPECT_NE(filled.find("<fill_text"), std::string::npos) << filled;
    EXPECT_EQ(filled.find("<stroke_text"), std::string::npos) << filled;
}

}  // namespace

namespace {

TEST(OverlayOrigins, SizesOfZeroDrawNothingAndExtremeNumbersStaySound) {
    const struct {
        const char* name;
        int size;
        int offset;
        int rotation;
        int result;
    } cases[] = {
        {"size 0", 0, 0, 0, -1},
        {"negative size", -12, 0, 0, -1},
        {"huge size", INT_MAX, 0, 0, 1},
        {"huge offsets", 16, INT_MIN, 0, 1},
        {"huge rotation", 16, INT_MAX, INT_MAX, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string path = dir.file("extreme.pdf");
        write_pages(path, {PageShape{90, "0 0 612 792", ""}});
        TextOverlay item = watermark(-3);
        item.size = c.size;
        item.offsetX = item.offsetY = c.offset;
        item.rotation = c.rotation;
        PdfDocument document;
        ASSERT_EQ(document.open(path.c_str(), nullptr, nullptr), 1);
        PageSpec spec;
        spec.addTextOverlay(item);
        EXPECT_EQ(document.addPage(spec, kStampPages, 1), c.result);
        ASSERT_EQ(document.close(), 1);
        EXPECT_EQ(writer_checks::qpdf_problems(path), "");
        if (c.result != 1) {
            EXPECT_EQ(trace(path, 1).find("_text"), std::string::npos);
        }
    }
}

}  // namespace
