#include "fonts/builtin_font_table.h"

#include <mutex>

#include "fonts/builtin_font_widths.h"
#include "support/mem.h"

BuiltinFontTable* const builtinFontSubst[12] = {
    &builtinFonts[0],  &builtinFonts[3],  &builtinFonts[1], &builtinFonts[2],
    &builtinFonts[4],  &builtinFonts[7],  &builtinFonts[5], &builtinFonts[6],
    &builtinFonts[12], &builtinFonts[11], &builtinFonts[9], &builtinFonts[10],
};

namespace {
// Two engine-parameter objects may overlap (one shared, one made by a test or
// a tool), so the tables are counted rather than freed by the first delete.
std::mutex widthsMutex;
int widthsUsers = 0;
}  // namespace

void buildBuiltinFontWidths() {
    std::lock_guard<std::mutex> lock(widthsMutex);
    if (widthsUsers++ > 0) return;
    for (BuiltinFontTable& font : builtinFonts)
        font.widths = mem_new<BuiltinFontWidths>(font.widthEntries, font.widthCount);
}

void freeBuiltinFontWidths() {
    std::lock_guard<std::mutex> lock(widthsMutex);
    if (widthsUsers == 0 || --widthsUsers > 0) return;
    for (BuiltinFontTable& font : builtinFonts) {
        delete font.widths;
        font.widths = nullptr;
    }
}
