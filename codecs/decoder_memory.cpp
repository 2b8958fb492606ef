/*
 * Hands out zeroed buffers, refusing any whose byte size passes an atomic limit; dividing the
 * limit by size keeps that test from overflowing.
 */
#include "codecs/decoder_memory.h"

#include <atomic>

#include "support/mem.h"

namespace {
std::atomic<size_t> allocLimit{size_t{1} << 30};
}

void* decoder_calloc(size_t count, size_t size) {
    if (size != 0 && count > allocLimit.load() / size) throw MemoryError();
    void* p = std::calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
    if (!p) throw MemoryError();
    return p;
}

size_t set_decoder_alloc_limit(size_t bytes) {
    return allocLimit.exchange(bytes);
}
