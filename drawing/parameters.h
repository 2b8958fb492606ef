// Writer settings reached by name: a fixed table of parameter names, each
// with the writer states it belongs to, read and set as numbers. Text state,
// page size and boxes, output compression and number formatting, font metrics
// and image sizes are reached this way; some names are known but carry no
// value, and both calls report them.
#pragma once

#include "writer/pdf_writer.h"

struct ParameterRow {
    const char* name;
    int modifierFlag;  // 1: the get call takes modifier 0; 0: the modifier is a table index
    // WriterState masks of the states the row belongs to; a call made in
    // another state still goes on.
    int getStates;
    int setStates;
};

constexpr int kParameterCount = 74;
extern const ParameterRow kParameterTable[kParameterCount];

// Row index of name (byte-exact), or -1.
int pdfw_find_parameter(const char* name);
// The name of the text rendering mode parameter (0..7, 1 strokes the outlines).
const char* pdfw_text_rendering_name();

void pdfw_set_value(PdfWriter* ctx, const char* name, double value);
double pdfw_get_value(PdfWriter* ctx, const char* name, double modifier);
// Width (which 1) or height (which 2) of image index image; -1 for another which.
double pdfw_image_size(PdfWriter* ctx, int which, int image);
