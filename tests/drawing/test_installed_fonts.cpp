// Installed fonts through fontconfig, with a configuration that lists only
// chosen folders: the face a name takes (against fc-list and fc-match), the
// character set of a CJK font by locale, the descriptor flags an installed
// font is written with (against the same font loaded from its file), and an
// installed font embedded through pdfw_find_font.
#include <gtest/gtest.h>
#include <strings.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "drawing/font_table.h"
#include "drawing/installed_fonts.h"
#include "drawing/truetype_font.h"
#include "tests/drawing/drawing_fixtures.h"
#include "tests/drawing/font_fixtures.h"

namespace {

using font_tests::EnvironmentVariable;
using font_tests::first_match;
using font_tests::show_object;
using testing_support::read_file;
using testing_support::run_command;
using testing_support::write_file;

const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/";
const std::string kLiberation = "/usr/share/fonts/truetype/liberation2/";
const std::string kZenHei = "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc";

// fontconfig sees the fixtures of make_font_faces.py and
// make_installed_fonts.py, DejaVu, Liberation and WenQuanYi Zen Hei.
class InstalledFonts : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testing_support::TempDir;
        std::string log;
        ASSERT_EQ(run_command("/usr/bin/python3 " + font_tests::drawing_script("make_font_faces.py") +
                                  " " + faces() + " && /usr/bin/python3 " +
                                  font_tests::drawing_script("make_installed_fonts.py") + " " +
                                  faces(),
                              &log),
                  0)
            << log;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string faces() { return dir_->file("faces"); }
    static std::string face(const std::string& file) { return faces() + "/" + file; }

    static testing_support::TempDir* dir_;
    font_tests::FontFolders folders_{*dir_,
                                     {faces(), kDejaVu, kLiberation, "/usr/share/fonts/truetype/wqy"}};
};
testing_support::TempDir* InstalledFonts::dir_ = nullptr;

