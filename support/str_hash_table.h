// A string-keyed hash table with chained buckets. Adding never checks for an
// existing key; lookups find the most recently added entry of a key.
#pragma once

class GrowString;
struct StrHashEntry;

// Position of an iteration over a StrHashTable; created and deleted by it.
struct StrHashIter {
    int bucket;
    StrHashEntry* entry;
};

class StrHashTable {
public:
    explicit StrHashTable(bool ownsKeys = false);
    StrHashTable(const StrHashTable&) = delete;
    StrHashTable& operator=(const StrHashTable&) = delete;
    ~StrHashTable();

    // Takes the key; the value is not owned.
    void add(GrowString* key, void* value);
    void* lookup(const GrowString& key) const;
    void* lookup(const char* key) const;
    void* remove(const GrowString& key);
    int getLength() const { return count_; }

    void startIter(StrHashIter** iter);
    int getNext(StrHashIter** iter, GrowString** key, void** value);
    void killIter(StrHashIter** iter);

private:
    void expand();
    unsigned bucketOf(const GrowString& key) const;
    unsigned bucketOf(const char* key) const;

    bool ownsKeys_;
    int size_;
    int count_ = 0;
    StrHashEntry** buckets_;
};
