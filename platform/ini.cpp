/*
 * Reads and writes values in INI-style profile files made of "[section]" headers and "key=value"
 * lines, matching sections and keys without regard to ASCII case. Every call reads the whole file
 * again under one process-wide mutex, and locate finds the first matching section and the first
 * matching key inside it. A write changes or inserts one line and then replaces the whole file
 * through a temporary file and a rename. setProfileRenameFunction can swap that rename for another
 * function with the same signature.
 */
#include "platform/ini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <vector>

namespace {

// Null means std::rename; the pointer is atomic, so it can be set while another thread writes.
std::atomic<ProfileRenameFunction> renameFunction{nullptr};

// One process-wide lock: a write is a read-modify-write of the whole file.
std::mutex& profileMutex() {
    static std::mutex mutex;
    return mutex;
}

// Blank means space, tab or carriage return, so CRLF lines lose their "\r" here.
std::string_view trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\r";
    std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    std::size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// Folds only ASCII A to Z; all other bytes, UTF-8 included, must match exactly.
bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The name of a "[name]" header line, or nothing for any other line.
std::optional<std::string_view> sectionOf(std::string_view line) {
    std::string_view text = trimmed(line);
    if (text.empty() || text.front() != '[') return std::nullopt;
    text.remove_prefix(1);
    std::size_t close = text.find(']');
    // Text after "]" is ignored, and a missing "]" takes the rest of the line: "[ Main ] x" and
    // "[Main" both give "Main".
    if (close != std::string_view::npos) text = text.substr(0, close);
    return trimmed(text);
}

// The key of a "key=value" line, or nothing for blank, comment and other lines.
std::optional<std::string_view> keyOf(std::string_view line) {
    std::string_view text = trimmed(line);
    if (text.empty() || text.front() == ';' || text.front() == '#') return std::nullopt;
    std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    return trimmed(text.substr(0, equals));
}

// Precondition: line contains '='. Only lines that keyOf accepted reach this.
std::string_view valueOf(std::string_view line) {
    return trimmed(line.substr(line.find('=') + 1));
}

// The whole contents of an open file; nothing on a read error.
std::optional<std::string> readContents(int fd) {
    std::string contents;
    char buffer[8192];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        // An interrupted read is retried; a read of 0 bytes marks the end of the file.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) return contents;
        contents.append(buffer, static_cast<std::size_t>(got));
    }
}

// The file's lines without their "\n" (a "\r" before it stays with the line).
// Nothing when the file exists but cannot be read, also when it is too large
// to hold; no lines when it is missing.
std::optional<std::vector<std::string>> readLines(const std::string& file) try {
    std::vector<std::string> lines;
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file counts as empty, so a write can create it; any other open failure is an
        // error.
        if (errno == ENOENT) return lines;
        return std::nullopt;
    }
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    std::optional<std::string> read = readContents(fd);
    if (!read) return std::nullopt;
    const std::string& contents = *read;
    std::size_t start = 0;
    // A final "\n" adds no empty line, but each blank line does: "a\n\nb\n" gives "a", "", "b".
    while (start < contents.size()) {
        std::size_t end = contents.find('\n', start);
        if (end == std::string::npos) end = contents.size();
        lines.emplace_back(contents, start, end - start);
        start = end + 1;
    }
    return lines;
} catch (const std::exception&) {
    return std::nullopt;
}

// Where a section and a key lie among the lines.
struct Location {
    std::optional<std::size_t> section;  // header line of the first matching section
    std::optional<std::size_t> key;      // first matching key line inside it
    std::size_t insertAt = 0;            // where a new key line of the section goes
};

// Within the matched section, insertAt moves past every key line scanned. A new key therefore goes
// after the section's last key line and before any blank or comment lines that follow it, and an
// empty section takes it right after its header. Later sections with the same name are never
// searched, because the scan stops at the next header.
Location locate(const std::vector<std::string>& lines, std::string_view section,
                std::string_view key) {
    Location where;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::optional<std::string_view> name = sectionOf(lines[i]);
        if (!where.section) {
            if (name && equalsNoCase(*name, section)) {
                where.section = i;
                where.insertAt = i + 1;
            }
            continue;
        }
        if (name) break;
        std::optional<std::string_view> lineKey = keyOf(lines[i]);
        if (!lineKey) continue;
        where.insertAt = i + 1;
        if (equalsNoCase(*lineKey, key)) {
            where.key = i;
            break;
        }
    }
    return where;
}

