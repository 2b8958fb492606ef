/*
 * Splits a Type 1 program into the three parts a PDF font file stores, appended in order into one
 * buffer with the length of each. The text form is read line by line through a clear, encrypted
 * and trailer state, with the hex pairs decoded into bytes. The segmented form copies segment
 * bodies and moves to the next part when the segment type changes. type1_parts_from_file picks the
 * form by the first byte and runs the parse under run_parser, whose fallback yields parts marked
 * damaged.
 */
#include "drawing/type1_embedding.h"

#include "drawing/truetype_font.h"
#include "support/mem.h"

namespace {

constexpr std::string_view kEexecMarker = "currentfile eexec";
constexpr uint8_t kSegmentMark = 128;
constexpr int kSegmentClear = 1;
constexpr int kSegmentEncrypted = 2;
constexpr int kSegmentEnd = 3;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\0';
}

// A line of zeros (blanks after them allowed) starts the trailer.
bool is_zero_line(std::string_view line) {
    size_t zeros = 0;
    while (zeros < line.size() && line[zeros] == '0') ++zeros;
    if (zeros == 0) return false;
    for (size_t i = zeros; i < line.size(); ++i)
        if (!is_blank(line[i])) return false;
    return true;
}

uint32_t read_le32(const uint8_t* p) {
    return p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

Type1Parts type1_parts_from_text(std::string_view program) {
    enum class Mode { Clear, Encrypted, Trailer } mode = Mode::Clear;
    Type1Parts parts;
    int pending = -1;  // the first digit of a pair split by a line end
    size_t pos = 0;
    while (pos < program.size()) {
        size_t end = program.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = program.size();
        std::string_view line = program.substr(pos, end - pos);
        pos = end;
        // A CR LF pair counts as one line end, as does a lone CR or LF.
        if (pos < program.size()) pos += program.compare(pos, 2, "\r\n") == 0 ? 2 : 1;

        // Only the encrypted part looks for the zero line, and that line itself goes to the
        // trailer as text. The eexec line stays in the clear part.
        if (mode == Mode::Encrypted && is_zero_line(line)) mode = Mode::Trailer;
        if (mode != Mode::Encrypted) {
            parts.bytes.append(line);
            parts.bytes += '\n';
            (mode == Mode::Clear ? parts.clearLength : parts.trailerLength) +=
                static_cast<int64_t>(line.size()) + 1;
            // The marker must begin the line; the lines after it are hex digits.
            if (mode == Mode::Clear && line.substr(0, kEexecMarker.size()) == kEexecMarker)
                mode = Mode::Encrypted;
            continue;
        }
        for (char c : line) {
            int digit = hex_value(c);
            if (digit < 0) {
                if (is_blank(c)) continue;
                parts.damaged = true;
                return parts;
            }
            // pending carries a first digit across line ends: 'A' ending one line and '1' starting
            // the next give byte 0xA1. An unpaired last digit adds nothing.
            if (pending < 0) {
                pending = digit;
                continue;
            }
            parts.bytes += static_cast<char>(pending << 4 | digit);
            ++parts.encryptedLength;
            pending = -1;
        }
    }
    return parts;
}

Type1Parts type1_parts_from_segments(std::string_view program) {
    Type1Parts parts;
    // Parts in order: clear text, encrypted, trailer; a segment of the type
    // of the part being filled extends it.
    int64_t* lengths[] = {&parts.clearLength, &parts.encryptedLength, &parts.trailerLength};
    // The trailer is clear text too, so a clear segment after encrypted ones moves to part 2.
    // Types 1,1,2,1,3 fill parts 0,0,1,2 and end undamaged; a first segment of type 2 breaks.
    const int types[] = {kSegmentClear, kSegmentEncrypted, kSegmentClear};
    int part = -1;
    size_t pos = 0;
    for (;;) {
        // Running out of bytes, a missing mark, a type out of order, a short header or a length
        // past the end all break to the damaged return; only an end segment returns cleanly.
        if (program.size() - pos < 2) break;
        const auto* header = reinterpret_cast<const uint8_t*>(program.data() + pos);
        if (header[0] != kSegmentMark) break;
        int type = header[1];
        if (type == kSegmentEnd) return parts;
        if (part < 0 || type != types[part]) ++part;
        if (part > 2 || type != types[part] || program.size() - pos < 6) break;
        uint32_t length = read_le32(header + 2);
        pos += 6;
        if (length > program.size() - pos) break;
        parts.bytes.append(program.substr(pos, length));
        *lengths[part] += length;
        pos += length;
    }
    parts.damaged = true;
    return parts;
}

bool type1_parts_from_file(const char* path, Type1Parts& parts) {
    std::string file;
    if (!read_font_file(path, file)) return false;
    bool segments = static_cast<uint8_t>(file[0]) == kSegmentMark;
    // Parts that come back damaged still return true; only a file that read_font_file rejects
    // gives false.
    parts = run_parser(
        [&] { return segments ? type1_parts_from_segments(file) : type1_parts_from_text(file); },
        [] {
            Type1Parts damaged;
            damaged.damaged = true;
            return damaged;
        });
    return true;
}
