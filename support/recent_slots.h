// A fixed number of reference-counted objects, most recently used first; each
// slot holds one reference. The caches of loaded maps and CMaps are built on it.
#pragma once

#include <cstddef>
#include <vector>

template <typename T>
class RecentSlots {
public:
    explicit RecentSlots(int size) : slots_(static_cast<size_t>(size), nullptr) {}
    RecentSlots(const RecentSlots&) = delete;
    RecentSlots& operator=(const RecentSlots&) = delete;
    ~RecentSlots() {
        for (T* object : slots_)
            if (object) object->release();
    }

    // The first object that match accepts, moved to the front (the slots
    // before it move down one), with a new reference for the caller; null
    // when none matches.
    template <typename Match>
    T* find(Match match) {
        for (size_t i = 0; i < slots_.size(); ++i) {
            T* object = slots_[i];
            if (!object || !match(object)) continue;
            for (size_t j = i; j > 0; --j) slots_[j] = slots_[j - 1];
            slots_[0] = object;
            object->incRef();
            return object;
        }
        return nullptr;
    }

    // Puts object first, releasing the one in the last slot; the slot takes
    // a reference of its own.
    void add(T* object) {
        if (slots_.empty()) return;
        if (slots_.back()) slots_.back()->release();
        for (size_t j = slots_.size() - 1; j > 0; --j) slots_[j] = slots_[j - 1];
        slots_[0] = object;
        object->incRef();
    }

private:
    std::vector<T*> slots_;
};
