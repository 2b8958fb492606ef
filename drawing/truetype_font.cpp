/*
 * Reads a TrueType or OpenType font into a TrueTypeRecord and turns it into a font-table entry.
 * read_font_file loads the bytes. tt_parse_tables walks the table directory and the cmap, head,
 * hhea, maxp, hmtx, name, post and OS/2 tables through FontCursor, whose bound checks throw
 * FontDamage; it catches that and returns the message as text. tt_load_font_bytes then picks the
 * character map for the requested encoding slot, refuses restricted embedding and scales metrics
 * to 1000 units per em. It fills the 256 code widths and, for single-byte glyf fonts, the glyph
 * hulls.
 */
#include "drawing/truetype_font.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstring>

#include "drawing/font_codes.h"
#include "drawing/font_table.h"
#include "drawing/installed_fonts.h"
#include "drawing/truetype_outlines.h"
#include "drawing/truetype_resources.h"
#include "support/mem.h"
#include "writer/pdf_writer.h"

namespace {

// Thrown by the cursor's bound checks and the table readers' own checks; what becomes the error
// text.
struct FontDamage {
    const char* what;
};

// Big-endian reads inside [begin, end) of the font bytes.
class FontCursor {
public:
    // begin and end are absolute offsets into data; seek takes offsets relative to begin, while
    // pos_ is absolute.
    FontCursor(const uint8_t* data, uint64_t begin, uint64_t end)
        : data_(data), begin_(begin), end_(end), pos_(begin) {}

