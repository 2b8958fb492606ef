// The lines of an overlay text: broken at line feeds, box and page widths,
// padded for alignment, and drawn one below the other on stamped pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <numbers>
#include <sstream>
#include <string_view>

#include "drawing/font_codes.h"
#include "drawing/overlay_geometry.h"
#include "drawing/overlay_text.h"
#include "tests/drawing/drawing_fixtures.h"
#include "tests/drawing/font_fixtures.h"
#include "tests/drawing/overlay_fixtures.h"

namespace {

using namespace overlay_tests;
using testing_support::read_file;
using testing_support::run_command;
using testing_support::TempDir;

using Lines = std::vector<std::string>;

// Times-Roman at size 10: a 4.44, b 5, c 4.44, W 9.44, x 5, blank 2.5 points.
// Every character stays; broken says a word was cut for the page.
TEST(OverlayWrapping, LinesOfTheText) {
    const struct {
        const char* name;
        const char* text;
        int boxWidth;
        int boxHeight;
        bool wrap;
        int pageWidth;
        Lines lines;
        bool broken;
    } cases[] = {
        {"two line feeds", "A\n\nB", 0, 0, true, 612, {"A", "", "B"}, false},
        {"trailing line feed", "A\n", 0, 0, true, 612, {"A"}, false},
        {"empty", "", 0, 0, true, 612, {}, false},
        {"wider than the box", "WW", 5, 0, false, 612, {"W", "W"}, false},
        {"wider than the box, wrapping", "WW", 5, 0, true, 612, {"W", "W"}, false},
        {"box, at the last blank", "aa bb cc", 25, 0, true, 612, {"aa bb", " cc"}, false},
        {"box, no wrap", "aa bb cc", 25, 0, false, 612, {"aa bb ", "cc"}, false},
        {"page, at blanks", "aaaa bbbb cccc", 0, 0, true, 40, {"aaaa", "bbbb", "cccc"}, false},
        {"page, long word", "aaaaaaaa bb", 0, 0, true, 20, {"aaaa", "aaaa", "bb"}, true},
        {"page, no wrap", "aaaaaaaa bb", 0, 0, false, 20, {"aaaa", "aaaa", "bb"}, true},
        {"page, no wrap, at a word", "aaa bbb", 0, 0, false, 20, {"aaa ", "bbb"}, false},
        {"page, after a blank", "ab aaaaaaaa", 0, 0, true, 25, {"ab", "aaaaa", "aaa"}, true},
        {"wider than the page", "WWx", 0, 0, false, 8, {"W", "W", "x"}, true},
        {"wider, wrapping", "WWx\nab", 0, 0, true, 8, {"W", "W", "x", "a", "b"}, true},
        {"line limit", "a\nb\nc", 0, 25, true, 612, {"a", "b"}, false},
        {"box lower than a line", "a\nb", 0, 4, true, 612, {"a"}, false},
    };
    Canvas canvas;
    PdfWriter* ctx = canvas.ctx;
    int font = pdfw_find_font(ctx, "Times-Roman", pdfw_default_encoding(ctx), 0);
    for (const auto& c : cases) {
        OverlayTextLayout layout =
            wrapOverlayLines(ctx, font, 10, c.boxWidth, c.boxHeight, c.wrap, c.text, c.pageWidth);
        EXPECT_EQ(layout.lines, c.lines) << c.name;
        EXPECT_EQ(layout.widths.size(), layout.lines.size()) << c.name;
        EXPECT_EQ(layout.wordBroken, c.broken) << c.name;
    }
    OverlayTextLayout layout = wrapOverlayLines(ctx, font, 10, 0, 0, true, "aa bb\nW", 612);
    EXPECT_EQ(layout.widths, (std::vector<int>{21, 9}));
    EXPECT_EQ(layout.widest, 21);
    EXPECT_EQ(
        wrapOverlayLines(ctx, font, 10, 0, 0, true, std::string(3000, '\n'), 612).lines.size(),
        1024u);
    EXPECT_TRUE(wrapOverlayLines(ctx, font, 0, 0, 0, true, "text", 612).lines.empty());
    EXPECT_TRUE(wrapOverlayLines(ctx, font, -4, 0, 50, true, "text", 612).lines.empty());
}

// The longest line at an angle across a Letter page (612 x 792): its width
// or height straight, 612 x sqrt(2) at 45 degrees, 612 / cos 30 at 30, and
// 792 / sin 60 at 60 degrees.
TEST(OverlayWrapping, TheRoomOfALineFollowsItsAngle) {
    const OverlayPageGeometry letter{0, 0, 612, 792, 0};
    const struct {
        int degrees;
        int room;
    } cases[] = {{0, 612},  {180, 612}, {360, 612}, {90, 792},  {-90, 792}, {270, 792},
                 {45, 865}, {135, 865}, {-45, 865}, {315, 865}, {30, 706},  {60, 914}};
    for (const auto& c : cases)
        EXPECT_EQ(pdfw_line_room(letter, c.degrees), c.room) << c.degrees << " degrees";
    EXPECT_EQ(pdfw_line_room({0, 0, 300, 100, 0}, 45), 141);
}

// The layouts offered to a fits test: the page's first, then ever narrower
// ones, until one fits or no narrower one can be made or more lines than
// allowed are reached. Times-Roman at size 10, as above: "aaaa bbbb cccc" is
// 60 points long, "aaaa bbbb" 40, "bbbb" 20.
TEST(OverlayWrapping, FittingOffersNarrowerLayoutsUntilOneFits) {
    using Fits = std::function<bool(const OverlayTextLayout&)>;
    const Fits always = [](const OverlayTextLayout&) { return true; };
    const Fits never = [](const OverlayTextLayout&) { return false; };
    const Fits twoLines = [](const OverlayTextLayout& l) { return l.lines.size() >= 2; };
    const Fits within25 = [](const OverlayTextLayout& l) { return l.widest <= 25; };
    const Fits within15 = [](const OverlayTextLayout& l) { return l.widest <= 15; };
    const std::string text = "aaaa bbbb cccc";
    const struct {
        const char* name;
        std::string text;
        int maxLines;
        Fits fits;
        Lines lines;
        bool fitted;
        size_t offers;
    } cases[] = {
        {"the first", text, 1024, always, {text}, true, 1},
        {"the widest of two lines", text, 1024, twoLines, {"aaaa bbbb", "cccc"}, true, 2},
        {"narrow enough", text, 1024, within25, {"aaaa", "bbbb", "cccc"}, true, 3},
        {"a word broken", text, 1024, within15, {"aaa", "a", "bbb", "b", "ccc", "c"}, true, 5},
        {"up to one character a line", "ab", 1024, never, {"ab"}, false, 2},
        {"up to more lines than allowed", text, 2, never, {text}, false, 3},
    };
    Canvas canvas;
    PdfWriter* ctx = canvas.ctx;
    int font = pdfw_find_font(ctx, "Times-Roman", pdfw_default_encoding(ctx), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<OverlayTextLayout> offered;
        FittedOverlayText fitted = fitOverlayLines(ctx, font, 10, true, c.text, 612, c.maxLines,
                                                   [&](const OverlayTextLayout& layout) {
                                                       offered.push_back(layout);
                                                       return c.fits(layout);
                                                   });
        EXPECT_EQ(fitted.layout.lines, c.lines);
        EXPECT_EQ(fitted.fits, c.fitted);
        EXPECT_EQ(offered.size(), c.offers);
        for (size_t k = 1; k < offered.size(); ++k) {
            EXPECT_LT(offered[k].widest, offered[k - 1].widest);
            EXPECT_GE(offered[k].lines.size(), offered[k - 1].lines.size());
        }
    }
}

// The extent of a glyph's ink along the axes: left, bottom, right, top.
std::array<double, 4> ink_box(const GlyphInk& g) {
    std::array<double, 4> box{HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (const auto& [x, y] : g.points)
        box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x), std::max(box[3], y)};
    return box;
}

