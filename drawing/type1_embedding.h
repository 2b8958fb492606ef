// Type 1 font programs in the form a PDF font file holds them: the clear
// text, the encrypted part as binary bytes and the trailer, one after the
// other, with the length of each part. Programs come as text, their encrypted
// part in hexadecimal digits, or in segments (each led by byte 128, a type
// and a 32-bit little-endian length).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct Type1Parts {
    std::string bytes;
    int64_t clearLength = 0;
    int64_t encryptedLength = 0;
    int64_t trailerLength = 0;
    bool damaged = false;  // the program ended early; the parts hold what came before
};

// Text form: lines end in LF (CR LF and lone CR become LF); the lines after
// the one that starts "currentfile eexec" are hexadecimal digits, white space
// skipped, pairs running on across line ends, up to a line of zeros that
// starts the trailer. Any other character in the digits ends the program.
Type1Parts type1_parts_from_text(std::string_view program);
// Segmented form: clear text, encrypted and trailer segments, then an end
// segment (type 3). Consecutive segments of one type make one part.
Type1Parts type1_parts_from_segments(std::string_view program);
// Either form, by the first byte (128: segments). False when the file cannot
// be read (or is larger than font files may be).
bool type1_parts_from_file(const char* path, Type1Parts& parts);
