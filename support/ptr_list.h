// A growable list of pointers; it never owns its items.
#pragma once

class PtrList {
public:
    PtrList();
    PtrList(const PtrList&) = delete;
    PtrList& operator=(const PtrList&) = delete;
    ~PtrList();

    int getLength() const { return length_; }
    void* get(int i) const { return items_[i]; }
    void append(void* p);
    void appendList(const PtrList& other);
    void* removeAt(int i);

private:
    void expand();
    void shrink();

    static constexpr int kInitialCapacity = 8;
    void** items_;
    int capacity_;
    int length_ = 0;
    int step_ = 0;  // 0: double when growing, halve when shrinking
};
