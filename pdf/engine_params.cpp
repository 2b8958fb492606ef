/*
 * Holds the engine's configuration: where CMaps, ToUnicode data and Unicode map files are found,
 * the glyph names added to the built-in table, the text encoding, and two yes/no flags. The
 * constructor registers the built-in encoding maps and the Ghostscript CMap folders, then parses
 * the first configuration file it can open. parseLine dispatches each line through a keyword table
 * to a handler that records file names, folders or flags; include lines recurse into parseFile,
 * with a depth limit and a cycle check. Lookups take a mutex and open files or parse maps on
 * demand, keeping parsed maps in caches. engine_params_attach and engine_params_detach share one
 * instance through a user count.
 */
#include "pdf/engine_params.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "fonts/builtin_font_table.h"
#include "fonts/builtin_unicode_maps.h"
#include "support/file_helpers.h"
#include "fonts/glyph_name_table.h"
#include "fonts/map_file_text.h"
#include "support/mem.h"
#include "support/report_error.h"

// The shared instance, alive while engineParamsUsers is above zero.
EngineParams* engineParamsSlot = nullptr;
int engineParamsUsers = 0;

namespace {
// Includes nest this deep at most below the first configuration file.
constexpr size_t kMaxIncludeDepth = 8;
// Buffer sizes for one line of a configuration file and of a glyph name file.
constexpr int kConfigLineSize = 512;
constexpr int kMapLineSize = 256;

// weakly_canonical resolves "." and ".." and the existing parts of the path, so "dir/../cfg" and
// "cfg" give the same identity and an include cycle is caught whatever spelling each file uses.
// When resolution fails, the name is used as given.
std::string identity_of(const char* fileName) {
    std::error_code error;
    std::filesystem::path path = std::filesystem::weakly_canonical(fileName, error);
    return error ? std::string(fileName) : path.string();
}

// CMap and ToUnicode names come from documents; a name that is not a plain
// file name could reach any file (or a device that never ends).
bool is_plain_file_name(const char* name) {
    // Rejects the empty name, any name containing a slash, and "." and "..": "UniGB-UCS2-H"
    // passes, while "a/b" and "../x" do not.
    return *name && std::strchr(name, '/') == nullptr && std::strcmp(name, ".") != 0 &&
           std::strcmp(name, "..") != 0;
}

// Directories are tried in list order and the first file that opens wins; the path is built in a
// copy, so the stored directory stays unchanged.
FILE* open_in_dirs(const PtrList& dirs, const char* name) {
    if (!is_plain_file_name(name)) return nullptr;
    for (int i = 0; i < dirs.getLength(); ++i) {
        GrowString path(*static_cast<GrowString*>(dirs.get(i)));
        append_to_path(&path, name);
        if (FILE* file = open_file_utf8(path.getCString(), "r")) return file;
    }
    return nullptr;
}

// Version folder names ("10.00.0", "9.56.1") in the order of their numbers.
bool older_version(const std::string& a, const std::string& b) {
    // Each dot-separated piece is read with strtol, and the vectors compare element by element.
    // "9.56.1" is older than "10.00.0" because 9 < 10, and "10.0" is older than "10.0.1" because a
    // prefix compares smaller.
    auto numbers = [](const std::string& text) {
        std::vector<long> out;
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('.', at);
            if (end == std::string::npos) end = text.size();
            out.push_back(std::strtol(text.substr(at, end - at).c_str(), nullptr, 10));
            at = end + 1;
        }
        return out;
    };
    return numbers(a) < numbers(b);
}

// Sets key to a copy of value, freeing the value it had.
void replace_file_entry(StrHashTable& table, const std::string& key, const std::string& value) {
    // The old value is removed and deleted before the new pair is added, so when two configuration
    // lines name the same key the later line wins and nothing leaks.
    GrowString keyText(key.c_str());
    delete static_cast<GrowString*>(table.remove(keyText));
    table.add(mem_new<GrowString>(key.c_str()), mem_new<GrowString>(value.c_str()));
}

