// Maps Unicode values to the bytes of an output encoding: built-in range
// tables, built-in callbacks (UTF-8, UCS-2) and map files named in the engine
// configuration. UnicodeMapCache keeps the four file maps loaded last.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "support/grow_string.h"
#include "support/recent_slots.h"

// Unicode values start..end map to code + (value - start), written
// big-endian in nBytes (1..4) bytes.
struct UnicodeMapRange {
    uint32_t start;
    uint32_t end;
    uint32_t code;
    int nBytes;
};

// Writes the bytes of u into out (room for size bytes); returns their count,
// 0 when u has none or they do not fit.
using UnicodeMapFunc = int (*)(uint32_t u, char* out, int size);

class MapFileFinder;

class UnicodeEncodingMap {
public:
    static constexpr int kMaxExceptionBytes = 16;

    enum class Kind { File, Ranges, Func };

    // A built-in map over static ranges sorted by start.
    UnicodeEncodingMap(const char* encodingName, bool unicodeOut, const UnicodeMapRange* ranges,
                       int count);
    UnicodeEncodingMap(const char* encodingName, bool unicodeOut, UnicodeMapFunc func);
    UnicodeEncodingMap(const UnicodeEncodingMap&) = delete;
    UnicodeEncodingMap& operator=(const UnicodeEncodingMap&) = delete;

    // Reads the map file configured for the encoding; null when there is none
    // or it cannot be opened.
    static UnicodeEncodingMap* parseFile(MapFileFinder* finder, const char* encodingName);

    int mapUnicode(uint32_t u, char* out, int size) const;
    bool isUnicode() const { return unicodeOut_; }
    const GrowString* getEncodingName() const { return encodingName_.get(); }

    void incRef() { refCount_.fetch_add(1, std::memory_order_relaxed); }
    void release();
    bool matches(const char* encodingName) const;

private:
    struct Exception {
        uint32_t u;
        char code[kMaxExceptionBytes];
        int nBytes;
    };

    template <typename T, typename... Args>
    friend T* mem_new(Args&&... args);

    // An empty map that parseFile fills.
    explicit UnicodeEncodingMap(const char* encodingName);
    ~UnicodeEncodingMap() = default;

    std::unique_ptr<GrowString> encodingName_;
    Kind kind_;
    bool unicodeOut_;
    const UnicodeMapRange* ranges_ = nullptr;
    int rangeCount_ = 0;
    UnicodeMapFunc func_ = nullptr;
    std::vector<UnicodeMapRange> ownRanges_;  // kind File
    std::vector<Exception> exceptions_;
    std::atomic<int> refCount_{1};
};

// UTF-8 and UCS-2 (high byte first) as map callbacks.
int map_utf8(uint32_t u, char* out, int size);
int map_ucs2(uint32_t u, char* out, int size);

// The map files loaded last, most recently used first; each slot holds a
// reference. The engine parameters use it under their Unicode-map-cache lock.
class UnicodeMapCache {
public:
    explicit UnicodeMapCache(MapFileFinder* finder) : finder_(finder) {}

    // A new reference to the map, loading its file on a miss; null when it
    // cannot be loaded (the cache is then unchanged).
    UnicodeEncodingMap* getUnicodeMap(const char* encodingName);

private:
    MapFileFinder* finder_;
    RecentSlots<UnicodeEncodingMap> slots_{4};
};
