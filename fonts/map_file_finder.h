// The map loaders find their files (predefined CMaps, ToUnicode CMaps,
// Unicode maps) and shared base CMaps through this interface, which the
// engine parameters implement; a null finder finds nothing.
#pragma once

#include <cstdio>

class CMapTable;

class MapFileFinder {
public:
    virtual ~MapFileFinder() = default;

    // Opened files; the caller closes them. Null when not found.
    virtual FILE* findCMapFile(const char* collection, const char* cmapName) = 0;
    virtual FILE* findToUnicodeFile(const char* name) = 0;
    virtual FILE* findUnicodeMapFile(const char* encodingName) = 0;
    // A new reference to a predefined CMap from the finder's own cache.
    virtual CMapTable* getCMap(const char* collection, const char* cmapName) = 0;
};
