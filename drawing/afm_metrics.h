// AFM files (Adobe font metrics, text): the metrics and widths of a Type 1
// font. Kerning, track kerning and composites are read through, not kept.
#pragma once

#include <string>
#include <vector>

#include "drawing/drawing_tables.h"

struct PdfWriter;

// Above this many character metrics a file is refused before allocating.
constexpr long long kMaxAfmCharacters = 65536;

struct AfmCharMetric {
    int code = -1;
    int wx = 0, wy = 0;
    std::string name;
    double box[4] = {};
};

// Fills entry and metrics from the text of an AFM file; false when it is
// not one (no end keyword, a bad count, a foreign keyword among the metrics).
bool afm_parse(const std::string& text, FontEntry& entry, std::vector<AfmCharMetric>& metrics);
// Loads the AFM file at path with the widths of encoding slot (-1 = the
// font's own codes); 1 when entry was filled, else 0.
int pdfw_load_afm(PdfWriter* ctx, FontEntry& entry, const char* fontName, int encodingSlot,
                  const char* path);
