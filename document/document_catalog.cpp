#include "document/document_catalog.h"

#include <algorithm>
#include <deque>
#include <string>

#include "pdf/cross_ref_table.h"
#include "pdf/object_cache.h"
#include "support/file_helpers.h"
#include "support/grow_string.h"
#include "support/mem.h"
#include "pdf/pdf_doc_encoding.h"
#include "support/report_error.h"
#include "document/reference_walk.h"
#include "document/source_document.h"
#include "pdf/scoped_value.h"

namespace {
void free_all(std::initializer_list<PdfValue*> values) {
    for (PdfValue* v : values) v->free();
}

enum class TreePart { None, Node, Page };

// A kid with a Kids array is a node; one typed as anything but a page (a
// catalog, a font, an annotation a damaged Kids array names) is no part of
// the tree.
TreePart tree_part(PdfDict* kid) {
    PdfValue kids, type;
    TreePart part = kid->lookup("Kids", &kids)->isArray()                         ? TreePart::Node
                    : kid->lookup("Type", &type)->isNull() || type.isName("Page") ? TreePart::Page
                                                                                  : TreePart::None;
    free_all({&kids, &type});
    return part;
}

uint64_t ref_key(PdfRef ref) {
    return (uint64_t{static_cast<uint32_t>(ref.num)} << 32) | static_cast<uint32_t>(ref.gen);
}

// dict's value for key, resolved. A dictionary or array reached through a
// reference is kept for the document, whose attributes hold it as long: the
// pages and copies that name it share this parse, whatever its size.
PdfValue* lookup_kept(const PdfDict* dict, const char* key, PdfValue* out) {
    ScopedValue raw;
    CrossRefTable* xref = dict->getXRef();
    if (!dict->lookupRaw(key, raw.get())->isRef() || !xref) return raw->fetch(xref, out);
    const PdfRef ref = raw->u.ref;
    xref->fetch(ref.num, ref.gen, out);
    if (out->isDict() || out->isArray())
        xref->objectCache().keepForDocument(ref.num, ref.gen, *out);
    return out;
}

std::shared_ptr<const PageAttributes> share(std::unique_ptr<PageAttributes> attrs) {
    try {
        return std::shared_ptr<const PageAttributes>(std::move(attrs));
    } catch (const std::bad_alloc&) {
        throw MemoryError();
    }
}

bool same_rect(const PageRect& a, const PageRect& b) {
    return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
}

// Whether a and b hold the same value: the same container, or equal plain
// values.
bool same_value(const PdfValue& a, const PdfValue& b) {
    if (a.type != b.type) return false;
    switch (a.type) {
        case PdfValueType::Null:
        case PdfValueType::None:
            return true;
        case PdfValueType::Dict:
            return a.u.dict == b.u.dict;
        case PdfValueType::Array:
            return a.u.array == b.u.array;
        default:
            return false;
    }
}
}  // namespace

const char* const kInheritedKeys[kInheritedCount] = {"Resources", "MediaBox", "CropBox", "Rotate"};