// Only the values are passed to destroy; each table's own destruction is left to handle its keys.
template <typename T>
void delete_values(StrHashTable& table, void (*destroy)(T*)) {
    StrHashIter* iter;
    GrowString* key;
    void* value;
    table.startIter(&iter);
    while (table.getNext(&iter, &key, &value)) destroy(static_cast<T*>(value));
}

// The tokens of a configuration line: separated by white space; a token that
// starts with a quote runs to the same quote (or the line end) without it.
std::vector<std::string> config_tokens(const char* line) {
    // Example: cMapDir Adobe-GB1 "/opt/my cmaps" gives three tokens, the last with its space and
    // without the quotes. A quote with no match runs to the line end, and "" gives an empty token.
    std::vector<std::string> tokens;
    auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    const char* p = line;
    for (;;) {
        while (*p && isSpace(*p)) ++p;
        if (!*p) break;
        const char* start = p;
        if (*p == '"' || *p == '\'') {
            char quote = *p++;
            start = p;
            while (*p && *p != quote && *p != '\n' && *p != '\r') ++p;
            tokens.emplace_back(start, p);
            if (*p == quote) ++p;
        } else {
            while (*p && !isSpace(*p)) ++p;
            tokens.emplace_back(start, p);
        }
    }
    return tokens;
}
}  // namespace

// Builds the built-in font width tables for as long as this object lives and frees them when it is
// destroyed.
EngineParams::WidthTablesUse::WidthTablesUse() {
    buildBuiltinFontWidths();
}

EngineParams::WidthTablesUse::~WidthTablesUse() {
    freeBuiltinFontWidths();
}

// Folders come first, newest Ghostscript version first, then the built-in maps; the configuration
// file is read last, so its lines add to these defaults.
EngineParams::EngineParams(const char* configFileName) : textEncoding_(kUtf8EncodingName) {
    for (const std::string& folder : systemCMapFolders(kGhostscriptDataFolder))
        systemCMapDirs_.append(mem_new<GrowString>(folder.c_str()));
    addResidentMap(mem_new<UnicodeEncodingMap>(kLatin1EncodingName, false, latin1UnicodeMapRanges,
                                               latin1UnicodeMapRangeCount));
    addResidentMap(mem_new<UnicodeEncodingMap>(kAscii7EncodingName, false, ascii7UnicodeMapRanges,
                                               ascii7UnicodeMapRangeCount));
    addResidentMap(mem_new<UnicodeEncodingMap>(kSymbolEncodingName, false, symbolUnicodeMapRanges,
                                               symbolUnicodeMapRangeCount));
    addResidentMap(mem_new<UnicodeEncodingMap>(kZapfDingbatsEncodingName, false,
                                               zapfDingbatsUnicodeMapRanges,
                                               zapfDingbatsUnicodeMapRangeCount));
    addResidentMap(mem_new<UnicodeEncodingMap>(kUtf8EncodingName, false, map_utf8));
    addResidentMap(mem_new<UnicodeEncodingMap>(kUcs2EncodingName, false, map_ucs2));

    // The search order is: the given name, when it is non-empty and opens; then the user file in
    // the home directory; then the system file in the program's folder, only when that folder is
    // known. fileName follows the file that was opened, for messages and for the include check.
    std::string fileName;
    FileHolder file;
    if (configFileName && *configFileName) {
        fileName = configFileName;
        file.reset(open_file_utf8(configFileName, "r"));
    }
    if (!file) {
        std::unique_ptr<GrowString> home(home_dir());
        append_to_path(home.get(), kUserConfigFileName);
        fileName = home->getCString();
        file.reset(open_file_utf8(fileName.c_str(), "r"));
    }
    if (!file) {
        std::string folder = program_folder();
        if (!folder.empty()) {
            fileName = folder + kSystemConfigFileName;
            file.reset(open_file_utf8(fileName.c_str(), "r"));
        }
    }
    // When no file opens, the defaults set above stay in force.
    if (file) parseFile(fileName.c_str(), file.get());
}

