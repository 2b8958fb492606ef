// Maps glyph names to numbers (their Unicode values) for the engine's
// glyph-name table; open addressing keeps the thousands of short names in one
// flat array.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// h := 17 h + byte over the name, wrapping at 32 bits; shared with the
// built-in width tables.
uint32_t glyph_name_hash(const char* name);

class GlyphNameHash {
public:
    GlyphNameHash();

    // A name already present takes the new value.
    void add(const char* name, int value);
    // 0 when the name is absent.
    int lookup(const char* name) const;
    bool contains(const char* name) const;
    int getSize() const { return static_cast<int>(slots_.size()); }

private:
    struct Slot {
        bool used = false;
        std::string name;
        int value = 0;
    };

    // The slot holding name, else the first empty slot of its probe sequence.
    int find(const char* name) const;
    void grow();

    std::vector<Slot> slots_;
    // Counts every add, replacements included, so growth comes a little early.
    int count_ = 0;
};