void passed_down_values(CrossRefTable* xref, const PdfValue& ref, PdfValue* out,
                        const PdfDict* dict) {
    constexpr auto kInherited = ObjectCache::Derived::InheritedAttributes;
    ObjectCache& cache = xref->objectCache();
    struct Climbed {
        PdfRef ref;
        ScopedValue own[kInheritedCount];  // none where the node has none
    };
    std::deque<Climbed> climbed;
    std::unordered_set<int> seen;
    ScopedValue next;
    ref.copy(next.get());
    while (next->isRef()) {
        const PdfRef node = next->u.ref;
        if (cache.getDerived(kInherited, node.num, node.gen, out) ||
            !seen.insert(node.num).second)
            break;
        ScopedValue fetched;
        const PdfDict* nodeDict = climbed.empty() && dict ? dict
                                  : xref->fetch(node.num, node.gen, fetched.get())->isDict()
                                      ? fetched->u.dict
                                      : nullptr;
        if (!nodeDict) break;
        Climbed& c = climbed.emplace_back();
        c.ref = node;
        for (int k = 0; k < kInheritedCount; ++k) {
            ScopedValue resolved;
            nodeDict->lookupRaw(kInheritedKeys[k], c.own[k].get());
            if (nodeDict->lookup(kInheritedKeys[k], resolved.get())->isNull() || resolved->isNone())
                c.own[k]->free();
        }
        next->free();
        nodeDict->lookupRaw("Parent", next.get());
    }
    // Down again: each node's own values over those passed to it; a node
    // that sets none of them passes on its parent's array itself.
    for (auto c = climbed.rbegin(); c != climbed.rend(); ++c) {
        bool own = false;
        for (const ScopedValue& v : c->own) own = own || !v.value.isNone();
        if (own || !out->isArray()) {
            ScopedValue values;
            values->initArray(xref);
            for (int k = 0; k < kInheritedCount; ++k) {
                PdfValue v;
                if (!c->own[k].value.isNone())
                    c->own[k].value.copy(&v);
                else if (out->isArray())
                    out->u.array->getRaw(k, &v);
                else
                    v.initNull();
                values->u.array->add(&v);
            }
            out->free();
            *out = values.value;
            values->type = PdfValueType::None;
        }
        cache.putDerived(kInherited, c->ref.num, c->ref.gen, *out);
    }
}

// PageAttributes -------------------------------------------------------------

PageAttributes::PageAttributes() {
    mediaBox_ = {0, 0, 50, 50};
    cropBox_ = bleedBox_ = trimBox_ = artBox_ = mediaBox_;
    for (PdfValue* v : {&lastModified_, &boxColorInfo_, &group_, &metadata_, &pieceInfo_,
                        &separationInfo_, &resources_})
        v->initNull();
}

PageAttributes::PageAttributes(const PageAttributes* parent, PdfDict* dict) {
    if (parent) {
        mediaBox_ = parent->mediaBox_;
        cropBox_ = parent->cropBox_;
        hasCropBox_ = parent->hasCropBox_;
        rotate_ = parent->rotate_;
        parent->resources_.copy(&resources_);
    } else {
        mediaBox_ = {0, 0, 612, 792};
        resources_.initNull();
    }
    readBox(dict, "MediaBox", &mediaBox_);
    if (readBox(dict, "CropBox", &cropBox_))
        hasCropBox_ = 1;
    else if (!hasCropBox_)
        cropBox_ = mediaBox_;
    bleedBox_ = trimBox_ = artBox_ = cropBox_;
    readBox(dict, "BleedBox", &bleedBox_);
    readBox(dict, "TrimBox", &trimBox_);
    readBox(dict, "ArtBox", &artBox_);

    PdfValue v;
    if (dict->lookup("Rotate", &v)->isInt()) {
        rotate_ = v.u.integer % 360;
        if (rotate_ < 0) rotate_ += 360;
    }
    v.free();
    lookup_kept(dict, "LastModified", &lastModified_);
    lookup_kept(dict, "BoxColorInfo", &boxColorInfo_);
    lookup_kept(dict, "Group", &group_);
    lookup_kept(dict, "Metadata", &metadata_);
    lookup_kept(dict, "PieceInfo", &pieceInfo_);
    lookup_kept(dict, "SeparationInfo", &separationInfo_);
    if (lookup_kept(dict, "Resources", &v)->isDict()) {
        resources_.free();
        resources_ = v;
    } else {
        v.free();
    }
}

PageAttributes::~PageAttributes() {
    free_all({&lastModified_, &boxColorInfo_, &group_, &metadata_, &pieceInfo_, &separationInfo_,
              &resources_});
}

std::shared_ptr<const PageAttributes> PageAttributes::forPage(
    const std::shared_ptr<const PageAttributes>& parent, std::unique_ptr<PageAttributes> own) {
    own->clipBoxes();
    if (parent && own->sameAs(*parent)) return parent;
    return share(std::move(own));
}

