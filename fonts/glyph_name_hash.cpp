/*
 * Stores glyph names and integer values in an open-addressing table with linear probing. add,
 * lookup and contains each locate their slot through find's probe, and add grows the table before
 * it is half full.
 */
#include "fonts/glyph_name_hash.h"

#include <utility>

uint32_t glyph_name_hash(const char* name) {
    uint32_t h = 0;
    for (const char* p = name; *p; ++p) h = 17 * h + static_cast<unsigned char>(*p);
    return h;
}

GlyphNameHash::GlyphNameHash() : slots_(31) {}

int GlyphNameHash::find(const char* name) const {
    int size = getSize();
    int i = static_cast<int>(glyph_name_hash(name) % static_cast<uint32_t>(size));
    while (slots_[i].used && slots_[i].name != name) i = (i + 1) % size;
    return i;
}

void GlyphNameHash::grow() {
    std::vector<Slot> old = std::move(slots_);
    // Sizes go 31, 63, 127 and so on, and find places each kept slot again in the new array.
    slots_ = std::vector<Slot>(2 * old.size() + 1);
    for (Slot& slot : old)
        if (slot.used) slots_[find(slot.name.c_str())] = std::move(slot);
}

void GlyphNameHash::add(const char* name, int value) {
    if (count_ >= getSize() / 2) grow();
    Slot& slot = slots_[find(name)];
    if (!slot.used) {
        slot.used = true;
        slot.name = name;
    }
    slot.value = value;
    ++count_;
}

int GlyphNameHash::lookup(const char* name) const {
    const Slot& slot = slots_[find(name)];
    return slot.used ? slot.value : 0;
}

bool GlyphNameHash::contains(const char* name) const {
    return slots_[find(name)].used;
}
