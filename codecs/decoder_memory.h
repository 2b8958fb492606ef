// Large working buffers of the image decoders come from here, so that one
// limit bounds what a hostile stream can make a decoder allocate.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

template <typename T>
using DecoderBuffer = std::unique_ptr<T[], FreeDeleter>;

// Zeroed memory of count elements of size bytes; throws MemoryError when the
// product overflows, passes the limit or the allocation fails. Zeroed pages
// are left untouched until written.
void* decoder_calloc(size_t count, size_t size);

template <typename T>
DecoderBuffer<T> decoder_buffer(size_t count) {
    return DecoderBuffer<T>(static_cast<T*>(decoder_calloc(count, sizeof(T))));
}

// The largest single buffer a decoder may take (default 1 GiB); returns the
// previous limit.
size_t set_decoder_alloc_limit(size_t bytes);