bool PageAttributes::sameAs(const PageAttributes& other) const {
    for (auto [a, b] : {std::pair{&mediaBox_, &other.mediaBox_}, {&cropBox_, &other.cropBox_},
                        {&bleedBox_, &other.bleedBox_}, {&trimBox_, &other.trimBox_},
                        {&artBox_, &other.artBox_}})
        if (!same_rect(*a, *b)) return false;
    if (hasCropBox_ != other.hasCropBox_ || rotate_ != other.rotate_) return false;
    const PdfValue* mine[] = {&lastModified_, &boxColorInfo_, &group_,    &metadata_,
                              &pieceInfo_,    &separationInfo_, &resources_};
    const PdfValue* theirs[] = {&other.lastModified_, &other.boxColorInfo_, &other.group_,
                                &other.metadata_,     &other.pieceInfo_,
                                &other.separationInfo_, &other.resources_};
    for (size_t k = 0; k < std::size(mine); ++k)
        if (!same_value(*mine[k], *theirs[k])) return false;
    return true;
}

int PageAttributes::readBox(PdfDict* dict, const char* key, PageRect* box) {
    PdfValue arr;
    int ok = 0;
    if (dict->lookup(key, &arr)->isArray() && arr.u.array->getLength() == 4) {
        double c[4];
        ok = 1;
        for (int i = 0; i < 4; ++i) {
            PdfValue n;
            if (arr.u.array->get(i, &n)->isNum())
                c[i] = n.num();
            else
                ok = 0;
            n.free();
        }
        if (ok) {
            box->x1 = c[0] < c[2] ? c[0] : c[2];
            box->x2 = c[0] < c[2] ? c[2] : c[0];
            box->y1 = c[1] < c[3] ? c[1] : c[3];
            box->y2 = c[1] < c[3] ? c[3] : c[1];
        }
    }
    arr.free();
    return ok;
}

void PageAttributes::clipBoxes() {
    auto clamp = [](double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; };
    for (PageRect* r : {&cropBox_, &bleedBox_, &trimBox_, &artBox_}) {
        r->x1 = clamp(r->x1, mediaBox_.x1, mediaBox_.x2);
        r->x2 = clamp(r->x2, mediaBox_.x1, mediaBox_.x2);
        r->y1 = clamp(r->y1, mediaBox_.y1, mediaBox_.y2);
        r->y2 = clamp(r->y2, mediaBox_.y1, mediaBox_.y2);
    }
}

// PageEntry ------------------------------------------------------------------

PageEntry::PageEntry(SourceDocument* document, int num, PdfDict* dict,
                     std::shared_ptr<const PageAttributes> attrs)
    : document_(document), num_(num), attrs_(std::move(attrs)) {
    for (auto [key, value] : {std::pair{"Annots", &annots_}, std::pair{"Contents", &contents_}}) {
        dict->lookupRaw(key, value);
        if (!value->isNull() && !value->isArray() && !value->isRef()) {
            report_error(ErrorCategory::SyntaxError, -1, "Page %s is wrong type (%s)", key,
                         value->typeName());
            value->free();
            value->initNull();
            ok_ = 0;
        }
    }
}

PageEntry::PageEntry(SourceDocument* document, int num)
    : document_(document), num_(num), attrs_(mem_new<PageAttributes>()) {
    annots_.initNull();
    contents_.initNull();
}

PageEntry::~PageEntry() {
    annots_.free();
    contents_.free();
}

// DocumentCatalog --------------------------------------------------------------

struct DocumentCatalog::PageNode {
    // A node counting count pages from page index from on.
    PageNode(PdfRef r, int count, PageNode* up, int64_t from)
        : ref(r),
          parent(up),
          depth(up ? up->depth + 1 : 0),
          first(from),
          reachFrom(up ? std::max(from, up->reachFrom) : from),
          reachTo(up ? std::min(from + count, up->reachTo) : from + count) {}

