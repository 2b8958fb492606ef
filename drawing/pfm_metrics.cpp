/*
 * Reads a PostScript PFM font metrics file into a FontEntry for a Type 1 font. It checks the
 * header, the device name, the character range, the width table and the font name. It then maps
 * the charset to an encoding and takes the widths and vertical metrics from fixed offsets.
 * pfm_parse runs the parse through run_parser with false as its fallback. pdfw_load_pfm reads the
 * file, parses it, and warns when the encoding slot or name differs from what was asked. It then
 * applies the descriptor flags and moves the result into the caller's entry, which is changed only
 * on success.
 */
#include "drawing/pfm_metrics.h"

#include <cstdint>
#include <cstring>

#include "drawing/font_table.h"
#include "drawing/truetype_font.h"
#include "support/mem.h"
#include "writer/pdf_writer.h"

namespace {

// The device name every PostScript PFM file carries at this offset.
constexpr uint64_t kDeviceOffset = 199;
constexpr char kDevice[] = "PostScript";
// That is 199 plus the 10 letters, 209 bytes, since sizeof counts the closing NUL. Every fixed
// header offset read below is under 209, so it lies inside any file that passes this size check.
constexpr uint64_t kMinSize = kDeviceOffset + sizeof kDevice - 1;

// These read little-endian with no bounds check, so callers must know that at+1 is below the size.
uint32_t le16(const std::string& b, uint64_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8;
}
// The result goes through int16_t, so 0xFFFF reads as -1.
int s16(const std::string& b, uint64_t at) {
    return static_cast<int16_t>(le16(b, at));
}
uint32_t le32(const std::string& b, uint64_t at) {
    return le16(b, at) | le16(b, at + 2) << 16;
}

bool parse_file(const std::string& b, FontEntry& entry) {
    const uint64_t size = b.size();
    if (size < kMinSize) return false;
    uint32_t version = le16(b, 0);
    if (version != 0x100 && version != 0x200) return false;
    if (std::memcmp(b.data() + kDeviceOffset, kDevice, sizeof kDevice - 1) != 0) return false;
    // The first and last character codes are single bytes; the width table holds last-first+1
    // two-byte entries.
    const uint64_t first = uint8_t(b[95]), last = uint8_t(b[96]);
    if (last < first) return false;
    const uint64_t extents = le32(b, 123);
    // Checking extents against size first keeps size-extents from wrapping. For example, codes 32
    // to 255 need 448 bytes from extents on.
    if (extents > size || 2 * (last - first + 1) > size - extents) return false;
    const uint64_t driverInfo = le32(b, 139);
    if (driverInfo >= size) return false;
    // The font name must end in a NUL inside the file, or the file is refused.
    const void* end = std::memchr(b.data() + driverInfo, 0, size - driverInfo);
    if (!end) return false;

    // The family is the high nibble of byte 90, and family 0x50 forces charset 2. Only charset 0,
    // for standard encoding, and charset 2, for the font's own encoding, are accepted.
    int family = uint8_t(b[90]) & 0xF0;
    int charset = uint8_t(b[85]);
    if (family == 0x50) charset = 2;
    FontEntry e;
    e.fontType = kFontType1;
    if (charset == 0) {
        e.encodingSlot = 0;
        e.encodingName = kSchemeStandard;
    } else if (charset == 2) {
        e.encodingSlot = kBuiltinEncodingSlot;
        e.encodingName = kSchemeFontSpecific;
    } else {
        return false;
    }
    if (family == 0x10) e.flags |= 2;
    if (family == 0x40) e.flags |= 8;
    // For a weight of 400: 400/65 is about 6.15, its square is about 37.9, and adding 50 and
    // truncating gives a stemV of 87.
    double weight = le16(b, 83) * (1.0 / 65);
    e.stemV = static_cast<int>(weight * weight + 50);
    e.name = b.data() + driverInfo;
    // Codes outside first..last keep width 250, and fixed pitch compares only the widths inside
    // that range.
    for (int& w : e.widths) w = 250;
    bool fixed = true;
    for (uint64_t c = first; c <= last; ++c) {
        e.widths[c] = static_cast<int>(le16(b, extents + 2 * (c - first)));
        fixed = fixed && e.widths[c] == e.widths[first];
    }
    e.fixedPitch = fixed;
    // Stored in tenths of a degree when byte 80 is nonzero, so -120 gives -12.0.
    e.italicAngle = b[80] ? s16(b, 169) * 0.1 : 0;
    e.capHeight = s16(b, 161);
    e.xHeight = s16(b, 163);
    e.descent = -s16(b, 167);
    e.ascent = static_cast<int>(le16(b, 74));
    e.underlinePosition = -s16(b, 179);
    e.underlineThickness = s16(b, 181);
    // Only the right edge of the box comes from the file; the left is always -200, and the bottom
    // and top repeat the descent and ascent.
    e.bbox[0] = -200;
    e.bbox[1] = e.descent;
    e.bbox[2] = le16(b, 93);
    e.bbox[3] = e.ascent;
    entry = std::move(e);
    return true;
}

}  // namespace

bool pfm_parse(const std::string& bytes, FontEntry& entry) {
    return run_parser([&] { return parse_file(bytes, entry); }, [] { return false; });
}

int pdfw_load_pfm(PdfWriter* ctx, FontEntry& entry, const char* fontName, int encodingSlot,
                  const char* path) {
    std::string bytes;
    FontEntry loaded;
    if (!read_font_file(path, bytes) || !pfm_parse(bytes, loaded)) {
        pdfw_report(ctx, kReportError, "%s is not a PFM file", path);
        return 0;
    }
    // These mismatches only warn, and the font still loads.
    if (loaded.encodingSlot != encodingSlot)
        pdfw_report(ctx, kReportWarning, "PFM file %s gives encoding slot %d", path,
                    loaded.encodingSlot);
    if (fontName && loaded.name != fontName)
        pdfw_report(ctx, kReportWarning, "PFM file %s holds font %s", path, loaded.name.c_str());
    font_descriptor_flags(ctx, loaded);
    entry = std::move(loaded);
    return 1;
}
