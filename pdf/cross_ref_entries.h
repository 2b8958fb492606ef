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

// Low numbers, which files use densely, sit in a flat array that grows with
// the entries made; a number far beyond them goes to a map. So the memory
// follows the entries a file really has, and a few objects numbered in the
// millions cost a few entries.
class CrossRefEntries {
public:
    static constexpr CrossRefEntry kUnset{-1, 0, CrossRefType::Free};

    // The entry of num; null when none was made.
    CrossRefEntry* find(int num);
    const CrossRefEntry* find(int num) const;
    // The entry of num (num >= 0), made unset when missing.
    CrossRefEntry& at(int num);
    // Entries handed out unset by at(), each to be set by its caller.
    int64_t made() const { return made_; }
    // Entries the store has room for: what its memory grows with.
    int64_t slots() const {
        return static_cast<int64_t>(flat_.size() + sparse_.size());
    }
    // Calls f(num, entry) for each entry made, in no particular order.
    template <typename F>
    void forEach(F f) const {
        for (std::size_t num = 0; num < flat_.size(); ++num)
            if (flat_[num].offset != -1) f(static_cast<int>(num), flat_[num]);
        for (const auto& [num, entry] : sparse_)
            if (entry.offset != -1) f(num, entry);
    }
    void clear();

private:
    std::vector<CrossRefEntry> flat_;
    std::unordered_map<int, CrossRefEntry> sparse_;
    int64_t made_ = 0;
};
