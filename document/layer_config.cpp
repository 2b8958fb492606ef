/*
 * Reads a document's optional content properties: the groups listed under OCGs with their view and
 * print usage states, the groups the default configuration turns off, and the display order as a
 * tree of labels and groups. It also decides whether content marked with a group or a membership
 * dictionary is visible, evaluating membership policies and visibility expressions. Each recursive
 * walk carries a Walk that bounds depth and total work, records the references being read so that
 * cycles are caught, and caches per-reference results. Groups are found by a key packing an object
 * number and generation.
 */
#include "document/layer_config.h"

#include <cstring>

#include "document/outline.h"
#include "document/reference_walk.h"
#include "pdf/cross_ref_table.h"
#include "pdf/scoped_value.h"
#include "support/report_error.h"

namespace {
// The object number goes into the high 32 bits and the generation into the low 32 bits. Casting
// through uint32_t keeps a negative field from sign-extending into the other half. For example,
// (5, 0) gives 5 << 32.
uint64_t ref_key(PdfRef ref) {
    return static_cast<uint64_t>(static_cast<uint32_t>(ref.num)) << 32 |
           static_cast<uint32_t>(ref.gen);
}

// Returns Unset when the category dictionary or its state name is missing. Any name other than ON
// counts as Off.
LayerUsageState usage_state(PdfDict* usage, const char* category, const char* stateKey) {
    ScopedValue dict, state;
    if (!usage->lookup(category, dict.get())->isDict()) return LayerUsageState::Unset;
    if (!dict->u.dict->lookup(stateKey, state.get())->isName()) return LayerUsageState::Unset;
    return state->isName("ON") ? LayerUsageState::On : LayerUsageState::Off;
}

// Keeps a referenced value on the walk's path while it is being read, so a
// value that contains itself is not entered again.
class PathGuard {
public:
    // Direct values are never guarded. If the reference is already on the path, the guard is
    // marked repeated and does not erase it on destruction, so the outer guard that entered it
    // keeps it there.
    PathGuard(std::unordered_set<uint64_t>& path, const PdfValue& value) : path_(path) {
        if (!value.isRef()) return;
        key_ = ref_key(value.u.ref);
        entered_ = path_.insert(key_).second;
        repeated_ = !entered_;
    }
    ~PathGuard() {
        if (entered_) path_.erase(key_);
    }
    PathGuard(const PathGuard&) = delete;
    PathGuard& operator=(const PathGuard&) = delete;
    bool repeated() const { return repeated_; }

private:
    std::unordered_set<uint64_t>& path_;
    uint64_t key_ = 0;
    bool entered_ = false;
    bool repeated_ = false;
};
}  // namespace

// A group without a string Name is reported and yields null, and the caller skips it. Both usage
// states keep their defaults when there is no Usage dictionary.
std::unique_ptr<LayerGroup> LayerGroup::parse(PdfRef ref, const PdfValue& dict) {
    ScopedValue name;
    if (!dict.isDict() || !dict.u.dict->lookup("Name", name.get())->isString()) {
        report_error(ErrorCategory::SyntaxError, -1, "Expected the optional content group name");
        return nullptr;
    }
    auto group = std::make_unique<LayerGroup>();
    group->ref_ = ref;
    group->name_ = text_string_code_points(name->u.string);
    ScopedValue usage;
    if (dict.u.dict->lookup("Usage", usage.get())->isDict()) {
        group->viewState_ = usage_state(usage->u.dict, "View", "ViewState");
        group->printState_ = usage_state(usage->u.dict, "Print", "PrintState");
    }
    return group;
}

void LayerDisplayNode::appendKids(std::vector<std::unique_ptr<LayerDisplayNode>> kids) {
    for (auto& kid : kids) kids_.push_back(std::move(kid));
}

// Each call uses one unit. The call that brings the budget to zero reports once and fails, and
// every later call fails silently. For example, with a budget of 1 the call decrements it to 0,
// reports, and returns false.
bool LayerConfig::Walk::spend() {
    if (budget <= 0) return false;
    if (--budget == 0)
        report_error(ErrorCategory::SyntaxError, -1, "Optional content configuration too large");
    return budget > 0;
}

