/*
 * Checks a job's output file or folder before the job starts, and completes the names chosen in
 * the output pickers. Both checks refuse a path that is not absolute before anything is created,
 * and they create the path's folders only once it passes.
 */
#include "app/output_checks.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <utility>

#include "platform/folders.h"

namespace {

constexpr std::string_view kPdfExtension = ".pdf";

bool endsWithPdfExtension(std::string_view name) {
    if (name.size() < kPdfExtension.size()) return false;
    std::string_view end = name.substr(name.size() - kPdfExtension.size());
    // Only the name's character is lowered, because the extension constant is already lower case,
    // so ".PDF" and ".Pdf" both match.
    return std::equal(end.begin(), end.end(), kPdfExtension.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
}

}  // namespace

bool checkOutputFile(const std::string& path) {
    if (path.empty() || path.front() != '/') return false;
    std::string_view fileName(path);
    // The path starts with '/', so rfind always finds a slash here and the file name starts just
    // after the last one.
    fileName.remove_prefix(path.rfind('/') + 1);
    // Using "<=" refuses a file name that is ".pdf" alone, with nothing in front of it.
    if (fileName.size() <= kPdfExtension.size() || !endsWithPdfExtension(fileName)) return false;
    createDirectoriesOfPath(path);
    return true;
}

bool checkOutputFolder(std::string& folder) {
    if (folder.empty()) return false;
    // The slash is added before the absolute test, and the caller's folder keeps it even when that
    // test then fails: "docs" becomes "docs/" and is refused.
    folder = withTrailingSlash(std::move(folder));
    if (folder.front() != '/') return false;
    createDirectoriesOfPath(folder);
    return true;
}

std::string withPdfExtension(std::string name) {
    if (!endsWithPdfExtension(name)) name += kPdfExtension;
    return name;
}

std::string withTrailingSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}
