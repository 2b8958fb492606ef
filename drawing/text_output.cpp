/*
 * Writes PDF text operators into the open content stream and keeps the text state of the current
 * save level in step with them. The calls that show strings check the writer, the page, the
 * selected font and the content stream. They then open a text object with pdfw_begin_text and
 * write the pending leading and spacings once through write_spacing. finish_show writes the string
 * and advances ts.x by its measured width. The setters store a value in the level's
 * TextStateLevel, then either write its operator at once or clear draw.spacingWritten so that the
 * next string writes it.
 */
#include "drawing/text_output.h"

#include <cstring>
#include <string_view>

#include "drawing/drawing_tables.h"
#include "drawing/font_codes.h"
#include "drawing/font_table.h"
#include "writer/output_stream.h"
#include "writer/page_writer.h"

namespace {

// Rendering modes 4 to 7 add the text to the clipping path; finish_show ends the text object after
// each string shown in one of them.
constexpr int kRenderClipping = 4;

// True while a page, or a path on it, is open; outside it the spacing, scaling and rise setters
// only store their value.
bool page_open(PdfWriter* ctx) {
    return ctx->state == WriterState::PageOpen || ctx->state == WriterState::PathOpen;
}

int text_length(const char* text, int length) {
    return length > 0 ? length : static_cast<int>(std::strlen(text));
}

// Sums each character's advance and scales the sum by the matrix's a and the horizontal scaling
// fraction. An advance is width/1000 of the size plus the character spacing, plus the word spacing
// where wordSpace() holds. Example: widths 500 and 250 at size 12, no spacings, a 1 and scaling 1
// give 6 + 3 = 9. CID fonts measure 0.
double text_width(PdfWriter* ctx, const char* text, int length, const FontEntry& font,
                  double size) {
    if (font.encodingSlot == kCidFontSlot) return 0;
    const TextStateLevel& ts = tstate(ctx);
    double sum = 0;
    for (const FontChar& c : font_chars(font, std::string_view(text, static_cast<size_t>(length)))) {
        sum += c.width * size * 0.001 + ts.charSpacing;
        if (c.wordSpace()) sum += ts.wordSpacing;
    }
    return sum * ts.a * ts.horizScaling;
}

// Writes TL always, and Tw and Tc only when non-zero, once per text object. A zero spacing is
// written by its setter at once instead, so it is left out here.
void write_spacing(PdfWriter* ctx) {
    if (ctx->draw.spacingWritten) return;
    const TextStateLevel& ts = tstate(ctx);
    pdfw_printf(ctx, "%f TL ", ts.leading);
    if (ts.wordSpacing != 0) pdfw_printf(ctx, "%f Tw ", ts.wordSpacing);
    if (ts.charSpacing != 0) pdfw_printf(ctx, "%f Tc ", ts.charSpacing);
    ctx->draw.spacingWritten = true;
}

// The string, its operator, the clipping-mode end and the advance.
void finish_show(PdfWriter* ctx, const char* text, int length, const char* op) {
    pdfw_put_literal_string(ctx, reinterpret_cast<const uint8_t*>(text), length);
    pdfw_puts(ctx, op);
    TextStateLevel& ts = tstate(ctx);
    // In a clipping mode the text object ends here, so the next string opens a new one and
    // rewrites the text matrix and the spacings.
    if (ts.render >= kRenderClipping) pdfw_end_text(ctx);
    const FontEntry* font = pdfw_font_entry(ctx, ts.font);
    // The advance is added only while the font is still in the table; ts.x then holds the start of
    // the next string for a later Tm.
    if (font) ts.x += text_width(ctx, text, length, *font, ts.size);
}

// Reports and refuses when the level's font number has no table entry, as before any
// pdfw_set_font.
bool font_selected(PdfWriter* ctx, const char* call) {
    if (pdfw_font_entry(ctx, tstate(ctx).font)) return true;
    pdfw_report(ctx, kReportError, "%s: no font is selected", call);
    return false;
}

}  // namespace

void pdfw_begin_text(PdfWriter* ctx, int withMatrix) {
    // A new text object clears spacingWritten so the leading and spacings go out again before its
    // first string, and zeroes the graphics state's x and y.
    if (ctx->draw.content != ContentState::Text) {
        ctx->procsetBits |= kProcSetText;
        ctx->draw.content = ContentState::Text;
        ctx->draw.spacingWritten = false;
        pdfw_puts(ctx, "BT ");
        GraphicsStateLevel& g = gstate(ctx);
        g.x = g.y = 0;
    }
    // Only 1 writes the matrix; its a to d and the level's x and y place the next string
    // absolutely.
    if (withMatrix == 1) {
        const TextStateLevel& ts = tstate(ctx);
        pdfw_printf(ctx, "%f %f %f %f %f %f Tm ", ts.a, ts.b, ts.c, ts.d, ts.x, ts.y);
    }
}

