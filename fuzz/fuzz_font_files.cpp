// Font files: byte 0 modulo 3 picks the reader (0 TrueType, 1 AFM, 2 PFM);
// the rest is the file. A TrueType font that parses has its maps, widths and
// outline hulls looked up for every byte code, and is subset for four codes
// and copied out as a font of its own.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "drawing/afm_metrics.h"
#include "drawing/pfm_metrics.h"
#include "drawing/truetype_font.h"
#include "drawing/truetype_outlines.h"
#include "drawing/truetype_subset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string file(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
        case 0: {
            TrueTypeRecord r;
            if (!tt_parse_tables(reinterpret_cast<const uint8_t*>(file.data()), file.size(), r))
                break;
            TrueTypeHulls hulls(r);
            for (int c = 0; c < 256; ++c) {
                int glyph = r.cmap.hasMac ? tt_glyph_for_byte_code(r, c) : 0;
                if (r.cmap.hasWindows) {
                    int g =
                        tt_glyph_for_unicode(r.cmap.windows, (r.usFirstCharIndex & 0xFF00u) + c);
                    if (g >= 0) glyph = g;
                }
                if (glyph >= 0) {
                    tt_advance_width(r, glyph);
                    hulls.hull(glyph);
                }
            }
            TrueTypeSubset subset;
            const uint16_t first = r.usFirstCharIndex;
            tt_write_subset(r, {first, uint16_t(first + 1), uint16_t(first + 2), 0x41}, subset);
            tt_standalone_font(r, 0);
            break;
        }
        case 1: {
            FontEntry entry;
            std::vector<AfmCharMetric> metrics;
            afm_parse(file, entry, metrics);
            break;
        }
        default: {
            FontEntry entry;
            pfm_parse(file, entry);
            break;
        }
    }
    return 0;
}
