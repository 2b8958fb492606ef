// Where the text of an overlay starts, as mutool extracts it from stamped
// pages: anchors, offsets that follow the page's rotation, and the outline
// rendering mode.
#include <gtest/gtest.h>

#include <climits>

#include "tests/drawing/overlay_fixtures.h"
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
