// A standard-library allocator that takes its memory from a writer's own
// callbacks, so that the work lists of page import and updates count against
// the same allocator as every other table of the writer.
#pragma once

#include <cstddef>
#include <vector>

#include "writer/pdf_writer.h"

template <typename T>
struct WriterAllocator {
    using value_type = T;

    explicit WriterAllocator(PdfWriter* writer) : ctx(writer) {}
    template <typename U>
    WriterAllocator(const WriterAllocator<U>& other) : ctx(other.ctx) {}

    T* allocate(size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw MemoryError();
        return static_cast<T*>(pdfw_alloc(ctx, n * sizeof(T), "work list"));
    }
    void deallocate(T* block, size_t) { pdfw_free(ctx, block); }

    template <typename U>
    bool operator==(const WriterAllocator<U>& other) const {
        return ctx == other.ctx;
    }

    PdfWriter* ctx;
};

template <typename T>
using WriterVector = std::vector<T, WriterAllocator<T>>;