void pdfw_set_font(PdfWriter* ctx, int font, double size) {
    if (!pdfw_valid(ctx)) return;
    pdfw_check_state(ctx, kInPage, "pdfw_set_font");
    FontEntry* entry = pdfw_font_entry(ctx, font);
    if (!entry) {
        pdfw_report(ctx, kReportError, "pdfw_set_font: font %d is not in the table", font);
        return;
    }
    // The font is marked used and the state changed only after the font is found and a content
    // stream is open.
    if (!drawing_content_open(ctx, "pdfw_set_font")) return;
    if (size == 0) pdfw_report(ctx, kReportWarning, "pdfw_set_font: size 0");
    entry->used = 1;
    TextStateLevel& ts = tstate(ctx);
    ts.size = size;
    ts.font = font;
    // Tf must stand inside a text object, so one is opened without a matrix. The leading then
    // follows the size, and a changed leading clears spacingWritten.
    pdfw_begin_text(ctx, 0);
    pdfw_printf(ctx, "/F%s%d %f Tf ", ctx->resourceTag, font, size);
    pdfw_set_leading(ctx, size);
}

void pdfw_set_text_pos(PdfWriter* ctx, double x, double y) {
    if (!pdfw_valid(ctx)) return;
    pdfw_check_state(ctx, kInPage, "pdfw_set_text_pos");
    if (!drawing_content_open(ctx, "pdfw_set_text_pos")) return;
    TextStateLevel& ts = tstate(ctx);
    // Both the current point and the line start move, so a later continue call returns x to this
    // column; the Tm is written at once.
    ts.x = ts.lineX = x;
    ts.y = ts.lineY = y;
    pdfw_begin_text(ctx, 1);
}

void pdfw_show(PdfWriter* ctx, const char* text) {
    pdfw_show_bytes(ctx, text, 0);
}

void pdfw_show_bytes(PdfWriter* ctx, const char* text, int length) {
    if (!pdfw_valid(ctx)) return;
    pdfw_check_state(ctx, kInPage, "pdfw_show_bytes");
    // A null text returns quietly after the font check; length 0 means up to the NUL, and an empty
    // string writes nothing.
    if (!font_selected(ctx, "pdfw_show_bytes") || !text) return;
    length = text_length(text, length);
    if (length == 0 || !drawing_content_open(ctx, "pdfw_show_bytes")) return;
    // Inside a text object the string continues at the current point; a newly opened one writes
    // the matrix with the stored x and y instead.
    pdfw_begin_text(ctx, ctx->draw.content != ContentState::Text ? 1 : 0);
    write_spacing(ctx);
    finish_show(ctx, text, length, " Tj ");
}

void pdfw_show_xy_text(PdfWriter* ctx, const char* text, double x, double y) {
    pdfw_show_xy(ctx, text, 0, x, y);
}

void pdfw_show_xy(PdfWriter* ctx, const char* text, int length, double x, double y) {
    if (!pdfw_valid(ctx)) return;
    pdfw_check_state(ctx, kInPage, "pdfw_show_xy");
    TextStateLevel& ts = tstate(ctx);
    // A null text only moves the stored position and line start, with no output and no font check.
    if (!text) {
        ts.x = ts.lineX = x;
        ts.y = ts.lineY = y;
        return;
    }
    if (!font_selected(ctx, "pdfw_show_xy")) return;
    length = text_length(text, length);
    if (length == 0 || !drawing_content_open(ctx, "pdfw_show_xy")) return;
    ts.x = ts.lineX = x;
    ts.y = ts.lineY = y;
    pdfw_begin_text(ctx, 1);
    write_spacing(ctx);
    finish_show(ctx, text, length, " Tj ");
}

void pdfw_continue_text(PdfWriter* ctx, const char* text) {
    pdfw_continue_bytes(ctx, text, 0);
}

void pdfw_continue_bytes(PdfWriter* ctx, const char* text, int length) {
    if (!pdfw_valid(ctx)) return;
    pdfw_check_state(ctx, kInPage, "pdfw_continue_bytes");
    if (!drawing_content_open(ctx, "pdfw_continue_bytes")) return;
    TextStateLevel& ts = tstate(ctx);
    // The stored position moves to the line start's x, one leading lower, even when the call then
    // refuses for lack of a font.
    ts.x = ts.lineX;
    ts.y -= ts.leading;
    if (!font_selected(ctx, "pdfw_continue_bytes")) return;
    // A null or empty text still moves to the next line, showing an empty string.
    if (!text) text = "";
    length = text_length(text, length);
    // Inside a text object the ' operator moves down by the TL written through write_spacing and
    // shows the string. Outside, a fresh Tm at the computed point and Tj do the same.
    if (ctx->draw.content == ContentState::Text) {
        write_spacing(ctx);
        finish_show(ctx, text, length, " '\n");
    } else {
        pdfw_begin_text(ctx, 1);
        write_spacing(ctx);
        finish_show(ctx, text, length, " Tj ");
    }
}