    // An offset equal to the table length is allowed and leaves nothing to read; skip goes through
    // the same check.
    void seek(uint64_t offset) {
        if (offset > end_ - begin_) throw FontDamage{"offset outside its table"};
        pos_ = begin_ + offset;
    }
    void skip(uint64_t count) { seek(pos_ - begin_ + count); }
    // seek and need keep pos_ between begin_ and end_.
    uint64_t remaining() const { return end_ - pos_; }
    uint8_t u8() {
        need(1);
        return data_[pos_++];
    }
    uint16_t u16() {
        need(2);
        uint16_t v = static_cast<uint16_t>(data_[pos_] << 8 | data_[pos_ + 1]);
        pos_ += 2;
        return v;
    }
    int16_t i16() { return static_cast<int16_t>(u16()); }
    uint32_t u32() {
        uint32_t high = u16();
        return high << 16 | u16();
    }
    const uint8_t* bytes(uint64_t count) {
        need(count);
        const uint8_t* p = data_ + pos_;
        pos_ += count;
        return p;
    }
    void array16(std::vector<uint16_t>& out, uint64_t count) {
        // The bound is checked before resizing, so a damaged count throws instead of allocating.
        need(count * 2);
        out.resize(count);
        for (auto& v : out) v = u16();
    }

private:
    // Compared with end_ - pos_ rather than pos_ + count, so huge counts cannot wrap around.
    void need(uint64_t count) const {
        if (count > end_ - pos_) throw FontDamage{"read past the end of a table"};
    }
    const uint8_t* data_;
    uint64_t begin_, end_, pos_;
};

// A table that is missing, or that runs past the file, throws when required. When optional it
// gives an empty cursor, on which every read throws.
FontCursor table_cursor(const TrueTypeRecord& r, const char* tag, bool required) {
    int index = tt_find_table(r, tag);
    if (index < 0) {
        if (required) throw FontDamage{"a required table is missing"};
        return FontCursor(r.data, 0, 0);
    }
    const TableEntry& t = r.directory[index];
    // The end is summed in 64 bits so offset + length cannot wrap.
    return FontCursor(r.data, t.offset, uint64_t{t.offset} + t.length);
}

// A format-4 subtable at the cursor (its format word already read).
void read_format4(FontCursor& c, CmapFormat4Table& out) {
    uint64_t length = c.u16();
    c.u16();  // language
    uint64_t segCountX2 = c.u16();
    uint64_t segCount = segCountX2 / 2;
    // The header words, the reserved word and the four segment arrays take 16 + 8 * segCount
    // bytes, and the length must hold them; segCount 2 needs at least 32.
    if (length < 16 || segCount < 1 || 16 + 4 * segCountX2 > length)
        throw FontDamage{"bad format-4 lengths"};
    // Eight of the length's bytes, from the format word to segCountX2, are already read; the rest
    // must lie inside the cmap table.
    if (length - 8 > c.remaining()) throw FontDamage{"format-4 subtable past its table"};
    c.skip(6);  // searchRange, entrySelector, rangeShift
    out.segCount = static_cast<int>(segCount);
    c.array16(out.endCode, segCount);
    // A final end of 0xFFFF lets tt_glyph_for_unicode find a segment for every 16-bit code.
    if (out.endCode.back() != 0xFFFF)
        throw FontDamage{"last format-4 segment does not end at 0xFFFF"};
    c.u16();  // reserved
    c.array16(out.startCode, segCount);
    c.array16(out.idDelta, segCount);
    c.array16(out.idRangeOffset, segCount);
    // The glyph id array fills what the length leaves: length 40 with 2 segments gives (40 - 32) /
    // 2 = 4 entries.
    c.array16(out.glyphIdArray, (length - 16 - 8 * segCount) / 2);
}

void read_cmap(TrueTypeRecord& r) {
    FontCursor c = table_cursor(r, "cmap", true);
    c.u16();
    int count = c.u16();
    for (int i = 0; i < count; ++i) {
        // Each encoding record is 8 bytes, after the 4-byte header. Seeking there on each pass
        // matters because reading a subtable moves the cursor.
        c.seek(4 + 8 * static_cast<uint64_t>(i));
        int platform = c.u16();
        int encoding = c.u16();
        uint32_t offset = c.u32();
        // Only the first Mac Roman record (platform 1, encoding 0) is kept. Windows records count
        // when they are symbol (encoding 0) or Unicode BMP (encoding 1).
        bool mac = platform == 1 && encoding == 0 && !r.cmap.hasMac;
        bool windows = platform == 3 && (encoding == 0 || encoding == 1);
        if (!mac && !windows) continue;
        c.seek(offset);
        int format = c.u16();
        if (mac && format == 0) {
            // Passes the length and language words before the 256 one-byte glyph ids.
            c.skip(4);
            const uint8_t* glyphs = c.bytes(256);
            for (int k = 0; k < 256; ++k) r.cmap.mac.glyphs[k] = glyphs[k];
            r.cmap.mac.format = 0;
            r.cmap.hasMac = true;
        } else if (mac && format == 6) {
            c.skip(4);
            int first = c.u16();
            int entries = c.u16();
            // Keeps the mapped codes inside the 256-entry Mac array.
            if (first + entries > 256) throw FontDamage{"format-6 codes above 255"};
            for (int k = 0; k < entries; ++k) r.cmap.mac.glyphs[first + k] = c.u16();
            r.cmap.mac.format = 6;
            r.cmap.hasMac = true;
        } else if (windows) {
            // A Windows record must be in format 4, and only one is accepted.
            if (format != 4) throw FontDamage{"Windows subtable not in format 4"};
            if (r.cmap.hasWindows) throw FontDamage{"two Windows subtables"};
            read_format4(c, r.cmap.windows);
            r.cmap.windows.encodingId = encoding;
            r.cmap.hasWindows = true;
        }
    }
}

void read_head(TrueTypeRecord& r) {
    FontCursor c = table_cursor(r, "head", true);
    // unitsPerEm sits at byte 18. The 16 bytes skipped next hold the two timestamps, so xMin to
    // yMax come from byte 36 and indexToLocFormat from byte 50.
    c.skip(18);
    r.unitsPerEm = c.u16();
    c.skip(16);
    r.xMin = c.i16();
    r.yMin = c.i16();
    r.xMax = c.i16();
    r.yMax = c.i16();
    c.skip(6);
    r.indexToLocFormat = c.i16();
    // Zero would divide by zero in tt_advance_width and tt_convert.
    if (r.unitsPerEm == 0) throw FontDamage{"unitsPerEm is 0"};
}

void read_metrics(TrueTypeRecord& r) {
    FontCursor hhea = table_cursor(r, "hhea", true);
    // numberOfHMetrics is at byte 34 of hhea, numGlyphs at byte 4 of maxp.
    hhea.skip(34);
    r.numberOfHMetrics = hhea.u16();
    FontCursor maxp = table_cursor(r, "maxp", true);
    maxp.skip(4);
    r.numGlyphs = maxp.u16();
    // At least one metric is needed, since glyphs past the list reuse the last one.
    if (r.numberOfHMetrics == 0 || r.numGlyphs < r.numberOfHMetrics)
        throw FontDamage{"bad metrics counts"};
    FontCursor hmtx = table_cursor(r, "hmtx", true);
    r.advanceWidth.resize(r.numberOfHMetrics);
    r.leftSideBearing.resize(r.numberOfHMetrics);
    for (int g = 0; g < r.numberOfHMetrics; ++g) {
        r.advanceWidth[g] = hmtx.u16();
        r.leftSideBearing[g] = hmtx.i16();
    }
    // The skip checks that hmtx also holds a left side bearing for each glyph past the metrics
    // list, and throws when they are missing.
    hmtx.skip(2 * static_cast<uint64_t>(r.numGlyphs - r.numberOfHMetrics));
}

void read_names(TrueTypeRecord& r, bool required) {
    // Installed fonts may lack the name table; font files must have one with a full name (id 4).
    if (!required && tt_find_table(r, "name") < 0) return;
    FontCursor c = table_cursor(r, "name", true);
    if (c.u16() != 0) throw FontDamage{"naming table format is not 0"};
    int count = c.u16();
    uint64_t stringOffset = c.u16();
    struct Pick {
        int platform = 0;
        uint64_t length = 0, offset = 0;
    } picks[7];
    for (int i = 0; i < count; ++i) {
        int platform = c.u16();
        c.u16();
        int language = c.u16();
        int id = c.u16();
        uint64_t length = c.u16();
        uint64_t offset = c.u16();
        // For each id from 0 to 6 the first usable record wins: Windows US English (language
        // 0x409) or any Mac record; other platforms are passed over.
        if (id >= 7 || picks[id].platform) continue;
        if (platform == 3 && language == 0x409) {
            if (length % 2) throw FontDamage{"odd Windows name length"};
        } else if (platform != 1) {
            continue;
        }
        picks[id] = {platform, length, offset};
    }
    for (int id = 0; id < 7; ++id) {
        if (!picks[id].platform) continue;
        // A copy of the cursor seeks on its own; string offsets count from stringOffset within the
        // table.
        FontCursor s = c;
        s.seek(stringOffset + picks[id].offset);
        const uint8_t* p = s.bytes(picks[id].length);
        std::string& name = r.names[id];
        if (picks[id].platform == 3) {
            // Windows names are big-endian UTF-16 and only the low byte of each unit is kept, so
            // bytes 0x00 0x41 give 'A'.
            for (uint64_t k = 0; k + 1 < picks[id].length; k += 2) name += char(p[k + 1]);
        } else {
            name.assign(reinterpret_cast<const char*>(p), picks[id].length);
        }
        // A name is cut at its first NUL byte.
        name.resize(std::strlen(name.c_str()));
        r.hasName[id] = true;
    }
    if (required && !r.hasName[4]) throw FontDamage{"no full name"};
}

void read_post(TrueTypeRecord& r) {
    FontCursor c = table_cursor(r, "post", true);
    c.u32();
    // italicAngle is 16.16 fixed point: 0xFFF40000 read as signed is -786432, which divided by
    // 65536 gives -12.
    r.italicAngle = static_cast<int32_t>(c.u32()) / 65536.0;
    r.underlinePosition = c.i16();
    r.underlineThickness = c.i16();
    r.isFixedPitch = c.u32();
}

void read_os2(TrueTypeRecord& r) {
    FontCursor c = table_cursor(r, "OS/2", true);
    // fsType is at byte 8. The 54 skipped bytes lead to usFirstCharIndex at 64, then sTypoAscender
    // and sTypoDescender at 68 and 70. Code page ranges are read only from version 1 and sxHeight
    // and sCapHeight only from version 2; older tables leave those record fields as they were.
    r.os2Version = c.u16();
    c.u16();
    r.usWeightClass = c.u16();
    c.u16();
    r.fsType = c.u16();
    c.skip(22 + 10 + 16 + 4 + 2);
    r.usFirstCharIndex = c.u16();
    c.u16();
    r.sTypoAscender = c.i16();
    r.sTypoDescender = c.i16();
    c.skip(6);
    if (r.os2Version >= 1) {
        r.ulCodePageRange1 = c.u32();
        r.ulCodePageRange2 = c.u32();
    }
    if (r.os2Version >= 2) {
        r.sxHeight = c.i16();
        r.sCapHeight = c.i16();
    }
}

// directory is the byte offset of the table directory within the data.
void read_tables(TrueTypeRecord& r, uint64_t directory, bool installed) {
    FontCursor c(r.data, 0, r.size);
    c.seek(directory);
    // The sfnt version is skipped; the search fields after numTables are passed by seeking to 12.
    c.u32();
    int count = c.u16();
    c.seek(directory + 12);
    r.directory.resize(count);
    // Each directory entry is 16 bytes: tag, checksum, offset and length. The checksum is stored
    // but not checked.
    for (TableEntry& t : r.directory) {
        std::memcpy(t.tag, c.bytes(4), 4);
        t.checksum = c.u32();
        t.offset = c.u32();
        t.length = c.u32();
    }
    read_cmap(r);
    read_head(r);
    read_metrics(r);
    // Names are required only for font files, not for installed fonts.
    read_names(r, !installed);
    read_post(r);
    read_os2(r);
    // A CFF table marks outlines in CFF form; its extent is kept in the record.
    int cff = tt_find_table(r, "CFF ");
    if (cff >= 0) {
        r.hasCff = true;
        r.cffOffset = r.directory[cff].offset;
        r.cffLength = r.directory[cff].length;
    }
}

}  // namespace