// Resident maps are released rather than deleted, because getResidentUnicodeMap hands out counted
// references to them. Each CMap directory list is freed together with its strings.
EngineParams::~EngineParams() {
    auto deleteText = [](GrowString* text) { delete text; };
    delete_values<GrowString>(cidToUnicodes_, deleteText);
    delete_values<GrowString>(unicodeToUnicodes_, deleteText);
    delete_values<GrowString>(unicodeMaps_, deleteText);
    delete_values<UnicodeEncodingMap>(residentUnicodeMaps_,
                                      [](UnicodeEncodingMap* map) { map->release(); });
    delete_values<PtrList>(cMapDirs_, [](PtrList* dirs) {
        for (int i = 0; i < dirs->getLength(); ++i) delete static_cast<GrowString*>(dirs->get(i));
        delete dirs;
    });
    for (const PtrList* list : {&toUnicodeDirs_, &systemCMapDirs_})
        for (int i = 0; i < list->getLength(); ++i) delete static_cast<GrowString*>(list->get(i));
}

void EngineParams::addResidentMap(UnicodeEncodingMap* map) {
    // The key is a copy of the map's own encoding name, so lookups by that name find it.
    residentUnicodeMaps_.add(mem_new<GrowString>(*map->getEncodingName()), map);
}

// ------------------------------------------------------------------ lookups

int EngineParams::unicodeForGlyphName(const char* name) const {
    // Names from glyph name files take precedence over the built-in table. The built-in hash is
    // built on the first call, and static initialisation runs it only once even when several
    // threads arrive together.
    if (configuredNames_.contains(name)) return configuredNames_.lookup(name);
    static const GlyphNameHash builtinNames = [] {
        GlyphNameHash names;
        for (int i = 0; i < glyphNameTableSize; ++i)
            names.add(glyphNameTable[i].name, static_cast<int>(glyphNameTable[i].unicode));
        return names;
    }();
    return builtinNames.lookup(name);
}

UnicodeEncodingMap* EngineParams::getResidentUnicodeMap(const char* encodingName) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto* map = static_cast<UnicodeEncodingMap*>(residentUnicodeMaps_.lookup(encodingName));
    // Each map returned carries a reference taken here.
    if (map) map->incRef();
    return map;
}

FILE* EngineParams::findUnicodeMapFile(const char* encodingName) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto* fileName = static_cast<GrowString*>(unicodeMaps_.lookup(encodingName));
    // Opens the file anew on every call; the caller gets its own FILE.
    return fileName ? open_file_utf8(fileName->getCString(), "r") : nullptr;
}

FILE* EngineParams::findCMapFile(const char* collection, const char* cmapName) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto* dirs = static_cast<PtrList*>(cMapDirs_.lookup(collection));
    // Directories configured for the collection are searched before the Ghostscript folders.
    if (FILE* file = dirs ? open_in_dirs(*dirs, cmapName) : nullptr) return file;
    return open_in_dirs(systemCMapDirs_, cmapName);
}

std::vector<std::string> EngineParams::systemCMapFolders(const std::string& ghostscriptRoot) {
    // Ghostscript keeps its resources in a folder named after its version;
    // the newest comes first.
    std::vector<std::string> versions;
    std::error_code error;
    // With an error_code, a missing Ghostscript folder yields no entries instead of throwing; only
    // names starting with a digit count as versions.
    for (const auto& entry : std::filesystem::directory_iterator(ghostscriptRoot, error)) {
        std::string name = entry.path().filename().string();
        if (!name.empty() && std::isdigit(static_cast<unsigned char>(name[0])))
            versions.push_back(name);
    }
    // older_version is applied with its arguments swapped, so the sort is descending and the
    // newest version comes first.
    std::sort(versions.begin(), versions.end(),
              [](const std::string& a, const std::string& b) { return older_version(b, a); });
    std::vector<std::string> folders;
    for (const std::string& version : versions) {
        std::filesystem::path folder =
            std::filesystem::path(ghostscriptRoot) / version / "Resource" / "CMap";
        // A version without a Resource/CMap folder is skipped.
        if (std::filesystem::is_directory(folder, error)) folders.push_back(folder.string());
    }
    return folders;
}

