// Anchored overlays keep their place as the page is displayed: each of the
// nine anchors, on pages of every rotation whose crop box is away from the
// origin, with the text upright and turned by 45 degrees, rendered by mutool.
// A text too long for the page is broken into lines that keep its ink on the
// page wherever breaking can, at any anchor and angle; a text is reported
// only where its glyphs' ink lies outside the page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "drawing/overlay_geometry.h"
#include "tests/drawing/drawing_fixtures.h"
#include "tests/drawing/overlay_fixtures.h"
#include "tests/fixtures/page_ink.h"

namespace {

using namespace overlay_tests;

constexpr int kCropWidth = 400;
constexpr int kCropHeight = 600;
constexpr int kRotations[] = {0, 90, 180, 270};
constexpr int kItemRotations[] = {0, 45};

// The box of the anchor on the page as displayed: the anchor table with the
// displayed page and the box as displayed (turned by the item's rotation only).
// Pages turned by 90 or 270 degrees are displayed across, so the boxes are
// compared by where the text lies within them.
PixelBox displayed_box(int anchor, int rotation, int w, int h) {
    OverlayPageGeometry displayed;
    bool across = rotation == 90 || rotation == 270;
    displayed.width = across ? kCropHeight : kCropWidth;
    displayed.height = across ? kCropWidth : kCropHeight;
    AnchorPosition at = pdfw_anchor_position(displayed, w, h, 1, 1, anchor, anchor);
    return {at.x, at.y, at.x + w, at.y + h};
}

TEST(OverlayPlacement, AnchorsKeepTheirPlaceAsDisplayed) {
    // The box of "XX" in red Times-Roman at size 40, measured by the engine.
    int w0 = 0;
    {
        Canvas canvas;
        int font = pdfw_find_font(canvas.ctx, "Times-Roman", pdfw_default_encoding(canvas.ctx), 0);
        w0 = static_cast<int>(pdfw_stringwidth(canvas.ctx, "XX", font, 40));
    }
    const int h0 = 40 + 2;
    ASSERT_GT(w0, 50);

    testing_support::TempDir dir;
    std::string path = dir.file("anchors.pdf");
    struct Case {
        int anchor;
        int rotation;
        int itemRotation;
    };
    std::vector<Case> cases;
    std::vector<PageShape> pages;
    std::vector<std::vector<TextOverlay>> items;
    for (int anchor = -1; anchor >= -9; --anchor) {
        for (int itemRotation : kItemRotations) {
            for (int rotation : kRotations) {
                cases.push_back({anchor, rotation, itemRotation});
                pages.push_back({rotation, "0 0 700 800", "100 50 500 650"});
                items.push_back({red_item("XX", anchor, itemRotation)});
            }
        }
    }
    write_pages(path, pages);
    int outside = -1;
    ASSERT_TRUE(stamp_pages(path, items, &outside));
    // Each text lies on its page whole, on one line.
    EXPECT_EQ(outside, 0);
    EXPECT_EQ(writer_checks::qpdf_problems(path), "");
    std::vector<Raster> rasters = render_pages(path);
    ASSERT_EQ(rasters.size(), cases.size());

    PixelBox upright{};
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE("anchor " + std::to_string(c.anchor) + ", page rotation " +
                     std::to_string(c.rotation) + ", item rotation " +
                     std::to_string(c.itemRotation));
        int w = w0;
        int h = h0;
        if (c.itemRotation != 0) {
            BoxSize turned = pdfw_rotated_box_size(w0, h0, c.itemRotation);
            w = static_cast<int>(turned.width);
            h = static_cast<int>(turned.height);
        }
        PixelBox expected = displayed_box(c.anchor, c.rotation, w, h);
        PixelBox red = red_box(rasters[i]);
        ASSERT_FALSE(red.empty());
        EXPECT_GE(red.x0, expected.x0 - 2);
        EXPECT_GE(red.y0, expected.y0 - 2);
        EXPECT_LE(red.x1, expected.x1 + 2);
        EXPECT_LE(red.y1, expected.y1 + 2);
        // The text within its box, the same on every page rotation.
        PixelBox inBox{red.x0 - expected.x0, red.y0 - expected.y0, red.x1 - expected.x0,
                       red.y1 - expected.y0};
        if (c.rotation == 0) {
            upright = inBox;
        } else {
            EXPECT_LE(std::abs(inBox.x0 - upright.x0), 1);
            EXPECT_LE(std::abs(inBox.y0 - upright.y0), 1);
            EXPECT_LE(std::abs(inBox.x1 - upright.x1), 1);
            EXPECT_LE(std::abs(inBox.y1 - upright.y1), 1);
        }
    }
}

