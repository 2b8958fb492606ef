// Graphics-state and path calls: each writes its content-stream operator into
// the page being drawn and keeps the value in the drawing state of the save
// level, so that a value already in force is not written again. Every call
// returns at once for a null or dead context; a call made while no content
// stream is open is reported and refused (nothing written, nothing changed).
#pragma once

#include "writer/pdf_writer.h"

// Ends an open text object, writes "q" and copies the graphics, text and
// colour state into the next level; refused at the tenth level.
void pdfw_save(PdfWriter* ctx);
// Ends an open text object, writes "Q" and makes the outer level current;
// refused at level 0. Returns the level in force afterwards.
int pdfw_restore(PdfWriter* ctx);

// Nothing for the identity; otherwise "cm" with the matrix.
void pdfw_translate(PdfWriter* ctx, double tx, double ty);
// A zero factor is reported and still applied.
void pdfw_scale(PdfWriter* ctx, double sx, double sy);
void pdfw_rotate(PdfWriter* ctx, double degrees);
// m is a b c d e f; nothing when it is the identity.
void pdfw_concat(PdfWriter* ctx, const double m[6]);
bool matrix_is_identity(const double m[6]);
// ctm := m x ctm (row vectors, as PDF multiplies).
void matrix_multiply(const double m[6], double ctm[6]);

// Dash [on off] 0, written on every call; 0 0 writes the solid dash only
// when a dash is in force; a negative length is ignored.
void pdfw_set_dash(PdfWriter* ctx, double on, double off);
// Setters: a value outside its range is ignored, the value in force is not
// written again. Flatness 0..100, join and cap 0..2, miter limit >= 1, width > 0.
void pdfw_set_flat(PdfWriter* ctx, double flatness);
void pdfw_set_line_join(PdfWriter* ctx, int join);
void pdfw_set_line_cap(PdfWriter* ctx, int cap);
void pdfw_set_miter_limit(PdfWriter* ctx, double limit);
void pdfw_set_line_width(PdfWriter* ctx, double width);

// Path construction enters the path state; painting leaves it.
void pdfw_moveto(PdfWriter* ctx, double x, double y);
void pdfw_lineto(PdfWriter* ctx, double x, double y);
void pdfw_rect(PdfWriter* ctx, double x, double y, double width, double height);
// Act only while a path is open.
void pdfw_stroke(PdfWriter* ctx);
void pdfw_fill(PdfWriter* ctx);

void pdfw_begin_path(PdfWriter* ctx);
void pdfw_end_path(PdfWriter* ctx);