double pdfw_stringwidth(PdfWriter* ctx, const char* text, int font, double size) {
    return pdfw_stringwidth_bytes(ctx, text, 0, font, size);
}

double pdfw_stringwidth_bytes(PdfWriter* ctx, const char* text, int length, int font, double size) {
    if (!pdfw_valid(ctx)) return 0;
    // Measuring needs no open page, only a document in any state.
    pdfw_check_state(ctx, kInAnyDocumentState, "pdfw_stringwidth_bytes");
    // Empty or null text measures 0 before the font is looked up.
    if (!text || (length <= 0 && !*text)) return 0;
    const FontEntry* entry = pdfw_font_entry(ctx, font);
    if (!entry) {
        pdfw_report(ctx, kReportError, "pdfw_stringwidth: font %d is not in the table", font);
        return 0;
    }
    if (size == 0) pdfw_report(ctx, kReportWarning, "pdfw_stringwidth: size 0");
    return text_width(ctx, text, text_length(text, length), *entry, size);
}

void pdfw_set_char_spacing(PdfWriter* ctx, double spacing) {
    // A non-zero spacing is only stored and goes out with the next string through write_spacing.
    // Zero, which write_spacing skips, is written here at once so it replaces an earlier Tc.
    if (page_open(ctx) && spacing == 0) {
        if (!drawing_content_open(ctx, "pdfw_set_char_spacing")) return;
        pdfw_begin_text(ctx, 0);
        pdfw_puts(ctx, "0 Tc ");
    }
    tstate(ctx).charSpacing = spacing;
    ctx->draw.spacingWritten = false;
}

void pdfw_set_word_spacing(PdfWriter* ctx, double spacing) {
    // As for character spacing: only zero writes Tw at once, replacing an earlier value.
    if (page_open(ctx) && spacing == 0) {
        if (!drawing_content_open(ctx, "pdfw_set_word_spacing")) return;
        pdfw_begin_text(ctx, 0);
        pdfw_puts(ctx, "0 Tw ");
    }
    tstate(ctx).wordSpacing = spacing;
    ctx->draw.spacingWritten = false;
}

void pdfw_set_horiz_scaling(PdfWriter* ctx, double percent) {
    TextStateLevel& ts = tstate(ctx);
    if (percent == 0) pdfw_report(ctx, kReportWarning, "horizontal scaling 0");
    // Outside a page the fraction is only stored. Inside, Tz is written only when the stored
    // fraction times 100 differs: 1.0 stored and 100 asked writes nothing.
    if (!page_open(ctx)) {
        ts.horizScaling = percent * 0.01;
        return;
    }
    if (ts.horizScaling * 100 == percent) return;
    if (!drawing_content_open(ctx, "pdfw_set_horiz_scaling")) return;
    pdfw_begin_text(ctx, 0);
    pdfw_printf(ctx, "%f Tz ", percent);
    ts.horizScaling = percent * 0.01;
}

void pdfw_set_leading(PdfWriter* ctx, double leading) {
    TextStateLevel& ts = tstate(ctx);
    // Only stored: TL goes out with the next string, because clearing spacingWritten makes
    // write_spacing run again.
    if (ts.leading == leading) return;
    ts.leading = leading;
    ctx->draw.spacingWritten = false;
}

void pdfw_set_text_rendering(PdfWriter* ctx, int mode) {
    // Modes 0 to 7 are the PDF rendering modes. Tr is written only on a change, and the new mode
    // is stored only after it is written.
    if (mode < 0 || mode > 7) {
        pdfw_report(ctx, kReportError, "text rendering mode %d is refused", mode);
        return;
    }
    TextStateLevel& ts = tstate(ctx);
    if (ts.render == mode || !drawing_content_open(ctx, "pdfw_set_text_rendering")) return;
    pdfw_begin_text(ctx, 0);
    pdfw_printf(ctx, "%d Tr ", mode);
    ts.render = mode;
}

void pdfw_set_text_rise(PdfWriter* ctx, double rise) {
    TextStateLevel& ts = tstate(ctx);
    // Outside a page the rise is only stored; inside, Ts is written only when it changes.
    if (!page_open(ctx)) {
        ts.rise = rise;
        return;
    }
    if (ts.rise == rise || !drawing_content_open(ctx, "pdfw_set_text_rise")) return;
    pdfw_begin_text(ctx, 0);
    pdfw_printf(ctx, "%f Ts ", rise);
    ts.rise = rise;
}