// "CONFIDENTIAL" in Times-Roman at 117 points is 858 points long, longer than
// a Letter page is wide or tall; "gjpqy" reaches 25 points below its
// baseline. Both are broken so that their ink stays on the page at each of
// the nine anchors, at every angle, on an upright page and one turned by 90
// degrees, and the facade reports none of them. 300 points is too large for
// any breaking, as is "TOP SECRET" at 240 points turned by 45 degrees (at 200
// points its outlines fit once broken, though the corners of its glyphs'
// boxes would not): such a text is stamped whole and reported, its ink
// outside. The lines are chosen without the offsets, which then move them:
// 40 right and 30 (on the turned page 15) down from the centre at 45 degrees
// keep them on the page; 200 right of the top left and 50 left of the top
// right at 30 degrees carry them off it, and they are reported.
// At 48 points, "Draft copy" keeps its descenders on the page at the bottom
// anchors, upright and turned. On an upright page, "DRAFT" at the top-right
// anchor ends its advances 0.34 points right of its box, its T's ink 1.52
// points left of the edge: a 1-point offset to the right leaves that ink on
// the page, one of 2 points puts 0.48 points of it outside, as does one of
// 10. At the bottom-centre anchor its baseline lies 5 points above the edge:
// 3 points down it is still on the page, 10 or 40 points down it is not.
// "Draft copy" at the bottom centre is moved up where its descenders cross
// the edge; 10 points up it needs no move, 1 point down at 72 points carries
// it past its move, and 3 points down at 12 points, where it needs none,
// carries it off. Texts an offset carries off are reported, not broken: each
// keeps its one line, and no word of it is broken.
TEST(OverlayPlacement, TextTooLongForThePageIsBrokenToStayOnIt) {
    struct Case {
        const char* text;
        int size;
        int anchor;
        int itemRotation;
        int pageRotation;
        bool fits;
        int offsetX = 0;
        int offsetY = 0;
        bool whole = false;  // drawn as one line
    };
    std::vector<Case> cases;
    for (int pageRotation : {0, 90}) {
        for (int itemRotation : {0, 30, 45, 90, 135, -60}) {
            for (int anchor = -1; anchor >= -9; --anchor)
                cases.push_back({"CONFIDENTIAL", 117, anchor, itemRotation, pageRotation, true});
        }
        for (int anchor : {-5, -6, -7})
            cases.push_back({"gjpqy gjpqy gjpqy", 117, anchor, 0, pageRotation, true});
        cases.push_back({"CONFIDENTIAL", 117, -1, 0, pageRotation, false, 200, 100});
        cases.push_back(
            {"CONFIDENTIAL", 117, -9, 45, pageRotation, true, 40, pageRotation == 0 ? 30 : 15});
        cases.push_back({"CONFIDENTIAL", 117, -3, 30, pageRotation, false, -50, 60});
        cases.push_back({"CONFIDENTIAL", 300, -9, 0, pageRotation, false});
        cases.push_back({"TOP SECRET", 240, -9, 45, pageRotation, false});
        for (int anchor : {-5, -6, -7}) {
            for (int itemRotation : {0, 45})
                cases.push_back({"Draft copy", 48, anchor, itemRotation, pageRotation, true});
        }
    }
    cases.push_back({"DRAFT", 48, -3, 0, 0, true, 1, 0, true});
    cases.push_back({"DRAFT", 48, -6, 0, 0, true, 0, 3, true});
    cases.push_back({"DRAFT", 48, -3, 0, 0, false, 2, 0, true});
    cases.push_back({"DRAFT", 48, -3, 0, 0, false, 10, 0, true});
    cases.push_back({"DRAFT", 48, -6, 0, 0, false, 0, 10, true});
    cases.push_back({"DRAFT", 48, -6, 0, 0, false, 0, 40, true});
    cases.push_back({"Draft copy", 48, -6, 0, 0, true, 0, -10, true});
    cases.push_back({"Draft copy", 72, -6, 0, 0, false, 0, 1, true});
    cases.push_back({"Draft copy", 12, -6, 0, 0, false, 0, 3, true});
    testing_support::TempDir dir;
    const std::string path = dir.file("large.pdf");
    std::vector<PageShape> pages;
    for (const Case& c : cases) pages.push_back({c.pageRotation, "0 0 612 792", ""});
    write_pages(path, pages);
    std::vector<bool> reported;
    std::vector<bool> broken;
    {
        PdfDocument document;
        ASSERT_EQ(document.open(path.c_str(), nullptr, nullptr), 1);
        for (size_t i = 0; i < cases.size(); ++i) {
            TextOverlay item = red_item(cases[i].text, cases[i].anchor, cases[i].itemRotation);
            item.size = cases[i].size;
            item.offsetX = cases[i].offsetX;
            item.offsetY = cases[i].offsetY;
            PageSpec spec;
            spec.addTextOverlay(item);
            const int before = document.outsideTextItems();
            const int brokenBefore = document.brokenTextItems();
            ASSERT_EQ(document.addPage(spec, kStampPages, static_cast<int>(i + 1)), 1);
            reported.push_back(document.outsideTextItems() > before);
            broken.push_back(document.brokenTextItems() > brokenBefore);
        }
        ASSERT_EQ(document.close(), 1);
    }
    EXPECT_EQ(writer_checks::qpdf_problems(path), "");
    const std::vector<long> outside = testing_support::ink_outside_pages(path);
    const std::string wide = dir.file("wide.pdf");
    testing_support::widen_pages(path, wide, 400);
    ASSERT_EQ(outside.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.size) + ", anchor " +
                     std::to_string(c.anchor) + ", item rotation " +
                     std::to_string(c.itemRotation) + ", page rotation " +
                     std::to_string(c.pageRotation) + ", offsets " + std::to_string(c.offsetX) +
                     " " + std::to_string(c.offsetY));
        EXPECT_EQ(reported[i], !c.fits);
        if (c.whole) {
            std::vector<std::string> lines;
            for (const TextLine& line : text_lines(wide, static_cast<int>(i + 1)))
                lines.push_back(line.text);
            EXPECT_EQ(lines, std::vector<std::string>{c.text});
            EXPECT_FALSE(broken[i]);
        }
        if (c.fits) {
            EXPECT_EQ(outside[i], 0);
            continue;
        }
        EXPECT_GT(outside[i], 0);
        // Every letter is drawn, as the widened page shows.
        std::string letters;
        for (const TextLine& line : text_lines(wide, static_cast<int>(i + 1))) letters += line.text;
        std::string expected = c.text;
        std::erase(expected, ' ');
        std::erase(letters, ' ');
        EXPECT_EQ(letters, expected);
    }
}

