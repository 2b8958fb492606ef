// The entries of a cross-reference table by object number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

enum class CrossRefType : int32_t {
    Free = 0,
    InFile = 1,      // offset is the object's position in the file
    Compressed = 2,  // offset is the object stream's number, generation the index in it
};

struct CrossRefEntry {
    int64_t offset;  // -1 while no section has set the entry
    int gen;
    CrossRefType type;
};

// Only the entries of objects in use are stored; a number without one is
// free. Nothing reads what a free entry holds (its next free number, the
// generation a reused number would take), and a cross-reference stream lists
// free entries by the million in a few bytes of file, so they cost nothing.
// Low numbers, which files use densely, sit in a flat array whose reach grows
// with the entries stored; it is made of pages, each allocated as far as its
// entries go, so that growing never copies it whole. A number far beyond
// them goes to a map. So the memory follows the objects a file really has,
// and a few objects numbered in the millions cost a few entries.
class CrossRefEntries {
public:
    static constexpr CrossRefEntry kUnset{-1, 0, CrossRefType::Free};

    // The entry stored for num; kUnset when num is free.
    CrossRefEntry get(int num) const;
    bool inUse(int num) const { return get(num).type != CrossRefType::Free; }
    // Stores the entry of an object in use (num >= 0), replacing num's.
    void set(int num, const CrossRefEntry& entry);
    // Entries stored: the objects in use.
    int64_t made() const { return made_; }
    // Entries the store has room for: what its memory grows with.
    int64_t slots() const { return pageSlots_ + static_cast<int64_t>(sparse_.size()); }
    // Calls f(num, entry) for each entry stored, in no particular order.
    template <typename F>
    void forEach(F f) const {
        for (size_t page = 0; page < pages_.size(); ++page)
            for (size_t i = 0; i < pages_[page].size(); ++i)
                if (pages_[page][i].type != CrossRefType::Free)
                    f(static_cast<int>((page << kPageBits) + i), pages_[page][i]);
        for (const auto& [num, entry] : sparse_) f(num, entry);
    }
    void clear();

private:
    static constexpr int kPageBits = 12;
    static constexpr size_t kPageSize = size_t{1} << kPageBits;

    // The flat array's slot for num (below flatSize_), made when missing.
    CrossRefEntry& flatSlot(int num);
    // Makes the flat array reach numbers below size, taking over the
    // entries of the map that it then covers.
    void growFlat(int64_t size);

    // The numbers below flatSize_ belong to the flat array: page p holds
    // those from p * kPageSize on, as far as its highest entry.
    std::vector<std::vector<CrossRefEntry>> pages_;
    int64_t flatSize_ = 0;
    int64_t pageSlots_ = 0;
    std::unordered_map<int, CrossRefEntry> sparse_;
    int64_t made_ = 0;
};
