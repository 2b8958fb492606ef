/*
 * Finds the user's home, configuration and data folders and the running executable's folder and
 * name, and creates the folders a path needs. homeFolder prefers HOME and falls back to the
 * password database. The XDG folders build on it, and the settings path builds on the
 * configuration folder, creating its folders before returning. Executable paths come from the
 * /proc/self/exe link and are empty when that link cannot be read.
 */
#include "platform/folders.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace {

// Strips trailing slashes but keeps a lone "/": "/home/x//" gives "/home/x", and "///" gives "/".
std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// An XDG base folder: the variable when it holds an absolute path (relative
// ones are to be ignored), else the fallback under the home folder.
std::string xdgFolder(const char* variable, std::string_view fallback) {
    const char* value = std::getenv(variable);
    if (value && value[0] == '/') return withoutTrailingSlashes(value);
    std::string home = homeFolder();
    // A home of "/" is cleared so the result reads "/.config" and not "//.config".
    if (home == "/") home.clear();
    return home + "/" + std::string(fallback);
}

}  // namespace

std::string homeFolder() {
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return withoutTrailingSlashes(home);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns −1 when there is no fixed limit; 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry;
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/') {
        return withoutTrailingSlashes(found->pw_dir);
    }
    return "/";
}

std::string configFolder() {
    return xdgFolder("XDG_CONFIG_HOME", ".config");
}

std::string dataFolder() {
    return xdgFolder("XDG_DATA_HOME", ".local/share");
}

std::string makeSettingsFilePath() {
    std::string path = configFolder() + "/" + std::string(kVendorFolder) + "/" +
                       std::string(kProductFolder) + "/" + std::string(kSettingsFileName);
    createDirectoriesOfPath(path);
    return path;
}

std::string executableFolder() {
    std::error_code error;
    std::string path = std::filesystem::read_symlink("/proc/self/exe", error).string();
    if (error) return {};
    // The + 1 keeps the last "/" in the result.
    return path.substr(0, path.rfind('/') + 1);
}

std::string applicationName() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return path.stem().string();
}

std::string pathBesideExecutable(std::string_view name) {
    return executableFolder() + std::string(name);
}

void createDirectoriesOfPath(std::string_view path) {
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos;
         slash = path.find('/', slash + 1)) {
        // A leading "/" names the root, which is not created. Example: "/a/b/c.ini" creates "/a"
        // and "/a/b".
        if (slash == 0) continue;
        mkdir(std::string(path.substr(0, slash)).c_str(), 0777);
    }
}

bool fileExists(const std::string& path) {
    if (path.empty()) return false;
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) return false;
    // O_NONBLOCK keeps the open from waiting on a FIFO. A folder also opens read-only, hence the
    // fstat check.
    int fd = open(absolute.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat status;
    bool isFile = fstat(fd, &status) == 0 && !S_ISDIR(status.st_mode);
    close(fd);
    return isFile;
}
