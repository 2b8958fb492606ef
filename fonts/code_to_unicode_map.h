// Maps a font's character codes (or CIDs) to Unicode values: the identity
// map, 8-bit tables, CID-to-Unicode and Unicode-to-Unicode files, and ToUnicode
// CMaps. A code maps to one value through the table, or to up to eight
// (a ligature, a letter with its marks) through the multi-value list.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "support/grow_string.h"
#include "support/recent_slots.h"

class MapFileFinder;
class PsTokenizer;

class CodeToUnicodeMap {
public:
    static constexpr int kMaxValues = 8;

    static CodeToUnicodeMap* makeIdentity();
    // A map over a copy of table (256 values; 0 = no value).
    static CodeToUnicodeMap* make8Bit(const uint32_t* table);
    // A map of ToUnicode CMap text (up to its first NUL); codeBits 8 or 16
    // limit the codes, anything else allows 32 bits.
    // Base CMaps named by usecmap are found through finder (none when null).
    static CodeToUnicodeMap* parseCMap(const GrowString& text, int codeBits,
                                       MapFileFinder* finder = nullptr);
    // Line n of the file holds the Unicode value of CID n in hexadecimal.
    // Null (reported) when the file cannot be opened.
    static CodeToUnicodeMap* parseCidToUnicodeFile(const char* fileName, const char* collection);
    // Lines of a hexadecimal code and one to eight hexadecimal values; null
    // when the file cannot be opened.
    static CodeToUnicodeMap* parseUnicodeToUnicodeFile(const char* fileName);

    CodeToUnicodeMap(const CodeToUnicodeMap&) = delete;
    CodeToUnicodeMap& operator=(const CodeToUnicodeMap&) = delete;

    // Adds the mappings of ToUnicode CMap text; they replace earlier ones.
    void mergeCMap(const GrowString& text, int codeBits, MapFileFinder* finder = nullptr);
    // Sets the values of a code inside the table (others are ignored); more
    // than kMaxValues values are cut.
    void setMapping(uint32_t code, const uint32_t* values, int n);
    // Stores up to size values of code in out; returns how many (0: none).
    int mapToUnicode(uint32_t code, uint32_t* out, int size) const;
    // The number of codes the table covers; 0 for the identity map.
    uint32_t getLength() const { return static_cast<uint32_t>(map_.size()); }
    bool isIdentity() const { return identity_; }

    void incRef() { refCount_.fetch_add(1, std::memory_order_relaxed); }
    void release();
    // True when the map was loaded under tag (a collection or a file name).
    bool matches(const char* tag) const;

private:
    // The value(s) of a <hex> destination: up to 4 digits give one value,
    // longer ones a UTF-16 unit per 4 digits (cut after kMaxValues).
    struct Destination {
        uint32_t values[kMaxValues];
        int count;
    };

    struct MultiValue {
        uint32_t code;
        uint32_t values[kMaxValues];
        int count;
    };

    template <typename T, typename... Args>
    friend T* mem_new(Args&&... args);

    CodeToUnicodeMap(const char* tag, bool identity, std::vector<uint32_t> table);
    ~CodeToUnicodeMap() = default;

    static CodeToUnicodeMap* readCidToUnicodeFile(const char* fileName, const char* collection);
    static CodeToUnicodeMap* readUnicodeToUnicodeFile(const char* fileName);
    void parseCMapText(MapFileFinder* finder, PsTokenizer* tokenizer, int codeBits, int depth);
    void parseBfRange(PsTokenizer* tokenizer, uint32_t maxCode);
    static bool readDestination(const char* token, int length, Destination* dest);
    // Maps code to dest, offset added to its last value.
    void addMapping(uint32_t code, const Destination& dest, uint32_t offset);
    void setMultiValue(uint32_t code, const uint32_t* values, int n);

    std::unique_ptr<GrowString> tag_;
    bool identity_;
    std::vector<uint32_t> map_;
    // One entry per code: a later mapping of the same code replaces the
    // earlier one, so repeated ranges cannot pile up entries.
    std::vector<MultiValue> multi_;
    std::unordered_map<uint32_t, size_t> multiIndex_;
    std::atomic<int> refCount_{1};
};

// The maps loaded last, most recently used first; each slot holds a
// reference. It never loads by itself: the engine parameters fill it under
// their general lock.
class CodeToUnicodeCache {
public:
    explicit CodeToUnicodeCache(int size) : slots_(size) {}

    // A new reference to the map loaded under tag, or null.
    CodeToUnicodeMap* find(const char* tag) {
        return slots_.find([tag](CodeToUnicodeMap* map) { return map->matches(tag); });
    }
    // Puts map first (evicting the last one); the caller keeps its reference.
    void add(CodeToUnicodeMap* map) { slots_.add(map); }

private:
    RecentSlots<CodeToUnicodeMap> slots_;
};
