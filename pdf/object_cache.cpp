/*
 * Keeps parsed values under a key of object number, generation and a derived tag, in two places.
 * The first is a map into two least-recently-used lists, one for small entries and one for large,
 * each held to the bound on its own; the second is a map of values kept for the document, which
 * are never evicted. Lookups try the document map first, then the lists, where a hit moves to the
 * newest end. A value kept for the document drops any list entry under its key, and later puts
 * leave it as it is.
 */
#include "pdf/object_cache.h"

#include <algorithm>
#include <cstring>

#include "support/grow_string.h"
#include "support/mem.h"

namespace {
// What the allocator takes for a block of n bytes: n and a word of its own,
// rounded up to 16 bytes, and never less than 32 (glibc's malloc).
size_t block(size_t n) { return std::max<size_t>(32, (n + sizeof(size_t) + 15) & ~size_t{15}); }

// The bytes a value holds beyond its own PdfValue: its text, or its container
// and the storage the container has grown (none while it is empty), with
// what the elements and keys hold in turn.
size_t held_bytes(const PdfValue& value) {
    switch (value.type) {
        case PdfValueType::String:
            return block(sizeof(GrowString)) +
                   block(static_cast<size_t>(GrowString::capacity(value.u.string->getLength())));
        case PdfValueType::Name:
        case PdfValueType::Command:
            // A name or command is charged as its text plus the terminator: "Type" is block(5),
            // which is 32.
            return block(std::strlen(value.u.name) + 1);
        case PdfValueType::Array: {
            const PdfArray* array = value.u.array;
            size_t bytes = block(sizeof(PdfArray));
            // A container that has grown no storage is charged only for its own record.
            if (array->getCapacity() > 0)
                bytes += block(static_cast<size_t>(array->getCapacity()) * sizeof(PdfValue));
            // The walk recurses, so nested arrays and dictionaries are counted down to their
            // leaves.
            for (int i = 0; i < array->getLength(); ++i) bytes += held_bytes(array->rawAt(i));
            return bytes;
        }
        case PdfValueType::Dict: {
            const PdfDict* dict = value.u.dict;
            // A key and its value take a pointer and the value in the entries.
            constexpr size_t kSlot = sizeof(char*) + sizeof(PdfValue);
            size_t bytes = block(sizeof(PdfDict));
            if (dict->getCapacity() > 0)
                bytes += block(static_cast<size_t>(dict->getCapacity()) * kSlot);
            for (int i = 0; i < dict->getLength(); ++i)
                bytes += block(std::strlen(dict->keyAt(i)) + 1) + held_bytes(dict->rawValueAt(i));
            return bytes;
        }
        default:
            return 0;
    }
}

// Streams are kept by putStream only; errors and end markers are no values.
bool keepable(const PdfValue& value) {
    switch (value.type) {
        case PdfValueType::Stream:
        case PdfValueType::Error:
        case PdfValueType::Eof:
        case PdfValueType::None:
            return false;
        default:
            return true;
    }
}
}  // namespace

ObjectCache::ObjectCache(size_t bound) : bound_(bound) {}

ObjectCache::~ObjectCache() { clear(); }

ObjectCache::Entry* ObjectCache::find(const Key& key) {
    auto it = entries_.find(key);
    if (it == entries_.end()) return nullptr;
    Entry* e = it->second;
    // Relinking is skipped when the entry is already newest, the usual case for repeated hits.
    if (e != e->lru->newest) {
        unlink(e);
        linkNewest(e);
    }
    return e;
}

const PdfValue* ObjectCache::keptForDocument(const Key& key) const {
    auto it = document_.find(key);
    return it == document_.end() ? nullptr : &it->second;
}

bool ObjectCache::get(int num, int gen, PdfValue* out) {
    // A hit on a document value leaves the order of the lists as it is.
    if (const PdfValue* kept = keptForDocument(objectKey(num, gen))) {
        kept->copy(out);
        return true;
    }
    Entry* e = find(objectKey(num, gen));
    // An entry with a stream place holds a stream's dictionary, which only getStream hands out.
    if (!e || e->place.start >= 0) return false;
    e->value.copy(out);
    return true;
}

bool ObjectCache::getStream(int num, int gen, PdfValue* dict, StreamPlace* place) {
    Entry* e = find(objectKey(num, gen));
    if (!e || e->place.start < 0) return false;
    e->value.copy(dict);
    *place = e->place;
    return true;
}