    PdfRef ref;
    PageNode* parent;
    int depth;
    // The index (from 0) of the first page the node counts, and the pages
    // that a descent from the root reaches through it: those it counts, cut
    // to its parent's.
    int64_t first, reachFrom, reachTo;
    std::vector<std::unique_ptr<PageNode>> kids;
    // ends[k]: the pages under kids 0..k, so that a page's kid is found by
    // bisection even under a node with thousands of kids.
    std::vector<int64_t> ends;
    bool expanded = false;
    std::shared_ptr<const PageAttributes> attrs;
};

DocumentCatalog::DocumentCatalog(SourceDocument* document, int mode)
    : document_(document), xref_(document->getXRef()) {
    for (PdfValue* v :
         {&dests_, &nameTree_, &outline_, &ocProperties_, &acroForm_, &structTreeRoot_, &metadata_})
        v->initNull();
    PdfRef root = xref_->getRoot();
    xref_->fetch(root.num, root.gen, &catalogDict_, 0);
    if (!catalogDict_.isDict()) {
        report_error(ErrorCategory::SyntaxError, -1, "Catalog object is wrong type (%s)",
                     catalogDict_.typeName());
        ok_ = 0;
        return;
    }
    if (!loadPageTree(mode)) {
        ok_ = 0;
        return;
    }
    PdfDict* catalog = catalogDict_.u.dict;
    dests_.free();
    catalog->lookup("Dests", &dests_);
    PdfValue names;
    if (catalog->lookup("Names", &names)->isDict()) {
        nameTree_.free();
        names.u.dict->lookup("Dests", &nameTree_);
    }
    names.free();
    readBaseUri(catalog);
    outline_.free();
    catalog->lookup("Outlines", &outline_);
    ocProperties_.free();
    catalog->lookup("OCProperties", &ocProperties_);
    acroForm_.free();
    catalog->lookup("AcroForm", &acroForm_);
    structTreeRoot_.free();
    catalog->lookup("StructTreeRoot", &structTreeRoot_);
    metadata_.free();
    catalog->lookup("Metadata", &metadata_);
    if (mode != 1) readEmbeddedFiles(catalog);
}

DocumentCatalog::~DocumentCatalog() {
    free_all({&dests_, &nameTree_, &outline_, &ocProperties_, &acroForm_, &structTreeRoot_,
              &metadata_, &catalogDict_});
    for (auto* files : {&embeddedFiles_, &pageAttachments_})
        for (auto& e : *files) e->streamRef.free();
    // A tree as deep as its file is long is taken apart without recursion.
    std::vector<std::unique_ptr<PageNode>> doomed;
    if (root_) doomed.push_back(std::move(root_));
    while (!doomed.empty()) {
        std::unique_ptr<PageNode> node = std::move(doomed.back());
        doomed.pop_back();
        for (auto& kid : node->kids) doomed.push_back(std::move(kid));
    }
}

