// Page content and document jobs of sheaf_bench_runner. Each returns false
// when the file does not open or the work did nothing.
#pragma once

#include <string>

namespace bench {

// Page 1 run onto a device that answers every query with 0 and draws nothing.
bool interpret_page(const std::string& path);
// Page 1 run onto a device that walks every path into device space (what any
// renderer does first) and counts paths and characters.
bool paint_page(const std::string& path);
// Page 1 run onto a device that walks paths as paint_page does and reads
// every image, mask and soft mask it is lent whole, a row or a byte at a
// time; fails when one gives fewer bytes than its size.
bool read_page_images(const std::string& path, bool byBytes);
// The shading that object is, filled repeats times over a Letter page onto a
// device that drops every piece.
bool fill_shading_object(const std::string& path, int object, int repeats);

// The cross-reference table read (or rebuilt) and every object it numbers
// parsed once, nothing followed: what any walk over the file costs at least.
bool parse_every_object(const std::string& path);
// What the document reads beside its pages: the outline (its first entries
// opened 50 levels down) and the attached files.
bool read_outline_and_files(const std::string& path);

}  // namespace bench
