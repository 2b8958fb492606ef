// Text output: text objects, font selection, the text state per save level,
// showing strings of the font's codes (one or two bytes a character, see
// font_codes.h), moving to the next line and measuring strings with the
// font's widths.
// Operators are written only when a value changes; the leading and non-zero
// spacings go out once per text object, before its first string. A call that
// would write while no content stream is open is reported and refused.
#pragma once

#include "writer/pdf_writer.h"

void pdfw_set_font(PdfWriter* ctx, int font, double size);
void pdfw_set_text_pos(PdfWriter* ctx, double x, double y);
void pdfw_show(PdfWriter* ctx, const char* text);
// length 0 takes the text up to its NUL.
void pdfw_show_bytes(PdfWriter* ctx, const char* text, int length);
void pdfw_show_xy_text(PdfWriter* ctx, const char* text, double x, double y);
void pdfw_show_xy(PdfWriter* ctx, const char* text, int length, double x, double y);
void pdfw_continue_text(PdfWriter* ctx, const char* text);
void pdfw_continue_bytes(PdfWriter* ctx, const char* text, int length);
// Width in user units with the spacings and scaling of the level in force.
double pdfw_stringwidth(PdfWriter* ctx, const char* text, int font, double size);
double pdfw_stringwidth_bytes(PdfWriter* ctx, const char* text, int length, int font, double size);

// Opens a text object when none is open; withMatrix writes the text matrix.
void pdfw_begin_text(PdfWriter* ctx, int withMatrix);

// Setters of the parameter table (no context check of their own).
void pdfw_set_char_spacing(PdfWriter* ctx, double spacing);
void pdfw_set_word_spacing(PdfWriter* ctx, double spacing);
// percent; 100 is the normal width.
void pdfw_set_horiz_scaling(PdfWriter* ctx, double percent);
void pdfw_set_leading(PdfWriter* ctx, double leading);
void pdfw_set_text_rendering(PdfWriter* ctx, int mode);
void pdfw_set_text_rise(PdfWriter* ctx, double rise);