bool read_font_file(const char* path, std::string& out) {
    // O_NONBLOCK keeps the open from waiting on a FIFO. The S_ISREG check then refuses anything
    // but a regular file, and the size must be from 1 to kMaxFontFileSize bytes.
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
              static_cast<uint64_t>(st.st_size) <= kMaxFontFileSize;
    if (ok) {
        // An allocation failure closes the descriptor before turning into MemoryError.
        try {
            out.resize(static_cast<size_t>(st.st_size));
        } catch (const std::bad_alloc&) {
            ::close(fd);
            throw MemoryError();
        }
        size_t done = 0;
        // Reads loop over short reads. An end of file or an error before the full size fails the
        // load, and out is cleared so a failed read leaves nothing behind.
        while (done < out.size()) {
            ssize_t got = ::read(fd, out.data() + done, out.size() - done);
            if (got <= 0) break;
            done += static_cast<size_t>(got);
        }
        ok = done == out.size();
    }
    ::close(fd);
    if (!ok) out.clear();
    return ok;
}

int tt_find_table(const TrueTypeRecord& r, const char* tag) {
    for (size_t i = 0; i < r.directory.size(); ++i) {
        const TableEntry& t = r.directory[i];
        // The first entry with the tag decides: if it reaches past the file, -1 is returned even
        // when a later duplicate would fit.
        if (std::strcmp(t.tag, tag) == 0)
            return uint64_t{t.offset} + t.length <= r.size ? static_cast<int>(i) : -1;
    }
    return -1;
}