// Offsets move a text and never choose its lines: for texts that fit whole,
// that are moved in at the bottom and that are broken for their size, at
// every anchor, upright, quarter-turned and turned, on upright and turned
// pages, each offset of 1, 3 or 10 points toward each edge gives the lines
// of no offset, and says that a word was broken only where no offset does.
// An offset carries the ink past an edge by no more than itself, and ink
// that the glyphs' outlines put beyond it is reported.
TEST(OverlayPlacement, OffsetsNeverChangeTheLines) {
    struct Frame {
        int pageRotation;
        int itemRotation;
        const char* cropBox;
    };
    const Frame frames[] = {{0, 0, ""},
                            {0, 90, ""},
                            {0, 30, ""},
                            {0, -45, ""},
                            {90, 0, "20 30 560 760"},
                            {270, 45, "20 30 560 760"}};
    const struct {
        const char* text;
        int size;
    } texts[] = {{"DRAFT", 48}, {"Draft copy", 72}, {"Draft copy", 12}, {"CONFIDENTIAL", 117}};
    std::vector<std::pair<int, int>> offsets{{0, 0}};
    for (int d : {1, 3, 10}) offsets.insert(offsets.end(), {{d, 0}, {-d, 0}, {0, d}, {0, -d}});

    struct Case {
        std::string name;
        int offsetX, offsetY;
        size_t unmoved;  // the case without offsets
    };
    std::vector<Case> cases;
    std::vector<PageShape> pages;
    std::vector<TextOverlay> items;
    for (const Frame& frame : frames) {
        for (const auto& t : texts) {
            for (int anchor = -1; anchor >= -9; --anchor) {
                const size_t unmoved = cases.size();
                for (const auto& [dx, dy] : offsets) {
                    cases.push_back({std::string(t.text) + " at " + std::to_string(t.size) +
                                         ", anchor " + std::to_string(anchor) + ", rotation " +
                                         std::to_string(frame.itemRotation) + ", page rotation " +
                                         std::to_string(frame.pageRotation) + ", offsets " +
                                         std::to_string(dx) + " " + std::to_string(dy),
                                     dx, dy, unmoved});
                    pages.push_back({frame.pageRotation, "0 0 612 792", frame.cropBox});
                    TextOverlay item = red_item(t.text, anchor, frame.itemRotation);
                    item.size = t.size;
                    item.offsetX = dx;
                    item.offsetY = dy;
                    items.push_back(item);
                }
            }
        }
    }
    testing_support::TempDir dir;
    const std::string path = dir.file("offsets.pdf");
    write_pages(path, pages);
    std::vector<bool> reported, broken;
    {
        PdfDocument document;
        ASSERT_EQ(document.open(path.c_str(), nullptr, nullptr), 1);
        for (size_t i = 0; i < items.size(); ++i) {
            PageSpec spec;
            spec.addTextOverlay(items[i]);
            const int outside = document.outsideTextItems();
            const int brokenBefore = document.brokenTextItems();
            ASSERT_EQ(document.addPage(spec, kStampPages, static_cast<int>(i + 1)), 1);
            reported.push_back(document.outsideTextItems() > outside);
            broken.push_back(document.brokenTextItems() > brokenBefore);
        }
        ASSERT_EQ(document.close(), 1);
    }
    const std::vector<testing_support::PageGlyphs> glyphs = testing_support::glyph_pages(path);
    ASSERT_EQ(glyphs.size(), cases.size());
    // Viewers draw the standard fonts with outlines that stray from the
    // metrics by a little.
    constexpr double kStray = 0.5;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const testing_support::PageGlyphs& unmoved = glyphs[c.unmoved];
        EXPECT_EQ(glyphs[i].lines, unmoved.lines);
        EXPECT_EQ(broken[i], broken[c.unmoved]);
        EXPECT_LE(glyphs[i].beyond(),
                  unmoved.beyond() + std::abs(c.offsetX) + std::abs(c.offsetY) + 1e-3);
        EXPECT_TRUE(reported[i] || glyphs[i].beyond() <= kStray) << glyphs[i].beyond();
    }
}

}  // namespace