bool DocumentCatalog::loadPageTree(int mode) {
    PdfDict* catalog = catalogDict_.u.dict;
    PdfValue ref, pagesDict;
    if (!catalog->lookupRaw("Pages", &ref)->isRef() || !ref.fetch(xref_, &pagesDict)->isDict()) {
        report_error(ErrorCategory::SyntaxError, -1, "Top-level pages object is wrong type");
        free_all({&ref, &pagesDict});
        return false;
    }
    PdfValue count;
    long long n = 1;
    bool counted = pagesDict.u.dict->lookup("Count", &count)->isInt();
    if (counted) n = count.u.integer;
    count.free();
    pagesDict.free();
    // Every page is an object of its own, so a count above the objects in use
    // is hostile (free entries, however many, hold none), and one in a
    // damaged file may name pages that are gone: take the leaves actually
    // found. The descent in a damaged file goes by the leaves too.
    byLeaves_ = xref_->isRebuilt();
    const bool hostile = !byLeaves_ && counted && (n == 0 || n > xref_->getInUseCount());
    if (!byLeaves_ && n < 0) {
        report_error(ErrorCategory::SyntaxError, -1, "Negative page count");
        ref.free();
        return false;
    }
    // The survey of the whole tree, which the attachment scan makes at every
    // open but a bare one, also tells whether the counts would hide pages
    // that the tree holds; then the tree is counted by its leaves.
    if (mode != 1 || byLeaves_ || hostile) {
        Survey survey = surveyTree(ref, mode != 1, byLeaves_ || hostile ? -1 : n);
        if (survey.repeated && (byLeaves_ || hostile || survey.hidden))
            report_error(ErrorCategory::SyntaxError, -1, "Page tree names a node twice");
        if (survey.repeated && mode != 1)
            report_error(ErrorCategory::SyntaxError, -1,
                         "Attachment scan reaches a page-tree node twice");
        if ((hostile && survey.leaves != n) || (!byLeaves_ && survey.hidden))
            report_error(ErrorCategory::SyntaxError, -1,
                         "Page tree counts do not match the pages found; the pages are counted "
                         "from the tree");
        if (byLeaves_ || hostile || survey.hidden)
            n = counted || !byLeaves_ ? survey.leaves : std::max(1, survey.leaves);
        byLeaves_ = byLeaves_ || survey.hidden;
        if (byLeaves_) leafCounts_.insert(survey.leafCounts.begin(), survey.leafCounts.end());
    }
    numPages_ = static_cast<int>(n);
    root_ = std::make_unique<PageNode>(ref.u.ref, numPages_, nullptr, 0);
    ref.free();
    unusablePage_.reset(mem_new<PageEntry>(document_, 0));
    try {
        pages_.resize(static_cast<size_t>(numPages_));
        missing_.assign(static_cast<size_t>(numPages_), false);
        pageRefs_.assign(static_cast<size_t>(numPages_), PdfRef{-1, -1});
    } catch (const std::bad_alloc&) {
        throw MemoryError();
    }
    return true;
}

