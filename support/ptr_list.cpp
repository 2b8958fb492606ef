/*
 * Stores pointers in a heap array of at least eight slots. expand() doubles it when full, and
 * removeAt() asks shrink() to halve it once removals free enough room; a non-zero step_ makes both
 * move by step_ instead.
 */
#include "support/ptr_list.h"

#include <cstring>

#include "support/mem.h"

PtrList::PtrList()
    : items_(static_cast<void**>(mem_alloc_array(kInitialCapacity, sizeof(void*)))),
      capacity_(kInitialCapacity) {}

PtrList::~PtrList() { mem_free(items_); }

void PtrList::append(void* p) {
    if (length_ >= capacity_) expand();
    items_[length_++] = p;
}

void PtrList::appendList(const PtrList& other) {
    while (length_ + other.length_ > capacity_) expand();
    for (int i = 0; i < other.length_; ++i) items_[length_++] = other.items_[i];
}

void* PtrList::removeAt(int i) {
    void* p = items_[i];
    if (i < length_ - 1)
        std::memmove(items_ + i, items_ + i + 1, sizeof(void*) * static_cast<size_t>(length_ - i - 1));
    --length_;
    // Shrinking starts once the free slots reach half the capacity: at capacity 16, removing down
    // to length 8 halves it to 8.
    int step = step_ ? step_ : capacity_ / 2;
    if (capacity_ - length_ >= step) shrink();
    return p;
}

void PtrList::expand() {
    int grown = step_ ? capacity_ + step_ : capacity_ * 2;
    if (grown <= capacity_) throw MemoryError();
    items_ = static_cast<void**>(mem_realloc_array(items_, grown, sizeof(void*)));
    capacity_ = grown;
}

// The list never drops below its starting capacity: a list shrunk to nothing
// would otherwise hold a null item array that the next append writes through.
void PtrList::shrink() {
    int shrunk = step_ ? capacity_ - step_ : capacity_ / 2;
    if (shrunk < kInitialCapacity) shrunk = kInitialCapacity;
    // Nothing is reallocated when clamping leaves no room to free or the items would not fit.
    if (shrunk >= capacity_ || shrunk < length_) return;
    items_ = static_cast<void**>(mem_realloc_array(items_, shrunk, sizeof(void*)));
    capacity_ = shrunk;
}