bool ObjectCache::getDerived(Derived kind, int num, int gen, PdfValue* out) {
    const PdfValue* kept =
        keptForDocument(Key{num, gen, static_cast<uint8_t>(1 + static_cast<int>(kind))});
    if (!kept) return false;
    kept->copy(out);
    return true;
}

bool ObjectCache::put(int num, int gen, const PdfValue& value, size_t bytes) {
    return keepable(value) && keep(objectKey(num, gen), value, bytes, StreamPlace());
}

bool ObjectCache::putStream(int num, int gen, const PdfValue& dict, const StreamPlace& place,
                            size_t bytes) {
    if (!dict.isDict() || place.start < 0) return false;
    return keep(objectKey(num, gen), dict, bytes, place);
}

bool ObjectCache::putDerived(Derived kind, int num, int gen, const PdfValue& value) {
    return keepForDocument(Key{num, gen, static_cast<uint8_t>(1 + static_cast<int>(kind))},
                           value);
}

bool ObjectCache::keepForDocument(int num, int gen, const PdfValue& value) {
    return keepForDocument(objectKey(num, gen), value);
}

bool ObjectCache::keepForDocument(const Key& key, const PdfValue& value) {
    if (!keepable(value)) return false;
    // The first value kept for the document stays; a later one is not copied over it.
    if (keptForDocument(key)) return true;
    auto it = entries_.find(key);
    if (it != entries_.end()) erase(it->second);
    PdfValue kept;
    value.copy(&kept);
    // If the insert throws, the copy is freed and MemoryError is thrown, so the copy does not
    // leak.
    try {
        document_.emplace(key, kept);
    } catch (...) {
        kept.free();
        throw MemoryError();
    }
    return true;
}

bool ObjectCache::keep(const Key& key, const PdfValue& value, size_t bytes,
                       const StreamPlace& place) {
    // True without storing: the key already has a value that is kept for good.
    if (keptForDocument(key)) return true;
    bytes += kEntryOverhead;
    // The check comes before any old entry under the key is erased. With the default 64 MiB bound,
    // an estimate of 64 MiB is refused once the 176 bytes of overhead are added.
    if (bytes > bound_) return false;
    auto it = entries_.find(key);
    if (it != entries_.end()) erase(it->second);
    // Estimates above 16 MiB by default go to large_, so large values push out only each other.
    Lru* lru = bytes > kMaxEntryBytes ? &large_ : &small_;
    // The entry is mapped before the value is copied in, so a failed insert leaves only an empty
    // entry to delete.
    auto* e = mem_new<Entry>(Entry{PdfValue(), bytes, key, lru, nullptr, nullptr, place});
    try {
        entries_.emplace(key, e);
    } catch (...) {
        delete e;
        throw MemoryError();
    }
    value.copy(&e->value);
    linkNewest(e);
    lru->bytes += bytes;
    while (lru->bytes > bound_ && lru->oldest != e) erase(lru->oldest);
    return true;
}

void ObjectCache::setBound(size_t bound) {
    bound_ = bound;
    // Nothing is spared here, so a bound of 0 empties both lists.
    for (Lru* lru : {&small_, &large_})
        while (lru->bytes > bound_) erase(lru->oldest);
}

void ObjectCache::clear() {
    for (Lru* lru : {&small_, &large_})
        while (lru->oldest) erase(lru->oldest);
    // Each document value is freed before the map drops it.
    for (auto& kept : document_) kept.second.free();
    document_.clear();
}

void ObjectCache::unlink(Entry* e) {
    // A missing neighbour means e sits at that end, so the list's own end pointer is moved
    // instead.
    Lru* lru = e->lru;
    (e->newer ? e->newer->older : lru->newest) = e->older;
    (e->older ? e->older->newer : lru->oldest) = e->newer;
    e->newer = e->older = nullptr;
}

void ObjectCache::linkNewest(Entry* e) {
    Lru* lru = e->lru;
    // In an empty list the new entry becomes the oldest too.
    e->older = lru->newest;
    e->newer = nullptr;
    (lru->newest ? lru->newest->newer : lru->oldest) = e;
    lru->newest = e;
}

void ObjectCache::erase(Entry* e) {
    unlink(e);
    entries_.erase(e->key);
    e->lru->bytes -= e->bytes;
    e->value.free();
    delete e;
}

size_t ObjectCache::estimateBytes(const PdfValue& value) {
    // A value that holds nothing beyond itself, such as an integer, is estimated at
    // sizeof(PdfValue).
    return sizeof(PdfValue) + held_bytes(value);
}