bool tt_parse_tables(const uint8_t* data, uint64_t size, TrueTypeRecord& r, std::string* error,
                     uint64_t directory, bool installed) {
    r.data = data;
    r.size = size;
    // fail records the message when error is given and yields false as the result.
    auto fail = [error](const char* what) {
        if (error) *error = what;
        return false;
    };
    // A FontDamage returns its message; the second callback gives "damaged tables" as the error.
    return run_parser(
        [&] {
            try {
                read_tables(r, directory, installed);
            } catch (const FontDamage& damage) {
                return fail(damage.what);
            }
            return true;
        },
        [&] { return fail("damaged tables"); });
}

int tt_glyph_for_byte_code(const TrueTypeRecord& r, int code) {
    // Mac byte map: codes outside 0 to 255 give -1.
    if (code < 0 || code > 255) return -1;
    return r.cmap.mac.glyphs[code];
}

int tt_glyph_for_unicode(const CmapFormat4Table& t, uint32_t code) {
    int i = 0;
    while (i < t.segCount && code > t.endCode[i]) ++i;
    if (i == t.segCount) return -1;
    // A code below its segment's start maps to glyph 0.
    if (code < t.startCode[i]) return 0;
    // The delta arithmetic is modulo 65536.
    if (t.idRangeOffset[i] == 0) return (t.idDelta[i] + code) & 0xFFFF;
    // idRangeOffset is a byte offset from its own array word. Halving it and subtracting the
    // segCount - i words left in that array turns it into an index into glyphIdArray. Example:
    // segCount 2, i 1, offset 4 and a code one past the start give 2 + 1 - 1 = 2.
    int64_t k = t.idRangeOffset[i] / 2 + int64_t{code} - t.startCode[i] - (t.segCount - i);
    // An index outside the array gives -1, which the loader reports as a damaged map.
    if (k < 0 || k >= static_cast<int64_t>(t.glyphIdArray.size())) return -1;
    uint16_t glyph = t.glyphIdArray[k];
    return glyph == 0 ? 0 : (t.idDelta[i] + glyph) & 0xFFFF;
}

