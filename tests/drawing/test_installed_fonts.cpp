// Installed fonts through fontconfig, with a configuration that lists only a
// temporary folder of fixture fonts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "drawing/font_table.h"
#include "drawing/installed_fonts.h"
#include "drawing/truetype_font.h"
#include "tests/drawing/drawing_fixtures.h"

namespace {

using testing_support::read_file;
using testing_support::run_command;
using testing_support::write_file;

class InstalledFonts : public testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("FONTCONFIG_FILE");
        if (old) saved_ = old, hadOld_ = true;
        std::string fonts = dir_.file("fonts");
        ASSERT_EQ(run_command("mkdir -p " + fonts +
                              " && cp /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf "
                              "/usr/share/fonts/truetype/liberation2/LiberationSerif-Bold.ttf "
                              "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc " +
                              fonts),
                  0);
        std::string conf = dir_.file("fonts.conf");
        write_file(conf, "<?xml version=\"1.0\"?>\n<fontconfig><dir>" + fonts + "</dir><cachedir>" +
                             dir_.file("cache") + "</cachedir></fontconfig>\n");
        setenv("FONTCONFIG_FILE", conf.c_str(), 1);
    }
    void TearDown() override {
        if (hadOld_)
            setenv("FONTCONFIG_FILE", saved_.c_str(), 1);
        else
            unsetenv("FONTCONFIG_FILE");
    }
    testing_support::TempDir dir_;
    std::string saved_;
    bool hadOld_ = false;
};

TEST_F(InstalledFonts, FoundByFamilyFullOrPostScriptNameOnly) {
    struct Case {
        const char* name;
        const char* file;  // empty: not found
        int index;
    } cases[] = {
        {"DejaVu Sans", "DejaVuSans.ttf", 0},
        {"dejavu sans", "DejaVuSans.ttf", 0},
        {"DejaVuSans", "DejaVuSans.ttf", 0},
        {"Liberation Serif Bold", "LiberationSerif-Bold.ttf", 0},
        {"LiberationSerif-Bold", "LiberationSerif-Bold.ttf", 0},
        {"WenQuanYi Zen Hei", "wqy-zenhei.ttc", 0},
        {"WenQuanYiZenHeiMono", "wqy-zenhei.ttc", 1},
        {"WenQuanYi Zen Hei Sharp", "wqy-zenhei.ttc", 2},
        {"Arial", "", 0},
        {"DejaVu", "", 0},
        {"", "", 0},
    };
    for (const Case& c : cases) {
        InstalledFont font;
        bool found = find_installed_font(c.name, font);
        ASSERT_EQ(found, *c.file != 0) << c.name;
        if (!found) continue;
        EXPECT_EQ(font.path, dir_.file("fonts/") + c.file) << c.name;
        EXPECT_EQ(font.index, c.index) << c.name;
    }
}

TEST_F(InstalledFonts, CollectionMembersLoadWithTheirOwnNames) {
    Canvas canvas;
    PdfWriter* ctx = canvas.ctx;
    const std::string zenhei = read_file("/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc");
    std::string out;
    ASSERT_EQ(run_command(
                  "/usr/bin/python3 -c \"from fontTools.ttLib import TTCollection; "
                  "c = TTCollection('/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc'); "
                  "print(' '.join('%s:%d' % (f['name'].getDebugName(6), f['OS/2'].ulCodePageRange1)"
                  " for f in c))\"",
                  &out),
              0)
        << out;
    std::istringstream members(out);
    std::string member;
    for (int index = 0; members >> member; ++index) {
        std::string ps = member.substr(0, member.find(':'));
        uint32_t pages = static_cast<uint32_t>(std::stoul(member.substr(member.find(':') + 1)));
        int expected = 0;
        for (auto [bit, set] : {std::pair{17, 128}, {18, 134}, {19, 129}, {20, 136}})
            if (!expected && (pages & (1u << bit))) expected = set;
        int64_t directory = font_directory_offset(zenhei, index);
        ASSERT_GT(directory, 0);
        TrueTypeRecord r;
        ASSERT_TRUE(tt_parse_tables(reinterpret_cast<const uint8_t*>(zenhei.data()), zenhei.size(),
                                    r, nullptr, static_cast<uint64_t>(directory)));
        EXPECT_EQ(r.names[6], ps);
        EXPECT_EQ(installed_font_charset(r), expected) << ps;

        int font = pdfw_find_system_font(ctx, ps.c_str(), 0);
        ASSERT_GE(font, 0) << ps;
        const FontEntry* entry = pdfw_font_entry(ctx, font);
        EXPECT_EQ(entry->name, ps);
        EXPECT_EQ(entry->secondName, ps);
        EXPECT_EQ(entry->fontType, kFontTrueType);
    }
    EXPECT_EQ(font_directory_offset(zenhei, 3), -1);
    EXPECT_EQ(font_directory_offset(zenhei.substr(0, 14), 0), -1);
    EXPECT_EQ(pdfw_find_system_font(ctx, "Arial", 0), -1);
}

}  // namespace
