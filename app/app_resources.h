// The pictures the program shows, compiled into the executable as Qt
// resources (drawn by tools/make_icons.py). The numbers are the resource ids
// by which the pages and dialogs refer to them.
#pragma once

inline constexpr const char* kApplicationIcon = ":/icons/application.png";  // 128
inline constexpr const char* kIdleIcon = ":/icons/idle.png";                // 136
inline constexpr const char* kBusyIcon = ":/icons/busy.png";                // 137
inline constexpr const char* kPasswordIcon = ":/icons/password.png";        // 139
inline constexpr const char* kAboutPicture = ":/icons/about.png";           // 140

// The title of every message box and file dialog of the program.
inline constexpr const char* kMessageTitle = "Pellwyn Sheafwright";
