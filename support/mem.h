// Checked allocation: every allocator throws MemoryError instead of returning
// null, so callers never test for null after a non-zero request.
#pragma once

#include <cstddef>
#include <exception>
#include <new>

// Thrown when an allocation fails or a requested size is negative or overflows.
class MemoryError {};

void* mem_alloc(int size);
void* mem_realloc(void* p, int size);
void* mem_alloc_array(int count, int size);
void* mem_realloc_array(void* p, int count, int size);
void mem_free(void* p);
char* mem_strdup(const char* text);

// Runs a plain `new` and turns std::bad_alloc into MemoryError.
template <typename T, typename... Args>
T* mem_new(Args&&... args) {
    try {
        return new T(static_cast<Args&&>(args)...);
    } catch (const std::bad_alloc&) {
        throw MemoryError();
    }
}

// Runs parse, a reader of bytes from outside the program, so that nothing
// the standard library throws on its behalf leaves it: std::bad_alloc becomes
// MemoryError, and any other standard exception (a position, count or number
// the bytes made impossible) is damage, answered by damaged().
template <typename Parse, typename Damaged>
auto run_parser(Parse&& parse, Damaged&& damaged) -> decltype(parse()) {
    try {
        return parse();
    } catch (const std::bad_alloc&) {
        throw MemoryError();
    } catch (const std::exception&) {
        return damaged();
    }
}
