/*
 * Tests the INI profile helpers on hand-edited files and on files the helpers write. Reads match
 * section and key names without regard to case, trim blanks, take the first key in the first
 * matching section, and otherwise return the caller's default. Integers come from a leading sign
 * and digits and are clamped to int range, and texts are cut to a byte limit without splitting a
 * multi-byte character. Writes keep every other line, replace a key in place or add it after its
 * section's last key, and end in a rename. setProfileRenameFunction can swap that rename, and a
 * failed write leaves the old file as it was.
 */
#include "platform/ini.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>

#include "tests/fixtures/temp_home.h"

namespace {

// A settings file as a user might have edited it: odd case, blanks, comments,
// a repeated key and a repeated section.
constexpr std::string_view kEditedFile =
    "; settings of the tool\n"
    "[Set]\n"
    "  D_Mode =  2  \n"
    "d_path= /home/me/out file.pdf\n"
    "d_page=3\n"
    "d_page=4\n"
    "eq=a=b\n"
    "empty=\n"
    "# d_from=9\n"
    "plain line\n"
    "\n"
    "[ sets ]\n"
    "w_text=first\r\n"
    "[Set]\n"
    "d_to=8\n"
    "[Setm]\n"
    "w_fsize=12x\n";

TEST(ProfileRead, FindsValuesTheWayTheUserWroteThem) {
    TempHome home;
    home.write("p.ini", kEditedFile);
    const std::string file = home.file("p.ini");
    struct Case {
        std::string_view section, key, expected;
    };
    const Case cases[] = {
        {"Set", "d_mode", "2"},                      // key case and blanks ignored
        {"SET", "D_MODE", "2"},                      // section case ignored
        {"Set", "d_path", "/home/me/out file.pdf"},  // inner blanks kept
        {"Set", "d_page", "3"},                      // first key wins
        {"Set", "eq", "a=b"},                        // value runs past a second "="
        {"Set", "empty", ""},                        // present but empty
        {"Set", "d_from", "default"},                // commented out
        {"Set", "plain line", "default"},            // a line without "=" is no key
        {"Set", "d_to", "default"},                  // only the first section counts
        {"Sets", "w_text", "first"},                 // blanks in brackets, CR LF ends
        {"Sets", "d_mode", "default"},               // keys belong to their section
        {"Nowhere", "d_mode", "default"},            // missing section
        {"Setm", "w_fsize", "12x"},
    };
    // Every row uses the same default, so "default" marks a key that was not found, while an empty
    // result marks one that was found with no value.
    for (const Case& c : cases) {
        EXPECT_EQ(readProfileString(file, c.section, c.key, "default"), c.expected)
            << c.section << "/" << c.key;
    }
}

// Neither reader needs the file to exist: both give the caller's default.
TEST(ProfileRead, MissingFileGivesDefaults) {
    TempHome home;
    EXPECT_EQ(readProfileString(home.file("none.ini"), "Set", "d_page", "1"), "1");
    EXPECT_EQ(readProfileInt(home.file("none.ini"), "Set", "m_exist", 1), 1);
}

TEST(ProfileRead, IntegersComeFromLeadingSignAndDigits) {
    TempHome home;
    struct Case {
        std::string_view stored;
        int expected;
    };
    // Parsing stops at the first non-digit, so "12x" gives 12. "x12" and a lone "-" give 0, not
    // the default, because a value is present. Only the empty value gives the default of -3.
    // Values past the int range clamp, so "99999999999" gives INT_MAX.
    const Case cases[] = {
        {"12", 12},
        {"12x", 12},
        {"-5", -5},
        {"+7", 7},
        {"x12", 0},
        {"-", 0},
        {" 42 ", 42},
        {"", -3},
        {"0010", 10},
        {"99999999999", INT_MAX},
        {"-99999999999", INT_MIN},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
    };
    for (const Case& c : cases) {
        // Each row rewrites the file with the stored text. profileIntValue is then run on the same
        // text, so the file reader and the bare parser must agree.
        home.write("p.ini", "[Set]\nvalue=" + std::string(c.stored) + "\n");
        EXPECT_EQ(readProfileInt(home.file("p.ini"), "Set", "value", -3), c.expected)
            << "'" << c.stored << "'";
        EXPECT_EQ(profileIntValue(c.stored, -3), c.expected) << "'" << c.stored << "'";
    }
    // After the loop, the file holds the last row's value; a key absent from it still gives the
    // default.
    EXPECT_EQ(readProfileInt(home.file("p.ini"), "Set", "missing", -3), -3);
}

// The default limit here is 255 bytes, so 300 ASCII bytes come back as 255. In the second value,
// the two-byte character would occupy bytes 255 and 256, so it is dropped whole and 254 bytes are
// left. A limit of 1000 returns all 300 bytes.
TEST(ProfileRead, TextsAreCutToWholeCharacters) {
    TempHome home;
    std::string ascii(300, 'a');
    // 254 ASCII bytes, then a two-byte character that would straddle the limit.
    std::string straddling = std::string(254, 'b') + "\xC3\xA9" + "tail";
    home.write("p.ini", "[Set]\nascii=" + ascii + "\nutf8=" + straddling + "\n");
    EXPECT_EQ(readProfileString(home.file("p.ini"), "Set", "ascii", ""), ascii.substr(0, 255));
    EXPECT_EQ(readProfileString(home.file("p.ini"), "Set", "utf8", ""), std::string(254, 'b'));
    EXPECT_EQ(readProfileString(home.file("p.ini"), "Set", "ascii", "", 1000), ascii);
}

TEST(ProfileWrite, ChangesOnlyWhatItMust) {
    struct Case {
        std::string_view name, before, section, key, value, after;
    };
    // The written line takes the caller's key spelling with no blanks around the "=", so D_MODE
    // becomes d_mode, while other lines keep their bytes. A new key goes right after the section's
    // last key, ahead of comments and blank lines. A missing section is added at the end, and a
    // replaced line keeps its CR LF.
    const Case cases[] = {
        {"new file", "", "Set", "d_mode", "1", "[Set]\nd_mode=1\n"},
        {"replace in place", "; top\n[SET]\n x = 1 \nD_MODE = 0\ny=2\n", "Set", "d_mode", "2",
         "; top\n[SET]\n x = 1 \nd_mode=2\ny=2\n"},
        {"append after the section's last key", "[Set]\na=1\n; note\n\n[Sets]\nb=2\n", "Set", "c",
         "3", "[Set]\na=1\nc=3\n; note\n\n[Sets]\nb=2\n"},
        {"empty section", "[Set]\n[Sets]\nb=2\n", "set", "c", "3", "[Set]\nc=3\n[Sets]\nb=2\n"},
        {"new section at the end", "[Set]\na=1\n", "Setd", "title", "T",
         "[Set]\na=1\n[Setd]\ntitle=T\n"},
        {"first of two sections", "[Set]\na=1\n[Set]\nb=2\n", "Set", "b", "9",
         "[Set]\na=1\nb=9\n[Set]\nb=2\n"},
        {"first of two keys", "[Set]\na=1\na=2\n", "Set", "a", "5", "[Set]\na=5\na=2\n"},
        {"CR LF line stays CR LF", "[Set]\r\na=1\r\nb=2\r\n", "Set", "a", "7",
         "[Set]\r\na=7\r\nb=2\r\n"},
        {"last line without newline", "[Set]\na=1", "Set", "b", "2", "[Set]\na=1\nb=2\n"},
        {"line breaks stay on the line", "[Set]\n", "Set", "t", "one\ntwo\rthree",
         "[Set]\nt=one two three\n"},
    };
    for (const Case& c : cases) {
        TempHome home;
        // An empty before leaves no file at all, so the first row shows the write creating one.
        if (!c.before.empty()) home.write("p.ini", c.before);
        EXPECT_TRUE(writeProfileString(home.file("p.ini"), c.section, c.key, c.value)) << c.name;
        EXPECT_EQ(home.read("p.ini"), c.after) << c.name;
    }
}

TEST(ProfileWrite, AKeyWrittenTwiceStaysOneLine) {
    TempHome home;
    const std::string file = home.file("p.ini");
    ASSERT_TRUE(writeProfileString(file, "Set", "s_every", "10"));
    // The second key matches the first without regard to case and replaces it, so the stored
    // spelling is the last one written.
    ASSERT_TRUE(writeProfileString(file, "Set", "S_EVERY", "20"));
    EXPECT_EQ(home.read("p.ini"), "[Set]\nS_EVERY=20\n");
    EXPECT_EQ(readProfileString(file, "set", "s_every", ""), "20");
}

// Two writes to the same file must leave only p.ini in the home; an entry named run is left out of
// the count.
TEST(ProfileWrite, NothingIsLeftBehindButTheFile) {
    TempHome home;
    ASSERT_TRUE(writeProfileString(home.file("p.ini"), "Set", "a", "1"));
    ASSERT_TRUE(writeProfileString(home.file("p.ini"), "Set", "a", "2"));
    int entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(home.path())) {
        if (entry.path().filename() != "run") ++entries;
    }
    EXPECT_EQ(entries, 1);
}

