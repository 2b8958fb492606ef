#include "pdf/cross_ref_entries.h"

#include <algorithm>

namespace {
// The flat array reaches this far for any file, and beyond it to a few times
// the entries made.
constexpr int64_t kFlatFloor = 1024;
constexpr int64_t kFlatPerEntry = 4;
}  // namespace

CrossRefEntry* CrossRefEntries::findMade(int num) {
    if (num < 0) return nullptr;
    if (static_cast<size_t>(num) < flat_.size()) return &flat_[static_cast<size_t>(num)];
    auto it = sparse_.find(num);
    return it == sparse_.end() ? nullptr : &it->second;
}

CrossRefEntry* CrossRefEntries::find(int num) {
    CrossRefEntry* entry = findMade(num);
    if ((entry && entry->offset != -1) || num < 0 || freeRuns_.empty()) return entry;
    auto run = freeRuns_.upper_bound(num);
    if (run == freeRuns_.begin() || num >= (--run)->second.to) return entry;
    return &run->second.entry;
}

const CrossRefEntry* CrossRefEntries::find(int num) const {
    return const_cast<CrossRefEntries*>(this)->find(num);
}

CrossRefEntry& CrossRefEntries::at(int num) {
    CrossRefEntry* entry = findMade(num);
    if (!entry) {
        const int64_t reach = std::max(kFlatFloor, kFlatPerEntry * (made_ + 1));
        if (num < reach) {
            size_t size = std::max(static_cast<size_t>(num) + 1, flat_.size() * 2);
            flat_.resize(std::min(size, static_cast<size_t>(reach)), kUnset);
            for (auto it = sparse_.begin(); it != sparse_.end();) {
                if (static_cast<size_t>(it->first) >= flat_.size()) {
                    ++it;
                    continue;
                }
                flat_[static_cast<size_t>(it->first)] = it->second;
                it = sparse_.erase(it);
            }
            entry = &flat_[static_cast<size_t>(num)];
        } else {
            entry = &sparse_.emplace(num, kUnset).first->second;
        }
    }
    if (entry->offset == -1) ++made_;
    return *entry;
}

void CrossRefEntries::makeFree(int from, int to, int64_t next, int gen) {
    const CrossRefEntry entry{next, gen, CrossRefType::Free};
    auto it = freeRuns_.upper_bound(from);
    if (it != freeRuns_.begin()) from = std::max(from, std::prev(it)->second.to);
    while (from < to) {
        const int end = it == freeRuns_.end() ? to : std::min(to, it->first);
        if (from < end) freeRuns_.emplace_hint(it, from, FreeRun{end, entry});
        if (it == freeRuns_.end()) break;
        from = std::max(from, it->second.to);
        ++it;
    }
}

void CrossRefEntries::clear() {
    flat_ = {};
    sparse_ = {};
    freeRuns_ = {};
    made_ = 0;
}
