/*
 * Reads the resource configuration file into the writer's ResourceConfigFile and answers lookups
 * from it. pdfw_find_resource can start the single read; pdfw_read_resource_file picks the path
 * and opens the file, read_entries walks its logical lines while tracking the directory prefix and
 * the open category, and pdfw_add_resource builds each path and appends it. The table is created
 * on the first added entry and deleted by pdfw_free_resources.
 */
#include "writer/resource_file.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "support/mem.h"

namespace {

// fgets reads at most this many bytes, so the rest of a longer line comes back as a separate
// physical line with its own comment and blank trimming.
constexpr int kPhysicalLineMax = 1023;

bool is_category(const char* name) {
    for (const char* known : {kResourceEncoding, kResourceAfm, kResourcePfm, kResourceOutline})
        if (std::strcmp(name, known) == 0) return true;
    return false;
}

std::string without_dot_slash(const std::string& text) {
    return text.compare(0, 2, "./") == 0 ? text.substr(2) : text;
}

// One physical line with its comment removed and trailing blanks cut; false
// at end of file. A longer line is read in pieces of kPhysicalLineMax bytes.
bool read_physical(std::FILE* file, std::string& out) {
    char buffer[kPhysicalLineMax + 1];
    if (!std::fgets(buffer, sizeof buffer, file)) return false;
    out.assign(buffer);
    for (size_t i = 0; i < out.size(); ++i) {
        // An escaped "%" is kept together with its backslash: "a\%b" stays "a\%b".
        if (out[i] == '%' && (i == 0 || out[i - 1] != '\\')) {
            out.resize(i);
            break;
        }
    }
    while (!out.empty() && std::strchr(" \t\r\n", out.back())) out.pop_back();
    return true;
}

ResourceConfigFile& config_of(PdfWriter* ctx) {
    // Made with new, not through the writer's allocator callbacks, to match the delete in
    // pdfw_free_resources.
    if (!ctx->resourceConfig) ctx->resourceConfig = new ResourceConfigFile;
    return *ctx->resourceConfig;
}

// Splits an entry at its first "=" that is neither the first character nor
// escaped; false when there is none.
bool split_entry(const std::string& line, std::string& name, std::string& value, bool& direct) {
    // Starting at 1 means a leading "=" never yields an empty name. "Times==t.afm" gives name
    // "Times", direct set and value "t.afm".
    for (size_t i = 1; i < line.size(); ++i) {
        if (line[i] != '=' || line[i - 1] == '\\') continue;
        name = line.substr(0, i);
        direct = i + 1 < line.size() && line[i + 1] == '=';
        value = line.substr(i + (direct ? 2 : 1));
        return true;
    }
    return false;
}

}  // namespace

bool pdfw_read_logical_line(PdfWriter*, std::FILE* file, std::string& line) {
    std::string piece;
    do {
        if (!read_physical(file, piece)) return false;
    } while (piece.empty());
    line = piece;
    while (!line.empty() && line.back() == '\\') {
        line.pop_back();
        if (!read_physical(file, piece)) break;
        line += piece;
    }
    return true;
}

void pdfw_add_resource(PdfWriter* ctx, const char* category, const char* name, const char* value,
                       const char* prefix) {
    if (!pdfw_valid(ctx) || !category || !name || !value) return;
    if (!is_category(category)) return;
    std::string path;
    // Null prefix strips a leading "./"; an empty prefix keeps the value as written; otherwise
    // prefix "/fonts" and value "t.afm" give "/fonts/t.afm".
    if (!prefix) {
        path = without_dot_slash(value);
    } else if (*prefix) {
        path = std::string(prefix) + "/" + value;
    } else {
        path = value;
    }
    ResourceConfigFile& config = config_of(ctx);
    // Duplicate names are appended, and lookups return the first one.
    for (ResourceCategory& c : config.categories) {
        if (c.name == category) {
            c.entries.push_back(ResourceEntry{name, path});
            return;
        }
    }
    config.categories.push_back(ResourceCategory{category, {ResourceEntry{name, path}}});
}

namespace {

// The entries after the file's first line that starts with ".".
void read_entries(PdfWriter* ctx, std::FILE* file) {
    std::string line;
    // If no line starts with ".", this consumes the whole file and no entries are read.
    while (read_physical(file, line))
        if (!line.empty() && line[0] == '.') break;
    std::string prefix;
    bool havePrefix = false;
    std::string category;
    bool inCategory = false;
    while (pdfw_read_logical_line(ctx, file, line)) {
        if (inCategory) {
            if (line[0] == '.') {
                inCategory = false;
                continue;
            }
            std::string name, value;
            bool direct = false;
            if (!split_entry(line, name, value, direct)) continue;
            const char* base = nullptr;
            // "==" entries pass a null prefix; single "=" entries use the last "/dir" line, else
            // resourceDir, else null.
            if (!direct) {
                if (havePrefix)
                    base = prefix.c_str();
                else if (ctx->resourceDir)
                    base = ctx->resourceDir;
            }
            pdfw_add_resource(ctx, category.c_str(), name.c_str(), value.c_str(), base);
        } else if (line[0] == '/') {
            prefix = without_dot_slash(line.substr(1));
            havePrefix = true;
        } else {
            category = line;
            inCategory = true;
        }
    }
}

}  // namespace

void pdfw_read_resource_file(PdfWriter* ctx) {
    if (!pdfw_valid(ctx) || ctx->resourcesLoaded) return;
    // Set before opening, so a missing or unreadable file is not retried.
    ctx->resourcesLoaded = true;
    // The environment variable is checked first and wins whenever it is non-empty.
    const char* path = std::getenv(kResourceFileVariable);
    if (!path || !*path) path = ctx->resourceFilePath;
    if (!path || !*path) return;
    std::FILE* file = std::fopen(path, "r");
    if (!file) {
        pdfw_report(ctx, kReportWarning, "cannot open the resource file %s", path);
        return;
    }
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    // Closes the file on every exit from this function.
    std::unique_ptr<std::FILE, Closer> closer(file);
    run_parser([&] { read_entries(ctx, file); },
               [&] { pdfw_report(ctx, kReportWarning, "the resource file %s is damaged", path); });
}

const char* pdfw_find_resource(PdfWriter* ctx, const char* category, const char* name, int load) {
    if (!pdfw_valid(ctx) || !category || !name) return nullptr;
    if (load && !ctx->resourcesLoaded) pdfw_read_resource_file(ctx);
    // Nothing added and nothing read yet gives null.
    if (!ctx->resourceConfig) return nullptr;
    for (const ResourceCategory& c : ctx->resourceConfig->categories) {
        if (c.name != category) continue;
        for (const ResourceEntry& e : c.entries)
            if (e.name == name) return e.path.c_str();
        // add_resource keeps category names unique, so the first match is the only one.
        return nullptr;
    }
    return nullptr;
}

void pdfw_free_resources(PdfWriter* ctx) {
    if (!pdfw_valid(ctx)) return;
    // resourcesLoaded stays set, so later lookups with load set do not read the file again.
    delete ctx->resourceConfig;
    ctx->resourceConfig = nullptr;
}

void pdfw_set_resource_file(PdfWriter* ctx, const char* path) {
    if (!pdfw_valid(ctx)) return;
    pdfw_free(ctx, ctx->resourceFilePath);
    // resourcesLoaded is not reset, so a new path only takes effect if the file has not been read
    // yet.
    ctx->resourceFilePath = path && *path ? pdfw_strdup(ctx, path) : nullptr;
}