// Walks the tree below root without recursion, so that a tree as deep as its
// file is long needs no stack, entering every object once: a cycle, or a node
// that several parents name, counts at the first place that reaches it,
// which is where the descent finds its leaves. It counts the leaves below
// each node and compares what each node's count gives it (rootClaim for the
// root, -1 for its leaves) with what its kids' counts give them (the kids
// entered before left out); with attachments, it collects the files attached
// to the pages it reaches through references.
DocumentCatalog::Survey DocumentCatalog::surveyTree(const PdfValue& root, bool attachments,
                                                    int64_t rootClaim) {
    // A node being walked: its kids are kids[first..end) of the walk.
    struct Frame {
        int num;  // -1 for a direct dictionary
        int parent, index;
        size_t first, end, next;
        int64_t leaves;
        int64_t claim;    // the pages its parent's count gives it; -1 for none
        int64_t claimed;  // the pages its kids' counts give them
        bool scanned;     // reached through references only
    };
    std::vector<Frame> stack;
    struct Kids : std::vector<PdfValue> {
        ~Kids() {
            for (PdfValue& v : *this) v.free();
        }
        void dropFrom(size_t first) {
            for (size_t i = first; i < size(); ++i) (*this)[i].free();
            resize(first);
        }
    } kids;
    std::unordered_set<int> entered;
    Survey survey;
    // The leaves value is itself (0 or 1), or -1 when it is a node pushed on
    // the stack; parent and index say where it was named, and claim (-1 for
    // a kid that counts for nothing) what the count it states gives it.
    auto enter = [&](const PdfValue& value, int parent, int index, bool scanned,
                     int64_t* claim) -> int {
        *claim = -1;
        const int num = value.isRef() ? value.u.ref.num : -1;
        if (value.isRef() && (num < 0 || !entered.insert(num).second)) {
            survey.repeated = survey.repeated || num >= 0;
            return 0;
        }
        scanned = scanned && value.isRef();
        ScopedValue dict, list, count;
        if (!value.fetch(xref_, dict.get())->isDict()) return 0;
        const TreePart part = tree_part(dict->u.dict);
        if (attachments && scanned && part != TreePart::Node) scanForAttachments(dict->u.dict);
        if (part == TreePart::None) return 0;
        if (value.isRef()) {
            *claim = dict->u.dict->lookup("Count", count.get())->isInt() ? count->u.integer : 1;
            *claim = std::max<int64_t>(*claim, 0);
        }
        if (part == TreePart::Page) {
            survey.hidden = survey.hidden || *claim == 0;
            if (num >= 0) survey.leafCounts.push_back({num, {1, parent, index}});
            return 1;
        }
        dict->u.dict->lookup("Kids", list.get());
        size_t first = kids.size();
        for (int i = 0; i < list->u.array->getLength(); ++i) {
            kids.emplace_back();
            list->u.array->getRaw(i, &kids.back());
        }
        stack.push_back(
            Frame{num, parent, index, first, kids.size(), first, 0, *claim, 0, scanned});
        return -1;
    };
    int64_t ignored;
    int64_t total = enter(root, -1, 0, true, &ignored);
    if (total >= 0) {
        survey.leaves = static_cast<int>(total);
        return survey;
    }
    stack.front().claim = rootClaim;
    total = 0;
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next < top.end && top.leaves < 0x7FFFFFFF) {
            const size_t at = stack.size() - 1;
            int index = static_cast<int>(top.next - top.first);
            // enter may grow both vectors, which moves top and the kid.
            ScopedValue kid;
            kids[top.next++].copy(kid.get());
            int64_t claim;
            int n = enter(kid.value, top.num, index, top.scanned, &claim);
            if (n > 0) stack[at].leaves += n;
            if (claim >= 0) stack[at].claimed += claim;
            continue;
        }
        if (top.leaves > 0x7FFFFFFF) {
            report_error(ErrorCategory::SyntaxError, -1, "Page count overflow");
            top.leaves = 0x7FFFFFFF;
        }
        const Frame done = top;
        const int64_t claim = stack.size() == 1 && done.claim < 0 ? done.leaves : done.claim;
        survey.hidden = survey.hidden || (claim >= 0 && done.claimed > claim);
        if (done.num >= 0)
            survey.leafCounts.push_back(
                {done.num, {static_cast<int>(done.leaves), done.parent, done.index}});
        kids.dropFrom(done.first);
        stack.pop_back();
        if (stack.empty())
            total = done.leaves;
        else
            stack.back().leaves += done.leaves;
    }
    survey.leaves = static_cast<int>(total);
    return survey;
}

// Where the tree is counted by its leaves, the kids' counts are theirs, as
// the document's page count is: a node's leaves belong to the first place
// that names it.
int DocumentCatalog::leavesBelow(int parent, int index, int kid) const {
    auto it = leafCounts_.find(kid);
    if (it == leafCounts_.end() || it->second.parent != parent || it->second.index != index)
        return 0;
    return it->second.leaves;
}

PageEntry* DocumentCatalog::getPage(int i) {
    if (!pages_[i - 1] && !missing_[i - 1]) loadPage(i);
    return pages_[i - 1] ? pages_[i - 1].get() : unusablePage_.get();
}

PdfRef DocumentCatalog::getPageRef(int i) {
    if (!pages_[i - 1] && !missing_[i - 1]) loadPage(i);
    return pageRefs_[i - 1];
}

void DocumentCatalog::setUnusable(int i) {
    missing_[i - 1] = true;
}

// From where the last descent ended, up to the nearest node that page i is
// reached through, and down from there.
void DocumentCatalog::loadPage(int i) {
    const int64_t index = i - 1;
    PageNode* node = pathEnd_ ? pathEnd_ : root_.get();
    while (node->parent && (index < node->reachFrom || index >= node->reachTo)) {
        pathRefs_.erase(ref_key(node->ref));
        node = node->parent;
        ++treeCounts_.descentSteps;
    }
    if (pathEnd_) pathEnd_ = node;
    loadPageInNode(i, node);
}

