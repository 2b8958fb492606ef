// The entry into a source document's object graph: the catalog's values and
// the page tree, expanded lazily one path from the root at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pdf/object.h"

class GrowString;
class PtrList;
class SourceDocument;

struct PageRect {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

// Boxes, rotation and resources of a page or page-tree node; media box, crop
// box, rotation and resources are inherited from the nodes above. The values
// held that are reached through a reference (resources and the further page
// values) are kept in the document's cache for as long as it is open, so
// that every page and copy naming one shares its one parse; inherited
// resources are the node's own, shared.
class PageAttributes {
public:
    // The attributes of the unusable page: a 50 x 50 media box, nothing else.
    PageAttributes();
    PageAttributes(const PageAttributes* parent, PdfDict* dict);
    PageAttributes(const PageAttributes&) = delete;
    PageAttributes& operator=(const PageAttributes&) = delete;
    ~PageAttributes();

    // The attributes of a page, own (made from its dictionary below parent,
    // null for none) with the boxes clamped into the media box: parent's
    // instead when they come out the same (a page that sets nothing of its
    // own, the usual case), so that the pages of a node share its values.
    static std::shared_ptr<const PageAttributes> forPage(
        const std::shared_ptr<const PageAttributes>& parent, std::unique_ptr<PageAttributes> own);

    const PageRect& getMediaBox() const { return mediaBox_; }
    const PageRect& getCropBox() const { return cropBox_; }
    int hasCropBox() const { return hasCropBox_; }
    const PageRect& getBleedBox() const { return bleedBox_; }
    const PageRect& getTrimBox() const { return trimBox_; }
    const PageRect& getArtBox() const { return artBox_; }
    int getRotate() const { return rotate_; }
    const PdfValue& getResources() const { return resources_; }
    const PdfValue& getLastModified() const { return lastModified_; }
    const PdfValue& getBoxColorInfo() const { return boxColorInfo_; }
    const PdfValue& getGroup() const { return group_; }
    const PdfValue& getMetadata() const { return metadata_; }
    const PdfValue& getPieceInfo() const { return pieceInfo_; }
    const PdfValue& getSeparationInfo() const { return separationInfo_; }

    // Clamps every box into the media box.
    void clipBoxes();

private:
    static int readBox(PdfDict* dict, const char* key, PageRect* box);
    bool sameAs(const PageAttributes& other) const;

    PageRect mediaBox_, cropBox_;
    int hasCropBox_ = 0;
    PageRect bleedBox_, trimBox_, artBox_;
    int rotate_ = 0;
    PdfValue lastModified_, boxColorInfo_, group_, metadata_, pieceInfo_, separationInfo_;
    PdfValue resources_;
};

// One page with its attributes and its unresolved annotation and content values.
class PageEntry {
public:
    PageEntry(SourceDocument* document, int num, PdfDict* dict,
              std::shared_ptr<const PageAttributes> attrs);
    // The unusable page.
    PageEntry(SourceDocument* document, int num);
    PageEntry(const PageEntry&) = delete;
    PageEntry& operator=(const PageEntry&) = delete;
    ~PageEntry();

    int getNum() const { return num_; }
    const PageAttributes* getAttrs() const { return attrs_.get(); }
    const PdfValue& getAnnots() const { return annots_; }
    const PdfValue& getContents() const { return contents_; }
    int isOk() const { return ok_; }

private:
    SourceDocument* document_;
    int num_;
    std::shared_ptr<const PageAttributes> attrs_;
    PdfValue annots_, contents_;
    int ok_ = 1;
};

// The entries a page takes from the page-tree nodes above it when it has none
// of its own, in the order the values passed down hold them.
constexpr int kInheritedCount = 4;
extern const char* const kInheritedKeys[kInheritedCount];  // Resources, MediaBox, CropBox, Rotate

// What the page-tree node that ref names passes down to the pages below it,
// as a copied page takes it, into out: an array holding, for each inherited
// key, the node's own raw value where it has one (one that resolves to
// neither null nor nothing), else what its parent passes down, null for
// none; none when ref names no node. dict, when not null, is the node's
// dictionary as the caller fetched it. Each node's array is kept for the
// document in its cache, sharing the node's values, and the climb towards
// the root ends at the first node whose array is kept: every node is read
// once for all the pages below it, however large its values, and a tree of
// any depth is climbed without recursion. A Parent chain that comes back to
// a node climbed already ends there.
void passed_down_values(CrossRefTable* xref, const PdfValue& ref, PdfValue* out,
                        const PdfDict* dict = nullptr);

// A file attached to the document, found in the name tree or on a page.
struct EmbeddedFileEntry {
    std::vector<int> name;  // Unicode code points
    PdfValue streamRef;
};

class DocumentCatalog {
public:
    DocumentCatalog(SourceDocument* document, int mode);
    DocumentCatalog(const DocumentCatalog&) = delete;
    DocumentCatalog& operator=(const DocumentCatalog&) = delete;
    ~DocumentCatalog();

