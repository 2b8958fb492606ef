/*
 * Path and file helpers over GrowString and stdio. They find the program's folder and the home
 * folder, join paths and make them absolute, open files close-on-exec, and read lines ending in
 * LF, CR or CR LF.
 */
#include "support/file_helpers.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "support/grow_string.h"
#include "support/mem.h"

// Gives the folder of the running executable, read from /proc/self/exe, with its trailing slash;
// empty when the link cannot be read.
std::string program_folder() {
    std::error_code error;
    std::string path = std::filesystem::read_symlink("/proc/self/exe", error).string();
    if (error) return {};
    return path.substr(0, path.rfind('/') + 1);
}

// Tries HOME when it is set and not empty, then the password entry of the real user id, then ".";
// the result is always a new GrowString from mem_new.
GrowString* home_dir() {
    if (const char* home = std::getenv("HOME"); home && *home) return mem_new<GrowString>(home);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // Falls back to a 16384-byte buffer when sysconf reports no limit.
    std::vector<char> scratch(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, scratch.data(), scratch.size(), &found) == 0 && found &&
        found->pw_dir && *found->pw_dir)
        return mem_new<GrowString>(found->pw_dir);
    return mem_new<GrowString>(".");
}

namespace {
// The absolute, lexically normalised form of path; empty when it cannot be formed.
std::string absolute_path(const std::string& path) {
    std::error_code ec;
    std::filesystem::path full = std::filesystem::absolute(path, ec);
    if (ec) return {};
    return full.lexically_normal().string();
}

void replace_with(GrowString* s, const std::string& text) {
    s->clear();
    s->append(text.data(), static_cast<int>(text.size()));
}
}  // namespace

// dir is rewritten in place with the absolute, normalised join. For example, "a/b" joined with
// "../c" gives <cwd>/a/c. It becomes empty when the path cannot be formed.
GrowString* append_to_path(GrowString* dir, const char* name) {
    std::string joined(dir->getCString(), static_cast<size_t>(dir->getLength()));
    joined += '/';
    joined += name;
    replace_with(dir, absolute_path(joined));
    return dir;
}

// Searches for a forward slash first, so a backslash counts only when there is no slash. The
// separator itself is dropped, but a colon is kept: "C:x" gives "C:".
GrowString* dir_part(const GrowString* path) {
    const char* p = path->getCString();
    int n = path->getLength();
    for (char sep : {'/', '\\'})
        for (int i = n - 1; i >= 0; --i)
            if (p[i] == sep) return mem_new<GrowString>(p, i);
    for (int i = n - 1; i >= 0; --i)
        if (p[i] == ':') return mem_new<GrowString>(p, i + 1);
    return mem_new<GrowString>();
}

GrowString* make_path_absolute(GrowString* path) {
    std::string text(path->getCString(), static_cast<size_t>(path->getLength()));
    replace_with(path, text.empty() ? std::string() : absolute_path(text));
    return path;
}

FILE* open_file_utf8(const char* name, const char* mode) {
    char fullMode[8];
    // Adds "e" (close-on-exec) after at most three mode characters, so "rb" becomes "rbe".
    std::snprintf(fullMode, sizeof fullMode, "%.3se", mode);
    return std::fopen(name, fullMode);
}

// Like fgets, but a line may end in LF, CR or CR LF, and the ending is stored as read. When the
// buffer fills right after a CR, the LF is pushed back and the next call returns it alone. Returns
// null when nothing was read.
char* file_read_line(char* buf, int size, FILE* file) {
    if (size <= 0) return nullptr;
    int i = 0;
    while (i < size - 1) {
        int c = std::fgetc(file);
        if (c == EOF) break;
        buf[i++] = static_cast<char>(c);
        if (c == '\n') break;
        if (c == '\r') {
            int next = std::fgetc(file);
            if (next == '\n' && i < size - 1)
                buf[i++] = '\n';
            else if (next != EOF)
                std::ungetc(next, file);
            break;
        }
    }
    buf[i] = '\0';
    return i == 0 ? nullptr : buf;
}
