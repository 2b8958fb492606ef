// The font table: standard-font rows, reuse, the encoding names, name limits,
// CJK fonts with predefined CMaps and encoding files.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "fonts/builtin_font_table.h"
#include "fonts/builtin_font_widths.h"

#include "tests/drawing/drawing_fixtures.h"

namespace {

using testing_support::write_file;

TEST(FontTable, StandardFontsAndEncodingNames) {
    Canvas canvas;
    PdfWriter* ctx = canvas.ctx;
    const char* standard = pdfw_default_encoding(ctx);
    int times = pdfw_find_font(ctx, "Times-Roman", standard, 0);
    // The first font found gets index 0, and the same request returns it again.
    ASSERT_EQ(times, 0);
    EXPECT_EQ(pdfw_find_font(ctx, "Times-Roman", standard, 0), times);
    // The default encoding and kSlotWinAnsi are the same slot, so the existing entry is reused.
    EXPECT_EQ(pdfw_find_font(ctx, "Times-Roman", kSlotWinAnsi, 0), times);
    const FontEntry* t = pdfw_font_entry(ctx, times);
    EXPECT_EQ(t->encodingSlot, 0);
    EXPECT_EQ(t->capHeight, 662);
    EXPECT_EQ(t->stemV, 84);
    // 0x20 is the PDF descriptor flag for a nonsymbolic font.
    EXPECT_EQ(t->flags, 0x20);
    // A code, the glyph slot 0 gives it, and its Times-Roman width.
    const std::pair<int, int> widths[] = {{'A', 722},  {0x80, 500}, {0x95, 350}, {0x7F, 350},
                                          {0xA0, 250}, {0xAD, 333}, {0xB5, 500}, {0, 250}};
    for (auto [code, width] : widths) EXPECT_EQ(t->widths[code], width) << code;

    // Times-Roman has no built-in encoding here, and Symbol is refused in the standard text
    // encoding.
    EXPECT_EQ(pdfw_find_font(ctx, "Times-Roman", kEncodingBuiltin, 0), -1);
    EXPECT_EQ(pdfw_find_font(ctx, "Symbol", standard, 0), -1);
    // Symbol takes index 1, and slot -1 marks its built-in encoding.
    int symbol = pdfw_find_font(ctx, "Symbol", kEncodingBuiltin, 0);
    ASSERT_EQ(symbol, 1);
    EXPECT_EQ(pdfw_font_entry(ctx, symbol)->encodingSlot, -1);
    // Code 'a' maps to Symbol's alpha, so its width is 631 rather than a Latin a.
    EXPECT_EQ(pdfw_font_entry(ctx, symbol)->widths[static_cast<int>('a')], 631);  // alpha

    // Each refusal below adds no entry, so the table ends with exactly the two fonts found above.
    EXPECT_EQ(pdfw_find_font(ctx, "Courier", standard, 1), -1);  // no program to embed
    EXPECT_EQ(pdfw_find_font(ctx, "Times-Roman", "", 0), -1);
    // An embedding argument of 2 is refused, as are an empty encoding, an unknown encoding and an
    // empty font name.
    EXPECT_EQ(pdfw_find_font(ctx, "Times-Roman", standard, 2), -1);
    EXPECT_EQ(pdfw_find_font(ctx, "Times-Roman", "no-such-encoding", 0), -1);
    EXPECT_EQ(pdfw_find_font(ctx, "", standard, 0), -1);
    EXPECT_EQ(pdfw_find_system_font(ctx, "No Such Face Name", 0), -1);
    EXPECT_EQ(ctx->drawing->fonts.size(), 2u);
}

TEST(FontTable, NameLengthAndMultipleMasterNames) {
    Canvas canvas;
    PdfWriter* ctx = canvas.ctx;
    // A CJK font the table lacks is made from default metrics, so any name reaches the limit.
    EXPECT_GE(pdfw_find_font(ctx, std::string(63, 'N').c_str(), "Identity-H", 0), 0);
    EXPECT_EQ(pdfw_find_font(ctx, std::string(64, 'N').c_str(), "Identity-H", 0), -1);
    // A multiple-master instance cannot be embedded; without embedding it is
    // looked up under its base name (no metrics files exist here).
    EXPECT_EQ(pdfw_find_font(ctx, "MinionMM_367_400_", pdfw_default_encoding(ctx), 1), -1);
    EXPECT_EQ(pdfw_find_font(ctx, "MinionMM_367_400_", pdfw_default_encoding(ctx), 0), -1);
    // The trailing instance part "_367_400_" is cut from the name, and names without it are
    // returned unchanged.
    EXPECT_EQ(font_metrics_name("MinionMM_367_400_"), "MinionMM");
    EXPECT_EQ(font_metrics_name("Times-Roman"), "Times-Roman");
}

TEST(FontTable, EscapedNames) {
    // Letters and digits pass through, and other bytes become '#' and two uppercase hex digits.
    // For example, "a(b)/c" becomes a#28b#29#2Fc, and '#' itself becomes #23.
    const std::pair<std::string, std::string> cases[] = {
        {"A B", "A#20B"},
        {"caf\xE9", "caf#E9"},
        {"Ab12", "Ab12"},
        {"a(b)/c", "a#28b#29#2Fc"},
        {"#%[]{}<>", "#23#25#5B#5D#7B#7D#3C#3E"},
    };
    for (const auto& [in, out] : cases) {
        std::string escaped;
        escape_font_name(in.data(), static_cast<int>(in.size()), escaped);
        EXPECT_EQ(escaped, out);
    }
}

TEST(FontTable, CjkFontsWithPredefinedCMaps) {
    Canvas canvas;
    PdfWriter* ctx = canvas.ctx;
    // A font unknown to the table with Identity-H is built from default metrics.
    int plain = pdfw_find_font(ctx, "My Font", "Identity-H", 0);
    ASSERT_GE(plain, 0);
    const FontEntry* f = pdfw_font_entry(ctx, plain);
    EXPECT_EQ(f->fontType, 6);
    // Slot -2 marks an encoding given by a CMap name rather than an encoding slot.
    EXPECT_EQ(f->encodingSlot, -2);
    EXPECT_EQ(f->collection, 0);
    EXPECT_EQ(f->encodingName, "Identity-H");
    EXPECT_EQ(f->flags, 4);
    EXPECT_EQ(f->fixedPitch, 1);
    const double bbox[4] = {-250, -143, 600, 857};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(f->bbox[i], bbox[i]);
    EXPECT_EQ(f->ascent, 857);
    EXPECT_EQ(f->descent, -143);
    EXPECT_EQ(f->capHeight, 857);
    EXPECT_EQ(f->stemV, 91);
    EXPECT_EQ(pdfw_find_font(ctx, "My Font", "Identity-H", 0), plain);
    // The string width is 0, so this font contributes no measured width.
    EXPECT_EQ(pdfw_stringwidth(ctx, "AB", plain, 10), 0);

    // The lookup finds the font even though the name is given in lower case, and it gets
    // collection 2.
    int japanese = pdfw_find_font(ctx, "heiseimin-w3", "90ms-RKSJ-H", 0);
    ASSERT_GE(japanese, 0);
    EXPECT_EQ(pdfw_font_entry(ctx, japanese)->collection, 2);
    // A CMap newer than the writer's version is no CMap.
    ctx->versionCode = 12;
    EXPECT_EQ(pdfw_find_font(ctx, "HeiseiMin-W3", "UniJIS-UCS2-H", 0), -1);

    canvas.page();
    pdfw_set_font(ctx, japanese, 12);
    // Two Shift-JIS bytes are shown with the 90ms-RKSJ-H font, and the close must report no
    // problem.
    pdfw_show(ctx, "\x82\xa0");
    pdfw_end_page(ctx);
    EXPECT_EQ(canvas.close(), "");
}

TEST(FontTable, Version12RefusesEveryCjkFont) {
    // With version 12 from the start, both a predefined and an Identity-H font are refused.
    Canvas canvas(12);
    PdfWriter* ctx = canvas.ctx;
    EXPECT_EQ(pdfw_find_font(ctx, "HeiseiMin-W3", "90ms-RKSJ-H", 0), -1);
    EXPECT_EQ(pdfw_find_font(ctx, "My Font", "Identity-H", 0), -1);
}

TEST(EncodingFiles, UnicodeAndNameModeFillASlot) {
    Canvas canvas;
    PdfWriter* ctx = canvas.ctx;
    struct FileCase {
        const char* text;
        int slot;  // -3 for a refused file
        int code;
        const char* glyph;
        int unicode;  // -1: the slot has no Unicode table
    };
    // Accepted files take slots 3, 4, 5 and 6 in turn, while refused files return -3 and take no
    // slot. Lines with '%' and blank lines are skipped, and codes may be decimal or 0x hex.
    // Unicode lines name the glyph, for example 0x20AC gives Euro. Name-mode files keep no Unicode
    // table.
    const FileCase cases[] = {
        {"% Unicode mode\n0x20AC 128\nU+0041 65\n\n0x00E9 0xE9\n", 3, 128, "Euro", 0x20AC},
        {"0x0041 65\nU+00E9 233\n", 4, 233, "eacute", 0xE9},
        {"Euro 128\nA 0x41\n", 5, 65, "A", -1},
        {"A 65\nB sixty-six\n", -3, 0, nullptr, 0},  // bad code
        {"0x0041 65\nB 66\n", -3, 0, nullptr, 0},    // a name in Unicode mode
        {"A 300\n", -3, 0, nullptr, 0},              // code out of range
        {"A 65 extra\n", -3, 0, nullptr, 0},         // three fields
        {"Agrave 192\n", 6, 192, "Agrave", -1},      // the refused files left slot 6 free
    };
    int n = 0;
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.text);
        std::string path = canvas.file("enc" + std::to_string(n++) + ".txt");
        write_file(path, c.text);
        // n has already been incremented, so each file gets a distinct name, file1 to file8.
        int slot = pdfw_load_encoding_file(ctx, path.c_str(), ("file" + std::to_string(n)).c_str());
        EXPECT_EQ(slot, c.slot);
        if (slot < 0) continue;
        const EncodingSlot* s = pdfw_encoding_slot(ctx, slot);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->glyphs[c.code], c.glyph);
        if (c.unicode < 0)
            EXPECT_TRUE(s->unicode.empty());
        else
            EXPECT_EQ(s->unicode[c.code], c.unicode);
    }
    EXPECT_EQ(pdfw_load_encoding_file(ctx, canvas.file("missing").c_str(), "x"), -3);
    // Slot 6 was the last one filled, so slot 7 does not exist.
    EXPECT_EQ(pdfw_encoding_slot(ctx, 7), nullptr);
}