// Has the signature of rename and always returns -1, the failure result.
int failingRename(const char*, const char*) {
    return -1;
}

TEST(ProfileWrite, AFailureBeforeTheRenameLeavesTheOldFile) {
    TempHome home;
    const std::string before = "; mine\n[Set]\nd_mode=1\n";
    home.write("p.ini", before);
    // The hook is set only around this one write and cleared with nullptr right after, so other
    // writes do not meet the failing function.
    setProfileRenameFunction(failingRename);
    bool written = writeProfileString(home.file("p.ini"), "Set", "d_mode", "2");
    setProfileRenameFunction(nullptr);
    EXPECT_FALSE(written);
    EXPECT_EQ(home.read("p.ini"), before);
    // Besides keeping the old contents, the failed write must remove anything it made on the way.
    for (const auto& entry : std::filesystem::directory_iterator(home.path())) {
        EXPECT_TRUE(entry.path().filename() == "p.ini" || entry.path().filename() == "run")
            << "left behind: " << entry.path();
    }
}

TEST(ProfileWrite, AnUnreadableFileIsNotReplaced) {
    TempHome home;
    // A folder at the file's path cannot be read as the old file, so the write fails and the
    // folder remains.
    std::filesystem::create_directories(home.file("p.ini"));
    EXPECT_FALSE(writeProfileString(home.file("p.ini"), "Set", "a", "1"));
    EXPECT_TRUE(std::filesystem::is_directory(home.file("p.ini")));
}

TEST(ProfileWrite, AMissingFolderFailsQuietly) {
    TempHome home;
    // Writing does not create missing folders: it returns false and makes none.
    EXPECT_FALSE(writeProfileString(home.file("no/such/p.ini"), "Set", "a", "1"));
    EXPECT_FALSE(std::filesystem::exists(home.file("no")));
}

}  // namespace
