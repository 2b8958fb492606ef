// The parsed-object cache of one source document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>

#include "pdf/object.h"

// Where a stream's stored bytes lie in the file (absolute start and length)
// and whether they are encrypted: with its dictionary, what the stream is
// opened again from.
struct StreamPlace {
    int64_t start = -1;
    int64_t length = 0;
    bool decrypt = false;
};

// Parsed indirect objects kept by number and generation, so that page-tree
// nodes, inherited attributes and resources shared by many pages are parsed
// once per document rather than once per page or per output. A source is
// read-only while it is open, so entries are never invalidated, only evicted:
// once the estimated bytes held pass the bound, the least recently used
// entries go.
//
// get() hands out what PdfValue::copy gives: dictionaries and arrays are
// shared with the cache, so whoever fetches an object must not change it.
// put() keeps no stream (its data source carries a read position of its own,
// and its data are read from the file each time). A value estimated above
// kMaxEntryBytes is kept apart, under a bound of its own as large as the
// cache's, so that one large object (a page-tree node holding an array of
// millions of numbers) is parsed once without pushing out the many small
// ones; only a value above the bound itself is not kept. Other layers may
// keep their own values here under the same rules: the objects of a decoded
// object stream.
// A stream is kept by putStream as what it is opened again from: its
// dictionary and the place of its stored bytes, never a decoder or data.
//
// Beside the bound, values are kept for the document: those it holds or
// reads again for as long as it is open (the page tree's pages, which every
// copy of a page reads again, and the values their attributes hold), and
// values derived from an object (putDerived), which share its parts.
// Whatever their size they are parsed once and never evicted, and every
// fetch shares that one parse instead of holding one of its own.
class ObjectCache {
public:
    static constexpr size_t kDefaultBound = size_t{64} << 20;
    // Values above this are kept among the large ones.
    static constexpr size_t kMaxEntryBytes = kDefaultBound / 4;
    // What an entry costs beside its value: its links, map node and bucket.
    static constexpr size_t kEntryOverhead = 176;

    // What a derived value was made from its object for.
    enum class Derived {
        // The raw values a page-tree node passes down to its pages, its own
        // or those it inherits itself, as a copied page takes them.
        InheritedAttributes,
    };

    explicit ObjectCache(size_t bound = kDefaultBound);
    ObjectCache(const ObjectCache&) = delete;
    ObjectCache& operator=(const ObjectCache&) = delete;
    ~ObjectCache();

    // A copy of the value kept for (num, gen) into out, which becomes the most
    // recently used entry; false, out untouched, when none is kept.
    bool get(int num, int gen, PdfValue* out);
    // Keeps a copy of value for (num, gen), replacing an earlier one, and
    // evicts the least recently used entries past the bound. bytes is the
    // caller's estimate (estimateBytes for a parsed value). False when the
    // value is not kept: a stream, an error or end marker, or larger than the
    // bound.
    bool put(int num, int gen, const PdfValue& value, size_t bytes);
    // Keeps the dictionary of stream (num, gen) and where its bytes lie;
    // bytes as for put. get() does not hand such an entry out, getStream does.
    bool putStream(int num, int gen, const PdfValue& dict, const StreamPlace& place, size_t bytes);
    bool getStream(int num, int gen, PdfValue* dict, StreamPlace* place);
    // Keeps value for (num, gen) until the document is closed, in place of
    // an entry kept under the bound; what put refuses, it refuses too. The
    // caller keeps the value as long itself, so the cache shares it rather
    // than parsing it again. put() leaves such an entry as it is.
    bool keepForDocument(int num, int gen, const PdfValue& value);
    // A value derived from object (num, gen) for kind, kept for the
    // document apart from the objects: get() never hands it out.
    bool putDerived(Derived kind, int num, int gen, const PdfValue& value);
    bool getDerived(Derived kind, int num, int gen, PdfValue* out);
    // Drops every entry, for instance when the values would now parse
    // differently (strings once a decryption key is known).
    void clear();

    // Memory a parsed value holds: its containers, elements, keys and text.
    static size_t estimateBytes(const PdfValue& value);

    size_t bound() const { return bound_; }
    // A new bound, the least recently used entries past it evicted at once.
    void setBound(size_t bound);
    // Estimated bytes of the entries kept under the bound, large ones included.
    size_t bytesHeld() const { return small_.bytes + large_.bytes; }
    size_t entryCount() const { return entries_.size(); }
    // Values kept for the document, derived ones included.
    size_t documentEntryCount() const { return document_.size(); }

private:
    // An object (or stream) has derived 0; a value derived from it has 1 +
    // its Derived kind.
    struct Key {
        int num;
        int gen;
        uint8_t derived;
        bool operator==(const Key& other) const {
            return num == other.num && gen == other.gen && derived == other.derived;
        }
    };
    struct KeyHash {
        size_t operator()(const Key& k) const {
            uint64_t bits = (static_cast<uint64_t>(static_cast<uint32_t>(k.num)) << 32) ^
                            static_cast<uint32_t>(k.gen) ^ (static_cast<uint64_t>(k.derived) << 29);
            return std::hash<uint64_t>()(bits);
        }
    };
    struct Entry;
    // Entries most recently used first, and their estimated bytes.
    struct Lru {
        Entry* newest = nullptr;
        Entry* oldest = nullptr;
        size_t bytes = 0;
    };
    struct Entry {
        PdfValue value;
        size_t bytes;
        Key key;
        Lru* lru;
        Entry* newer;
        Entry* older;
        StreamPlace place;  // start -1 for an object that is no stream
    };
    static_assert(sizeof(Entry) + 64 <= kEntryOverhead, "entry overhead under-counted");
    static Key objectKey(int num, int gen) { return Key{num, gen, 0}; }
    Entry* find(const Key& key);
    bool keep(const Key& key, const PdfValue& value, size_t bytes, const StreamPlace& place);
    bool keepForDocument(const Key& key, const PdfValue& value);
    // The value kept for the document under key, or null.
    const PdfValue* keptForDocument(const Key& key) const;

    static void unlink(Entry* e);
    static void linkNewest(Entry* e);
    void erase(Entry* e);

    size_t bound_;
    std::unordered_map<Key, Entry*, KeyHash> entries_;
    Lru small_;
    Lru large_;
    std::unordered_map<Key, PdfValue, KeyHash> document_;
};
