// Random bytes from the operating system, for file identifiers that must be
// unique per written document.
#pragma once

#include <cstddef>
#include <cstdint>

// Fills n bytes from getrandom; should the kernel refuse, the bytes come from
// the clock, the process id and a counter, which still differ per call.
void random_bytes(uint8_t* out, size_t n);