int tt_advance_width(const TrueTypeRecord& r, int glyph) {
    // Glyphs past the metrics list use the last advance, and negative ones use glyph 0. The result
    // is truncated to 1000 units per em: advance 1229 at 2048 units gives 1229000 / 2048 = 600.
    if (glyph >= r.numberOfHMetrics) glyph = r.numberOfHMetrics - 1;
    if (glyph < 0) glyph = 0;
    return static_cast<int>(uint32_t{r.advanceWidth[glyph]} * 1000u / r.unitsPerEm);
}

int tt_convert(const TrueTypeRecord& r, int value) {
    // Rounds halves away from zero in 1000 units per em: -410 at 2048 units is -200.2, which gives
    // -200.
    double x = value * 1000.0 / r.unitsPerEm;
    return static_cast<int>(x >= 0 ? std::floor(x + 0.5) : std::ceil(x - 0.5));
}

bool tt_load_font_bytes(PdfWriter* ctx, FontEntry& entry, const std::string& bytes,
                        const char* fontName, int slot, int embed, bool fromFile,
                        uint64_t directory) {
    // Copies the bytes into shared storage that the entry can keep.
    return tt_load_font_bytes(ctx, entry, std::make_shared<const std::string>(bytes), fontName,
                              slot, embed, fromFile, directory);
}

