// The advance widths and glyph boxes of one of the 14 standard fonts by glyph
// name, in thousandths of the text size.
#pragma once

#include <cstdint>
#include <vector>

struct BuiltinFontWidth {
    const char* name;
    uint16_t width;
    int16_t box[4];  // the glyph's ink: left, bottom, right, top
};

class BuiltinFontWidths {
public:
    // entries stay owned by the caller (static data) and must outlive the table.
    BuiltinFontWidths(const BuiltinFontWidth* entries, int count);

    // False when the glyph has no width here, which is not a width of 0.
    bool getWidth(const char* glyphName, uint16_t* width) const;
    // The glyph's entry, or null when the font has no such glyph.
    const BuiltinFontWidth* find(const char* glyphName) const;

private:
    int bucketOf(const char* name) const;

    const BuiltinFontWidth* entries_;
    // Chains of entry indices; -1 ends a chain. Later entries come first.
    std::vector<int> heads_;
    std::vector<int> next_;
};
