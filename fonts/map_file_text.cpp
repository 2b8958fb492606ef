/*
 * Parses the hexadecimal fields and white-space-separated tokens of map and configuration file
 * lines without allocating; the tokens point into the caller's own line buffer.
 */
#include "fonts/map_file_text.h"

#include <cctype>
#include <cstring>

bool parse_hex(const char* text, int length, uint32_t* value) {
    uint32_t v = 0;
    for (int i = 0; i < length; ++i) {
        char c = text[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        // Each digit shifts the value four bits left; e.g. "1F" gives 0*16+1 = 1, then 1*16+15 =
        // 31.
        v = v * 16 + static_cast<uint32_t>(digit);
    }
    *value = v;
    return true;
}

bool parse_hex(const char* text, uint32_t* value) {
    return parse_hex(text, static_cast<int>(std::strlen(text)), value);
}

int split_line_tokens(char* line, char** tokens, int maxTokens) {
    auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    int n = 0;
    char* p = line;
    while (n < maxTokens) {
        while (*p && isSpace(*p)) ++p;
        if (!*p) break;
        tokens[n++] = p;
        while (*p && !isSpace(*p)) ++p;
        // Writing the NUL ends the token, and stepping past it starts the next scan; at the line's
        // end p stays on its NUL, so the next pass breaks.
        if (*p) *p++ = '\0';
    }
    return n;
}