FILE* EngineParams::findToUnicodeFile(const char* name) {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_in_dirs(toUnicodeDirs_, name);
}

bool EngineParams::decodeNumericGlyphNames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return decodeNumericGlyphNames_ != 0;
}

bool EngineParams::identityForUnknownGlyphs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return identityForUnknownGlyphs_ != 0;
}

CodeToUnicodeMap* EngineParams::getCidToUnicode(const char* collection) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A parsed map is cached by collection. A collection with no configured file, or whose file
    // fails to parse, returns null; the failure is not cached, so the next call tries again.
    if (CodeToUnicodeMap* map = cidToUnicodeCache_.find(collection)) return map;
    auto* fileName = static_cast<GrowString*>(cidToUnicodes_.lookup(collection));
    if (!fileName) return nullptr;
    CodeToUnicodeMap* map =
        CodeToUnicodeMap::parseCidToUnicodeFile(fileName->getCString(), collection);
    if (map) cidToUnicodeCache_.add(map);
    return map;
}

CodeToUnicodeMap* EngineParams::getUnicodeToUnicode(const char* fontName) {
    std::lock_guard<std::mutex> lock(mutex_);
    StrHashIter* iter;
    GrowString* fragment;
    void* value;
    GrowString* fileName = nullptr;
    unicodeToUnicodes_.startIter(&iter);
    // The first fragment that occurs anywhere in the font name is taken. When several fragments
    // match, the choice follows the table's iteration order, and killIter ends the iteration that
    // stops early.
    while (unicodeToUnicodes_.getNext(&iter, &fragment, &value)) {
        if (std::strstr(fontName, fragment->getCString())) {
            fileName = static_cast<GrowString*>(value);
            unicodeToUnicodes_.killIter(&iter);
            break;
        }
    }
    if (!fileName) return nullptr;
    // The cache is keyed by file name, so fonts matched to one file share one parsed map.
    if (CodeToUnicodeMap* map = unicodeToUnicodeCache_.find(fileName->getCString())) return map;
    CodeToUnicodeMap* map = CodeToUnicodeMap::parseUnicodeToUnicodeFile(fileName->getCString());
    if (map) unicodeToUnicodeCache_.add(map);
    return map;
}

UnicodeEncodingMap* EngineParams::getUnicodeMap(const char* encodingName) {
    // Resident maps are looked up under mutex_ and released from it before the cache mutex is
    // taken, so the two locks are never held together.
    if (UnicodeEncodingMap* map = getResidentUnicodeMap(encodingName)) return map;
    std::lock_guard<std::mutex> lock(unicodeMapCacheMutex_);
    return unicodeMapCache_.getUnicodeMap(encodingName);
}

CMapTable* EngineParams::getCMap(const char* collection, const char* cmapName) {
    // A recursive mutex, so a call that reaches getCMap again on the same thread while this lock
    // is held does not deadlock.
    std::lock_guard<std::recursive_mutex> lock(cMapCacheMutex_);
    return cMapCache_.getCMap(collection, cmapName);
}

GrowString* EngineParams::getTextEncodingName() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a new copy that the caller owns; a later textEncoding line cannot change it.
    return mem_new<GrowString>(textEncoding_);
}

UnicodeEncodingMap* EngineParams::getTextEncodingMap() {
    // The name is freed once the map has been looked up.
    std::unique_ptr<GrowString> name(getTextEncodingName());
    return getUnicodeMap(name->getCString());
}

// ------------------------------------------------------------ configuration

