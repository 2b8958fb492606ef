/*
 * Holds environment variables for the length of a scope and uses them to point fontconfig at a
 * per-test configuration, with small wrappers over qpdf and regex search beside them. FontFolders
 * builds its fonts.conf before either variable is set, then sets FONTCONFIG_FILE and LC_ALL; its
 * members restore them in reverse order when it is destroyed.
 */
#include "tests/drawing/font_fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

namespace font_tests {

namespace {

std::string config_file(const testing_support::TempDir& dir,
                        const std::vector<std::string>& folders) {
    std::string text = "<?xml version=\"1.0\"?>\n<fontconfig>";
    for (const std::string& folder : folders) text += "<dir>" + folder + "</dir>";
    // The cache is kept in dir too, so caches outside the test's folder are left alone.
    text += "<cachedir>" + dir.file("font-cache") + "</cachedir></fontconfig>\n";
    const std::string path = dir.file("fonts.conf");
    testing_support::write_file(path, text);
    return path;
}

}  // namespace

EnvironmentVariable::EnvironmentVariable(const char* name, const char* value) : name_(name) {
    // An old value is saved only when the variable exists, so the destructor can tell an absent
    // variable, which it unsets again, from an empty one, which it restores.
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

EnvironmentVariable::~EnvironmentVariable() {
    if (saved_)
        setenv(name_.c_str(), saved_->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

FontFolders::FontFolders(const testing_support::TempDir& dir,
                         const std::vector<std::string>& folders)
    : config_("FONTCONFIG_FILE", config_file(dir, folders).c_str()), locale_("LC_ALL", "C") {}

std::string drawing_script(const char* name) {
    return std::string(SHEAF_DRAWING_TESTS) + "/" + name;
}

std::string show_object(const std::string& pdf, const std::string& num, bool streamData) {
    std::string out;
    // A non-zero qpdf exit fails the test and prints qpdf's output, but that output is still
    // returned.
    EXPECT_EQ(testing_support::run_command(
                  "qpdf --show-object=" + num +
                      (streamData ? " --filtered-stream-data '" : " '") + pdf + "'",
                  &out),
              0)
        << out;
    return out;
}

std::string first_match(const std::string& text, const std::string& pattern) {
    std::smatch m;
    // Gives "" both when nothing matches and when group 1 is empty; a pattern with no group gives
    // an unmatched m[1], which is also "".
    return std::regex_search(text, m, std::regex(pattern)) ? m[1].str() : "";
}

}  // namespace font_tests