void DocumentCatalog::loadPageInNode(int i, PageNode* node) {
    const int64_t index = i - 1;
    for (;;) {
        treeCounts_.depthReached = std::max(treeCounts_.depthReached, node->depth);
        if (!node->expanded && !expand(i, node)) return;
        auto at = std::upper_bound(node->ends.begin(), node->ends.end(), index - node->first);
        if (at == node->ends.end()) {
            report_error(ErrorCategory::SyntaxError, -1, "Page %d not found in the page tree", i);
            setUnusable(i);
            return;
        }
        node = node->kids[static_cast<size_t>(at - node->ends.begin())].get();
        ++treeCounts_.descentSteps;
        if (node->expanded) enterPath(node);
    }
}

void DocumentCatalog::keepPassedDown(const PageNode* node, const PdfDict* dict) {
    ScopedValue parent, known;
    dict->lookupRaw("Parent", parent.get());
    bool reached = !parent->isRef();
    if (node->parent) {
        const PdfRef from = node->parent->ref;
        reached = !reached && parent->u.ref.num == from.num && parent->u.ref.gen == from.gen &&
                  xref_->objectCache().getDerived(ObjectCache::Derived::InheritedAttributes,
                                                  from.num, from.gen, known.get());
    }
    if (!reached) return;
    ScopedValue self, passed;
    passed_down_values(xref_, *self->initRef(node->ref.num, node->ref.gen), passed.get(), dict);
}

void DocumentCatalog::enterPath(PageNode* node) {
    pathRefs_.insert(ref_key(node->ref));
    pathEnd_ = node;
}

bool DocumentCatalog::expand(int i, PageNode* node) {
    if (pathRefs_.count(ref_key(node->ref))) {
        report_error(ErrorCategory::SyntaxError, -1, "Loop in the page tree");
        setUnusable(i);
        return false;
    }
    ScopedValue dict;
    if (!xref_->fetch(node->ref.num, node->ref.gen, dict.get(), 0)->isDict()) {
        report_error(ErrorCategory::SyntaxError, -1, "Page tree node is wrong type");
        setUnusable(i);
        return false;
    }
    const std::shared_ptr<const PageAttributes> parentAttrs =
        node->parent ? node->parent->attrs : nullptr;
    std::unique_ptr<PageAttributes> attrs(mem_new<PageAttributes>(parentAttrs.get(), dict->u.dict));
    ScopedValue kids;
    if (!dict->u.dict->lookup("Kids", kids.get())->isArray()) {
        pageRefs_[i - 1] = node->ref;
        // Every copy or drawing of the page reads its dictionary again.
        xref_->objectCache().keepForDocument(node->ref.num, node->ref.gen, dict.value);
        std::unique_ptr<PageEntry> page(
            mem_new<PageEntry>(document_, i, dict->u.dict,
                               PageAttributes::forPage(parentAttrs, std::move(attrs))));
        if (page->isOk()) {
            pages_[i - 1] = std::move(page);
            ++treeCounts_.pagesRecorded;
        } else {
            setUnusable(i);
        }
        return false;
    }
    node->attrs = share(std::move(attrs));
    keepPassedDown(node, dict->u.dict);
    int64_t total = 0;
    for (int k = 0; k < kids->u.array->getLength(); ++k) {
        ScopedValue kidRef, kidDict, count;
        if (kids->u.array->getRaw(k, kidRef.get())->isRef() &&
            kidRef->fetch(xref_, kidDict.get())->isDict() &&
            tree_part(kidDict->u.dict) != TreePart::None) {
            int n = byLeaves_ ? leavesBelow(node->ref.num, k, kidRef->u.ref.num)
                    : kidDict->u.dict->lookup("Count", count.get())->isInt() ? count->u.integer
                                                                             : 1;
            n = std::max(n, 0);
            node->kids.push_back(
                std::make_unique<PageNode>(kidRef->u.ref, n, node, node->first + total));
            node->ends.push_back(total += n);
        } else {
            report_error(ErrorCategory::SyntaxError, -1, "Bad page tree kid");
        }
    }
    node->expanded = true;
    enterPath(node);
    return true;
}

