#include "pdf/object_cache.h"

#include <cstring>

#include "support/grow_string.h"
#include "support/mem.h"

namespace {
// The map node and list links of one entry.
constexpr size_t kEntryOverhead = 64;
}  // namespace

ObjectCache::ObjectCache(size_t bound) : bound_(bound) {}

ObjectCache::~ObjectCache() { clear(); }

ObjectCache::Entry* ObjectCache::find(int num, int gen) {
    auto it = entries_.find(keyOf(num, gen));
    if (it == entries_.end()) return nullptr;
    Entry* e = it->second;
    if (e != newest_) {
        unlink(e);
        linkNewest(e);
    }
    return e;
}

bool ObjectCache::get(int num, int gen, PdfValue* out) {
    Entry* e = find(num, gen);
    if (!e || e->place.start >= 0) return false;
    e->value.copy(out);
    return true;
}

bool ObjectCache::getStream(int num, int gen, PdfValue* dict, StreamPlace* place) {
    Entry* e = find(num, gen);
    if (!e || e->place.start < 0) return false;
    e->value.copy(dict);
    *place = e->place;
    return true;
}

bool ObjectCache::put(int num, int gen, const PdfValue& value, size_t bytes) {
    switch (value.type) {
        case PdfValueType::Stream:
        case PdfValueType::Error:
        case PdfValueType::Eof:
        case PdfValueType::None:
            return false;
        default:
            break;
    }
    return keep(num, gen, value, bytes, StreamPlace());
}

bool ObjectCache::putStream(int num, int gen, const PdfValue& dict, const StreamPlace& place,
                            size_t bytes) {
    if (!dict.isDict() || place.start < 0) return false;
    return keep(num, gen, dict, bytes, place);
}

bool ObjectCache::keep(int num, int gen, const PdfValue& value, size_t bytes,
                       const StreamPlace& place) {
    bytes += kEntryOverhead;
    if (bytes > kMaxEntryBytes || bytes > bound_) return false;
    uint64_t key = keyOf(num, gen);
    auto it = entries_.find(key);
    if (it != entries_.end()) erase(it->second);
    auto* e = mem_new<Entry>(Entry{PdfValue(), bytes, key, nullptr, nullptr, place});
    try {
        entries_.emplace(key, e);
    } catch (...) {
        delete e;
        throw MemoryError();
    }
    value.copy(&e->value);
    linkNewest(e);
    bytes_ += bytes;
    while (bytes_ > bound_ && oldest_ != e) erase(oldest_);
    return true;
}

void ObjectCache::clear() {
    while (oldest_) erase(oldest_);
}

void ObjectCache::unlink(Entry* e) {
    (e->newer ? e->newer->older : newest_) = e->older;
    (e->older ? e->older->newer : oldest_) = e->newer;
    e->newer = e->older = nullptr;
}

void ObjectCache::linkNewest(Entry* e) {
    e->older = newest_;
    e->newer = nullptr;
    (newest_ ? newest_->newer : oldest_) = e;
    newest_ = e;
}

void ObjectCache::erase(Entry* e) {
    unlink(e);
    entries_.erase(e->key);
    bytes_ -= e->bytes;
    e->value.free();
    delete e;
}

size_t ObjectCache::estimateBytes(const PdfValue& value) {
    size_t bytes = sizeof(PdfValue);
    switch (value.type) {
        case PdfValueType::String:
            bytes += sizeof(GrowString) + static_cast<size_t>(value.u.string->getLength());
            break;
        case PdfValueType::Name:
        case PdfValueType::Command:
            bytes += std::strlen(value.u.name) + 1;
            break;
        case PdfValueType::Array: {
            const PdfArray* array = value.u.array;
            bytes += sizeof(PdfArray);
            for (int i = 0; i < array->getLength(); ++i) bytes += estimateBytes(array->rawAt(i));
            break;
        }
        case PdfValueType::Dict: {
            const PdfDict* dict = value.u.dict;
            bytes += sizeof(PdfDict);
            for (int i = 0; i < dict->getLength(); ++i)
                bytes += sizeof(char*) + std::strlen(dict->keyAt(i)) + 1 +
                         estimateBytes(dict->rawValueAt(i));
            break;
        }
        default:
            break;
    }
    return bytes;
}
