// The checks a job's output target passes before the job starts, and the
// completion of names chosen in the output pickers.
#pragma once

#include <string>

// An output file: an absolute path whose file name is something followed by
// ".pdf" in any case. When it passes, every folder of the path is created.
bool checkOutputFile(const std::string& path);

// An output folder: a non-empty absolute path, given a trailing "/" when it
// lacks one. When it passes, every folder of it is created.
bool checkOutputFolder(std::string& folder);

// name with ".pdf" appended unless it ends with ".pdf" in any case.
std::string withPdfExtension(std::string name);

// folder with "/" appended unless it ends with one.
std::string withTrailingSlash(std::string folder);