void DocumentCatalog::readBaseUri(PdfDict* catalog) {
    PdfValue uri, base;
    if (catalog->lookup("URI", &uri)->isDict() && uri.u.dict->lookup("Base", &base)->isString() &&
        base.u.string->getLength() > 0) {
        baseUri_.reset(mem_new<GrowString>(*base.u.string));
    } else if (const GrowString* name = document_->getFileName()) {
        std::unique_ptr<GrowString> dir(dir_part(name));
        make_path_absolute(dir.get());
        dir->insert(0, dir->getLength() > 0 && dir->getChar(0) == '/' ? "file://" : "file:///");
        baseUri_ = std::move(dir);
    } else {
        baseUri_.reset(mem_new<GrowString>("file:///"));
    }
    free_all({&uri, &base});
}

void DocumentCatalog::readEmbeddedFiles(PdfDict* catalog) {
    ScopedValue names, tree;
    if (catalog->lookup("Names", names.get())->isDict() &&
        !names->u.dict->lookupRaw("EmbeddedFiles", tree.get())->isNull())
        readEmbeddedFileTree(tree.value);
    for (auto& file : pageAttachments_) embeddedFiles_.push_back(std::move(file));
    pageAttachments_.clear();
}

void DocumentCatalog::readEmbeddedFileTree(const PdfValue& root) {
    walk_kids(xref_, root, "Embedded file name tree names a node twice", false, [&](PdfDict* node) {
        ScopedValue names;
        if (!node->lookup("Names", names.get())->isArray()) return;
        for (int i = 0; i + 1 < names->u.array->getLength(); i += 2) {
            ScopedValue name, spec;
            names->u.array->get(i, name.get());
            names->u.array->get(i + 1, spec.get());
            addEmbeddedFile(spec.get(), name.get(), embeddedFiles_);
        }
    });
}

void DocumentCatalog::scanForAttachments(PdfDict* page) {
    ScopedValue annots;
    if (!page->lookup("Annots", annots.get())->isArray()) return;
    for (int i = 0; i < annots->u.array->getLength(); ++i) {
        ScopedValue annot, subtype, spec, contents;
        if (annots->u.array->get(i, annot.get())->isDict() &&
            annot->u.dict->lookup("Subtype", subtype.get())->isName("FileAttachment")) {
            annot->u.dict->lookup("FS", spec.get());
            annot->u.dict->lookup("Contents", contents.get());
            addEmbeddedFile(spec.get(), contents.get(), pageAttachments_);
        }
    }
}

void DocumentCatalog::addEmbeddedFile(PdfValue* fileSpec, PdfValue* name,
                                      std::vector<std::unique_ptr<EmbeddedFileEntry>>& into) {
    if (!fileSpec->isDict()) return;
    PdfDict* spec = fileSpec->u.dict;
    PdfValue ef, file, uf, f;
    if (spec->lookup("EF", &ef)->isDict() && ef.u.dict->lookupRaw("F", &file)->isRef()) {
        const GrowString* text = nullptr;
        GrowString question("?");
        if (spec->lookup("UF", &uf)->isString())
            text = uf.u.string;
        else if (spec->lookup("F", &f)->isString())
            text = f.u.string;
        else if (name->isString())
            text = name->u.string;
        else
            text = &question;
        auto entry = std::make_unique<EmbeddedFileEntry>();
        const auto* bytes = reinterpret_cast<const unsigned char*>(text->getCString());
        int n = text->getLength();
        if (n >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
            for (int i = 2; i + 1 < n; i += 2) entry->name.push_back((bytes[i] << 8) | bytes[i + 1]);
        } else {
            for (int i = 0; i < n; ++i) entry->name.push_back(pdf_doc_encoding[bytes[i]]);
        }
        file.copy(&entry->streamRef);
        into.push_back(std::move(entry));
    }
    free_all({&ef, &file, &uf, &f});
}