void EngineParams::parseFile(const char* fileName, FILE* file) {
    // Keeps the identity of each configuration file being read on openConfigFiles_ until parseFile
    // returns; parseInclude checks this stack for the depth limit and for cycles.
    struct OpenFile {
        std::vector<std::string>& files;
        OpenFile(std::vector<std::string>& list, const char* name) : files(list) {
            files.push_back(identity_of(name));
        }
        ~OpenFile() { files.pop_back(); }
    } open(openConfigFiles_, fileName);

    // Declared outside the reading lambda so that the error handler reports the line the reading
    // had reached.
    int lineNumber = 1;
    run_parser(
        [&] {
            char line[kConfigLineSize];
            for (; file_read_line(line, kConfigLineSize, file); ++lineNumber)
                parseLine(line, fileName, lineNumber);
        },
        [&] {
            report_error(ErrorCategory::Config, -1, "Damaged config file (%s:%d)", fileName,
                         lineNumber);
        });
}

void EngineParams::parseLine(char* line, const char* fileName, int lineNumber) {
    using Handler = void (EngineParams::*)(const Args&, const char*, int);
    struct Keyword {
        const char* name;
        size_t argCount;
        Handler handler;
    };
    // Each entry gives the exact number of arguments after the keyword and the handler to call.
    static const Keyword keywords[] = {
        {"include", 1, &EngineParams::parseInclude},
        {"glyphNameFile", 1, &EngineParams::parseGlyphNameFile},
        {"cidToUnicodeFile", 2, &EngineParams::parseCidToUnicodeFile},
        {"unicodeToUnicodeFile", 2, &EngineParams::parseUnicodeToUnicodeFile},
        {"unicodeMapFile", 2, &EngineParams::parseUnicodeMapFile},
        {"cMapDir", 2, &EngineParams::parseCMapDir},
        {"toUnicodeDir", 1, &EngineParams::parseToUnicodeDir},
        {"textEncoding", 1, &EngineParams::parseTextEncoding},
        {"decodeNumericGlyphNames", 1, &EngineParams::parseDecodeNumericGlyphNames},
        {"identityForUnknownGlyphs", 1, &EngineParams::parseIdentityForUnknownGlyphs},
    };

    Args tokens = config_tokens(line);
    // Blank lines, and lines whose first token starts with '#', are comments.
    if (tokens.empty() || tokens[0][0] == '#') return;
    Args args(tokens.begin() + 1, tokens.end());
    for (const Keyword& keyword : keywords) {
        if (tokens[0] != keyword.name) continue;
        // A wrong argument count is reported and the line ignored; the first keyword that matches
        // ends the search.
        if (args.size() != keyword.argCount)
            report_error(ErrorCategory::Config, -1, "Bad '%s' config file command (%s:%d)",
                         keyword.name, fileName, lineNumber);
        else
            (this->*keyword.handler)(args, fileName, lineNumber);
        return;
    }
    report_error(ErrorCategory::Config, -1, "Unknown config file command '%s' (%s:%d)",
                 tokens[0].c_str(), fileName, lineNumber);
}

void EngineParams::parseInclude(const Args& args, const char* fileName, int lineNumber) {
    const char* name = args[0].c_str();
    // The stack holds the first file and every include open below it. An include is refused once
    // the current file is already 8 levels down, that is when the stack holds 9 entries.
    if (openConfigFiles_.size() > kMaxIncludeDepth) {
        report_error(ErrorCategory::Config, -1, "Includes nested too deeply at '%s' (%s:%d)", name,
                     fileName, lineNumber);
        return;
    }
    // Compares canonical identities, so a cycle such as A including B including A is refused
    // whatever path spelling each include uses.
    if (std::find(openConfigFiles_.begin(), openConfigFiles_.end(), identity_of(name)) !=
        openConfigFiles_.end()) {
        report_error(ErrorCategory::Config, -1, "'%s' includes itself (%s:%d)", name, fileName,
                     lineNumber);
        return;
    }
    // Opened by the name exactly as written in the line.
    FileHolder file(open_file_utf8(name, "r"));
    if (!file) {
        report_error(ErrorCategory::Io, -1, "Couldn't find included config file: '%s' (%s:%d)",
                     name, fileName, lineNumber);
        return;
    }
    parseFile(name, file.get());
}