LayerConfig::LayerConfig(const PdfValue& ocProperties, CrossRefTable* xref)
    : xref_(xref), hasProperties_(ocProperties.isDict()) {
    if (ocProperties.isDict()) {
        PdfDict* properties = ocProperties.u.dict;
        ScopedValue list;
        if (properties->lookup("OCGs", list.get())->isArray()) {
            PdfArray* array = list->u.array;
            for (int i = 0; i < array->getLength(); ++i) {
                ScopedValue ref, dict;
                // Only references are kept, because groups are looked up by reference.
                if (!array->getRaw(i, ref.get())->isRef()) continue;
                ref->fetch(xref_, dict.get());
                if (auto group = LayerGroup::parse(ref->u.ref, dict.value)) {
                    // If one reference is listed twice, try_emplace keeps the first group in the
                    // lookup, although both are added to groups_.
                    byRef_.try_emplace(ref_key(ref->u.ref), group.get());
                    groups_.push_back(std::move(group));
                }
            }
        }
        ScopedValue config;
        if (!properties->lookup("D", config.get())->isDict()) {
            report_error(ErrorCategory::SyntaxError, -1,
                         "No default optional content configuration");
        } else {
            ScopedValue off;
            if (config->u.dict->lookup("OFF", off.get())->isArray()) {
                PdfArray* array = off->u.array;
                for (int i = 0; i < array->getLength(); ++i) {
                    ScopedValue ref;
                    if (!array->getRaw(i, ref.get())->isRef()) continue;
                    if (LayerGroup* group = findGroup(ref->u.ref))
                        group->setOn(false);
                    else
                        report_error(ErrorCategory::SyntaxError, -1,
                                     "Unknown optional content group in the off list");
                }
            }
            ScopedValue order;
            // The raw lookup keeps a reference as it is, so parseOrder can guard it on the walk's
            // path. A reference that does not resolve to an array makes parseOrder return null.
            if (config->u.dict->lookupRaw("Order", order.get())->isRef() || order->isArray()) {
                Walk walk;
                root_ = parseOrder(order.value, 0, walk);
            }
        }
    }
    // There is always a root node, which is empty when there is no usable order.
    if (!root_) root_ = std::make_unique<LayerDisplayNode>();
}

LayerGroup* LayerConfig::findGroup(PdfRef ref) const {
    auto it = byRef_.find(ref_key(ref));
    return it == byRef_.end() ? nullptr : it->second;
}

// Returns false when the value decides nothing: it is null, there are no properties, or it is
// neither a known group nor an OCMD. Otherwise it sets *visible and returns true. A VE entry that
// resolves to an array takes precedence over the OCGs and P entries.
bool LayerConfig::isVisible(const PdfValue& value, bool* visible) const {
    if (value.isNull() || !hasProperties_) return false;
    if (LayerGroup* group = groupOf(value)) {
        *visible = group->isOn();
        return true;
    }
    ScopedValue resolved;
    value.fetch(xref_, resolved.get());
    if (!resolved->isDict() || !resolved->u.dict->isType("OCMD")) return false;
    ScopedValue expr;
    if (resolved->u.dict->lookupRaw("VE", expr.get())->isRef() || expr->isArray()) {
        ScopedValue array;
        if (expr->fetch(xref_, array.get())->isArray()) {
            Walk walk;
            *visible = evalVisibilityExpr(expr.value, 0, walk);
            return true;
        }
    }
    *visible = evalMembership(resolved->u.dict);
    return true;
}

bool LayerConfig::evalMembership(PdfDict* membership) const {
    // With a negated policy, each member's state is inverted, so AnyOff means any member is off
    // and AllOff means all members are off. For example, AllOff over one group that is on and one
    // that is off gives inverted states false and true, which combine to false.
    enum Policy { AllOn, AnyOn, AnyOff, AllOff } policy = AnyOn;
    ScopedValue p;
    if (membership->lookup("P", p.get())->isName()) {
        if (p->isName("AllOn"))
            policy = AllOn;
        else if (p->isName("AnyOff"))
            policy = AnyOff;
        else if (p->isName("AllOff"))
            policy = AllOff;
    }
    bool negate = policy == AnyOff || policy == AllOff;
    ScopedValue groups;
    membership->lookupRaw("OCGs", groups.get());
    // OCGs may name a single group instead of an array.
    if (std::optional<bool> on = memberState(groups.value)) return *on != negate;
    ScopedValue array;
    // When OCGs is neither a group nor an array, the content is visible.
    if (!groups->fetch(xref_, array.get())->isArray()) return true;
    bool all = policy == AllOn || policy == AllOff;
    bool result = all, anyGroup = false;
    PdfArray* list = array->u.array;
    for (int i = 0; i < list->getLength(); ++i) {
        ScopedValue ref;
        std::optional<bool> on = memberState(*list->getRaw(i, ref.get()));
        if (!on) continue;
        anyGroup = true;
        bool state = *on != negate;
        result = all ? result && state : result || state;
    }
    // A membership of no group at all decides nothing: visible.
    return anyGroup ? result : true;
}

// A known group gives its own state. A reference to an OCG dictionary that is not in the
// document's OCGs list counts as on. Anything else gives nullopt, and the member is skipped.
std::optional<bool> LayerConfig::memberState(const PdfValue& value) const {
    if (LayerGroup* group = groupOf(value)) return group->isOn();
    if (!value.isRef()) return std::nullopt;
    ScopedValue resolved;
    if (value.fetch(xref_, resolved.get())->isDict() && resolved->u.dict->isType("OCG"))
        return true;
    return std::nullopt;
}