std::optional<std::string> findValue(const std::string& file, std::string_view section,
                                     std::string_view key) {
    std::lock_guard<std::mutex> lock(profileMutex());
    std::optional<std::vector<std::string>> lines = readLines(file);
    if (!lines) return std::nullopt;
    Location where = locate(*lines, section, key);
    if (!where.key) return std::nullopt;
    // Inner spaces of a value are kept; only the blanks around it are trimmed.
    return std::string(valueOf((*lines)[*where.key]));
}

// end is the first byte dropped, so a cut inside a character moves back to that character's start.
// Example: "aé" (3 bytes) with maxLength 2 gives "a".
std::string cutToLength(std::string_view text, std::size_t maxLength) {
    if (text.size() <= maxLength) return std::string(text);
    std::size_t end = maxLength;
    // Step back over continuation bytes so that no character is split.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end));
}

// A line break in a value would split its line in two, so each "\r" and "\n" becomes a space.
std::string withoutLineBreaks(std::string_view value) {
    std::string result(value);
    for (char& c : result) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    return result;
}

bool writeAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t put = write(fd, data.data() + done, data.size() - done);
        if (put < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as a failure, so the loop cannot spin.
        if (put <= 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// Writes contents to a fresh temporary file beside file and renames it over
// file; the temporary file is removed on every failure.
bool replaceFile(const std::string& file, const std::string& contents) {
    std::string temporary = file + ".XXXXXX";
    // mkstemp replaces the X's and creates the file with owner-only rights. When file exists, its
    // permission bits are copied so the replacement keeps them.
    int fd = mkstemp(temporary.data());
    if (fd < 0) return false;
    struct stat old;
    if (stat(file.c_str(), &old) == 0) fchmod(fd, old.st_mode & 07777);
    // The data are flushed to disk before the file takes the old name, and a failed close also
    // counts as a failed write.
    bool written = writeAll(fd, contents) && fsync(fd) == 0;
    written = close(fd) == 0 && written;
    ProfileRenameFunction move = renameFunction.load();
    // The temporary file lies in the target's own folder, so the rename stays within one file
    // system.
    if (!move) move = std::rename;
    if (!written || move(temporary.c_str(), file.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

std::string readProfileString(const std::string& file, std::string_view section,
                              std::string_view key, std::string_view defaultValue,
                              std::size_t maxLength) {
    std::optional<std::string> value = findValue(file, section, key);
    // The default is cut the same way as a found value.
    return cutToLength(value ? std::string_view(*value) : defaultValue, maxLength);
}

int readProfileInt(const std::string& file, std::string_view section, std::string_view key,
                   int defaultValue) {
    std::optional<std::string> value = findValue(file, section, key);
    // A found but non-numeric value gives 0, not the default; only an empty value gives the
    // default.
    return value ? profileIntValue(*value, defaultValue) : defaultValue;
}

int profileIntValue(std::string_view value, int defaultValue) {
    const std::string line = withoutLineBreaks(value);
    std::string_view text = trimmed(line);
    if (text.empty()) return defaultValue;
    bool negative = false;
    // One sign is allowed, and digits are read up to the first other character: "12px" gives 12,
    // while "-" and "x" give 0.
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    long long number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        number = number * 10 + (c - '0');
        // Saturating at INT_MAX + 1 lets "-2147483648" give INT_MIN while larger magnitudes clamp:
        // "99999999999" gives INT_MAX, and "-99999999999" gives INT_MIN.
        if (number > static_cast<long long>(INT_MAX) + 1)
            number = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) return static_cast<int>(-number);
    return number > INT_MAX ? INT_MAX : static_cast<int>(number);
}

bool writeProfileString(const std::string& file, std::string_view section, std::string_view key,
                        std::string_view value) {
    std::lock_guard<std::mutex> lock(profileMutex());
    std::optional<std::vector<std::string>> lines = readLines(file);
    // An unreadable file is left untouched, and the write fails.
    if (!lines) return false;

    std::string line = std::string(key) + "=" + withoutLineBreaks(value);
    Location where = locate(*lines, section, key);
    if (where.key) {
        std::string& old = (*lines)[*where.key];
        // A line that ended in "\r" keeps it, so CRLF files stay CRLF.
        if (!old.empty() && old.back() == '\r') line += '\r';
        old = line;
    } else if (where.section) {
        lines->insert(lines->begin() + static_cast<std::ptrdiff_t>(where.insertAt), line);
    } else {
        // A missing section is appended at the end with its key, using the names as given.
        lines->push_back("[" + std::string(section) + "]");
        lines->push_back(line);
    }

    // Every line, the last included, ends with "\n".
    std::string contents;
    for (const std::string& each : *lines) {
        contents += each;
        contents += '\n';
    }
    return replaceFile(file, contents);
}

// Passing null restores std::rename.
void setProfileRenameFunction(ProfileRenameFunction rename) {
    renameFunction.store(rename);
}
