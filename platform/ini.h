// Settings files in the private-profile form: "[section]" headers followed by
// "key=value" lines. Section and key names compare without regard to ASCII
// case, blanks around names and values are ignored, and the first matching
// section and key win. A write changes only its key's line (or appends one),
// so comments, unknown keys and other sections stay as the user left them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Longest text a read hands back unless it asks for more; longer values are
// cut at a UTF-8 character boundary, so the result is always whole characters.
inline constexpr std::size_t kProfileTextMax = 255;

// The value of key in section, or defaultValue when the file, the section or
// the key is missing; at most maxLength bytes of it.
std::string readProfileString(const std::string& file, std::string_view section,
                              std::string_view key, std::string_view defaultValue,
                              std::size_t maxLength = kProfileTextMax);

// The value read as an integer from its leading sign and digits (saturating at
// the int range); a value that starts with neither reads as 0. A missing key or
// an empty value gives defaultValue.
int readProfileInt(const std::string& file, std::string_view section, std::string_view key,
                   int defaultValue);

// What readProfileInt gives for a key whose value is written as value.
int profileIntValue(std::string_view value, int defaultValue);

// Sets key in section to value: the first matching key line is replaced in
// place, else a line is appended to the section, else the section is appended
// to the file (which is created when missing; its folder must exist). Line
// breaks in value become blanks so that the value stays on its line. The new
// contents go to a temporary file in the same folder that is then renamed over
// the old one, so an interrupted write leaves the old file whole. Returns false
// when the write could not be made; the file is then unchanged.
bool writeProfileString(const std::string& file, std::string_view section, std::string_view key,
                        std::string_view value);

// The call that moves the finished temporary file over the settings file.
// Tests swap it for one that fails, to stand for a crash before the rename;
// nullptr restores the real rename.
using ProfileRenameFunction = int (*)(const char* from, const char* to);
void setProfileRenameFunction(ProfileRenameFunction rename);