// An expression that several others name is evaluated once per walk.
bool LayerConfig::evalVisibilityExpr(const PdfValue& expr, int depth, Walk& walk) const {
    // Direct arrays and groups are not cached. The result for a reference is stored only after it
    // has been evaluated, so a cycle is caught by the path guard rather than by the cache.
    if (!expr.isRef() || groupOf(expr)) return evalExprOnce(expr, depth, walk);
    uint64_t key = ref_key(expr.u.ref);
    if (auto known = walk.results.find(key); known != walk.results.end()) return known->second;
    bool visible = evalExprOnce(expr, depth, walk);
    walk.results.emplace(key, visible);
    return visible;
}

// Every error case counts as visible. The depth is checked before any budget is spent.
bool LayerConfig::evalExprOnce(const PdfValue& expr, int depth, Walk& walk) const {
    if (depth > kMaxDepth) {
        report_error(ErrorCategory::SyntaxError, -1,
                     "Optional content visibility expression too deep");
        return true;
    }
    if (!walk.spend()) return true;
    if (LayerGroup* group = groupOf(expr)) return group->isOn();
    // The reference stays on the path while its operands are evaluated, so an operand that leads
    // back to it is reported as a cycle.
    PathGuard guard(walk.path, expr);
    if (guard.repeated()) {
        report_error(ErrorCategory::SyntaxError, -1, "Visibility expression contains itself");
        return true;
    }
    ScopedValue resolved, op;
    if (!expr.fetch(xref_, resolved.get())->isArray() || resolved->u.array->getLength() < 1 ||
        !resolved->u.array->get(0, op.get())->isName()) {
        report_error(ErrorCategory::SyntaxError, -1, "Bad visibility expression");
        return true;
    }
    PdfArray* array = resolved->u.array;
    int n = array->getLength();
    auto element = [&](int i) {
        ScopedValue e;
        array->getRaw(i, e.get());
        return evalVisibilityExpr(e.value, depth + 1, walk);
    };
    // Not takes exactly one operand.
    if (op->isName("Not")) {
        if (n != 2) {
            report_error(ErrorCategory::SyntaxError, -1, "Bad visibility expression");
            return true;
        }
        return !element(1);
    }
    // And and Or stop at the first operand that decides the result. An And with no operands is
    // true, and an Or with no operands is false.
    if (op->isName("And")) {
        for (int i = 1; i < n; ++i)
            if (!element(i)) return false;
        return true;
    }
    if (op->isName("Or")) {
        for (int i = 1; i < n; ++i)
            if (element(i)) return true;
        return false;
    }
    report_error(ErrorCategory::SyntaxError, -1, "Bad visibility expression operator");
    return true;
}

// Returns null for an item that is skipped: too deep, over budget, already read, or not an array.
std::unique_ptr<LayerDisplayNode> LayerConfig::parseOrder(const PdfValue& value, int depth,
                                                          Walk& walk) const {
    if (depth > kMaxDepth) {
        report_error(ErrorCategory::SyntaxError, -1, "Optional content display order too deep");
        return nullptr;
    }
    if (!walk.spend()) return nullptr;
    if (LayerGroup* group = groupOf(value))
        return std::make_unique<LayerDisplayNode>(group, group->name(), true);
    // An array that contains itself, or that several arrays name, is read
    // once.
    if (!walk.arrays.enter(value)) return nullptr;
    ScopedValue resolved;
    if (!value.fetch(xref_, resolved.get())->isArray()) return nullptr;
    PdfArray* array = resolved->u.array;
    int n = array->getLength();
    // An empty array gives an empty node with no label. In the caller's loop it adds nothing to a
    // previous entry, or becomes a kid itself when there is no previous entry.
    if (n == 0) return std::make_unique<LayerDisplayNode>();
    ScopedValue first;
    std::unique_ptr<LayerDisplayNode> node;
    int start = 0;
    // A leading string labels the node, and the elements after it become its kids.
    if (array->get(0, first.get())->isString()) {
        node = std::make_unique<LayerDisplayNode>(nullptr, text_string_code_points(first->u.string),
                                                  true);
        start = 1;
    } else {
        node = std::make_unique<LayerDisplayNode>();
    }
    LayerDisplayNode* lastKid = nullptr;
    for (int i = start; i < n; ++i) {
        ScopedValue element;
        auto kid = parseOrder(*array->getRaw(i, element.get()), depth + 1, walk);
        if (!kid) continue;
        // A group or a labelled node starts a new entry. For example, [A [B C]] makes B and C kids
        // of A. A plain array with no entry before it is added as a kid itself.
        if (kid->group() || kid->hasLabel() || !lastKid) {
            lastKid = kid.get();
            node->addKid(std::move(kid));
        } else {
            // A plain array after an entry lists that entry's children.
            lastKid->appendKids(kid->takeKids());
        }
    }
    return node;
}
