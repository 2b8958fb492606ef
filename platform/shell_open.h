// Hands a file, a folder or a URL to the desktop's default opener, as a
// double-click in the file manager would.
#pragma once

#include <string_view>

// Starts xdg-open with target as its one argument (never through a shell, so
// no character of the target is interpreted) and returns at once; whether the
// opener succeeds is not looked at. A target starting with "-" is made
// absolute first, so that it cannot pass for an option.
void openWithShell(std::string_view target);