// A name in fontconfig's pattern syntax.
std::string pattern_name(const std::string& name) {
    std::string out;
    for (char c : name) {
        if (c == '-' || c == ':' || c == ',' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// "file:index" of the face fontconfig's tools give for a name: the face whose
// full or PostScript name it is, else the best match for the name as a family
// in the regular style; "" for neither.
std::string oracle_face(const std::string& name) {
    std::string out;
    for (const char* object : {"fullname", "postscriptname"}) {
        EXPECT_EQ(run_command("fc-list -f '%{file}:%{index}\\n' ':" + std::string(object) + "=" +
                                  pattern_name(name) + "'",
                              &out),
                  0)
            << out;
        if (!out.empty()) return out.substr(0, out.find('\n'));
    }
    EXPECT_EQ(run_command("fc-match -f '%{family}|%{file}:%{index}' '" + pattern_name(name) +
                              ":weight=regular:slant=roman:width=normal'",
                          &out),
              0)
        << out;
    // fc-match always finds something; only a face of that family counts.
    std::istringstream families(out.substr(0, out.find('|')));
    for (std::string family; std::getline(families, family, ',');)
        if (strcasecmp(family.c_str(), name.c_str()) == 0) return out.substr(out.find('|') + 1);
    return "";
}

TEST_F(InstalledFonts, AFamilyGivesItsRegularFaceAndAFaceNameThatFace) {
    struct Case {
        std::string name;
        std::string file;  // empty: not found
        int index;
        int widthOfA;  // of the loaded face; 0: not looked at
    } cases[] = {
        // The regular face is listed last and its full name is not the family's.
        {"Sheaf Faces", face("SheafFaces-Regular.ttf"), 0, 660},
        {"sheaf faces", face("SheafFaces-Regular.ttf"), 0, 660},
        {"Sheaf Faces Regular", face("SheafFaces-Regular.ttf"), 0, 660},
        {"Sheaf Faces Bold", face("SheafFaces-Bold.ttf"), 0, 610},
        {"SheafFaces-Oblique", face("SheafFaces-Oblique.ttf"), 0, 650},
        {"Sheaf Faces Bold Condensed Oblique", face("SheafFaces-BoldCondensedOblique.ttf"), 0,
         620},
        {"Sheaf Faces Condensed", face("SheafFaces-Condensed.ttf"), 0, 630},
        {"DejaVu Sans", kDejaVu + "DejaVuSans.ttf", 0, 0},
        {"DejaVu Serif", kDejaVu + "DejaVuSerif.ttf", 0, 0},
        {"DejaVuSans", kDejaVu + "DejaVuSans.ttf", 0, 0},
        {"DejaVu Sans Condensed", kDejaVu + "DejaVuSansCondensed.ttf", 0, 0},
        {"DejaVu Sans Bold Oblique", kDejaVu + "DejaVuSans-BoldOblique.ttf", 0, 0},
        {"Liberation Serif", kLiberation + "LiberationSerif-Regular.ttf", 0, 0},
        {"Liberation Mono", kLiberation + "LiberationMono-Regular.ttf", 0, 0},
        {"Liberation Serif Bold", kLiberation + "LiberationSerif-Bold.ttf", 0, 0},
        {"LiberationSerif-Bold", kLiberation + "LiberationSerif-Bold.ttf", 0, 0},
        {"WenQuanYi Zen Hei", kZenHei, 0, 0},
        {"WenQuanYiZenHeiMono", kZenHei, 1, 0},
        {"WenQuanYi Zen Hei Sharp", kZenHei, 2, 0},
        {"Sheaf", "", 0, 0},
        {"DejaVu", "", 0, 0},
        {"Arial", "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string expected = c.file.empty() ? "" : c.file + ":" + std::to_string(c.index);
        EXPECT_EQ(oracle_face(c.name), expected);
        InstalledFont font;
        ASSERT_EQ(find_installed_font(c.name.c_str(), font), !c.file.empty());
        if (c.file.empty()) continue;
        EXPECT_EQ(font.path + ":" + std::to_string(font.index), expected);
        if (!c.widthOfA) continue;
        Canvas canvas;
        const int index = pdfw_find_system_font(canvas.ctx, c.name.c_str(), 0);
        ASSERT_GE(index, 0);
        EXPECT_EQ(pdfw_font_entry(canvas.ctx, index)->widths[static_cast<int>('A')], c.widthOfA);
    }
    InstalledFont none;
    EXPECT_FALSE(find_installed_font("", none));
    EXPECT_FALSE(find_installed_font(nullptr, none));
}

TEST_F(InstalledFonts, CollectionMembersLoadWithTheirOwnNames) {
    Canvas canvas;
    PdfWriter* ctx = canvas.ctx;
    const std::string zenhei = read_file(kZenHei);
    const char* const members[] = {"WenQuanYiZenHei", "WenQuanYiZenHeiMono",
                                   "WenQuanYiZenHeiSharp"};
    for (int index = 0; index < 3; ++index) {
        const std::string ps = members[index];
        int64_t directory = font_directory_offset(zenhei, index);
        ASSERT_GT(directory, 0);
        TrueTypeRecord r;
        ASSERT_TRUE(tt_parse_tables(reinterpret_cast<const uint8_t*>(zenhei.data()), zenhei.size(),
                                    r, nullptr, static_cast<uint64_t>(directory)));
        EXPECT_EQ(r.names[6], ps);
        int font = pdfw_find_system_font(ctx, ps.c_str(), 0);
        ASSERT_GE(font, 0) << ps;
        const FontEntry* entry = pdfw_font_entry(ctx, font);
        EXPECT_EQ(entry->name, ps);
        EXPECT_EQ(entry->secondName, ps);
        EXPECT_EQ(entry->fontType, kFontTrueType);
        EXPECT_EQ(entry->charset, 128) << ps;
    }
    EXPECT_EQ(font_directory_offset(zenhei, 3), -1);
    EXPECT_EQ(font_directory_offset(zenhei.substr(0, 14), 0), -1);
    EXPECT_EQ(pdfw_find_system_font(ctx, "Arial", 0), -1);
}

// WenQuanYi Zen Hei has the code pages of all four CJK character sets, the
// Han test font only the simplified-Chinese one, the faces none.
TEST_F(InstalledFonts, ACjkFontTakesTheCharacterSetOfTheLocale) {
    struct Case {
        const char* face;
        const char* lcAll;
        const char* lcCtype;
        const char* lang;
        int charset;
    } cases[] = {
        {"WenQuanYi Zen Hei", "C", nullptr, nullptr, 128},
        {"WenQuanYi Zen Hei", nullptr, nullptr, nullptr, 128},
        {"WenQuanYi Zen Hei", "de_DE.UTF-8", nullptr, nullptr, 128},
        {"WenQuanYi Zen Hei", "ja_JP.UTF-8", nullptr, nullptr, 128},
        {"WenQuanYi Zen Hei", "ko_KR.UTF-8", nullptr, nullptr, 129},
        {"WenQuanYi Zen Hei", "zh_CN.UTF-8", nullptr, nullptr, 134},
        {"WenQuanYi Zen Hei", "zh_SG", nullptr, nullptr, 134},
        {"WenQuanYi Zen Hei", "zh", nullptr, nullptr, 134},
        {"WenQuanYi Zen Hei", "zh_TW.UTF-8", nullptr, nullptr, 136},
        {"WenQuanYi Zen Hei", "zh_HK.BIG5-HKSCS@stroke", nullptr, nullptr, 136},
        {"WenQuanYi Zen Hei", "", "ko_KR.UTF-8", "zh_TW.UTF-8", 129},
        {"WenQuanYi Zen Hei", nullptr, nullptr, "zh_TW.UTF-8", 136},
        {"WenQuanYi Zen Hei", "ko_KR.UTF-8", "zh_TW.UTF-8", "zh_TW.UTF-8", 129},
        {"Sheaf Han Test", "C", nullptr, nullptr, 134},
        {"Sheaf Han Test", "ja_JP.UTF-8", nullptr, nullptr, 134},
        {"Sheaf Faces", "zh_CN.UTF-8", nullptr, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.face) + " " + (c.lcAll ? c.lcAll : "-") + " " +
                     (c.lcCtype ? c.lcCtype : "-") + " " + (c.lang ? c.lang : "-"));
        EnvironmentVariable all("LC_ALL", c.lcAll);
        EnvironmentVariable ctype("LC_CTYPE", c.lcCtype);
        EnvironmentVariable lang("LANG", c.lang);
        Canvas canvas;
        int font = pdfw_find_system_font(canvas.ctx, c.face, 0);
        ASSERT_GE(font, 0);
        EXPECT_EQ(pdfw_font_entry(canvas.ctx, font)->charset, c.charset);
    }
}

// The descriptor of a font written with one "A" shown, as qpdf reads it.
std::string written_descriptor(const char* face, int embed) {
    Canvas canvas;
    PdfWriter* ctx = canvas.ctx;
    canvas.page();
    int font = pdfw_find_system_font(ctx, face, embed);
    EXPECT_GE(font, 0);
    if (font < 0) return "";
    const std::string codes = pdfw_utf8_to_font_codes(ctx, font, "A");
    pdfw_set_font(ctx, font, 20);
    pdfw_show_xy(ctx, codes.data(), static_cast<int>(codes.size()), 72, 700);
    pdfw_end_page(ctx);
    EXPECT_EQ(canvas.close(), "");
    const std::string raw = read_file(canvas.path());
    return show_object(canvas.path(), first_match(raw, "/FontDescriptor (\\d+) 0 R"), false);
}

TEST_F(InstalledFonts, FlagsAreThoseOfTheFontFileUnlessItsProgramIsEmbedded) {
    struct Case {
        const char* face;
        std::string file;
        int flags;
    } cases[] = {
        {"Liberation Serif", kLiberation + "LiberationSerif-Regular.ttf", 0x20},
        {"DejaVu Sans", kDejaVu + "DejaVuSans.ttf", 0x20},
        {"Liberation Mono", kLiberation + "LiberationMono-Regular.ttf", 0x21},
        {"DejaVu Sans Bold", kDejaVu + "DejaVuSans-Bold.ttf", 0x40020},
        {"Sheaf Faces Oblique", face("SheafFaces-Oblique.ttf"), 0x60},
        {"Sheaf Symbol", face("SheafSymbol.ttf"), 0x4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.face);
        Canvas canvas;
        FontEntry fromFile;
        ASSERT_EQ(pdfw_load_truetype_file(canvas.ctx, fromFile, c.face, kBuiltinEncodingSlot,
                                          c.file.c_str(), 0),
                  1);
        EXPECT_EQ(fromFile.flags, c.flags);
        // Embedded, the program goes out marked symbolic whatever it is.
        for (int embed : {0, 1}) {
            const std::string descriptor = written_descriptor(c.face, embed);
            EXPECT_EQ(first_match(descriptor, "/Flags (\\d+)"),
                      std::to_string(embed ? kFlagSymbolic : fromFile.flags))
                << descriptor;
            EXPECT_EQ(descriptor.find("/FontFile2") != std::string::npos, embed == 1) << descriptor;
            EXPECT_EQ(descriptor.find("/Leading"), std::string::npos) << descriptor;
        }
    }
}

TEST_F(InstalledFonts, CjkDescriptorsCarryTheirStemAndSpacingEntries) {
    // WenQuanYi Zen Hei: weight 500 gives StemV 50 + (500 / 65)^2 = 109; a
    // Unicode character map, no fixed pitch, upright.
    const std::string cjk = written_descriptor("WenQuanYi Zen Hei", 0);
    for (const char* entry :
         {"/Flags 32", "/StemV 109", "/StdVW 109", "/Leading 141", "/MaxWidth 1000",
          "/AvgWidth 500", "/Style << /Panose <000000000000000000000000> >>"})
        EXPECT_NE(cjk.find(entry), std::string::npos) << entry << " in " << cjk;
    // The embedded CID form is symbolic and has none of the three.
    const std::string cid = written_descriptor("WenQuanYi Zen Hei", 1);
    EXPECT_NE(cid.find("/Flags 4"), std::string::npos) << cid;
    for (const char* entry : {"/StdVW", "/Leading", "/MaxWidth", "/AvgWidth", "/Style"})
        EXPECT_EQ(cid.find(entry), std::string::npos) << entry << " in " << cid;
}

// What pdfw_find_font(..., 1) embeds for a face: the FontFile2 stream's
// bytes, the width of "A" it was measured with, and the width of "A" in the
// embedded program (as fontTools reads it, in 1000ths of the em).
struct Embedded {
    int index = -1;
    std::string program;
    int widthOfA = 0;
    int programWidthOfA = -1;
};

Embedded embed_through_find_font(const char* face, const char* outlineFile) {
    Embedded out;
    EnvironmentVariable noResourceFile(kResourceFileVariable, nullptr);
    Canvas canvas;
    PdfWriter* ctx = canvas.ctx;
    if (outlineFile) pdfw_add_resource(ctx, kResourceOutline, face, outlineFile, nullptr);
    canvas.page();
    out.index = pdfw_find_font(ctx, face, kSlotWinAnsi, 1);
    if (out.index < 0) {
        pdfw_end_page(ctx);
        return out;
    }
    out.widthOfA = pdfw_font_entry(ctx, out.index)->widths[static_cast<int>('A')];
    pdfw_set_font(ctx, out.index, 20);
    pdfw_show_xy(ctx, "A", 1, 72, 700);
    pdfw_end_page(ctx);
    EXPECT_EQ(canvas.close(), "");
    const std::string raw = read_file(canvas.path());
    out.program = show_object(canvas.path(), first_match(raw, "/FontFile2 (\\d+) 0 R"), true);
    write_file(canvas.file("program.ttf"), out.program);
    std::string log;
    EXPECT_EQ(run_command("/usr/bin/python3 -c \"import sys; from fontTools.ttLib import TTFont; "
                          "f = TTFont(sys.argv[1]); g = f.getBestCmap()[65]; "
                          "print(f['hmtx'][g][0] * 1000 // f['head'].unitsPerEm)\" " +
                              canvas.file("program.ttf"),
                          &log),
              0)
        << log;
    out.programWidthOfA = std::atoi(log.c_str());
    return out;
}

// The program embedded is the one the widths were measured on: the installed
// face's, even where the resource file names another outline file under its
// name (a bold face under the regular one's name, or a file that is missing).
TEST_F(InstalledFonts, FindFontEmbedsTheInstalledFaceItMeasured) {
    const struct {
        const char* face;
        std::string outlineFile;  // empty: none named
        std::string installed;
        int widthOfA;
    } cases[] = {
        {"DejaVu Sans", "", kDejaVu + "DejaVuSans.ttf", 684},
        {"DejaVu Sans", kDejaVu + "DejaVuSans-Bold.ttf", kDejaVu + "DejaVuSans.ttf", 684},
        {"Sheaf Faces", face("SheafFaces-Bold.ttf"), face("SheafFaces-Regular.ttf"), 660},
        {"Sheaf Faces", face("missing.ttf"), face("SheafFaces-Regular.ttf"), 660},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.face) + " " + c.outlineFile);
        Embedded embedded = embed_through_find_font(
            c.face, c.outlineFile.empty() ? nullptr : c.outlineFile.c_str());
        ASSERT_GE(embedded.index, 0);
        EXPECT_TRUE(embedded.program == read_file(c.installed));
        EXPECT_EQ(embedded.widthOfA, c.widthOfA);
        EXPECT_EQ(embedded.programWidthOfA, c.widthOfA);
    }
    EXPECT_EQ(embed_through_find_font("No Such Face", nullptr).index, -1);
}

}  // namespace