// Times-Roman at size 10. By its outline, T advances 6.11 points and inks
// 0.17 to 5.93 up to 6.62; the outline we carry for j tops out at 6.41, short
// of the 6.83 its box in the metrics and the face viewers draw give it, so j
// keeps its box, reaching 0.7 points before its origin and 2.18 below the
// baseline; a blank has no ink. A font without outlines takes each glyph's box
// from its metrics; one whose metrics give no glyph boxes counts each glyph
// as wide as its advance and as tall as the font's box (-2.18 to 8.98).
TEST(OverlayWrapping, TheInkOfALineIsItsGlyphsOutlines) {
    using Boxes = std::vector<std::array<double, 4>>;
    enum Known { Outlines, GlyphBoxes, Neither };
    const struct {
        const char* name;
        const char* line;
        Known known;
        Boxes ink;
    } cases[] = {
        {"outlines", "Tj", Outlines, {{0.17, 0, 5.93, 6.62}, {5.41, -2.18, 8.05, 6.83}}},
        {"outlines, a blank",
         "a b",
         Outlines,
         {{0.37, -0.1, 4.42, 4.6}, {6.97, -0.1, 11.62, 6.83}}},
        {"glyph boxes", "Tj", GlyphBoxes, {{0.17, 0, 5.93, 6.62}, {5.41, -2.18, 8.05, 6.83}}},
        {"a blank", "a b", GlyphBoxes, {{0.37, -0.1, 4.42, 4.6}, {6.97, -0.1, 11.62, 6.83}}},
        {"no boxes", "Tj", Neither, {{0, -2.18, 6.11, 8.98}, {6.11, -2.18, 8.89, 8.98}}},
        {"no boxes, a blank", "a b", Neither, {{0, -2.18, 4.44, 8.98}, {6.94, -2.18, 11.94, 8.98}}},
        {"blanks only", "  ", Outlines, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Canvas canvas;
        PdfWriter* ctx = canvas.ctx;
        int font = pdfw_find_font(ctx, "Times-Roman", pdfw_default_encoding(ctx), 0);
        FontEntry* entry = pdfw_font_entry(ctx, font);
        ASSERT_EQ(entry->glyphBoxes.size(), 256u);
        ASSERT_EQ(entry->glyphHulls.size(), 256u);
        if (c.known != Outlines) entry->glyphHulls.clear();
        if (c.known == Neither) entry->glyphBoxes.clear();
        const std::vector<GlyphInk> ink = overlayLineInk(ctx, font, 10, c.line);
        ASSERT_EQ(ink.size(), c.ink.size());
        for (size_t k = 0; k < ink.size(); ++k) {
            const std::array<double, 4> box = ink_box(ink[k]);
            for (int i = 0; i < 4; ++i) EXPECT_NEAR(box[i], c.ink[k][i], 1e-9) << k << " " << i;
        }
        // An outline's hull has more corners than a box; j's box has four.
        if (c.known == Outlines && std::string_view(c.line) == "Tj") {
            EXPECT_GT(ink[0].points.size(), 4u);
            EXPECT_EQ(ink[1].points.size(), 4u);
        }
    }
}

// Turned with the text, a glyph's ink reaches as far as its outline in the
// face a viewer draws, within 0.25 points at 100 points: Times-Roman's by
// the URW face viewers draw it with, DejaVu Sans's by its own file. A box
// turned by 45 degrees would reach 10 to 25 points farther.
TEST(OverlayWrapping, TurnedInkReachesAsFarAsTheOutline) {
    constexpr double kSize = 100;
    const struct {
        const char* font;
        bool standard;
        const char* file;
        const char* chars;
    } faces[] = {
        {"Times-Roman", true, "/usr/share/fonts/opentype/urw-base35/NimbusRoman-Regular.otf",
         "DRAFTCOPYConfdalcpy&@"},
        {"DejaVu Sans", false, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "DRAFTgijQy&@"},
    };
    const int angles[] = {0, 30, 45, -45, 90, 135, 200};
    for (const auto& face : faces) {
        Canvas canvas;
        PdfWriter* ctx = canvas.ctx;
        const int font = face.standard
                             ? pdfw_find_font(ctx, face.font, pdfw_default_encoding(ctx), 0)
                             : pdfw_find_system_font(ctx, face.font, 0);
        ASSERT_GE(font, 0) << face.font;
        std::string command = "/usr/bin/python3 " + font_tests::drawing_script("outline_ink.py") +
                              " glyphs " + face.file + " 100";
        for (const char* c = face.chars; *c; ++c)
            for (int angle : angles)
                command += std::string(" '") + *c + ":" + std::to_string(angle) + "'";
        std::string out;
        ASSERT_EQ(testing_support::run_command(command, &out), 0) << out;
        std::istringstream oracle(out);
        for (const char* c = face.chars; *c; ++c) {
            const std::vector<GlyphInk> ink = overlayLineInk(
                ctx, font, kSize, pdfw_utf8_to_font_codes(ctx, font, std::string(1, *c).c_str()));
            ASSERT_EQ(ink.size(), 1u) << face.font << " " << *c;
            for (int angle : angles) {
                SCOPED_TRACE(std::string(face.font) + " " + *c + " at " + std::to_string(angle));
                const double r = angle * std::numbers::pi / 180;
                std::array<double, 4> turned{HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
                for (const auto& [x, y] : ink[0].points) {
                    const double u = x * std::cos(r) - y * std::sin(r);
                    const double v = x * std::sin(r) + y * std::cos(r);
                    turned = {std::min(turned[0], u), std::min(turned[1], v),
                              std::max(turned[2], u), std::max(turned[3], v)};
                }
                std::array<double, 4> expected{};
                ASSERT_TRUE(oracle >> expected[0] >> expected[1] >> expected[2] >> expected[3]);
                for (int i = 0; i < 4; ++i) EXPECT_NEAR(turned[i], expected[i], 0.25) << i;
            }
        }
    }
}

TEST(OverlayWrapping, AlignmentPadsWithBlanks) {
    Canvas canvas;
    PdfWriter* ctx = canvas.ctx;
    int font = pdfw_find_font(ctx, "Times-Roman", pdfw_default_encoding(ctx), 0);
    // Twenty b are 100 points; a blank is 2.5.
    const struct {
        bool centred;
        bool right;
        size_t blanks;
    } cases[] = {{false, true, 39}, {true, false, 19}, {false, false, 0}};
    for (const auto& c : cases) {
        OverlayTextLayout layout = wrapOverlayLines(
            ctx, font, 10, 0, 0, true, std::string(20, 'b') + "\n" + std::string(40, 'b'), 612);
        padOverlayLines(ctx, font, 10, 200, c.centred, c.right, layout);
        ASSERT_EQ(layout.lines.size(), 2u);
        EXPECT_EQ(layout.lines[0], std::string(c.blanks, ' ') + std::string(20, 'b'));
        EXPECT_EQ(layout.lines[1], std::string(40, 'b'));
    }
}

TEST(OverlayWrapping, StampedLinesAreDrawnOneBelowTheOther) {
    TempDir dir;
    std::string path = dir.file("lines.pdf");
    write_pages(path, {PageShape{}, PageShape{}, PageShape{}});
    TextOverlay feeds = red_item("A\n\nB\n", -1);
    TextOverlay narrow = red_item("WW", -1);
    narrow.boxWidth = 5;
    TextOverlay numbered = red_item("Page \\p of \\c", -5);
    ASSERT_TRUE(stamp_pages(path, {{feeds, numbered}, {narrow, numbered}, {numbered}}));
    EXPECT_EQ(writer_checks::qpdf_problems(path), "");

    std::vector<TextLine> lines = text_lines(path, 1);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "A");
    EXPECT_EQ(lines[1].text, "B");
    EXPECT_NEAR(lines[1].y - lines[0].y, 80, 0.01);
    EXPECT_EQ(lines[2].text, "Page 1 of 3");

    lines = text_lines(path, 2);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "W");
    EXPECT_EQ(lines[1].text, "W");
    EXPECT_NEAR(lines[1].y - lines[0].y, 40, 0.01);
    EXPECT_EQ(lines[2].text, "Page 2 of 3");

    lines = text_lines(path, 3);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "Page 3 of 3");
}

}  // namespace