TEST(EncodingFiles, FoundThroughTheResourceFile) {
    Canvas canvas;
    PdfWriter* ctx = canvas.ctx;
    write_file(canvas.file("latin.enc"), "0x0041 65\n");
    // The resource file lists, under an Encoding section, the name latin with its file path after
    // "==".
    write_file(canvas.file("resources"),
               ".\nEncoding\nlatin==" + canvas.file("latin.enc") + "\n.\n");
    pdfw_set_resource_file(ctx, canvas.file("resources").c_str());
    // No metrics for Helvetica in this encoding, but the encoding is loaded.
    EXPECT_EQ(pdfw_find_font(ctx, "Helvetica", "latin", 0), -1);
    const EncodingSlot* slot = pdfw_encoding_slot(ctx, 3);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->name, "latin");
    EXPECT_EQ(slot->glyphs[65], "A");
}

}  // namespace

namespace {

TEST(FontTable, DescriptorFlags) {
    struct FlagCase {
        const char* name;
        const char* scheme;
        int fixedPitch;
        double italicAngle;
        int stemV;
        int fontType;
        int flags;
    };
    // PDF flag bits: 1 is fixed pitch, 4 symbolic, 0x20 nonsymbolic, 0x40 italic, 0x20000 small
    // caps and 0x40000 force bold. For example, Mono with FontSpecific gives 1 + 4 = 5, and
    // Slanted at -12 degrees gives 0x40 + 0x20 = 0x60. Small caps follow the SC or -SmallCaps
    // name. Force bold follows the -Bold name, or a stemV of 136.
    const FlagCase cases[] = {
        {"Plain", "AdobeStandardEncoding", 0, 0, 80, 0, 0x20},
        {"Mono", "FontSpecific", 1, 0, 80, 0, 0x5},
        {"Slanted", "AdobeStandardEncoding", 0, -12, 80, 3, 0x60},
        {"MinionSC", "AdobeStandardEncoding", 0, 0, 80, 0, 0x20020},
        {"Minion-SmallCaps", "AdobeStandardEncoding", 0, 0, 80, 0, 0x20020},
        {"Minion-Bold", "AdobeStandardEncoding", 0, 0, 80, 0, 0x40020},
        {"Heavy", "AdobeStandardEncoding", 0, 0, 136, 2, 0x40020},
        {"Cid", "Identity-H", 1, -10, 200, 6, 0},  // other font types keep their flags
    };
    for (const FlagCase& c : cases) {
        FontEntry entry;
        entry.name = c.name;
        entry.encodingName = c.scheme;
        entry.fixedPitch = c.fixedPitch;
        entry.italicAngle = c.italicAngle;
        entry.stemV = c.stemV;
        entry.fontType = c.fontType;
        // The function is called without a writer, and it sets the flags from the entry's own
        // fields.
        font_descriptor_flags(nullptr, entry);
        EXPECT_EQ(entry.flags, c.flags) << c.name;
    }
}

}  // namespace

