// A document's optional content: the layers with their states from the
// default configuration, the display order a user interface would show, and
// the visibility test for content that carries optional-content markup.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "document/reference_walk.h"
#include "pdf/object.h"

class CrossRefTable;

enum class LayerUsageState { On = 0, Off = 1, Unset = 2 };

class LayerGroup {
public:
    // Null (reported) when dict is not a group dictionary with a name.
    static std::unique_ptr<LayerGroup> parse(PdfRef ref, const PdfValue& dict);

    bool matches(PdfRef other) const { return ref_.num == other.num && ref_.gen == other.gen; }
    PdfRef ref() const { return ref_; }
    const std::vector<int>& name() const { return name_; }
    LayerUsageState viewState() const { return viewState_; }
    LayerUsageState printState() const { return printState_; }
    bool isOn() const { return on_; }
    void setOn(bool on) { on_ = on; }

private:
    PdfRef ref_ = {-1, -1};
    std::vector<int> name_;
    LayerUsageState viewState_ = LayerUsageState::Unset;
    LayerUsageState printState_ = LayerUsageState::Unset;
    bool on_ = true;
};

class LayerConfig;

// One entry of the display order: a layer, a label, or both, with children.
class LayerDisplayNode {
public:
    LayerDisplayNode() = default;
    LayerDisplayNode(const LayerGroup* group, std::vector<int> label, bool labelled)
        : label_(std::move(label)), labelled_(labelled), group_(group) {}

    bool hasLabel() const { return labelled_; }
    const std::vector<int>& label() const { return label_; }
    const LayerGroup* group() const { return group_; }
    int kidCount() const { return static_cast<int>(kids_.size()); }
    const LayerDisplayNode* kid(int i) const { return kids_[static_cast<size_t>(i)].get(); }
    void addKid(std::unique_ptr<LayerDisplayNode> kid) { kids_.push_back(std::move(kid)); }
    void appendKids(std::vector<std::unique_ptr<LayerDisplayNode>> kids);
    std::vector<std::unique_ptr<LayerDisplayNode>> takeKids() { return std::move(kids_); }

private:
    std::vector<int> label_;
    bool labelled_ = false;
    const LayerGroup* group_ = nullptr;
    std::vector<std::unique_ptr<LayerDisplayNode>> kids_;
};

class LayerConfig {
public:
    // Nesting deeper than this counts as visible, or gives no display node.
    static constexpr int kMaxDepth = 50;
    // Nodes walked for the whole display order, and for each visibility test.
    static constexpr int kNodeBudget = 100000;

    LayerConfig() : root_(std::make_unique<LayerDisplayNode>()) {}
    // ocProperties: the catalog's optional-content properties (resolved).
    LayerConfig(const PdfValue& ocProperties, CrossRefTable* xref);

    // The first group of the list with this reference, or null.
    LayerGroup* findGroup(PdfRef ref) const;
    // True when value is optional-content markup, with its visibility in
    // *visible; false when the content is not marked (so it shows), and
    // always false in a document without optional-content properties.
    bool isVisible(const PdfValue& value, bool* visible) const;
    const std::vector<std::unique_ptr<LayerGroup>>& groups() const { return groups_; }
    const LayerDisplayNode* displayRoot() const { return root_.get(); }

private:
    // What one walk of the configuration's values may still spend, the
    // referenced expressions it is inside and the values of those it left,
    // and the referenced display-order arrays it has entered.
    struct Walk {
        int budget = kNodeBudget;
        std::unordered_set<uint64_t> path;
        std::unordered_map<uint64_t, bool> results;
        EnteredObjects arrays{"Display order names an array twice"};
        bool spend();
    };

    bool evalVisibilityExpr(const PdfValue& expr, int depth, Walk& walk) const;
    bool evalExprOnce(const PdfValue& expr, int depth, Walk& walk) const;
    bool evalMembership(PdfDict* membership) const;
    std::unique_ptr<LayerDisplayNode> parseOrder(const PdfValue& value, int depth,
                                                 Walk& walk) const;
    LayerGroup* groupOf(const PdfValue& value) const {
        return value.isRef() ? findGroup(value.u.ref) : nullptr;
    }
    // The state of a group a membership names: a listed group's own; a
    // group the document does not list is on, as the base state has every
    // group; anything that is no group (null, say) has none.
    std::optional<bool> memberState(const PdfValue& value) const;

    CrossRefTable* xref_ = nullptr;
    bool hasProperties_ = false;
    std::vector<std::unique_ptr<LayerGroup>> groups_;
    std::unordered_map<uint64_t, LayerGroup*> byRef_;
    std::unique_ptr<LayerDisplayNode> root_;
};
