/*
 * get looks a number up in the flat pages below flatSize_ and in the map above it, answering
 * kUnset for anything absent or negative. set first lets the flat reach grow, doubling but never
 * past max(1024, 4 × (made_ + 1)), and growFlat moves into the pages the map entries it now
 * covers; flatSlot grows a page by doubling up to kPageSize. made_ counts each set on a slot that
 * held a free entry.
 */
#include "pdf/cross_ref_entries.h"

#include <algorithm>

namespace {
// The flat array reaches this far for any file, and beyond it to a few times
// the entries stored.
constexpr int64_t kFlatFloor = 1024;
constexpr int64_t kFlatPerEntry = 4;
}  // namespace

CrossRefEntry CrossRefEntries::get(int num) const {
    if (num < 0) return kUnset;
    if (num < flatSize_) {
        const std::vector<CrossRefEntry>& page = pages_[static_cast<size_t>(num) >> kPageBits];
        const size_t i = static_cast<size_t>(num) & (kPageSize - 1);
        return i < page.size() ? page[i] : kUnset;
    }
    if (sparse_.empty()) return kUnset;
    auto it = sparse_.find(num);
    return it == sparse_.end() ? kUnset : it->second;
}

void CrossRefEntries::set(int num, const CrossRefEntry& entry) {
    if (num >= flatSize_) {
        // With 10 entries stored and flatSize_ 11, setting 11 gives a reach of max(1024, 44) and
        // grows the flat array to 22; a number of 5000 lies beyond the reach of 1024 and goes to
        // the map.
        const int64_t reach = std::max(kFlatFloor, kFlatPerEntry * (made_ + 1));
        if (num < reach) growFlat(std::min(std::max<int64_t>(num + 1, flatSize_ * 2), reach));
    }
    CrossRefEntry* slot;
    if (num < flatSize_) {
        slot = &flatSlot(num);
    } else {
        slot = &sparse_.try_emplace(num, kUnset).first->second;
    }
    if (slot->type == CrossRefType::Free) ++made_;
    *slot = entry;
}

CrossRefEntry& CrossRefEntries::flatSlot(int num) {
    std::vector<CrossRefEntry>& page = pages_[static_cast<size_t>(num) >> kPageBits];
    const size_t i = static_cast<size_t>(num) & (kPageSize - 1);
    if (i >= page.size()) {
        const size_t size = std::min(kPageSize, std::max(i + 1, page.size() * 2));
        pageSlots_ += static_cast<int64_t>(size - page.size());
        page.resize(size, kUnset);
    }
    return page[i];
}

void CrossRefEntries::growFlat(int64_t size) {
    flatSize_ = size;
    pages_.resize((static_cast<size_t>(size) + kPageSize - 1) >> kPageBits);
    for (auto it = sparse_.begin(); it != sparse_.end();) {
        if (it->first >= flatSize_) {
            ++it;
            continue;
        }
        flatSlot(it->first) = it->second;
        it = sparse_.erase(it);
    }
}

void CrossRefEntries::clear() {
    pages_ = {};
    flatSize_ = 0;
    pageSlots_ = 0;
    sparse_ = {};
    made_ = 0;
}
