// Fill and stroke colour: device gray, RGB and CMYK, tints of a spot colour
// of the colour-space table, and patterns of the pattern table. The selection
// is kept per save level and its operator written only when it changes; in
// document state (no page open) a selection is only stored, and the next page
// begin resets it.
#pragma once

#include "writer/pdf_writer.h"

// Selector names of pdfw_set_color.
inline constexpr const char* kTargetFill = "fill";
inline constexpr const char* kTargetStroke = "stroke";
inline constexpr const char* kTargetBoth = "both";
inline constexpr const char* kSpaceGray = "gray";
inline constexpr const char* kSpaceRgb = "rgb";
inline constexpr const char* kSpaceCmyk = "cmyk";
inline constexpr const char* kSpaceSpot = "spot";
inline constexpr const char* kSpacePattern = "pattern";

// Components are fractions 0..1 (up to 1.000015, so that value x 1/255 passes).
// target: "fill", "stroke" or "both"; space: "gray" (c1), "rgb" (c1..c3),
// "cmyk" (c1..c4), "spot" (c1 = colour-space index, c2 = tint), "pattern"
// (c1 = pattern index).
void pdfw_set_color(PdfWriter* ctx, const char* target, const char* space, double c1, double c2,
                    double c3, double c4);
void pdfw_set_gray(PdfWriter* ctx, const char* target, double g);
// Equal components go through pdfw_set_gray.
void pdfw_set_rgb(PdfWriter* ctx, const char* target, double r, double g, double b);
void pdfw_set_cmyk(PdfWriter* ctx, const char* target, double c, double m, double y, double k);
void pdfw_set_spot(PdfWriter* ctx, const char* target, int index, double tint);
void pdfw_set_pattern_color(PdfWriter* ctx, const char* target, int index);

// Set-up and teardown of the two tables (with the drawing tables).
void pdfw_init_colorspaces(PdfWriter* ctx);
void pdfw_init_patterns(PdfWriter* ctx);
// A colour-space entry of kind Pattern (7) or Tint (8, a spot colour named
// name) over the current fill selection; its index, or -1 for another kind.
int pdfw_add_colorspace(PdfWriter* ctx, int kind, const char* name);
// The colour-space objects, at the document end.
void pdfw_write_colorspaces(PdfWriter* ctx);
// The page's "/ColorSpace" and "/Pattern" resource entries of marked entries.
void pdfw_write_page_colorspaces(PdfWriter* ctx);
void pdfw_write_page_patterns(PdfWriter* ctx);
