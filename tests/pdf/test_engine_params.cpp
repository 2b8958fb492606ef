// The engine parameters: where the configuration comes from, its line
// syntax and keywords, the configured lookups, and the shared instance.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "fonts/code_to_unicode_map.h"
#include "pdf/engine_params.h"
#include "support/grow_string.h"
#include "fonts/unicode_encoding_map.h"
#include "tests/fixtures/engine_home.h"

namespace {

// Takes ownership of the GrowString that getTextEncodingName hands back, so each call frees it,
// and returns its text as a std::string that stays valid after the GrowString is gone.
std::string text_encoding_of(EngineParams* params) {
    std::unique_ptr<GrowString> name(params->getTextEncodingName());
    return name->getCString();
}

std::string first_line_of(FILE* file) {
    if (!file) return "<none>";
    char line[256] = {};
    std::fgets(line, sizeof line, file);
    std::fclose(file);
    // Trailing newlines are stripped so a file written as "second\n" compares equal to "second".
    // An empty file leaves the zeroed buffer untouched and gives an empty string.
    std::string text = line;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// With no configuration lines, every lookup below finds nothing: no CID or Unicode-to-Unicode map
// and no ToUnicode file. The two glyph flags keep their defaults of true and false, and the text
// encoding still resolves, to UTF-8.
TEST(EngineParams, WithoutConfigurationTheDefaultsHold) {
    EngineHome home;
    home.attach();
    // The empty collection name is treated like any other unconfigured name and also yields null.
    for (const char* collection : {"Adobe-Japan1", "Adobe-GB1", "Adobe-Identity", ""})
        EXPECT_EQ(home.params()->getCidToUnicode(collection), nullptr) << collection;
    EXPECT_EQ(home.params()->getUnicodeToUnicode("Arial"), nullptr);
    EXPECT_EQ(home.params()->findToUnicodeFile("Any"), nullptr);
    EXPECT_TRUE(home.params()->decodeNumericGlyphNames());
    EXPECT_FALSE(home.params()->identityForUnknownGlyphs());
    UnicodeEncodingMap* map = home.params()->getTextEncodingMap();
    ASSERT_NE(map, nullptr);
    EXPECT_TRUE(map->matches("UTF-8"));
    // getTextEncodingMap hands out a reference that the caller gives back with release.
    map->release();
}

// Each case is a whole one-line configuration. An accepted line sets the encoding, and a rejected
// one leaves the default UTF-8, so the expected value tells which happened. A word, the keyword
// included, may be quoted with single or double quotes. An unclosed quote runs to the line end,
// and a quote of the other kind inside stays literal. '#' starts a comment even without a space.
// Keywords are case-sensitive, and textEncoding needs exactly one argument, so none or two words
// reject the line.
TEST(EngineParams, LineSyntax) {
    struct Case {
        const char* line;
        const char* encoding;
    } cases[] = {
        {"textEncoding ASCII7", "ASCII7"},
        {"\"textEncoding\" 'My Encoding'", "My Encoding"},
        {"  textEncoding \t \"Latin1\"  ", "Latin1"},
        {"textEncoding 'unclosed to the end", "unclosed to the end"},
        {"textEncoding \"it's\"", "it's"},
        {"textEncoding \"\"", ""},
        {"# textEncoding ASCII7", "UTF-8"},
        {"#textEncoding ASCII7", "UTF-8"},
        {"", "UTF-8"},
        {"   ", "UTF-8"},
        {"textEncoding", "UTF-8"},
        {"textEncoding ASCII7 extra", "UTF-8"},
        {"TextEncoding ASCII7", "UTF-8"},
        {"noSuchKeyword ASCII7", "UTF-8"},
    };
    TempHome home;
    for (const Case& c : cases) {
        // A fresh EngineParams is built from the rewritten file in every pass, so no case sees the
        // setting of an earlier one.
        home.write("config", std::string(c.line) + "\n");
        EngineParams params(home.file("config").c_str());
        EXPECT_EQ(text_encoding_of(&params), c.encoding) << c.line;
    }
}

// Only the lowercase words yes and no change a flag. "No", "YES", 0 and 1 leave the defaults:
// decodeNumericGlyphNames true and identityForUnknownGlyphs false. In the fourth case, the later
// line with "maybe" is rejected and does not undo the earlier yes. In the fifth, a second word
// rejects the whole line.
TEST(EngineParams, YesAndNoWords) {
    struct Case {
        const char* config;
        bool decodeNumeric;
        bool identity;
    } cases[] = {
        {"decodeNumericGlyphNames no\nidentityForUnknownGlyphs yes\n", false, true},
        {"decodeNumericGlyphNames No\nidentityForUnknownGlyphs YES\n", true, false},
        {"decodeNumericGlyphNames 0\nidentityForUnknownGlyphs 1\n", true, false},
        {"identityForUnknownGlyphs yes\nidentityForUnknownGlyphs maybe\n", true, true},
        {"decodeNumericGlyphNames no yes\n", true, false},
    };
    TempHome home;
    for (const Case& c : cases) {
        home.write("config", c.config);
        EngineParams params(home.file("config").c_str());
        EXPECT_EQ(params.decodeNumericGlyphNames(), c.decodeNumeric) << c.config;
        EXPECT_EQ(params.identityForUnknownGlyphs(), c.identity) << c.config;
    }
}

// The named file is read when it exists. A name that does not exist, or an empty name, falls back
// to kUserConfigFileName in the home folder. The two files set different encodings, so the result
// shows which one was read.
TEST(EngineParams, ConfigurationFileIsFoundByNameThenInTheHomeFolder) {
    EngineHome home;
    home.write(kUserConfigFileName, "textEncoding Latin1\n");
    home.write("named", "textEncoding ASCII7\n");
    // make_unique builds a temporary owner that frees the params at the end of the full
    // expression, so each check uses its own instance.
    EXPECT_EQ(text_encoding_of(std::make_unique<EngineParams>(home.file("named").c_str()).get()),
              "ASCII7");
    EXPECT_EQ(text_encoding_of(std::make_unique<EngineParams>(home.file("missing").c_str()).get()),
              "Latin1");
    EXPECT_EQ(text_encoding_of(std::make_unique<EngineParams>("").get()), "Latin1");
}

// An include line is read where it stands, before the lines after it, so folders added by the
// included file come earlier in the search order. A missing include is skipped and later lines
// still apply. A file that includes itself, or two files that include each other, stop after a
// bounded depth instead of looping, and their textEncoding lines still take effect.
TEST(EngineParams, IncludesAreReadInPlaceAndBounded) {
    EngineHome home;
    home.write("sub", "toUnicodeDir " + home.file("second") + "\n");
    home.write("self", "include " + home.file("self") + "\ntextEncoding Self\n");
    home.write("ping", "include " + home.file("pong") + "\n");
    home.write("pong", "include " + home.file("ping") + "\ntextEncoding PingPong\n");
    // chain0 to chain11 each include the next file before adding their own levelN folder, and
    // chain12 only adds level12. So the deepest file read adds its folder first, and that folder
    // wins the search.
    for (int i = 0; i < 12; ++i)
        home.write("chain" + std::to_string(i),
                   "include " + home.file("chain" + std::to_string(i + 1)) + "\ntoUnicodeDir " +
                       home.file("level" + std::to_string(i)) + "\n");
    home.write("chain12", "toUnicodeDir " + home.file("level12") + "\n");
    // Only these four folders hold a file X, each starting with the folder's own name, so the
    // first line found names the earliest of them in the search order. level8 holds an X too, so
    // the chain case would report it if one more include level were read.
    for (const char* dir : {"first", "second", "level7", "level8"})
        home.write(std::string(dir) + "/X", std::string(dir) + "\n");

    TempHome scratch;
    struct Case {
        std::string config;
        std::string found;     // the first line of the ToUnicode file "X"
        std::string encoding;  // the text encoding afterwards
    } cases[] = {
        {"include " + home.file("sub") + "\ntoUnicodeDir " + home.file("first") + "\n", "second",
         "UTF-8"},
        {"toUnicodeDir " + home.file("first") + "\ninclude " + home.file("sub") + "\n", "first",
         "UTF-8"},
        {"include " + home.file("missing") + "\ntextEncoding Latin1\n", "<none>", "Latin1"},
        {"include " + home.file("self") + "\n", "<none>", "Self"},
        {"include " + home.file("ping") + "\n", "<none>", "PingPong"},
        // Eight levels of includes below the first file are read, not more:
        // level7 is the deepest folder added, level8 would be next.
        {"include " + home.file("chain0") + "\n", "level7", "UTF-8"},
    };
    for (const Case& c : cases) {
        scratch.write("config", c.config);
        EngineParams params(scratch.file("config").c_str());
        // findToUnicodeFile searches the toUnicodeDir folders in the order they were added;
        // first_line_of closes the file it returns.
        EXPECT_EQ(first_line_of(params.findToUnicodeFile("X")), c.found) << c.config;
        EXPECT_EQ(text_encoding_of(&params), c.encoding) << c.config;
    }
}

// Several cMapDir lines for one collection are kept in file order and searched in that order: A is
// in both Japan1 folders and comes from dir one, while B is only in dir two. A folder serves only
// its own collection, so C in other is not found for Adobe-Japan1. Adobe-Korea1 was never
// configured and finds nothing.
TEST(EngineParams, CMapFoldersAreSearchedInFileOrder) {
    EngineHome home;
    home.write("dir one/A", "one-A\n");
    home.write("dir two/A", "two-A\n");
    home.write("dir two/B", "two-B\n");
    home.write("other/C", "other-C\n");
    // The folder names contain a space, so they are quoted, once with single and once with double
    // quotes; the collection name may be quoted as well.
    home.attach("cMapDir Adobe-Japan1 '" + home.file("dir one") + "'\n" +
                "cMapDir \"Adobe-Japan1\" \"" + home.file("dir two") + "\"\n" +
                "cMapDir Adobe-GB1 " + home.file("other") + "\n");
    struct Case {
        const char* collection;
        const char* name;
        const char* found;
    } cases[] = {
        {"Adobe-Japan1", "A", "one-A"},  {"Adobe-Japan1", "B", "two-B"},
        {"Adobe-Japan1", "C", "<none>"}, {"Adobe-GB1", "C", "other-C"},
        {"Adobe-GB1", "A", "<none>"},    {"Adobe-Korea1", "A", "<none>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(first_line_of(home.params()->findCMapFile(c.collection, c.name)), c.found)
            << c.collection << " " << c.name;
}

// Adobe's predefined CMaps where Ghostscript keeps them (package
// ghostscript, which brings poppler-data), after any configured folder.
TEST(EngineParams, PredefinedCMapsComeFromTheSystemAfterConfiguredFolders) {
    // This part reads the CMap files installed on the machine, so they must be present for it to
    // pass.
    EngineHome bare;
    bare.attach();
    EXPECT_EQ(first_line_of(bare.params()->findCMapFile("Adobe-Japan1", "90ms-RKSJ-V")),
              "%!PS-Adobe-3.0 Resource-CMap");
    EXPECT_EQ(first_line_of(bare.params()->findCMapFile("Adobe-Japan1", "No-Such-CMap")),
              "<none>");
    // A name with a parent-folder step is not found.
    EXPECT_EQ(first_line_of(bare.params()->findCMapFile("Adobe-Japan1", "../CMap/90ms-RKSJ-V")),
              "<none>");
    // Dropping the only user discards the shared instance, so the next attach builds new params
    // from the second home's configuration.
    bare.detach();

    EngineHome configured;
    configured.write("mine/90ms-RKSJ-V", "mine\n");
    configured.attach("cMapDir Adobe-Japan1 " + configured.file("mine") + "\n");
    // A configured folder is searched before the system ones: its own copy of 90ms-RKSJ-V wins,
    // while 90ms-RKSJ-H, which it lacks, still comes from the system.
    EXPECT_EQ(first_line_of(configured.params()->findCMapFile("Adobe-Japan1", "90ms-RKSJ-V")),
              "mine");
    EXPECT_EQ(first_line_of(configured.params()->findCMapFile("Adobe-Japan1", "90ms-RKSJ-H")),
              "%!PS-Adobe-3.0 Resource-CMap");

    // One folder per installed version, the newest first.
    for (const char* folder : {"gs/9.56.1/Resource/CMap/x", "gs/10.00.0/Resource/CMap/x",
                               "gs/10.00.0/Resource/Font/x", "gs/fonts/Resource/CMap/x",
                               "gs/8.71/Resource/x"})
        configured.write(folder, "");
    // Only folders named by a version number that contain Resource/CMap are listed, newest first
    // by comparing the numbers, so 10.00.0 precedes 9.56.1 even though it sorts after it as text.
    // The Font-only folder, the non-version "fonts" folder and the CMap-less 8.71 folder are left
    // out. Each empty file x only serves to create its folders.
    EXPECT_EQ(EngineParams::systemCMapFolders(configured.file("gs")),
              (std::vector<std::string>{configured.file("gs/10.00.0/Resource/CMap"),
                                        configured.file("gs/9.56.1/Resource/CMap")}));
    // A root folder that does not exist yields an empty list.
    EXPECT_TRUE(EngineParams::systemCMapFolders(configured.file("none")).empty());
}

// When one collection has two cidToUnicodeFile lines, the later one is used. Each line of the file
// is the hexadecimal Unicode value for the CID equal to its line index, so CID 1 reads the second
// line, 0042. A configured file that does not exist yields no map.
TEST(EngineParams, CidToUnicodeFilesAreConfiguredAndCached) {
    EngineHome home;
    home.write("japan-old", "0020\n");
    home.write("japan", "0041\n0042\n");
    home.attach("cidToUnicodeFile Adobe-Japan1 " + home.file("japan-old") + "\n" +
                "cidToUnicodeFile Adobe-Japan1 " + home.file("japan") + "\n" +
                "cidToUnicodeFile Adobe-GB1 " + home.file("missing") + "\n");
    CodeToUnicodeMap* map = home.params()->getCidToUnicode("Adobe-Japan1");
    ASSERT_NE(map, nullptr);
    uint32_t u = 0;
    EXPECT_EQ(map->mapToUnicode(1, &u, 1), 1);
    EXPECT_EQ(u, 0x42u);
    // A second lookup returns the cached map, the same pointer. Each lookup counts as a reference,
    // so both are released.
    CodeToUnicodeMap* again = home.params()->getCidToUnicode("Adobe-Japan1");
    EXPECT_EQ(again, map);
    again->release();
    map->release();
    EXPECT_EQ(home.params()->getCidToUnicode("Adobe-GB1"), nullptr);
}

// The configured name is matched as a case-sensitive fragment anywhere in the font name, so subset
// prefixes like ABCDEF+ and suffixes like ,Bold still match. "arial" differs in case, and "Ari"
// does not contain the whole fragment.
TEST(EngineParams, UnicodeToUnicodeFragmentsMatchInsideFontNames) {
    EngineHome home;
    home.write("arial", "0041 0061\n");
    home.attach("unicodeToUnicodeFile Arial " + home.file("arial") + "\n");
    struct Case {
        const char* fontName;
        bool found;
    } cases[] = {
        {"Arial", true},
        {"ABCDEF+Arial,Bold", true},
        {"XYZABC+Arial-BoldItalicMT", true},
        {"Helvetica", false},
        {"arial", false},
        {"Ari", false},
    };
    for (const Case& c : cases) {
        CodeToUnicodeMap* map = home.params()->getUnicodeToUnicode(c.fontName);
        EXPECT_EQ(map != nullptr, c.found) << c.fontName;
        if (!map) continue;
        uint32_t u = 0;
        // The file line "0041 0061" maps code 0x41 to 0x61, which is checked through each map
        // found.
        EXPECT_EQ(map->mapToUnicode(0x41, &u, 1), 1);
        EXPECT_EQ(u, 0x61u);
        map->release();
    }
}

// Each line holds a hexadecimal value and a glyph name. Lines with one word, or with a value that
// is not hexadecimal, are skipped, and a third word is ignored. A file entry replaces the built-in
// value: A becomes 0x42 and C becomes 0, while B keeps its built-in 0x42. "name" appears only on
// the skipped zz line, so it is unknown and gives 0. The second glyphNameFile does not exist and
// is passed over.
TEST(EngineParams, GlyphNameFilesExtendTheTable) {
    EngineHome home;
    home.write("names",
               "E000 myglyph\n0042 A\nbadline\nzz name\n\nE001 other extra\n0000 C\n");
    home.attach("glyphNameFile " + home.file("names") + "\nglyphNameFile " + home.file("none") +
                "\n");
    struct Case {
        const char* name;
        int unicode;
    } cases[] = {
        // A file's value wins over the built-in one, 0 included.
        {"myglyph", 0xe000}, {"A", 0x42}, {"other", 0xe001}, {"name", 0}, {"B", 0x42}, {"C", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(home.params()->unicodeForGlyphName(c.name), c.unicode) << c.name;
}

// attach creates the shared instance from its configuration text or, when one exists, reuses it
// and counts another user in engineParamsUsers. The second attach therefore ignores its empty
// configuration.
TEST(EngineParams, SharedInstanceIsRecreatedAfterTheLastUser) {
    EngineHome home;
    home.attach("textEncoding ASCII7\n");
    EngineParams* first = home.params();
    home.attach();
    EXPECT_EQ(home.params(), first);
    EXPECT_EQ(engineParamsUsers, 2);

    // Changing the user configuration does not touch the living instance: after one detach it
    // still exists and still reports ASCII7.
    home.write(kUserConfigFileName, "textEncoding Latin1\n");
    home.detach();
    EXPECT_EQ(home.params(), first);
    EXPECT_EQ(text_encoding_of(home.params()), "ASCII7");
    // The last detach destroys the instance and resets the count to 0. The next attach builds a
    // new instance and reads the rewritten file, which gives Latin1.
    home.detach();
    EXPECT_EQ(home.params(), nullptr);
    EXPECT_EQ(engineParamsUsers, 0);

    home.attach();
    ASSERT_NE(home.params(), nullptr);
    EXPECT_EQ(text_encoding_of(home.params()), "Latin1");
}

}  // namespace
