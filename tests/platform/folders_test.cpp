/*
 * Checks the folder helpers. The settings path is built under XDG_CONFIG_HOME when that is
 * absolute, and under .config in the home otherwise; its folder is made but the file is not.
 * Folder creation makes every part before the last slash. fileExists is true only for readable
 * files, and the running program's name and folder are checked. Each test uses a TempHome, and the
 * expected paths are built from its folders.
 */
#include "platform/folders.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/fixtures/temp_home.h"

namespace {

namespace fs = std::filesystem;

// Rows share one home, so folders made by earlier rows remain. A relative value gives the same
// folder as an unset variable. A trailing slash still gives a single slash before the rest of the
// path, because the strings are compared exactly.
TEST(SettingsPath, LiesUnderTheConfigFolderWhichIsCreated) {
    TempHome home;
    struct Case {
        std::string_view name;
        std::optional<std::string> configHome;
        std::string expectedFolder;
    };
    const Case cases[] = {
        {"XDG_CONFIG_HOME", home.file("cfg"), home.file("cfg/Pellwyn/Sheafwright")},
        {"unset", std::nullopt, home.file(".config/Pellwyn/Sheafwright")},
        {"relative is ignored", "rel/cfg", home.file(".config/Pellwyn/Sheafwright")},
        {"trailing slash", home.file("cfg2/"), home.file("cfg2/Pellwyn/Sheafwright")},
    };
    for (const Case& c : cases) {
        // std::nullopt is used for the unset row, and each row sets or clears the variable before
        // the call reads it.
        home.setEnv("XDG_CONFIG_HOME", c.configHome);
        EXPECT_EQ(makeSettingsFilePath(), c.expectedFolder + "/Profile.ini") << c.name;
        EXPECT_TRUE(fs::is_directory(c.expectedFolder)) << c.name;
        // Only the folder is created; the settings file itself is left for a writer to make.
        EXPECT_FALSE(fs::exists(c.expectedFolder + "/Profile.ini")) << c.name;
    }
}

TEST(CreateDirectoriesOfPath, CreatesEveryFolderBeforeASlash) {
    TempHome home;
    // The part after the final slash is taken as a file name and is not created.
    createDirectoriesOfPath(home.file("a/b/c/out.pdf"));
    EXPECT_TRUE(fs::is_directory(home.file("a/b/c")));
    EXPECT_FALSE(fs::exists(home.file("a/b/c/out.pdf")));

    // With a trailing slash, every part of the path is a folder.
    createDirectoriesOfPath(home.file("a/b/d/"));
    EXPECT_TRUE(fs::is_directory(home.file("a/b/d")));

    // A file standing where a folder should be stops nothing and is kept.
    home.write("f", "x");
    // The call returns nothing to check, so the test only requires that the existing file f keeps
    // its contents.
    createDirectoriesOfPath(home.file("f/g/h"));
    EXPECT_EQ(home.read("f"), "x");
}

TEST(FileExists, TrueOnlyForReadableFiles) {
    TempHome home;
    home.write("doc.pdf", "%PDF");
    fs::create_directories(home.file("folder"));
    // Relative rows resolve against the working folder, so it is moved into the home here and back
    // to the root at the end.
    ASSERT_EQ(chdir(home.path().c_str()), 0);
    struct Case {
        std::string path;
        bool expected;
    };
    const Case cases[] = {
        {home.file("doc.pdf"), true},  {"doc.pdf", true},  // relative to the working folder
        {"./folder/../doc.pdf", true}, {home.file("missing.pdf"), false},
        {home.file("folder"), false},  {"", false},
    };
    // A folder, a missing file and the empty path all give false.
    for (const Case& c : cases) EXPECT_EQ(fileExists(c.path), c.expected) << c.path;
    ASSERT_EQ(chdir("/"), 0);
}

TEST(Executable, FolderAndNameAreThoseOfTheRunningProgram) {
    EXPECT_EQ(applicationName(), "tests_platform");
    std::string folder = executableFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    EXPECT_TRUE(fileExists(pathBesideExecutable("tests_platform")));
    EXPECT_EQ(pathBesideExecutable("Help.html"), folder + "Help.html");
    // /proc/self/exe is a link to the running binary, so the folder must be the one this test
    // program lies in.
    EXPECT_TRUE(fs::equivalent(folder + "tests_platform", "/proc/self/exe"));
}

}  // namespace
