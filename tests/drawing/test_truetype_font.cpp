// TrueType files: entry values against fontTools, the encoding decisions, the
// licence bits, and damaged files that must fail the load without a fault.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>

#include <sys/stat.h>

#include "drawing/font_table.h"
#include "drawing/truetype_font.h"
#include "tests/drawing/drawing_fixtures.h"
#include "tests/drawing/font_fixtures.h"

namespace {

using font_tests::drawing_script;
using testing_support::read_file;
using testing_support::run_command;
using testing_support::write_file;

// Tests reading these directories need the DejaVu and Liberation fonts installed at exactly these
// paths.
const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/";
const std::string kLiberation = "/usr/share/fonts/truetype/liberation2/";

// Writes the entry in the same lines and order as the expected output of truetype_metrics.py, so a
// single string comparison checks every value.
std::string entry_text(const FontEntry& e) {
    std::ostringstream out;
    out << "box " << e.bbox[0] << ' ' << e.bbox[1] << ' ' << e.bbox[2] << ' ' << e.bbox[3] << '\n'
        << "italic " << e.italicAngle << " fixed " << e.fixedPitch << '\n'
        << "underline " << e.underlinePosition << ' ' << e.underlineThickness << '\n'
        << "cap " << e.capHeight << " x " << e.xHeight << '\n'
        << "ascent " << e.ascent << " descent " << e.descent << '\n'
        << "stemv " << e.stemV << '\n'
        << "name " << e.name << " / " << e.secondName << '\n'
        << "widths";
    for (int w : e.widths) out << ' ' << w;
    out << '\n';
    return out.str();
}

// A big-endian sfnt built from tables, for the damaged and odd cases.
struct Sfnt {
    // Tables keep insertion order in both the directory and the data, which the damage cases rely
    // on when they remove tables by position.
    std::vector<std::pair<std::string, std::string>> tables;
    // Lays out the 12-byte header, one 16-byte record per table, then the data; checksums and the
    // search fields are written as zero.
    std::string bytes() const {
        std::string out;
        auto u16 = [&](uint32_t v) { out += char(v >> 8), out += char(v); };
        auto u32 = [&](uint32_t v) { u16(v >> 16), u16(v & 0xFFFF); };
        u32(0x00010000);
        u16(static_cast<uint32_t>(tables.size()));
        u16(0), u16(0), u16(0);
        // Data begins after the header and the directory: with the 10 tables of small_font, at 12
        // + 160 = 172.
        uint32_t offset = 12 + 16 * static_cast<uint32_t>(tables.size());
        for (const auto& [tag, data] : tables) {
            out += tag;
            u32(0), u32(offset), u32(static_cast<uint32_t>(data.size()));
            // Each table starts on a 4-byte boundary: a 6-byte table moves the next offset by 8.
            offset += static_cast<uint32_t>((data.size() + 3) & ~size_t{3});
        }
        for (const auto& [tag, data] : tables) {
            out += data;
            out.append((4 - data.size() % 4) % 4, '\0');
        }
        return out;
    }
    // Finds a table by tag or appends an empty one at the end, so the first use of a tag fixes its
    // position.
    std::string& operator[](const std::string& tag) {
        for (auto& t : tables)
            if (t.first == tag) return t.second;
        tables.emplace_back(tag, std::string());
        return tables.back().second;
    }
};

// Each value becomes two big-endian bytes, keeping only its low 16 bits, so negative numbers come
// out in two's complement.
std::string be16(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += char((v >> 8) & 0xFF), out += char(v & 0xFF);
    return out;
}

// A minimal TrueType font: 3 glyphs, 2 advance widths, a Windows format-4 map
// of 'A'..'B' and a Macintosh format-6 map whose glyph ids need 16 bits.
Sfnt small_font(int cmapEncoding = 1, int os2Version = 2, int fsType = 0) {
    // cmapEncoding is the encoding id of the Windows subtable, os2Version decides how many fields
    // the OS/2 table gets, and fsType is written into its licence field.
    Sfnt f;
    f["cmap"] = be16({0, 2, 1, 0}) + be16({0, 20}) + be16({3, cmapEncoding}) + be16({0, 52}) +
                // format 6 at 20: codes 65..66 -> 0x0100, 1
                be16({6, 14, 0, 65, 2, 0x0100, 1}) + std::string(18, '\0') +
                // format 4 at 52: segments [65,66] delta -64, [0xFFFF]
                be16({4, 32, 0, 4, 4, 1, 0, 66, 0xFFFF, 0, 65, 0xFFFF, -64 & 0xFFFF, 1, 0, 0});
    std::string head = be16({1, 0, 0, 0, 0, 0, 0x5F0F, 0x3CF5, 0, 2048});
    head += std::string(16, '\0');
    head += be16({-1 & 0xFFFF, -2 & 0xFFFF, 1000, 2000, 0, 8, 2, 0, 0});
    f["head"] = head;
    f["hhea"] = be16({1, 0}) + std::string(30, '\0') + be16({2});
    f["maxp"] = be16({0, 0x5000, 3});
    f["hmtx"] = be16({1024, 0, 1536, 0, 0});
    std::string name = be16({0, 2, 30}) + be16({3, 1, 0x409, 4, 8, 0}) + be16({1, 0, 0, 6, 3, 8});
    name += be16({'F', 'u', 'l', 'l'}) + "Pst";
    f["name"] = name;
    f["post"] = be16({3, 0, 0xFFF4, 0, -205 & 0xFFFF, 100, 0, 0}) + std::string(16, '\0');
    std::string os2 = be16({os2Version, 500, 700, 5, fsType});
    os2 += std::string(22 + 10 + 16 + 4 + 2, '\0');
    os2 += be16({0xF000, 0xF0FF, 1638, -410 & 0xFFFF, 0, 0, 0});
    if (os2Version >= 1) os2 += be16({0, 0, 0, 0});
    if (os2Version >= 2) os2 += be16({1000, 1434, 0, 0, 0});
    f["OS/2"] = os2;
    f["glyf"] = std::string(4, '\0');
    f["loca"] = be16({0, 0, 0, 0});
    return f;
}

// Each loaded entry is compared with the Python script's reading of the same file, given slot 0's
// 256 Unicode values so that both map the same codes to glyphs.
TEST(TrueTypeFont, EntryValuesEqualFontTools) {
    Canvas canvas;
    PdfWriter* ctx = canvas.ctx;
    // Loading a standard font with the default encoding first makes slot 0 exist, which each
    // TrueType load below is expected to use.
    pdfw_find_font(ctx, "Helvetica", pdfw_default_encoding(ctx), 0);  // builds slot 0
    const EncodingSlot* slot = pdfw_encoding_slot(ctx, 0);
    ASSERT_NE(slot, nullptr);
    for (const std::string& path : {kDejaVu + "DejaVuSans.ttf", kDejaVu + "DejaVuSansMono.ttf",
                                    kLiberation + "LiberationSans-Regular.ttf",
                                    kLiberation + "LiberationSerif-BoldItalic.ttf"}) {
        FontEntry entry;
        // A return of 1 means the load succeeded; a failure stops the test at the file named.
        ASSERT_EQ(pdfw_load_truetype_file(ctx, entry, "F", 0, path.c_str(), 0), 1) << path;
        EXPECT_EQ(entry.fontType, kFontTrueType);
        EXPECT_EQ(entry.encodingSlot, 0);
        std::string command =
            "/usr/bin/python3 " + drawing_script("truetype_metrics.py") + " " + path;
        for (int c = 0; c < 256; ++c) command += " " + std::to_string(slot->unicode[c]);
        std::string expected;
        ASSERT_EQ(run_command(command, &expected), 0) << command;
        EXPECT_EQ(entry_text(entry), expected) << path;
    }
}

// Each row reads: encoding id of the Windows subtable (7 meaning only the Macintosh one),
// requested encoding, loads, expected slot, symbolic flag; for example {0, -1, 1, -1, 1} loads a
// symbol map without a request into slot -1, flagged symbolic.
TEST(TrueTypeFont, EncodingDecisionsAndRounding) {
    Canvas canvas;
    PdfWriter* ctx = canvas.ctx;
    struct Case {
        int cmapEncoding, requested, loaded, slot, symbolic;
    } cases[] = {
        {1, -1, 1, 0, 0}, {1, 0, 1, 0, 0},  {1, 1, 1, 1, 0}, {0, -1, 1, -1, 1}, {0, 0, 1, -1, 1},
        {0, 1, 1, 1, 0},  {7, -1, 1, 1, 0}, {7, 0, 0, 0, 0}, {7, 2, 0, 0, 0},   {7, 1, 1, 1, 0},
    };
    for (const Case& c : cases) {
        Sfnt font = small_font(c.cmapEncoding == 7 ? 1 : c.cmapEncoding);
        if (c.cmapEncoding == 7) {  // only the Macintosh subtable
            std::string& cmap = font["cmap"];
            // Lowering the subtable count from 2 to 1 hides the Windows record, leaving only the
            // first.
            cmap[3] = 1;
        }
        FontEntry entry;
        bool loaded = tt_load_font_bytes(ctx, entry, font.bytes(), "Small", c.requested, 0, true);
        ASSERT_EQ(loaded, c.loaded == 1) << c.cmapEncoding << ' ' << c.requested;
        if (!loaded) continue;
        EXPECT_EQ(entry.encodingSlot, c.slot);
        EXPECT_EQ((entry.flags & kFlagSymbolic) != 0, c.symbolic == 1);
        EXPECT_EQ(entry.name, "Full");
        EXPECT_EQ(entry.secondName, "Pst");
        // unitsPerEm 2048: xMin -1 rounds to 0, yMin -2 to -1.
        EXPECT_EQ(entry.bbox[0], 0);
        EXPECT_EQ(entry.bbox[1], -1);
        // Font units scale by 1000/2048 and round, as for xMin and yMin above: 1000 units would be
        // 488.28, kept as 488.
        EXPECT_EQ(entry.bbox[2], 488);
        EXPECT_EQ(entry.stemV, 165);
        EXPECT_EQ(entry.ascent, 800);
        EXPECT_EQ(entry.descent, -200);
        EXPECT_EQ(entry.capHeight, 700);
        EXPECT_EQ(entry.italicAngle, -12.0);
        if (c.slot == 1) {
            // Format 6 keeps 16-bit ids: 'A' maps to glyph 0x100 (the last
            // advance), not to its low byte, glyph 0.
            EXPECT_EQ(entry.widths['A'], 750);
            EXPECT_EQ(entry.widths['B'], 750);
            EXPECT_EQ(entry.widths['C'], 500);
        } else if (c.symbolic) {
            EXPECT_EQ(entry.widths[0x41], 500);  // 0xF041 lies before the last segment: glyph 0
        } else {
            EXPECT_EQ(entry.widths['A'], 750);  // glyph 1
            EXPECT_EQ(entry.widths['B'], 750);  // glyph 2 takes the last advance
            EXPECT_EQ(entry.widths['C'], 500);  // glyph 0
        }
    }
}

// Rows are fsType, whether embedding is asked for, and whether the load succeeds: values with bit
// 0x0002 set fail when embedding is asked, 2 still loads without it, and the values without that
// bit load with it.
TEST(TrueTypeFont, LicenceAndOs2Versions) {
    Canvas canvas;
    PdfWriter* ctx = canvas.ctx;
    struct Case {
        int fsType, embed, loads;
    } cases[] = {{2, 1, 0}, {0x0102, 1, 0}, {2, 0, 1}, {8, 1, 1}, {4, 1, 1}, {0x0200, 1, 1}};
    for (const Case& c : cases) {
        FontEntry entry;
        EXPECT_EQ(tt_load_font_bytes(ctx, entry, small_font(1, 2, c.fsType).bytes(), "S", 0,
                                     c.embed, true),
                  c.loads == 1)
            << c.fsType;
    }
    // OS/2 versions 0 and 1 end before the cap height, so capHeight comes out as 666 and xHeight
    // as 0; with false as the last argument the name stays the passed "S", where loads with true
    // read "Full".
    for (int version : {0, 1}) {
        FontEntry entry;
        ASSERT_TRUE(
            tt_load_font_bytes(ctx, entry, small_font(1, version).bytes(), "S", 0, 0, false));
        EXPECT_EQ(entry.capHeight, 666);
        EXPECT_EQ(entry.xHeight, 0);
        EXPECT_EQ(entry.name, "S");
    }
}

TEST(TrueTypeFont, DamagedFontsFail) {
    Canvas canvas;
    PdfWriter* ctx = canvas.ctx;
    auto patch16 = [](std::string& s, size_t at, int v) {
        s[at] = char((v >> 8) & 0xFF);
        s[at + 1] = char(v & 0xFF);
    };
    // Matches the offset 52 at which small_font writes the format-4 subtable; the patch offsets
    // below count from it.
    const size_t f4 = 52;  // the format-4 subtable inside cmap
    struct Case {
        const char* what;
        std::function<void(Sfnt&)> damage;
        bool loads;
    } cases[] = {
        {"intact", [](Sfnt&) {}, true},
        {"segCountX2 0", [&](Sfnt& f) { patch16(f["cmap"], f4 + 6, 0); }, false},
        {"segCountX2 huge", [&](Sfnt& f) { patch16(f["cmap"], f4 + 6, 0xFFFE); }, false},
        {"length below 16", [&](Sfnt& f) { patch16(f["cmap"], f4 + 2, 14); }, false},
        {"length past the table", [&](Sfnt& f) { patch16(f["cmap"], f4 + 2, 0x4000); }, false},
        {"last end not 0xFFFF", [&](Sfnt& f) { patch16(f["cmap"], f4 + 16, 0xFFFE); }, false},
        {"bad idRangeOffset", [&](Sfnt& f) { patch16(f["cmap"], f4 + 28, 400); }, false},
        {"subtable offset past the end", [&](Sfnt& f) { patch16(f["cmap"], 18, 0x7FFF); }, false},
        {"format-6 codes past 255", [&](Sfnt& f) { patch16(f["cmap"], 20 + 6, 255); }, false},
        {"unitsPerEm 0", [&](Sfnt& f) { patch16(f["head"], 18, 0); }, false},
        {"no hmtx", [](Sfnt& f) { f.tables.erase(f.tables.begin() + 4); }, false},
        {"numberOfHMetrics 0", [&](Sfnt& f) { patch16(f["hhea"], 34, 0); }, false},
        {"numGlyphs below numberOfHMetrics", [&](Sfnt& f) { patch16(f["maxp"], 4, 1); }, false},
        {"truncated hmtx", [](Sfnt& f) { f["hmtx"].resize(6); }, false},
        {"odd Windows name length", [&](Sfnt& f) { patch16(f["name"], 6 + 8, 7); }, false},
        {"name string past the table", [&](Sfnt& f) { patch16(f["name"], 6 + 12 + 10, 60); },
         false},
        {"no glyf",
         [](Sfnt& f) {
             // glyf already exists, so this adds nothing; the two pops drop loca and glyf, the
             // last two tables small_font adds.
             f["glyf"];
             f.tables.pop_back();
             f.tables.pop_back();
         },
         false},
    };
    for (const Case& c : cases) {
        Sfnt font = small_font();
        c.damage(font);
        FontEntry entry;
        std::string bytes = font.bytes();
        // Each case damages a fresh copy of small_font, so one case's change never carries into
        // the next.
        EXPECT_EQ(tt_load_font_bytes(ctx, entry, bytes, "S", 0, 0, true), c.loads) << c.what;
        // Every truncation of the intact font fails cleanly.
        if (std::strcmp(c.what, "intact") == 0) {
            // Stepping by 7, which shares no factor with the 4-byte table alignment, cuts the font
            // at every position within a word, from the empty string to just short of the whole.
            for (size_t n = 0; n < bytes.size(); n += 7)
                EXPECT_FALSE(tt_load_font_bytes(ctx, entry, bytes.substr(0, n), "S", 0, 0, true))
                    << n;
        }
    }
}

TEST(TrueTypeFont, TableBoundsAreCheckedIn64Bits) {
    Sfnt font = small_font();
    std::string bytes = font.bytes();
    // Put a CFF table at offset 0xFFFFFFF0 with length 0x20: 32-bit sums wrap inside the file.
    std::string extra =
        "CFF " + std::string(4, '\0') + "\xFF\xFF\xFF\xF0" + std::string("\0\0\0\x20", 4);
    TrueTypeRecord r;
    std::string withCff = bytes;
    // Adding one to the low byte of the table count announces the extra record inserted below.
    withCff[5] = static_cast<char>(withCff[5] + 1);
    // The new record goes after the existing ones, so every table's data now starts 16 bytes
    // later, which the loop below writes into each offset.
    withCff.insert(12 + 16 * font.tables.size(), extra);
    // Table offsets move by 16 bytes: rebuild the directory offsets.
    for (size_t i = 0; i < font.tables.size(); ++i) {
        size_t at = 12 + 16 * i + 8;
        uint32_t off = uint32_t(uint8_t(withCff[at])) << 24 |
                       uint32_t(uint8_t(withCff[at + 1])) << 16 |
                       uint32_t(uint8_t(withCff[at + 2])) << 8 | uint8_t(withCff[at + 3]);
        off += 16;
        for (int k = 0; k < 4; ++k) withCff[at + k] = char(off >> (24 - 8 * k));
    }
    ASSERT_TRUE(
        tt_parse_tables(reinterpret_cast<const uint8_t*>(withCff.data()), withCff.size(), r));
    // 0xFFFFFFF0 plus 0x20 is 0x100000010, which wraps to 0x10 in 32 bits and would look inside
    // the file; computed in 64 bits it lies past the end, so the table is not found and hasCff
    // stays false.
    EXPECT_EQ(tt_find_table(r, "CFF "), -1);
    EXPECT_FALSE(r.hasCff);
    // Rejecting the bad record still leaves the valid tables usable.
    EXPECT_GE(tt_find_table(r, "glyf"), 0);
}

// A pipe, a directory, a missing file and an empty file are all refused; only a regular file with
// content is read, and its bytes come back unchanged.
TEST(TrueTypeFont, OnlyRegularFilesAreRead) {
    testing_support::TempDir dir;
    std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string bytes;
    EXPECT_FALSE(read_font_file(fifo.c_str(), bytes));
    EXPECT_FALSE(read_font_file(dir.file("").c_str(), bytes));
    EXPECT_FALSE(read_font_file(dir.file("missing").c_str(), bytes));
    write_file(dir.file("empty"), "");
    EXPECT_FALSE(read_font_file(dir.file("empty").c_str(), bytes));
    write_file(dir.file("font"), small_font().bytes());
    ASSERT_TRUE(read_font_file(dir.file("font").c_str(), bytes));
    EXPECT_EQ(bytes, small_font().bytes());
    std::string big = dir.file("big");
    write_file(big, "x");
    // truncate extends the one-byte file to one byte past kMaxFontFileSize without writing that
    // data, so the size limit is checked cheaply.
    ASSERT_EQ(truncate(big.c_str(), static_cast<off_t>(kMaxFontFileSize) + 1), 0);
    EXPECT_FALSE(read_font_file(big.c_str(), bytes));
}

}  // namespace
