/*
 * Indexes one font's static width entries by glyph name in a chained hash table of index arrays:
 * the constructor pushes each entry onto its bucket's chain, find walks that chain comparing
 * names, and getWidth wraps find.
 */
#include "fonts/builtin_font_widths.h"

#include <cstring>

#include "fonts/glyph_name_hash.h"

BuiltinFontWidths::BuiltinFontWidths(const BuiltinFontWidth* entries, int count)
    : entries_(entries), heads_(count > 0 ? count : 1, -1), next_(count > 0 ? count : 0, -1) {
    for (int i = 0; i < count; ++i) {
        int b = bucketOf(entries[i].name);
        next_[i] = heads_[b];
        heads_[b] = i;
    }
}

int BuiltinFontWidths::bucketOf(const char* name) const {
    return static_cast<int>(glyph_name_hash(name) % heads_.size());
}

const BuiltinFontWidth* BuiltinFontWidths::find(const char* glyphName) const {
    for (int i = heads_[bucketOf(glyphName)]; i >= 0; i = next_[i])
        if (std::strcmp(entries_[i].name, glyphName) == 0) return &entries_[i];
    return nullptr;
}

bool BuiltinFontWidths::getWidth(const char* glyphName, uint16_t* width) const {
    const BuiltinFontWidth* entry = find(glyphName);
    if (!entry) return false;
    *width = entry->width;
    return true;
}
