#include "pdf/cross_ref_entries.h"

#include <algorithm>

namespace {
// The flat array reaches this far for any file, and beyond it to a few times
// the entries made.
constexpr int64_t kFlatFloor = 1024;
constexpr int64_t kFlatPerEntry = 4;
}  // namespace

CrossRefEntry* CrossRefEntries::find(int num) {
    if (num < 0) return nullptr;
    if (static_cast<size_t>(num) < flat_.size()) return &flat_[static_cast<size_t>(num)];
    auto it = sparse_.find(num);
    return it == sparse_.end() ? nullptr : &it->second;
}

const CrossRefEntry* CrossRefEntries::find(int num) const {
    return const_cast<CrossRefEntries*>(this)->find(num);
}

CrossRefEntry& CrossRefEntries::at(int num) {
    CrossRefEntry* entry = find(num);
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

void CrossRefEntries::clear() {
    flat_ = {};
    sparse_ = {};
    made_ = 0;
}
