#include "pdf/object_cache.h"

#include <cstring>

#include "support/grow_string.h"
#include "support/mem.h"

namespace {
// What the allocator adds to each block it hands out.
constexpr size_t kAllocation = 16;

// Arrays and dictionaries grow from 8 slots by doubling.
size_t slots_for(int length) {
    size_t slots = 8;
    while (slots < static_cast<size_t>(length)) slots *= 2;
    return slots;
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
    if (e != e->lru->newest) {
        unlink(e);
        linkNewest(e);
    }
    return e;
}

bool ObjectCache::get(int num, int gen, PdfValue* out) {
    Entry* e = find(objectKey(num, gen));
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
    Entry* e = find(Key{num, gen, static_cast<uint8_t>(1 + static_cast<int>(kind))});
    if (!e) return false;
    e->value.copy(out);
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

bool ObjectCache::putDerived(Derived kind, int num, int gen, const PdfValue& value,
                             size_t bytes) {
    return keepable(value) &&
           keep(Key{num, gen, static_cast<uint8_t>(1 + static_cast<int>(kind))}, value, bytes,
                StreamPlace());
}

bool ObjectCache::keep(const Key& key, const PdfValue& value, size_t bytes,
                       const StreamPlace& place) {
    bytes += kEntryOverhead;
    if (bytes > bound_) return false;
    auto it = entries_.find(key);
    if (it != entries_.end()) erase(it->second);
    Lru* lru = bytes > kMaxEntryBytes ? &large_ : &small_;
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

void ObjectCache::clear() {
    for (Lru* lru : {&small_, &large_})
        while (lru->oldest) erase(lru->oldest);
}

void ObjectCache::unlink(Entry* e) {
    Lru* lru = e->lru;
    (e->newer ? e->newer->older : lru->newest) = e->older;
    (e->older ? e->older->newer : lru->oldest) = e->newer;
    e->newer = e->older = nullptr;
}

void ObjectCache::linkNewest(Entry* e) {
    Lru* lru = e->lru;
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
    size_t bytes = sizeof(PdfValue);
    switch (value.type) {
        case PdfValueType::String:
            bytes += kAllocation + sizeof(GrowString) + kAllocation +
                     static_cast<size_t>(value.u.string->getLength());
            break;
        case PdfValueType::Name:
        case PdfValueType::Command:
            bytes += kAllocation + std::strlen(value.u.name) + 1;
            break;
        case PdfValueType::Array: {
            const PdfArray* array = value.u.array;
            bytes += kAllocation + sizeof(PdfArray) + kAllocation +
                     (slots_for(array->getLength()) - array->getLength()) * sizeof(PdfValue);
            for (int i = 0; i < array->getLength(); ++i) bytes += estimateBytes(array->rawAt(i));
            break;
        }
        case PdfValueType::Dict: {
            const PdfDict* dict = value.u.dict;
            // A key and its value take a pointer and the value in the entries.
            constexpr size_t kSlot = sizeof(char*) + sizeof(PdfValue);
            bytes += kAllocation + sizeof(PdfDict) + kAllocation +
                     (slots_for(dict->getLength()) - dict->getLength()) * kSlot;
            for (int i = 0; i < dict->getLength(); ++i)
                bytes += sizeof(char*) + kAllocation + std::strlen(dict->keyAt(i)) + 1 +
                         estimateBytes(dict->rawValueAt(i));
            break;
        }
        default:
            break;
    }
    return bytes;
}
