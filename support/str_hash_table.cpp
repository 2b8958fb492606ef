/*
 * Maps GrowString keys to untyped values through singly linked chains, one per bucket, chosen by a
 * base-17 byte hash modulo the bucket count. The count starts at 7 and grows to 2n + 1 (15, 31,
 * ...) whenever an add finds as many entries as buckets. Keys are deleted with their entries only
 * when the table was built with ownsKeys; values never are. Iteration walks the buckets in order
 * through a heap-allocated StrHashIter that getNext deletes at the end.
 */
#include "support/str_hash_table.h"

#include <cstdint>

#include "support/grow_string.h"
#include "support/mem.h"

struct StrHashEntry {
    GrowString* key;
    void* value;
    StrHashEntry* next;
};

namespace {
uint32_t hash_bytes(const char* p, int n) {
    uint32_t h = 0;
    // Gives the same value as hash_text for a key with no NUL bytes, so both lookup forms reach
    // the same bucket.
    for (int i = 0; i < n; ++i) h = h * 17 + static_cast<unsigned char>(p[i]);
    return h;
}

uint32_t hash_text(const char* p) {
    uint32_t h = 0;
    for (; *p; ++p) h = h * 17 + static_cast<unsigned char>(*p);
    return h;
}

StrHashEntry** alloc_buckets(int n) {
    auto** buckets = static_cast<StrHashEntry**>(mem_alloc_array(n, sizeof(StrHashEntry*)));
    for (int i = 0; i < n; ++i) buckets[i] = nullptr;
    return buckets;
}
}  // namespace

StrHashTable::StrHashTable(bool ownsKeys)
    : ownsKeys_(ownsKeys), size_(7), buckets_(alloc_buckets(7)) {}

StrHashTable::~StrHashTable() {
    for (int i = 0; i < size_; ++i) {
        StrHashEntry* e = buckets_[i];
        while (e) {
            StrHashEntry* next = e->next;
            if (ownsKeys_) delete e->key;
            delete e;
            e = next;
        }
    }
    mem_free(buckets_);
}

unsigned StrHashTable::bucketOf(const GrowString& key) const {
    return hash_bytes(key.getCString(), key.getLength()) % static_cast<unsigned>(size_);
}

unsigned StrHashTable::bucketOf(const char* key) const {
    return hash_text(key) % static_cast<unsigned>(size_);
}

void StrHashTable::add(GrowString* key, void* value) {
    // Growing happens before linking: with 7 buckets, the eighth add first rehashes into 15.
    if (count_ >= size_) expand();
    auto* e = mem_new<StrHashEntry>(StrHashEntry{key, value, nullptr});
    unsigned b = bucketOf(*key);
    // The new entry goes at the front of its chain.
    e->next = buckets_[b];
    buckets_[b] = e;
    ++count_;
}

void StrHashTable::expand() {
    int oldSize = size_;
    StrHashEntry** old = buckets_;
    // 2 * oldSize + 1 must stay within int.
    if (oldSize > (INT32_MAX - 1) / 2) throw MemoryError();
    buckets_ = alloc_buckets(2 * oldSize + 1);
    size_ = 2 * oldSize + 1;
    for (int i = 0; i < oldSize; ++i) {
        StrHashEntry* e = old[i];
        while (e) {
            StrHashEntry* next = e->next;
            unsigned b = bucketOf(*e->key);
            // Entries are relinked rather than copied, so keys and values keep their addresses.
            e->next = buckets_[b];
            buckets_[b] = e;
            e = next;
        }
    }
    mem_free(old);
}

void* StrHashTable::lookup(const GrowString& key) const {
    for (StrHashEntry* e = buckets_[bucketOf(key)]; e; e = e->next)
        if (e->key->compare(key) == 0) return e->value;
    return nullptr;
}

void* StrHashTable::lookup(const char* key) const {
    for (StrHashEntry* e = buckets_[bucketOf(key)]; e; e = e->next)
        if (e->key->compare(key) == 0) return e->value;
    return nullptr;
}

void* StrHashTable::remove(const GrowString& key) {
    // link holds the pointer that leads to the current entry, so unlinking a chain's head needs no
    // special case.
    StrHashEntry** link = &buckets_[bucketOf(key)];
    for (; *link; link = &(*link)->next) {
        if ((*link)->key->compare(key) != 0) continue;
        StrHashEntry* e = *link;
        *link = e->next;
        void* value = e->value;
        if (ownsKeys_) delete e->key;
        delete e;
        --count_;
        return value;
    }
    return nullptr;
}

void StrHashTable::startIter(StrHashIter** iter) { *iter = mem_new<StrHashIter>(StrHashIter{-1, nullptr}); }

int StrHashTable::getNext(StrHashIter** iter, GrowString** key, void** value) {
    if (!*iter) return 0;
    // Steps past the entry returned last; on the first call entry is null and bucket is -1, so the
    // search starts at bucket 0.
    if ((*iter)->entry) (*iter)->entry = (*iter)->entry->next;
    while (!(*iter)->entry) {
        if (++(*iter)->bucket >= size_) {
            // The iterator is deleted and nulled at the end, so an exhausted iteration needs no
            // killIter; killIter is for stopping early.
            killIter(iter);
            return 0;
        }
        (*iter)->entry = buckets_[(*iter)->bucket];
    }
    *key = (*iter)->entry->key;
    *value = (*iter)->entry->value;
    return 1;
}

void StrHashTable::killIter(StrHashIter** iter) {
    delete *iter;
    *iter = nullptr;
}