    int isOk() const { return ok_; }
    int getNumPages() const { return numPages_; }
    // Page i (1-based, 1..page count), loaded on first request.
    PageEntry* getPage(int i);
    // The reference of page i; (-1, -1) when no leaf was found for it.
    PdfRef getPageRef(int i);
    const PdfValue& getOutline() const { return outline_; }
    const PdfValue& getOCProperties() const { return ocProperties_; }
    const PdfValue& getDests() const { return dests_; }
    const PdfValue& getNameTree() const { return nameTree_; }
    const GrowString* getBaseUri() const { return baseUri_.get(); }
    const std::vector<std::unique_ptr<EmbeddedFileEntry>>& getEmbeddedFiles() const {
        return embeddedFiles_;
    }

    // What reading the page tree has done so far: pages recorded (each page
    // found gets its record; the pages that cannot be had share one), steps
    // the descents took from node to node, up or down, and the deepest level
    // a descent reached (the root's kids are level 1). Bounds on hostile
    // trees are tested on these, which do not depend on the machine's speed.
    struct TreeCounts {
        int64_t pagesRecorded = 0;
        int64_t descentSteps = 0;
        int depthReached = 0;
    };
    const TreeCounts& treeCounts() const { return treeCounts_; }

private:
    struct PageNode;

    bool loadPageTree(int mode);
    // What a walk over the whole tree found: its leaves, where each node and
    // page was first found and its leaves, whether the counts would hide
    // pages from the descent (a node counting fewer pages than its kids'
    // counts give them, or a page counting none), and whether an object was
    // named twice.
    struct LeafCount {
        int leaves, parent, index;
    };
    struct Survey {
        int leaves = 0;
        std::vector<std::pair<int, LeafCount>> leafCounts;
        bool hidden = false;
        bool repeated = false;
    };
    Survey surveyTree(const PdfValue& root, bool attachments, int64_t rootClaim);
    int leavesBelow(int parent, int index, int kid) const;
    void loadPage(int i);
    void loadPageInNode(int i, PageNode* node);
    // Reads node for page i: a node with kids is expanded and entered
    // (true); a leaf becomes page i, and a node that names an expanded node
    // above it (a loop) or is no dictionary leaves page i unusable with a
    // report (false).
    bool expand(int i, PageNode* node);
    // Makes node the deepest node of the current path.
    void enterPath(PageNode* node);
    // Keeps what node passes down to the pages copied below it, worked out
    // from its dictionary in hand, when its Parent is the node it was
    // reached from (or, at the root, none): what that one passes down is
    // known by then, and the open reads nothing more for it.
    void keepPassedDown(const PageNode* node, const PdfDict* dict);
    void setUnusable(int i);
    void readBaseUri(PdfDict* catalog);
    void readEmbeddedFiles(PdfDict* catalog);
    void readEmbeddedFileTree(const PdfValue& root);
    void scanForAttachments(PdfDict* page);
    void addEmbeddedFile(PdfValue* fileSpec, PdfValue* name,
                         std::vector<std::unique_ptr<EmbeddedFileEntry>>& into);

    SourceDocument* document_;
    CrossRefTable* xref_;
    std::unique_ptr<PageNode> root_;
    // The record of each page found, null until looked for and for the pages
    // that cannot be had (missing_), which all show unusablePage_ (numbered
    // 0, as it stands for any of them).
    std::vector<std::unique_ptr<PageEntry>> pages_;
    std::vector<bool> missing_;
    std::unique_ptr<PageEntry> unusablePage_;
    std::vector<PdfRef> pageRefs_;
    // The expanded nodes from the root down to where the last descent ended,
    // by reference: the next descent starts from there, so that pages read in
    // order cost a step or two each however deep the tree, and a node whose
    // reference is on the path is a loop.
    PageNode* pathEnd_ = nullptr;
    std::unordered_set<uint64_t> pathRefs_;
    TreeCounts treeCounts_;
    int numPages_ = 0;
    int ok_ = 1;
    PdfValue dests_, nameTree_;
    std::unique_ptr<GrowString> baseUri_;
    PdfValue outline_, ocProperties_, acroForm_, structTreeRoot_, metadata_;
    PdfValue catalogDict_;
    std::vector<std::unique_ptr<EmbeddedFileEntry>> embeddedFiles_;
    // Files attached to pages, found by the survey, to follow those of the
    // name tree.
    std::vector<std::unique_ptr<EmbeddedFileEntry>> pageAttachments_;
    // Where the survey found each node of the tree, and its leaves, kept
    // when the kids' counts are their leaves (a damaged file, or counts that
    // would hide pages) rather than what they state.
    std::unordered_map<int, LeafCount> leafCounts_;
    bool byLeaves_ = false;
};
