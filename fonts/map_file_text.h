// Text helpers shared by the readers of CMaps, Unicode map files and the
// engine configuration file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

// Closes an opened map or configuration file however its reader leaves.
struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using FileHolder = std::unique_ptr<FILE, FileCloser>;

// Reads length hexadecimal digits (either case), wrapping at 32 bits; an empty
// text reads as 0. False when any character is not a hexadecimal digit.
bool parse_hex(const char* text, int length, uint32_t* value);
// parse_hex over a NUL-terminated text.
bool parse_hex(const char* text, uint32_t* value);

// Splits line in place into at most maxTokens white-space-separated tokens
// (the rest of the line is ignored); returns their number.
int split_line_tokens(char* line, char** tokens, int maxTokens);