bool tt_load_font_bytes(PdfWriter* ctx, FontEntry& entry, std::shared_ptr<const std::string> bytes,
                        const char* fontName, int slot, int embed, bool fromFile,
                        uint64_t directory) {
    TrueTypeRecord r;
    std::string error;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes->data());
    // Font files must carry names; installed fonts parse with the name table optional.
    if (!tt_parse_tables(data, bytes->size(), r, &error, directory, !fromFile)) {
        pdfw_report(ctx, kReportError, "%s: %s", fontName, error.c_str());
        return false;
    }
    if (r.hasCff) {
        entry.fontType = kFontOpenTypeCff;
    } else {
        // Without CFF, both the glyf and the loca table must lie in the file; a missing one fails
        // with no report.
        if (tt_find_table(r, "glyf") < 0 || tt_find_table(r, "loca") < 0) return false;
        entry.fontType = kFontTrueType;
    }
    const bool hasW = r.cmap.hasWindows, hasM = r.cmap.hasMac;
    const bool symbolW = hasW && r.cmap.windows.encodingId == 0;
    bool symbolic = false;
    // The built-in slot keeps a Windows symbol map as symbolic, or else falls back to slot 0 with
    // a Windows map and to 1 without one. Slot 0 needs a Windows map and turns symbolic on a
    // symbol map. Slot 1 needs the Mac map, and any other slot a Windows map.
    if (!hasW && !hasM) return false;
    if (slot == kBuiltinEncodingSlot) {
        if (symbolW) {
            symbolic = true;
        } else {
            slot = hasW ? 0 : 1;
            pdfw_report(ctx, kReportWarning, "font %s takes encoding slot %d", fontName, slot);
        }
    } else if (slot == 0) {
        if (!hasW) return false;
        if (symbolW) {
            symbolic = true;
            slot = kBuiltinEncodingSlot;
            pdfw_report(ctx, kReportWarning, "font %s is symbolic: its own encoding", fontName);
        }
    } else if (slot == 1) {
        if (!hasM) return false;
    } else if (!hasW) {
        return false;
    }
    // The low four bits are the licence level; 2 forbids embedding whatever else is set.
    if (embed && (r.fsType & 0x000F) == 2) {
        pdfw_report(ctx, kReportError, "font %s may not be embedded", fontName);
        return false;
    }
    entry.encodingSlot = slot;
    if (symbolic) entry.flags |= kFlagSymbolic;
    // Fonts from a file take their full name (id 4); others keep the requested name. secondName
    // prefers name id 6, then the full name, then the requested name.
    entry.name = fromFile ? r.names[4] : fontName;
    entry.secondName = r.hasName[6] ? r.names[6] : r.names[4];
    if (entry.secondName.empty()) entry.secondName = fontName;

    // Derives the stem width from the weight class: 400 gives 50 + (400/65)² ≈ 87.9, truncated to
    // 87, and 700 gives 165.
    entry.stemV = static_cast<int>(50 + (r.usWeightClass / 65.0) * (r.usWeightClass / 65.0));
    entry.italicAngle = r.italicAngle;
    entry.fixedPitch = r.isFixedPitch != 0;
    entry.bbox[0] = tt_convert(r, r.xMin);
    entry.bbox[1] = tt_convert(r, r.yMin);
    entry.bbox[2] = tt_convert(r, r.xMax);
    entry.bbox[3] = tt_convert(r, r.yMax);
    entry.underlinePosition = tt_convert(r, r.underlinePosition);
    entry.underlineThickness = tt_convert(r, r.underlineThickness);
    // A zero cap height falls back to 666 thousandths.
    entry.capHeight = r.sCapHeight ? tt_convert(r, r.sCapHeight) : 666;
    entry.xHeight = tt_convert(r, r.sxHeight);
    entry.ascent = tt_convert(r, r.sTypoAscender);
    entry.descent = tt_convert(r, r.sTypoDescender);
    // Only a Windows Unicode map gives the standard scheme; symbol and Mac maps are font specific.
    entry.encodingName =
        hasW && r.cmap.windows.encodingId == 1 ? kSchemeStandard : kSchemeFontSpecific;

    const std::vector<uint16_t>* unicode = nullptr;
    // Non-symbolic slots other than 1 need the slot's byte-to-Unicode table. It is built once from
    // the slot's glyph names and cached in the slot for later loads. A missing slot fails the
    // load.
    if (slot >= 0 && !symbolic && slot != 1) {
        DrawingTables& tables = drawing_tables(ctx);
        EncodingSlot* s = slot < kEncodingSlotCount ? tables.slots[slot].get() : nullptr;
        if (!s) return false;
        if (s->unicode.empty()) {
            s->unicode.assign(256, 0);
            for (int c = 0; c < 256; ++c)
                if (!s->glyphs[c].empty())
                    s->unicode[c] =
                        static_cast<uint16_t>(glyph_name_to_unicode(s->glyphs[c].c_str()));
        }
        unicode = &s->unicode;
    }
    std::array<int, 256> glyphs{};
    for (int c = 0; c < 256; ++c) {
        int& glyph = glyphs[c];
        // Slot 1 reads the Mac byte map. Symbolic fonts look the code up in the Windows symbol map
        // at the high byte of usFirstCharIndex, so 0xF020 turns code 0x41 into 0xF041. Otherwise
        // the code's Unicode value from the slot is looked up.
        if (slot == 1)
            glyph = tt_glyph_for_byte_code(r, c);
        else if (symbolic)
            glyph = tt_glyph_for_unicode(r.cmap.windows, (r.usFirstCharIndex & 0xFF00u) + c);
        else
            glyph = tt_glyph_for_unicode(r.cmap.windows, (*unicode)[c]);
        if (glyph < 0) {
            pdfw_report(ctx, kReportError, "%s: damaged character map", fontName);
            return false;
        }
        // Widths are in thousandths of the em, one per byte code.
        entry.widths[c] = tt_advance_width(r, glyph);
    }
    entry.fontBytes = std::move(bytes);
    entry.fontDirectory = directory;
    // Fonts from a file get charset 0; installed ones take it from the record.
    entry.charset = fromFile ? 0 : installed_font_charset(r);
    cjk_byte_widths(r, entry);
    entry.fsType = r.fsType;
    // Hulls are rebuilt from empty, one per byte code in code order, and only for glyf outlines
    // with single-byte coding.
    entry.glyphHulls.clear();
    if (entry.fontType == kFontTrueType && font_coding(entry) == FontCoding::SingleByte) {
        TrueTypeHulls hulls(r);
        for (int glyph : glyphs) entry.glyphHulls.push_back(hulls.hull(glyph));
    }
    return true;
}

int pdfw_load_truetype_file(PdfWriter* ctx, FontEntry& entry, const char* fontName,
                            int encodingSlot, const char* path, int embed) {
    // A null path fails with no report; an unreadable file reports only its path.
    if (!path) return 0;
    auto bytes = std::make_shared<std::string>();
    if (!read_font_file(path, *bytes)) {
        pdfw_report(ctx, kReportError, "%s", path);
        return 0;
    }
    // Loading into a copy leaves entry unchanged on any failure; the descriptor flags are set on
    // the copy before it replaces entry.
    FontEntry loaded = entry;
    if (!tt_load_font_bytes(ctx, loaded, std::move(bytes), fontName, encodingSlot, embed, true))
        return 0;
    font_descriptor_flags(ctx, loaded);
    entry = std::move(loaded);
    return 1;
}
