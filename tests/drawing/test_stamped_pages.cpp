// Text drawn onto a page of an existing file through an incremental update:
// the font is named in the stamped page's resources and renders.
#include <gtest/gtest.h>

#include <memory>

#include "document/source_document.h"
#include "support/grow_string.h"
#include "tests/drawing/drawing_fixtures.h"
#include "writer/page_update.h"

namespace {

using testing_support::read_file;
using testing_support::run_command;

TEST(StampedPage, DrawnTextIsNamedInThePageResources) {
    testing_support::TempDir dir;
    std::string path = dir.file("stamped.pdf");
    {
        // Builds a one-page source file to stamp. The writer is closed before the source is
        // parsed.
        PdfWriter* ctx = pdfw_new_writer(path.c_str(), 14);
        pdfw_begin_page(ctx, 300, 200);
        pdfw_end_page(ctx);
        ASSERT_EQ(pdfw_close(ctx), 1);
    }
    {
        SourceDocument source(new GrowString(path.c_str()), nullptr, nullptr);
        PdfWriter* ctx = pdfw_from_source_document(&source, nullptr);
        ASSERT_NE(ctx, nullptr);
        int font = pdfw_find_font(ctx, "Times-Roman", pdfw_default_encoding(ctx), 0);
        // Opens page 1 of the source for drawing; the result must be positive.
        ASSERT_GT(pdfw_begin_page_update(ctx, &source, 1), 0);
        pdfw_set_font(ctx, font, 20);
        // The UTF-8 text is turned into the font's codes, which is what show takes.
        std::string codes = pdfw_utf8_to_font_codes(ctx, font, "Stamped \xE2\x82\xAC");
        pdfw_show_xy(ctx, codes.c_str(), 0, 20, 100);
        pdfw_end_page_update(ctx, &source, 1);
        // The font's used mark is back at 0 once the page update ends.
        EXPECT_EQ(ctx->drawing->fonts[font].used, 0);
        pdfw_set_page_changed(ctx);
        ASSERT_EQ(pdfw_close_from_source(ctx, &source), 1);
    }
    EXPECT_EQ(writer_checks::qpdf_problems(path), "");
    std::string txt = dir.file("page.txt");
    std::string log;
    ASSERT_EQ(run_command("mutool draw -F txt -o '" + txt + "' '" + path + "' 1", &log), 0) << log;
    // "Stamped " is 8 bytes and the last character takes 3 bytes in UTF-8, so 11 bytes cover the
    // whole string.
    EXPECT_EQ(read_file(txt).substr(0, 11), "Stamped \xE2\x82\xAC");
}

}  // namespace
