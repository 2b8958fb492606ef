// PFM files (Windows printer-font metrics, little-endian): the metrics and
// widths of a Type 1 font. Every field read lies inside the file.
#pragma once

#include <string>

#include "drawing/drawing_tables.h"

struct PdfWriter;

// Fills entry from the bytes of a PFM file; false when they are not one.
bool pfm_parse(const std::string& bytes, FontEntry& entry);
// Loads the PFM file at path; 1 when entry was filled, else 0. A requested
// slot or name other than the file's is reported; the file's charset decides.
int pdfw_load_pfm(PdfWriter* ctx, FontEntry& entry, const char* fontName, int encodingSlot,
                  const char* path);
