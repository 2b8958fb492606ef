// Drawing calls made while no content stream is open write nothing and
// change no state, so the file stays sound.
#include <gtest/gtest.h>

#include <regex>

#include "tests/drawing/drawing_fixtures.h"

namespace {

struct Moment {
    const char* name;
    std::function<void(PdfWriter*)> reach;  // brings the writer to the moment
};

// The file with every stream body removed.
std::string without_streams(const std::string& file) {
    // In ECMAScript syntax [^] matches any byte, including newlines. The lazy *? stops at the
    // nearest "\rendstream", so each stream body is cut on its own and the text between streams is
    // kept.
    return std::regex_replace(file, std::regex("stream\r\n[^]*?\rendstream"), "stream endstream");
}

// Every drawing call once, each writing something on an open page.
void draw_everything(PdfWriter* ctx, int font) {
    pdfw_save(ctx);
    pdfw_rect(ctx, 10, 10, 50, 50);
    pdfw_moveto(ctx, 1, 1);
    pdfw_lineto(ctx, 2, 2);
    pdfw_fill(ctx);
    pdfw_stroke(ctx);
    pdfw_translate(ctx, 3, 3);
    pdfw_set_line_width(ctx, 4);
    pdfw_set_dash(ctx, 2, 2);
    pdfw_set_font(ctx, font, 12);
    pdfw_show(ctx, "refused");
    pdfw_show_xy(ctx, "refused", 0, 5, 5);
    pdfw_continue_text(ctx, "refused");
    pdfw_set_text_rendering(ctx, 3);
    pdfw_restore(ctx);
}

// Each token carries spaces so that it matches only as a whole operator. "BT " has no leading
// space because it can open the recorded text, which the first check pads with a space.
const char* const kOperators[] = {" q ", " re ", " m ", " Tf ", " Tj ", "BT ", "(refused)", " cm "};

TEST(Refusal, NoOperatorOutsideContentStreams) {
    {
        // On an open page the same calls write every operator looked for below.
        Canvas canvas;
        // The font is found before the page opens, as the refusal cases below also do.
        int font = pdfw_find_font(canvas.ctx, "Courier", pdfw_default_encoding(canvas.ctx), 0);
        canvas.page();
        std::string written = canvas.record([&] { draw_everything(canvas.ctx, font); });
        for (const char* op : kOperators)
            EXPECT_NE((" " + written).find(op), std::string::npos) << op << " in " << written;
    }
    // Three moments with no content stream open: none begun yet, the page already ended, and a
    // page whose content stream was closed while the page itself stays open.
    const Moment moments[] = {
        {"before any page", [](PdfWriter*) {}},
        {"after the page ended",
         [](PdfWriter* c) {
             pdfw_begin_page(c, 612, 792);
             pdfw_end_page(c);
         }},
        {"with the content piece closed",
         [](PdfWriter* c) {
             pdfw_begin_page(c, 612, 792);
             pdfw_end_content_stream(c);
         }},
    };
    for (const Moment& m : moments) {
        SCOPED_TRACE(m.name);
        Canvas canvas;
        PdfWriter* ctx = canvas.ctx;
        int font = pdfw_find_font(ctx, "Courier", pdfw_default_encoding(ctx), 0);
        // The first font of a fresh writer takes index 0, which the check on fonts[0].used relies
        // on.
        ASSERT_EQ(font, 0);
        m.reach(ctx);
        // The snapshot is taken after reach, so only changes made by the drawing calls are
        // compared.
        WriterState state = ctx->state;
        std::string written = canvas.record([&] { draw_everything(ctx, font); });
        EXPECT_EQ(written, "");
        EXPECT_EQ(ctx->state, state);
        // Level 0 of the drawing and text stacks must keep the values of a fresh writer, showing
        // that no call was applied even in part.
        EXPECT_EQ(ctx->draw.level, 0);
        EXPECT_EQ(ctx->draw.text[0].font, -1);
        EXPECT_EQ(ctx->draw.text[0].y, 0);
        EXPECT_EQ(ctx->draw.text[0].render, 0);
        EXPECT_EQ(ctx->draw.graphics[0].lineWidth, 1);
        EXPECT_EQ(ctx->draw.graphics[0].dash, 0);
        EXPECT_EQ(ctx->drawing->fonts[0].used, 0);
        // Both moments that leave the document open get one page before closing. The
        // closed-content case still has its page open.
        if (ctx->state == WriterState::DocumentOpen) pdfw_begin_page(ctx, 612, 792);
        ASSERT_EQ(canvas.close(), "");
        // Every stream body is removed, so any operator found here was written outside a content
        // stream.
        std::string outside = without_streams(testing_support::read_file(canvas.path()));
        for (const char* op : kOperators) EXPECT_EQ(outside.find(op), std::string::npos) << op;
    }
}

TEST(Refusal, TextObjectAndPathEndWithTheContentPiece) {
    Canvas canvas;
    PdfWriter* ctx = canvas.ctx;
    int font = pdfw_find_font(ctx, "Courier", pdfw_default_encoding(ctx), 0);
    canvas.page();
    std::string written = canvas.record([&] {
        pdfw_set_font(ctx, font, 12);
        pdfw_show(ctx, "a");
        pdfw_end_content_stream(ctx);
    });
    // The first "(a) Tj " must be the start of "(a) Tj ET \rendstream", so ending the content
    // stream closes the open text object with ET first.
    EXPECT_EQ(written.find("(a) Tj ET \rendstream"), written.find("(a) Tj ")) << written;
    // This opens a second content stream on the same page. The moveto starts a path that is never
    // painted.
    pdfw_begin_content_stream(ctx);
    pdfw_moveto(ctx, 1, 1);
    pdfw_end_page(ctx);  // the unpainted path is dropped with its content piece
    // Ending the page still returns the writer to the open document.
    EXPECT_EQ(ctx->state, WriterState::DocumentOpen);
    EXPECT_EQ(canvas.close(), "");
}

}  // namespace
