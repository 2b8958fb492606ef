// The resource configuration file: a text file that maps font and encoding
// names to files, in category sections, optionally under a directory prefix.
// The font lookup asks it for encoding, AFM, PFM and font-outline files; it is
// read once per writer, on the first lookup that lets it be read.
//
// Layout: lines up to and including the first one starting with "." are
// skipped; then a line "/dir" sets the directory prefix, any other line opens
// a category whose entries ("name=file" or "name==file") run up to a line
// starting with ".". "%" starts a comment unless escaped by a backslash, and a
// trailing backslash joins the next line.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "writer/pdf_writer.h"

// The four categories the file may hold; lines of any other are dropped.
inline constexpr const char* kResourceEncoding = "Encoding";
inline constexpr const char* kResourceAfm = "FontAFM";
inline constexpr const char* kResourcePfm = "FontPFM";
inline constexpr const char* kResourceOutline = "FontOutline";

// Names the file when the writer's setting is empty.
inline constexpr const char* kResourceFileVariable = "SHEAF_RESOURCE_FILE";

struct ResourceEntry {
    std::string name;
    std::string path;
};

struct ResourceCategory {
    std::string name;
    std::vector<ResourceEntry> entries;
};

struct ResourceConfigFile {
    std::vector<ResourceCategory> categories;  // in file order
};

// The path of the first entry called name in category, or null. With load
// set the file is read first when it has not been read yet.
const char* pdfw_find_resource(PdfWriter* ctx, const char* category, const char* name, int load);
// Reads the file once per writer: the loaded flag is set before reading, so a
// file that cannot be opened is not tried again.
void pdfw_read_resource_file(PdfWriter* ctx);
// Appends an entry, creating the category at the end when it is new; a
// category outside the four is dropped. prefix (may be null) is the current
// directory prefix of a single-"=" entry; see the file layout above.
void pdfw_add_resource(PdfWriter* ctx, const char* category, const char* name, const char* value,
                       const char* prefix);
// The next logical line (comment removed, trailing blanks cut, continued
// lines joined, empty lines skipped) into line; false at end of file.
bool pdfw_read_logical_line(PdfWriter* ctx, std::FILE* file, std::string& line);
void pdfw_free_resources(PdfWriter* ctx);
// The path setting (copied; null or empty clears it).
void pdfw_set_resource_file(PdfWriter* ctx, const char* path);