namespace {

// Every code of the built-in slots names a glyph that the standard text fonts have.
TEST(EncodingSlots, BuiltinSlotsNameStandardGlyphs) {
    Canvas canvas;
    PdfWriter* ctx = canvas.ctx;
    pdfw_find_font(ctx, "Courier", pdfw_default_encoding(ctx), 0);
    // The reference is the set of glyph names in Helvetica's built-in width table.
    std::set<std::string> helvetica;
    for (const BuiltinFontTable& font : builtinFonts)
        if (std::string(font.name) == "Helvetica")
            for (int i = 0; i < font.widthCount; ++i) helvetica.insert(font.widthEntries[i].name);
    const std::pair<int, const char*> expected[] = {
        {0, "WinAnsiEncoding"}, {1, "MacRomanEncoding"}, {2, ""}};
    for (auto [index, pdfName] : expected) {
        const EncodingSlot* slot = pdfw_encoding_slot(ctx, index);
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(slot->pdfName, pdfName);
        int named = 0;
        for (int code = 0; code < 256; ++code) {
            // A code with no Unicode value must have an empty glyph name. Every other code must
            // name a Helvetica glyph.
            if (!slot->unicode[code]) {
                EXPECT_EQ(slot->glyphs[code], "") << index << " " << code;
                continue;
            }
            EXPECT_EQ(helvetica.count(slot->glyphs[code]), 1u) << index << " " << code;
            ++named;
        }
        // Each slot must name more than 180 of its 256 codes.
        EXPECT_GT(named, 180);
    }
    const std::pair<int, const char*> names[] = {{0x80, "Euro"},   {0xB5, "mu"},
                                                 {0x95, "bullet"}, {0xA0, "space"},
                                                 {0xAD, "hyphen"}, {0x27, "quotesingle"}};
    for (auto [code, name] : names) EXPECT_EQ(pdfw_encoding_slot(ctx, 0)->glyphs[code], name);
    // MacRoman puts currency at 0xDB, and slot 2 puts A at 0xC1, as EBCDIC does.
    EXPECT_EQ(pdfw_encoding_slot(ctx, 1)->glyphs[0xDB], "currency");
    EXPECT_EQ(pdfw_encoding_slot(ctx, 2)->glyphs[0xC1], "A");
}

}  // namespace
