// The file side of a new document. A target file is never written in place:
// the writer fills a temporary file in the target's folder and renames it
// over the target only when the whole document was written, so a failed or
// abandoned document leaves no torn file, and a target that is also an input
// stays readable until the close.
#pragma once

#include "writer/pdf_writer.h"

// Installs the file callbacks for path ("-" standard output, null or empty:
// output kept in memory, else a temporary file beside the target). False when
// the target cannot be written: its folder is missing or not writable, it is
// a folder, or it is a file that may not be written.
bool pdfw_open_output(PdfWriter* ctx, const char* path);
// Closes the output. The temporary file replaces the target when the output
// did not fail; otherwise it is removed. True when the document now stands
// complete under its target name (or on standard output, or in memory).
bool pdfw_finish_output(PdfWriter* ctx);
// Closes and removes an output file that no successful close finished.
void pdfw_abandon_output(PdfWriter* ctx);
