// Anchored overlays keep their place as the page is displayed: each of the
// nine anchors, on pages of every rotation whose crop box is away from the
// origin, with the text upright and turned by 45 degrees, rendered by mutool.
// A text too long for the page is broken into lines that keep its ink on the
// page wherever breaking can, at any anchor and angle; a text is reported
// only where its glyphs' ink lies outside the page.
#include <gtest/gtest.h>

#include <cstdlib>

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
// the nine anchors, at every angle, with offsets, on an upright page and one
// turned by 90 degrees, and the facade reports none of them. 300 points is too large for
// any breaking, as is "TOP SECRET" at 240 points turned by 45 degrees (at 200
// points its outlines fit once broken, though the corners of its glyphs'
// boxes would not): such a text is stamped whole and reported, its ink outside.
// At 48 points, "Draft copy" keeps its descenders on the page at the bottom
// anchors, upright and turned. On an upright page, "DRAFT" at the top-right
// anchor ends its advances 0.34 points right of its box, its T's ink 1.52
// points left of the edge: a 1-point offset to the right leaves that ink on
// the page, one of 2 points puts 0.48 points of it outside, as does one of
// 10, which no breaking helps. At the bottom-centre anchor its baseline lies
// 5 points above the edge: 3 points down it is still on the page, 40 points
// down it is not. Texts that lie on the page whole keep their one line.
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
        cases.push_back({"CONFIDENTIAL", 117, -1, 0, pageRotation, true, 200, 100});
        cases.push_back({"CONFIDENTIAL", 117, -9, 45, pageRotation, true, 40, 30});
        cases.push_back({"CONFIDENTIAL", 117, -3, 30, pageRotation, true, -50, 60});
        cases.push_back({"CONFIDENTIAL", 300, -9, 0, pageRotation, false});
        cases.push_back({"TOP SECRET", 240, -9, 45, pageRotation, false});
        for (int anchor : {-5, -6, -7}) {
            for (int itemRotation : {0, 45})
                cases.push_back({"Draft copy", 48, anchor, itemRotation, pageRotation, true});
        }
    }
    cases.push_back({"DRAFT", 48, -3, 0, 0, true, 1, 0, true});
    cases.push_back({"DRAFT", 48, -6, 0, 0, true, 0, 3, true});
    cases.push_back({"DRAFT", 48, -3, 0, 0, false, 2, 0});
    cases.push_back({"DRAFT", 48, -3, 0, 0, false, 10, 0});
    cases.push_back({"DRAFT", 48, -6, 0, 0, false, 0, 40});
    testing_support::TempDir dir;
    const std::string path = dir.file("large.pdf");
    std::vector<PageShape> pages;
    for (const Case& c : cases) pages.push_back({c.pageRotation, "0 0 612 792", ""});
    write_pages(path, pages);
    std::vector<bool> reported;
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
            ASSERT_EQ(document.addPage(spec, kStampPages, static_cast<int>(i + 1)), 1);
            reported.push_back(document.outsideTextItems() > before);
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
            const std::vector<TextLine> lines = text_lines(path, static_cast<int>(i + 1));
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].text, c.text);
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

}  // namespace