void EngineParams::parseGlyphNameFile(const Args& args, const char* fileName, int lineNumber) {
    const char* name = args[0].c_str();
    FileHolder file(open_file_utf8(name, "r"));
    if (!file) {
        report_error(ErrorCategory::Io, -1, "Couldn't open glyph name file '%s' (%s:%d)", name,
                     fileName, lineNumber);
        return;
    }
    char line[kMapLineSize];
    // Each line holds a hexadecimal code and a glyph name. Bad lines are reported with the glyph
    // file's own line number and skipped, and the remaining lines are still read.
    for (int number = 1; file_read_line(line, kMapLineSize, file.get()); ++number) {
        char* tokens[2];
        uint32_t u;
        if (split_line_tokens(line, tokens, 2) != 2 || !parse_hex(tokens[0], &u)) {
            report_error(ErrorCategory::Config, -1, "Bad line in glyph name file (%s:%d)", name,
                         number);
            continue;
        }
        configuredNames_.add(tokens[1], static_cast<int>(u));
    }
}

void EngineParams::parseCidToUnicodeFile(const Args& args, const char*, int) {
    // A later line for the same collection replaces the earlier file.
    replace_file_entry(cidToUnicodes_, args[0], args[1]);
}

void EngineParams::parseUnicodeToUnicodeFile(const Args& args, const char*, int) {
    replace_file_entry(unicodeToUnicodes_, args[0], args[1]);
}

void EngineParams::parseUnicodeMapFile(const Args& args, const char*, int) {
    replace_file_entry(unicodeMaps_, args[0], args[1]);
}

void EngineParams::parseCMapDir(const Args& args, const char*, int) {
    // cMapDir lines accumulate: one collection may have several directories, searched in the order
    // their lines appear.
    auto* dirs = static_cast<PtrList*>(cMapDirs_.lookup(args[0].c_str()));
    if (!dirs) {
        dirs = mem_new<PtrList>();
        cMapDirs_.add(mem_new<GrowString>(args[0].c_str()), dirs);
    }
    dirs->append(mem_new<GrowString>(args[1].c_str()));
}

void EngineParams::parseToUnicodeDir(const Args& args, const char*, int) {
    // Directories are searched in the order their lines appear.
    toUnicodeDirs_.append(mem_new<GrowString>(args[0].c_str()));
}

void EngineParams::parseTextEncoding(const Args& args, const char*, int) {
    // The previous encoding name is cleared before the new one is appended.
    textEncoding_.clear()->append(args[0].c_str());
}

void EngineParams::parseDecodeNumericGlyphNames(const Args& args, const char* fileName,
                                                int lineNumber) {
    parseYesNo(args, &decodeNumericGlyphNames_, fileName, lineNumber);
}

void EngineParams::parseIdentityForUnknownGlyphs(const Args& args, const char* fileName,
                                                 int lineNumber) {
    parseYesNo(args, &identityForUnknownGlyphs_, fileName, lineNumber);
}

void EngineParams::parseYesNo(const Args& args, int* flag, const char* fileName, int lineNumber) {
    // Only the exact lowercase words are accepted; any other value leaves the flag unchanged.
    if (args[0] == "yes")
        *flag = 1;
    else if (args[0] == "no")
        *flag = 0;
    else
        report_error(ErrorCategory::Config, -1, "Bad yes/no value '%s' (%s:%d)", args[0].c_str(),
                     fileName, lineNumber);
}

// ------------------------------------------------------------ shared instance

void engine_params_attach() {
    // The first user creates the instance with an empty name, which skips the explicit file and
    // falls back to the home and program-folder files.
    if (engineParamsUsers == 0) engineParamsSlot = mem_new<EngineParams>("");
    ++engineParamsUsers;
}

void engine_params_detach() {
    // A detach without a matching attach is ignored; the last detach deletes the instance and
    // clears the slot.
    if (engineParamsUsers == 0) return;
    if (--engineParamsUsers == 0) {
        delete engineParamsSlot;
        engineParamsSlot = nullptr;
    }
}
