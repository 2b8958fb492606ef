// The parsed-object cache of one source document.
#pragma once

#include <cstddef>
#include <cstdint>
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
// and its data are read from the file each time) and no value estimated above
// kMaxEntryBytes; other layers may keep their own parsed values here (for
// instance the objects of a decoded object stream) under the same rules.
// A stream is kept by putStream as what it is opened again from: its
// dictionary and the place of its stored bytes, never a decoder or data.
class ObjectCache {
public:
    static constexpr size_t kDefaultBound = size_t{64} << 20;
    // Large enough for the Kids array of a flat tree of a million pages.
    static constexpr size_t kMaxEntryBytes = kDefaultBound / 4;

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
    // value is not kept: a stream, an error or end marker, or too large.
    bool put(int num, int gen, const PdfValue& value, size_t bytes);
    // Keeps the dictionary of stream (num, gen) and where its bytes lie;
    // bytes as for put. get() does not hand such an entry out, getStream does.
    bool putStream(int num, int gen, const PdfValue& dict, const StreamPlace& place, size_t bytes);
    bool getStream(int num, int gen, PdfValue* dict, StreamPlace* place);
    // Drops every entry, for instance when the values would now parse
    // differently (strings once a decryption key is known).
    void clear();

    // Memory a parsed value holds: its containers, elements, keys and text.
    static size_t estimateBytes(const PdfValue& value);

    size_t bound() const { return bound_; }
    size_t bytesHeld() const { return bytes_; }
    size_t entryCount() const { return entries_.size(); }

private:
    struct Entry {
        PdfValue value;
        size_t bytes;
        uint64_t key;
        Entry* newer;
        Entry* older;
        StreamPlace place;  // start -1 for an object that is no stream
    };
    Entry* find(int num, int gen);
    bool keep(int num, int gen, const PdfValue& value, size_t bytes, const StreamPlace& place);

    static uint64_t keyOf(int num, int gen) {
        return (static_cast<uint64_t>(static_cast<uint32_t>(num)) << 32) |
               static_cast<uint32_t>(gen);
    }
    void unlink(Entry* e);
    void linkNewest(Entry* e);
    void erase(Entry* e);

    size_t bound_;
    size_t bytes_ = 0;
    std::unordered_map<uint64_t, Entry*> entries_;
    Entry* newest_ = nullptr;
    Entry* oldest_ = nullptr;
};
