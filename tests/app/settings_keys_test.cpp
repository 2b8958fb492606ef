/*
 * Tests the settings stored in the ini profile. It covers defaults when no file exists, and whole
 * round trips of long multibyte paths with text fields cut at 255 characters. It also covers range
 * checks on mode keys, writes that keep the rest of the file, and the sealed stored password. The
 * add-file entry and the default output folder under the Documents folder are tested too. Paths
 * resolve under the TempHome folder, as the expected values show.
 */
#include "app/settings_keys.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/folders.h"
#include "platform/ini.h"
#include "tests/fixtures/temp_home.h"

namespace {

TEST(Settings, DefaultsWithNoFile) {
    TempHome home;
    const std::string file = makeSettingsFilePath();
    ASSERT_FALSE(std::filesystem::exists(file));

    struct IntCase {
        std::string_view section;
        IntSetting setting;
        int expected;
    };
    // The defaults do not depend on the section a key is read from, so the cases spread over all
    // four sections.
    const IntCase ints[] = {
        {kMainSection, kDeleteMode, 0},         {kMainSection, kDeleteOverwrite, 0},
        {kMainSection, kMergeOverwrite, 1},     {kMainSection, kSplitMode, 0},
        {kSplitSection, kWatermarkOn, 0},       {kMergeSection, kWatermarkSize, 16},
        {kDeleteSection, kWatermarkColor, 255}, {kSplitSection, kWatermarkPosition, 0},
        {kMergeSection, kWatermarkRotation, 0}, {kDeleteSection, kWatermarkOffsetX, 0},
        {kSplitSection, kWatermarkOffsetY, 0},  {kMergeSection, kWatermarkBackground, 0},
        {kDeleteSection, kUseInformation, 0},
    };
    for (const IntCase& c : ints) {
        EXPECT_EQ(readSetting(file, c.section, c.setting), c.expected) << c.setting.key;
    }

    struct TextCase {
        std::string_view section;
        TextSetting setting;
        std::string expected;
    };
    const TextCase texts[] = {
        {kMainSection, kDeletePath, ""},   {kMainSection, kDeletePage, "1"},
        {kMainSection, kDeleteFrom, "1"},  {kMainSection, kDeleteTo, "2"},
        {kMainSection, kDeleteRange, "1"}, {kMainSection, kMergePath, ""},
        {kMainSection, kSplitPath, ""},    {kMainSection, kSplitEvery, "10"},
        {kMainSection, kSplitRange, "1"},  {kSplitSection, kWatermarkText, "watermark"},
        {kMergeSection, kInfoTitle, ""},   {kDeleteSection, kInfoProducer, ""},
    };
    for (const TextCase& c : texts) {
        EXPECT_EQ(readSetting(file, c.section, c.setting), c.expected) << c.setting.key;
    }

    // With nothing stored, the add-file entry is the home folder with a trailing slash.
    EXPECT_EQ(readAddFile(file), home.path() + "/");
    EXPECT_EQ(readStoredPassword(file), "");
    // Reading defaults never creates the settings file.
    EXPECT_FALSE(std::filesystem::exists(file));
}

// n copies of a UTF-8 text.
std::string repeated(std::string_view text, int n) {
    std::string result;
    // 300 copies of a two-byte character make 600 bytes, which is how the cases below exceed 255
    // bytes while staying under 255 characters.
    for (int i = 0; i < n; ++i) result += text;
    return result;
}

TEST(Settings, PathsAndTextsOfOtherScriptsAreReadBackWhole) {
    TempHome home;
    const std::string file = makeSettingsFilePath();
    // A folder of 300 characters (600 bytes) and a file name beyond 255 bytes.
    const std::string deepFolder = "/home/u/" + repeated("\xd0\x94", 300) + "/";
    const std::string longFile = "/home/u/docs/" + repeated("\xe5\xa0\xb1", 100) + ".pdf";
    struct Case {
        std::string_view section;
        TextSetting setting;
        std::string stored;
        std::string expected;
    };
    // Path keys keep their whole value. Text fields are cut by characters, not bytes. So 300
    // two-byte characters read back as 255 of them (510 bytes), while 255 three-byte characters
    // (765 bytes) come back whole.
    const Case cases[] = {
        {kMainSection, kSplitPath, deepFolder, deepFolder},
        {kMainSection, kDeletePath, longFile, longFile},
        {kMainSection, kMergePath, deepFolder + "out.pdf", deepFolder + "out.pdf"},
        {kMainSection, kAddFile, longFile, longFile},
        // 200 characters fit a field however many bytes they take.
        {kSplitSection, kInfoTitle, repeated("\xd0\x96", 200), repeated("\xd0\x96", 200)},
        {kDeleteSection, kWatermarkText, repeated("\xe6\xb0\xb4", 255),
         repeated("\xe6\xb0\xb4", 255)},
        // A typed text never holds more than a field takes.
        {kMergeSection, kInfoAuthor, repeated("\xc3\xa9", 300), repeated("\xc3\xa9", 255)},
        {kMainSection, kSplitRange, std::string(300, '1'), std::string(255, '1')},
    };
    for (const Case& c : cases) {
        writeSetting(file, c.section, c.setting, c.stored);
        EXPECT_EQ(readSetting(file, c.section, c.setting), c.expected) << c.setting.key;
    }
    // The last kAddFile written in the loop is the one read back.
    EXPECT_EQ(readAddFile(file), longFile);
}

TEST(Settings, InformationTextsComeInDocumentOrder) {
    const std::string_view expected[] = {"title",    "author",  "subject",
                                         "keywords", "creator", "producer"};
    // The sizes must match so the indexed loop below stays inside both arrays.
    ASSERT_EQ(std::size(kInformationTexts), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(kInformationTexts[i].key, expected[i]);
    }
}

TEST(Settings, ModesOutsideTheirRangeReadAsTheDefault) {
    TempHome home;
    const std::string file = home.file("Profile.ini");
    struct Case {
        IntSetting setting;
        std::string stored;
        int expected;
    };
    // Only leading digits are read: "1x" gives 1 and "12x" gives 12. A split mode of 2 is taken
    // but 7 and -1 fall back to 0; a delete mode of 3 falls back too.
    const Case cases[] = {
        {kSplitMode, "7", 0},
        {kSplitMode, "2", 2},
        {kSplitMode, "-1", 0},
        {kSplitMode, "1x", 1},
        {kDeleteMode, "3", 0},
        {kDeleteMode, "1", 1},
        {kDeleteMode, "abc", 0},
        // Keys without a range keep what is stored.
        {kWatermarkRotation, "-45", -45},
        {kWatermarkSize, "12x", 12},
    };
    for (const Case& c : cases) {
        // The file is rewritten for each case, so no earlier value leaks into the next.
        home.write("Profile.ini", "[Set]\n" + std::string(c.setting.key) + "=" + c.stored + "\n");
        EXPECT_EQ(readSetting(file, kMainSection, c.setting), c.expected)
            << c.setting.key << "=" << c.stored;
    }
}

TEST(Settings, WritesKeepTheRestOfTheFile) {
    TempHome home;
    const std::string file = home.file("Profile.ini");
    home.write("Profile.ini", "; my notes\n[set]\nS_MODE=1\nunknown=kept\n[Sets]\nw_text=Draft\n");
    writeSetting(file, kMainSection, kSplitMode, 2);
    writeSetting(file, kMainSection, kSplitPath, "/home/me/out/");
    writeSetting(file, kSplitSection, kWatermarkSize, 20);
    writeSetting(file, kMainSection, kSplitMode, 0);
    // Section and key names match regardless of letter case: "[set]" and "S_MODE" are found and
    // updated in place, written back with the key's own spelling. A new key is appended at the end
    // of its own section. The comment line and the unknown key stay untouched.
    EXPECT_EQ(home.read("Profile.ini"),
              "; my notes\n[set]\ns_mode=0\nunknown=kept\ns_path=/home/me/out/\n"
              "[Sets]\nw_text=Draft\nw_fsize=20\n");
    EXPECT_EQ(readSetting(file, kSplitSection, kWatermarkText), "Draft");
}

TEST(Settings, StoredPasswordIsSealed) {
    TempHome home;
    const std::string file = home.file("Profile.ini");
    const std::string passwords[] = {"open sesame", std::string(255, 'p'), ""};
    for (const std::string& password : passwords) {
        writeStoredPassword(file, password);
        EXPECT_EQ(readStoredPassword(file), password);
        if (!password.empty()) {
            // The file never holds the password in plain text.
            EXPECT_EQ(home.read("Profile.ini").find(password), std::string::npos);
        }
    }
}

TEST(Settings, APlainTextPasswordReadsAsEmptyAndIsReplaced) {
    TempHome home;
    const std::string file = home.file("Profile.ini");
    home.write("Profile.ini", "[Set]\ng_pass=hunter2\n");
    // A stored value that was never sealed reads as empty rather than being returned.
    EXPECT_EQ(readStoredPassword(file), "");
    writeStoredPassword(file, "correct");
    EXPECT_EQ(readStoredPassword(file), "correct");
    EXPECT_EQ(home.read("Profile.ini").find("hunter2"), std::string::npos);
}

TEST(Settings, AnUnsealablePasswordClearsTheStoredOne) {
    TempHome home;
    const std::string file = home.file("Profile.ini");
    writeStoredPassword(file, "first");
    // A data folder that is a file leaves no place for the secret.
    home.write("not-a-folder", "");
    // Pointing XDG_DATA_HOME at a plain file leaves the seal no place to keep its data.
    home.setEnv("XDG_DATA_HOME", home.file("not-a-folder"));
    writeStoredPassword(file, "second");
    // The default "missing" is not returned, so the key is still there but holds an empty value:
    // the failed write cleared "first" and did not store "second" in plain text.
    EXPECT_EQ(readProfileString(file, kMainSection, kStoredPasswordKey, "missing"), "");
    EXPECT_EQ(home.read("Profile.ini").find("second"), std::string::npos);
}

TEST(Settings, AddFileKeepsTheLastSource) {
    TempHome home;
    const std::string file = home.file("Profile.ini");
    writeSetting(file, kMainSection, kAddFile, "/data/in.pdf");
    EXPECT_EQ(readAddFile(file), "/data/in.pdf");
}

TEST(Settings, DefaultOutputFolderIsInTheDocumentsFolder) {
    struct Case {
        const char* name;
        const char* userDirs;  // user-dirs.dirs; null: none
        const char* expected;  // under the home folder
    };
    // The folder comes from XDG_DOCUMENTS_DIR in user-dirs.dirs when it is named there, and from
    // "Documents" otherwise, always with "My Doc/" appended.
    const Case cases[] = {
        {"no user folders", nullptr, "/Documents/My Doc/"},
        {"documents elsewhere",
         "XDG_DESKTOP_DIR=\"$HOME/Desk\"\nXDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n", "/Papers/My Doc/"},
        {"documents not named", "XDG_DESKTOP_DIR=\"$HOME/Desk\"\n", "/Documents/My Doc/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh home for each case keeps the folder created in one case from showing up in the
        // next.
        TempHome home;
        if (c.userDirs) home.write(".config/user-dirs.dirs", c.userDirs);
        const std::string folder = defaultOutputFolder();
        EXPECT_EQ(folder, home.path() + c.expected);
        EXPECT_TRUE(std::filesystem::is_directory(folder));
        // The folder is made where expected and not directly under home.
        EXPECT_FALSE(std::filesystem::exists(home.file("My Doc")));
    }
}

}  // namespace
