// The user's and the program's folders, and the small path helpers built on
// them. Folder results end with "/" wherever a file name is appended to them.
#pragma once

#include <string>
#include <string_view>

// The folders under the user's configuration and data folders that hold this
// tool's files.
inline constexpr std::string_view kVendorFolder = "Pellwyn";
inline constexpr std::string_view kProductFolder = "Sheafwright";
inline constexpr std::string_view kSettingsFileName = "Profile.ini";

// HOME, else the user's entry in the password database, else "/"; without a
// trailing "/".
std::string homeFolder();

// XDG_CONFIG_HOME when it holds an absolute path, else ~/.config.
std::string configFolder();

// XDG_DATA_HOME when it holds an absolute path, else ~/.local/share.
std::string dataFolder();

// <config>/Pellwyn/Sheafwright/Profile.ini, with its folders created.
std::string makeSettingsFilePath();

// The running executable's folder (from /proc/self/exe), ending with "/";
// empty when it cannot be found.
std::string executableFolder();

// The executable's file name without folder and extension.
std::string applicationName();

// executableFolder() followed by name.
std::string pathBesideExecutable(std::string_view name);

// Creates the folder named by the part before every "/" of path; the part
// after the last "/" is not created. Failures (the folder is already there, no
// rights) are ignored.
void createDirectoriesOfPath(std::string_view path);

// True when path, made absolute, names a file (not a folder) that can be
// opened for reading.
bool fileExists(const std::string& path);
