// CMaps map the byte codes of a composite font's text to CIDs. A CMap comes
// from a predefined name (a file in the configured CMap folders), from one of
// the identity names, or from an embedded stream; it may build on a base CMap.
// CMapCache keeps the four CMaps loaded last for the engine parameters.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "support/grow_string.h"
#include "support/recent_slots.h"

class ByteSource;
class CMapCache;
class MapFileFinder;
class PsTokenizer;
struct CMapVectorEntry;

class CMapTable {
public:
    // Loads a predefined CMap through finder, or makes an identity CMap for
    // the identity names. cache is the cache doing the loading (it resolves
    // base CMaps under its lock), or null.
    static CMapTable* parseFile(MapFileFinder* finder, CMapCache* cache, const char* collection,
                                const char* cmapName);
    // Parses an embedded CMap stream over base (the CMap its UseCMap entry
    // names, or null), whose reference it takes.
    static CMapTable* parseStream(MapFileFinder* finder, const char* collection, ByteSource* stream,
                                  CMapTable* base);

    CMapTable(const CMapTable&) = delete;
    CMapTable& operator=(const CMapTable&) = delete;

    // The CID of the code at the start of bytes (len >= 1); code receives the
    // code read and used the number of bytes it took. A code that lies in a
    // codespace range takes that range's length, and is CID 0 when nothing
    // maps it; bytes outside every range are read by the mappings alone.
    unsigned getCid(const unsigned char* bytes, int len, unsigned* code, int* used) const;

    // Whether a one-byte codespace range holds the byte as a code.
    bool holdsOneByteCode(unsigned char byte) const { return codespaceLength(&byte, 1) == 1; }

    void incRef() { refCount_.fetch_add(1, std::memory_order_relaxed); }
    void release();

    bool matches(const char* collection, const char* cmapName) const;
    const GrowString* getCollection() const { return collection_.get(); }
    // Null for a CMap read from a stream.
    const GrowString* getCMapName() const { return cMapName_.get(); }
    bool isIdentity() const { return isIdent_; }
    int getWMode() const { return wMode_; }

private:
    template <typename T, typename... Args>
    friend T* mem_new(Args&&... args);

    // An empty CMap whose tree is filled by parsing, or (identity) one without a tree.
    CMapTable(const char* collection, const char* cmapName, bool identity, int wMode);
    ~CMapTable();

    void parseBody(MapFileFinder* finder, CMapCache* cache, PsTokenizer* tokenizer);
    void useCMap(MapFileFinder* finder, CMapCache* cache, const char* cmapName);
    void mergeBase(CMapTable* base);
    void addCids(unsigned start, unsigned end, int nBytes, unsigned firstCid);
    // The length of the shortest codespace range holding the code at the
    // start of bytes, or 0.
    int codespaceLength(const unsigned char* bytes, int len) const;

    // Each byte of a code lies between the range's low and high byte at its
    // position.
    struct CodespaceRange {
        int nBytes;
        unsigned char low[4], high[4];
    };

    std::unique_ptr<GrowString> collection_;
    std::unique_ptr<GrowString> cMapName_;
    bool isIdent_;
    int wMode_;
    CMapVectorEntry* vector_;
    std::vector<CodespaceRange> codespace_;
    std::atomic<int> refCount_{1};
};

// The CMaps used last, most recently used first; each slot holds a reference.
// The engine parameters use it under their CMap-cache lock.
class CMapCache {
public:
    explicit CMapCache(MapFileFinder* finder) : finder_(finder) {}

    // A new reference to the CMap, loading it on a miss; null when it cannot be loaded.
    CMapTable* getCMap(const char* collection, const char* cmapName);

private:
    MapFileFinder* finder_;
    RecentSlots<CMapTable> slots_{4};
};
