// Graphics-state, path and colour calls: the operators each call writes on a
// fresh page, and the state it leaves.
#include <gtest/gtest.h>

#include "tests/drawing/drawing_fixtures.h"

namespace {

// One row of a per-call table: run_cases gives each row a fresh page, runs setup outside the
// recording, then compares the text that action writes with expected.
struct Case {
    const char* name;
    std::function<void(PdfWriter*)> setup;   // not recorded
    std::function<void(PdfWriter*)> action;  // recorded
    const char* expected;
    // When set, it must return true for the writer state that action leaves; it is checked only
    // after the recorded text has been compared.
    std::function<bool(PdfWriter*)> after;  // the state left; null = not checked
};

// Every row shares one Canvas and writer, so a row starts from what canvas.page() resets, not from
// a new writer; close's result is checked once, after the whole table.
void run_cases(const std::vector<Case>& cases) {
    Canvas canvas;
    PdfWriter* ctx = canvas.ctx;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        canvas.page();
        if (c.setup) c.setup(ctx);
        EXPECT_EQ(canvas.record([&] { c.action(ctx); }), c.expected);
        if (c.after) {
            EXPECT_TRUE(c.after(ctx));
        }
    }
    EXPECT_EQ(canvas.close(), "");
}

bool identity_ctm(PdfWriter* ctx) {
    // The matrix of the current save level; its six entries read 1 0 0 1 0 0 only for the
    // identity.
    const double* m = ctx->draw.graphics[ctx->draw.level].ctm;
    return m[0] == 1 && m[1] == 0 && m[2] == 0 && m[3] == 1 && m[4] == 0 && m[5] == 0;
}

TEST(GraphicsState, OperatorsPerCall) {
    run_cases({
        {"identity transforms", nullptr,
         [](PdfWriter* c) {
             // Each call here is an identity, so nothing is written and the matrix stays the
             // identity.
             pdfw_translate(c, 0, 0);
             pdfw_scale(c, 1, 1);
             pdfw_rotate(c, 0);
         },
         "", identity_ctm},
        {"translate then rotate", nullptr,
         [](PdfWriter* c) {
             pdfw_translate(c, 10, 20);
             // Rotating 90 degrees writes cos, sin, -sin, cos, giving 0 1 -1 0; the rotation is
             // written after, and multiplied onto, the translation, so the offset stays 10 20.
             pdfw_rotate(c, 90);
         },
         "1 0 0 1 10 20 cm 0 1 -1 0 0 0 cm ",
         [](PdfWriter* c) {
             // m[1] and m[2] are compared within 1e-12 because they come from trigonometry, while
             // the translation is exact; m[0] and m[3] are not checked.
             const double* m = c->draw.graphics[0].ctm;
             return std::abs(m[1] - 1) < 1e-12 && std::abs(m[2] + 1) < 1e-12 && m[4] == 10 &&
                    m[5] == 20;
         }},
        {"scale with a zero factor is applied", nullptr, [](PdfWriter* c) { pdfw_scale(c, 0, 2); },
         "0 0 0 2 0 0 cm ", nullptr},
        {"nine saves reach level 9, the tenth is refused", nullptr,
         [](PdfWriter* c) {
             // Ten saves write only nine q operators and leave the level at 9, so level 9 is the
             // deepest save.
             for (int i = 0; i < 10; ++i) pdfw_save(c);
         },
         "q q q q q q q q q ", [](PdfWriter* c) { return c->draw.level == 9; }},
        {"restore at level 0", nullptr, [](PdfWriter* c) { EXPECT_EQ(pdfw_restore(c), 0); }, "",
         nullptr},
        {"save, restore", nullptr,
         [](PdfWriter* c) {
             pdfw_save(c);
             // Restore returns 0 both here, after a save, and at level 0, where it writes nothing.
             EXPECT_EQ(pdfw_restore(c), 0);
         },
         "q Q ", nullptr},
        {"line width rules", nullptr,
         [](PdfWriter* c) {
             // Widths 0 and -1 write nothing, 1 writes nothing either, and the second 2.5 matches
             // the width in force, so only one w is written.
             pdfw_set_line_width(c, 0);
             pdfw_set_line_width(c, -1);
             pdfw_set_line_width(c, 1);
             pdfw_set_line_width(c, 2.5);
             pdfw_set_line_width(c, 2.5);
         },
         "2.5 w ", nullptr},
        {"solid dash on a fresh page", nullptr, [](PdfWriter* c) { pdfw_set_dash(c, 0, 0); }, "",
         nullptr},
        {"dash, solid once", nullptr,
         [](PdfWriter* c) {
             // A repeated dash is written again each time, unlike the widths above; -1 writes
             // nothing, the first solid dash writes [] 0 d and the second, matching it, nothing.
             pdfw_set_dash(c, 3, 3);
             pdfw_set_dash(c, 3, 3);
             pdfw_set_dash(c, -1, 3);
             pdfw_set_dash(c, 0, 0);
             pdfw_set_dash(c, 0, 0);
         },
         "[3 3] 0 d [3 3] 0 d [] 0 d ", nullptr},
        {"flatness, join, cap, miter", nullptr,
         [](PdfWriter* c) {
             // Flatness 100 is written and 100.5 is not; joins 3 and 0 write nothing before 1
             // does; miter limits 0.5 and 10 write nothing before 4 does.
             pdfw_set_flat(c, 100);
             pdfw_set_flat(c, 100.5);
             pdfw_set_line_join(c, 3);
             pdfw_set_line_join(c, 0);
             pdfw_set_line_join(c, 1);
             pdfw_set_line_cap(c, 2);
             pdfw_set_miter_limit(c, 0.5);
             pdfw_set_miter_limit(c, 10);
             pdfw_set_miter_limit(c, 4);
         },
         "100 i 1 j 2 J 4 M ", nullptr},
        {"moveto, lineto, stroke", nullptr,
         [](PdfWriter* c) {
             pdfw_moveto(c, 1, 2);
             // moveto puts the writer in the path state; stroke, checked in after, returns it to
             // the page state with no saved path and page content.
             EXPECT_EQ(c->state, WriterState::PathOpen);
             pdfw_lineto(c, 3.25, 4);
             pdfw_stroke(c);
         },
         "1 2 m 3.25 4 l S ",
         [](PdfWriter* c) {
             return c->state == WriterState::PageOpen && c->pathSavedCount == 0 &&
                    c->draw.content == ContentState::Page;
         }},
        {"rect, fill; fill and stroke without a path", nullptr,
         [](PdfWriter* c) {
             // fill and stroke with no open path write nothing, and the fill after the rectangle's
             // fill writes nothing because the first fill ended the path.
             pdfw_fill(c);
             pdfw_stroke(c);
             pdfw_rect(c, 0, 0, 10, 20);
             pdfw_fill(c);
             pdfw_fill(c);
         },
         "0 0 10 20 re f ", [](PdfWriter* c) { return c->state == WriterState::PageOpen; }},
    });
}

