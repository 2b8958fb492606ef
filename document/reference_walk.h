// Helpers for the walks over references in a document's object graph (page
// tree, name trees, display orders): each object is entered once per walk,
// so that a cycle ends at once and a node several parents name is read once,
// and the values still to be walked wait on a heap stack instead of the call
// stack, so that a chain as long as the file needs no recursion.
#pragma once

#include <unordered_set>
#include <vector>

#include "pdf/object.h"
#include "pdf/scoped_value.h"
#include "support/report_error.h"

// The objects one walk has entered.
class EnteredObjects {
public:
    // repeat: the warning for the first object reached again; later ones are
    // not reported again.
    explicit EnteredObjects(const char* repeat) : repeat_(repeat) {}

    // True the first time a reference is entered, and for every direct value
    // (which no other value can name). A reference to a negative number is
    // never entered.
    bool enter(const PdfValue& value) {
        if (!value.isRef()) return true;
        if (value.u.ref.num >= 0 && entered_.insert(value.u.ref.num).second) return true;
        if (value.u.ref.num >= 0 && !reported_) {
            report_error(ErrorCategory::SyntaxError, -1, "%s", repeat_);
            reported_ = true;
        }
        return false;
    }

private:
    const char* repeat_;
    std::unordered_set<int> entered_;
    bool reported_ = false;
};

// Values waiting to be walked, last in first out; holds a reference of each.
class ValueStack {
public:
    ValueStack() = default;
    ValueStack(const ValueStack&) = delete;
    ValueStack& operator=(const ValueStack&) = delete;
    ~ValueStack() {
        for (PdfValue& v : values_) v.free();
    }

    void push(const PdfValue& value) {
        PdfValue held;
        value.copy(&held);
        try {
            values_.push_back(held);
        } catch (...) {
            held.free();
            throw;
        }
    }
    // The elements of array so that they come off in their order.
    void pushReversed(const PdfArray* array) {
        for (int i = array->getLength() - 1; i >= 0; --i) {
            PdfValue element;
            array->getRaw(i, &element);
            try {
                values_.push_back(element);
            } catch (...) {
                element.free();
                throw;
            }
        }
    }
    bool empty() const { return values_.empty(); }
    // The next value into out, which the caller frees.
    void pop(PdfValue* out) {
        *out = values_.back();
        values_.pop_back();
    }

private:
    std::vector<PdfValue> values_;
};

// Pre-order over a tree whose nodes list their children under /Kids (a page
// tree, a name tree), kids in their order, each node once: leaf gets the
// dictionary of every node without kids. With refsOnly, a node that is not a
// reference is passed over.
template <class Leaf>
void walk_kids(CrossRefTable* xref, const PdfValue& root, const char* repeat, bool refsOnly,
               Leaf&& leaf) {
    EnteredObjects entered(repeat);
    ValueStack pending;
    pending.push(root);
    while (!pending.empty()) {
        ScopedValue node;
        pending.pop(node.get());
        if ((refsOnly && !node->isRef()) || !entered.enter(node.value)) continue;
        ScopedValue dict, kids;
        if (!node->fetch(xref, dict.get())->isDict()) continue;
        if (dict->u.dict->lookup("Kids", kids.get())->isArray())
            pending.pushReversed(kids->u.array);
        else
            leaf(dict->u.dict);
    }
}
