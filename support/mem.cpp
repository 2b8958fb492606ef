/*
 * Wraps malloc, realloc and free with int sizes, turning a failed or negative request into
 * MemoryError. A zero size gives null, and reallocating to zero frees the block, so an empty array
 * is held as a null pointer.
 */
#include "support/mem.h"

#include <climits>
#include <cstdlib>
#include <cstring>

void* mem_alloc(int size) {
    if (size == 0) return nullptr;
    if (size < 0) throw MemoryError();
    void* p = std::malloc(static_cast<size_t>(size));
    if (!p) throw MemoryError();
    return p;
}

void* mem_realloc(void* p, int size) {
    if (size == 0) {
        std::free(p);
        return nullptr;
    }
    if (size < 0) throw MemoryError();
    void* q = std::realloc(p, static_cast<size_t>(size));
    if (!q) throw MemoryError();
    return q;
}

static void check_array(int count, int size) {
    // The strict >= keeps count * size below INT_MAX, so the products in the callers cannot
    // overflow.
    if (size <= 0 || count < 0 || count >= INT_MAX / size) throw MemoryError();
}

void* mem_alloc_array(int count, int size) {
    if (count == 0) return nullptr;
    check_array(count, size);
    return mem_alloc(count * size);
}

void* mem_realloc_array(void* p, int count, int size) {
    if (count == 0) {
        std::free(p);
        return nullptr;
    }
    check_array(count, size);
    return mem_realloc(p, count * size);
}

void mem_free(void* p) { std::free(p); }

char* mem_strdup(const char* text) {
    size_t n = std::strlen(text);
    // n + 1 must fit in int for the allocation, so a text of INT_MAX bytes is refused.
    if (n >= static_cast<size_t>(INT_MAX)) throw MemoryError();
    char* copy = static_cast<char*>(mem_alloc(static_cast<int>(n + 1)));
    std::memcpy(copy, text, n + 1);
    return copy;
}