TEST(Color, OperatorsPerCall) {
    run_cases({
        {"black is in force", nullptr,
         [](PdfWriter* c) { pdfw_set_color(c, "fill", "rgb", 0, 0, 0, 0); }, "", nullptr},
        {"red once", nullptr,
         [](PdfWriter* c) {
             // Like black on a fresh page, the second identical red writes nothing because it
             // matches the fill colour in force.
             pdfw_set_color(c, "fill", "rgb", 1, 0, 0, 0);
             pdfw_set_color(c, "fill", "rgb", 1, 0, 0, 0);
         },
         "1 0 0 rg ", nullptr},
        {"equal components are gray", nullptr,
         [](PdfWriter* c) { pdfw_set_color(c, "both", "rgb", 0.5, 0.5, 0.5, 0); }, "0.5 g 0.5 G ",
         nullptr},
        {"1.00001 accepted, 1.0001 refused", nullptr,
         [](PdfWriter* c) {
             // 1.00001 is taken and written as 1, while 1.0001 in an RGB or a CMYK component is
             // refused with no output.
             pdfw_set_color(c, "stroke", "rgb", 1.00001, 0, 0, 0);
             pdfw_set_color(c, "fill", "rgb", 1.0001, 0, 0, 0);
             pdfw_set_color(c, "fill", "cmyk", 0, 0, 0, 1.0001);
         },
         "1 0 0 RG ", nullptr},
        {"cmyk and gray", nullptr,
         [](PdfWriter* c) {
             // Gray 0 on the fill is written as 0 g although black was in force at the page start,
             // because the fill now holds the CMYK colour.
             pdfw_set_color(c, "fill", "cmyk", 0.1, 0.2, 0.3, 0.4);
             pdfw_set_color(c, "stroke", "gray", 0.25, 0, 0, 0);
             pdfw_set_color(c, "fill", "gray", 0, 0, 0, 0);
         },
         "0.1 0.2 0.3 0.4 k 0.25 G 0 g ", nullptr},
        {"spot and pattern with empty tables, unknown names", nullptr,
         [](PdfWriter* c) {
             // With no spots or patterns defined, those selections write nothing, nor do the
             // unknown space lab and the unknown target middle.
             pdfw_set_color(c, "fill", "spot", 0, 1, 0, 0);
             pdfw_set_color(c, "fill", "pattern", 0, 0, 0, 0);
             pdfw_set_color(c, "fill", "lab", 1, 0, 0, 0);
             pdfw_set_color(c, "middle", "rgb", 1, 0, 0, 0);
         },
         "", nullptr},
        {"restore brings back the outer colour", nullptr,
         [](PdfWriter* c) {
             // Q brings back the blue fill saved with q, so the last blue matches and writes
             // nothing.
             pdfw_set_color(c, "fill", "rgb", 0, 0, 1, 0);
             pdfw_save(c);
             pdfw_set_color(c, "fill", "rgb", 1, 0, 0, 0);
             pdfw_restore(c);
             pdfw_set_color(c, "fill", "rgb", 0, 0, 1, 0);
         },
         "0 0 1 rg q 1 0 0 rg Q ", nullptr},
        {"a new page starts black again",
         [](PdfWriter* c) { pdfw_set_color(c, "fill", "rgb", 1, 0, 0, 0); },
         [](PdfWriter* c) { pdfw_set_color(c, "fill", "gray", 0, 0, 0, 0); }, "0 g ", nullptr},
    });
}

TEST(Color, DocumentStateOnlyStores) {
    Canvas canvas;
    PdfWriter* ctx = canvas.ctx;
    // Before any page the selection writes no operator but is still stored at color[0].
    EXPECT_EQ(canvas.record([&] { pdfw_set_color(ctx, "fill", "rgb", 1, 0, 0, 0); }), "");
    EXPECT_EQ(ctx->draw.color[0].fill.kind, ColorKind::Rgb);
    canvas.page();  // the page begin resets the stored selection
    // The red stored before the page does not count as in force here, so it is written.
    EXPECT_EQ(canvas.record([&] { pdfw_set_color(ctx, "fill", "rgb", 1, 0, 0, 0); }), "1 0 0 rg ");
    EXPECT_EQ(canvas.close(), "");
}

}  // namespace
