// File and path helpers of the reader. Texts are byte strings; file names are
// UTF-8, which Linux takes as they are.
#pragma once

#include <cstdio>
#include <string>

class GrowString;

// The user's home folder: HOME, else the password database's entry, else ".".
GrowString* home_dir();
// The running program's folder (from /proc/self/exe) ending with "/"; empty
// when it cannot be found.
std::string program_folder();
// dir := the absolute, normalised form of dir + "/" + name.
GrowString* append_to_path(GrowString* dir, const char* name);
// The text before the last '/', else before the last '\', else up to and
// including the last ':', else empty.
GrowString* dir_part(const GrowString* path);
GrowString* make_path_absolute(GrowString* path);
// fopen with close-on-exec, so files never leak into started programs.
FILE* open_file_utf8(const char* name, const char* mode);
// Reads one line of at most size - 1 bytes, keeping its CR, LF or CR LF end.
char* file_read_line(char* buf, int size, FILE* file);
