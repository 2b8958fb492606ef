// Installed fonts for a test: fontconfig sees only the folders the test
// names, and the locale that decides a CJK font's character set is the
// test's own.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tests/fixtures/pdf_builder.h"

namespace font_tests {

// Sets an environment variable (null removes it) until destroyed.
class EnvironmentVariable {
public:
    EnvironmentVariable(const char* name, const char* value);
    ~EnvironmentVariable();
    EnvironmentVariable(const EnvironmentVariable&) = delete;
    EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

private:
    std::string name_;
    std::optional<std::string> saved_;
};

// Points fontconfig at a configuration in dir that lists only folders (with
// its cache in dir too) and sets the C locale, until destroyed.
class FontFolders {
public:
    FontFolders(const testing_support::TempDir& dir, const std::vector<std::string>& folders);

private:
    EnvironmentVariable config_;
    EnvironmentVariable locale_;
};

// The path of a script beside the drawing tests.
std::string drawing_script(const char* name);

// qpdf's text of object num (its stream data filtered when streamData is set).
std::string show_object(const std::string& pdf, const std::string& num, bool streamData);

// The first group of the first match of pattern in text, or "".
std::string first_match(const std::string& text, const std::string& pattern);

}  // namespace font_tests
