// The one object per process that tells the engine where its character-
// mapping resources are and how to write text: the glyph-name table, the
// configured map files and CMap folders, the text encoding, the resident
// output maps and caches of loaded maps. It reads an optional configuration
// file of keyword lines when it is created.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "fonts/cmap_table.h"
#include "fonts/code_to_unicode_map.h"
#include "fonts/glyph_name_hash.h"
#include "fonts/map_file_finder.h"
#include "support/grow_string.h"
#include "support/ptr_list.h"
#include "support/str_hash_table.h"
#include "fonts/unicode_encoding_map.h"

// The configuration file looked for in the home folder, and the one beside
// the executable when that is missing.
inline constexpr const char* kUserConfigFileName = ".sheafwrightrc";
inline constexpr const char* kSystemConfigFileName = "sheafwright.conf";

// Where Debian's Ghostscript installs Adobe's published CMap resources, in
// a folder per version; searched for predefined CMaps after the configured
// folders.
inline constexpr const char* kGhostscriptDataFolder = "/usr/share/ghostscript";

// Names of the built-in output encodings.
inline constexpr const char* kLatin1EncodingName = "Latin1";
inline constexpr const char* kAscii7EncodingName = "ASCII7";
inline constexpr const char* kSymbolEncodingName = "Symbol";
inline constexpr const char* kZapfDingbatsEncodingName = "ZapfDingbats";
inline constexpr const char* kUtf8EncodingName = "UTF-8";
inline constexpr const char* kUcs2EncodingName = "UCS-2";

class EngineParams : public MapFileFinder {
public:
    // Reads configFileName when it is not empty and opens, else the user's
    // configuration file, else the one beside the executable.
    explicit EngineParams(const char* configFileName);
    EngineParams(const EngineParams&) = delete;
    EngineParams& operator=(const EngineParams&) = delete;
    ~EngineParams() override;

    // Lookups hand out new references (release them) or opened files (close them).
    int unicodeForGlyphName(const char* name) const;
    UnicodeEncodingMap* getResidentUnicodeMap(const char* encodingName);
    FILE* findUnicodeMapFile(const char* encodingName) override;
    // The first configured folder of the collection that holds the CMap,
    // else the first of the system's CMap folders that does.
    FILE* findCMapFile(const char* collection, const char* cmapName) override;
    // The CMap resource folders of the Ghostscript versions installed under
    // ghostscriptRoot, newest first.
    static std::vector<std::string> systemCMapFolders(const std::string& ghostscriptRoot);
    FILE* findToUnicodeFile(const char* name) override;
    bool decodeNumericGlyphNames();
    bool identityForUnknownGlyphs();
    CodeToUnicodeMap* getCidToUnicode(const char* collection);
    // The map of the first configured font-name fragment found in fontName.
    CodeToUnicodeMap* getUnicodeToUnicode(const char* fontName);
    UnicodeEncodingMap* getUnicodeMap(const char* encodingName);
    CMapTable* getCMap(const char* collection, const char* cmapName) override;
    UnicodeEncodingMap* getTextEncodingMap();
    // A copy of the text encoding's name.
    GrowString* getTextEncodingName();

    // Configuration reading; used while the object is being created.
    void parseFile(const char* fileName, FILE* file);
    void parseLine(char* line, const char* fileName, int lineNumber);

private:
    using Args = std::vector<std::string>;

    void addResidentMap(UnicodeEncodingMap* map);
    void parseInclude(const Args& args, const char* fileName, int lineNumber);
    void parseGlyphNameFile(const Args& args, const char* fileName, int lineNumber);
    void parseCidToUnicodeFile(const Args& args, const char* fileName, int lineNumber);
    void parseUnicodeToUnicodeFile(const Args& args, const char* fileName, int lineNumber);
    void parseUnicodeMapFile(const Args& args, const char* fileName, int lineNumber);
    void parseCMapDir(const Args& args, const char* fileName, int lineNumber);
    void parseToUnicodeDir(const Args& args, const char* fileName, int lineNumber);
    void parseTextEncoding(const Args& args, const char* fileName, int lineNumber);
    void parseDecodeNumericGlyphNames(const Args& args, const char* fileName, int lineNumber);
    void parseIdentityForUnknownGlyphs(const Args& args, const char* fileName, int lineNumber);
    // Sets flag from a yes-or-no word; anything else is reported.
    void parseYesNo(const Args& args, int* flag, const char* fileName, int lineNumber);

    // Holds the built-in width tables for as long as the object lives.
    struct WidthTablesUse {
        WidthTablesUse();
        ~WidthTablesUse();
    } widthTablesUse_;
    // Names from glyph-name files; they take precedence over the built-in
    // table, which is built on first use (most jobs never look a name up).
    GlyphNameHash configuredNames_;
    StrHashTable cidToUnicodes_{true};        // collection -> file name
    StrHashTable unicodeToUnicodes_{true};    // font-name fragment -> file name
    StrHashTable residentUnicodeMaps_{true};  // encoding name -> UnicodeEncodingMap
    StrHashTable unicodeMaps_{true};          // encoding name -> file name
    StrHashTable cMapDirs_{true};             // collection -> PtrList of folder names
    PtrList toUnicodeDirs_;
    PtrList systemCMapDirs_;  // GrowString folder names
    GrowString textEncoding_;
    int decodeNumericGlyphNames_ = 1;
    int identityForUnknownGlyphs_ = 0;
    static constexpr int kCacheSize = 4;
    CodeToUnicodeCache cidToUnicodeCache_{kCacheSize};
    CodeToUnicodeCache unicodeToUnicodeCache_{kCacheSize};
    UnicodeMapCache unicodeMapCache_{this};
    CMapCache cMapCache_{this};
    std::mutex mutex_;
    std::mutex unicodeMapCacheMutex_;
    // Taken again when a CMap being loaded builds on a base CMap.
    std::recursive_mutex cMapCacheMutex_;
    // Absolute names of the configuration files being read, outermost first.
    std::vector<std::string> openConfigFiles_;
};

// The instance shared by every open document, and their number. Documents
// are created and destroyed by one job at a time, so neither is locked.
extern EngineParams* engineParamsSlot;
extern int engineParamsUsers;

// A document's constructor and destructor: the first user creates the
// instance (reading the configuration), the last one deletes it.
void engine_params_attach();
void engine_params_detach();
