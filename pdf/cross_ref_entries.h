// The entries of a cross-reference table by object number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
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
// millions cost a few entries. Free entries in a row, which a cross-reference
// stream lists by the million in a few bytes of file, are kept as runs that
// cost their bounds.
class CrossRefEntries {
public:
    static constexpr CrossRefEntry kUnset{-1, 0, CrossRefType::Free};

    // The entry of num, which for a number of a free run is the run's own and
    // stays unchanged; null when none was made.
    CrossRefEntry* find(int num);
    const CrossRefEntry* find(int num) const;
    // The entry of num (num >= 0), made unset when missing (a free run's
    // number gets an entry of its own).
    CrossRefEntry& at(int num);
    // Makes from..to-1 one run of free entries, all of them holding next and
    // gen, but for the numbers that have an entry or a run already, which
    // stay as they are.
    void makeFree(int from, int to, int64_t next, int gen);
    // Entries handed out unset by at(), each to be set by its caller.
    int64_t made() const { return made_; }
    // Entries the store has room for: what its memory grows with.
    int64_t slots() const {
        return static_cast<int64_t>(flat_.size() + sparse_.size() + freeRuns_.size());
    }
    // Calls f(num, entry) for each entry made, in no particular order; the
    // free runs, which hold no object, are passed over.
    template <typename F>
    void forEach(F f) const {
        for (std::size_t num = 0; num < flat_.size(); ++num)
            if (flat_[num].offset != -1) f(static_cast<int>(num), flat_[num]);
        for (const auto& [num, entry] : sparse_)
            if (entry.offset != -1) f(num, entry);
    }
    void clear();

private:
    // The entry made for num, set or not; null when none was.
    CrossRefEntry* findMade(int num);

    struct FreeRun {
        int to;  // one past the run's last number
        CrossRefEntry entry;
    };

    std::vector<CrossRefEntry> flat_;
    std::unordered_map<int, CrossRefEntry> sparse_;
    std::map<int, FreeRun> freeRuns_;  // by first number; disjoint
    int64_t made_ = 0;
};
