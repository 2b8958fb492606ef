// A document's outline (bookmarks) and the link targets it and annotations
// carry: destination arrays and action dictionaries read into plain objects.
#pragma once

#include <memory>
#include <vector>

#include "pdf/object.h"
#include "pdf/scoped_value.h"
#include "support/grow_string.h"

// Unicode code points of a PDF text string: UTF-16BE after a byte-order
// mark, else PDFDocEncoding.
std::vector<int> text_string_code_points(const GrowString* text);

enum class DestinationKind {
    LeftTopZoom = 0,
    FitPage = 1,
    FitWidth = 2,
    FitHeight = 3,
    FitRect = 4,
    FitBox = 5,
    FitBoxWidth = 6,
    FitBoxHeight = 7,
};

// An explicit destination: a page and how to show it.
class NavDestination {
public:
    explicit NavDestination(PdfArray* array);

    bool isOk() const { return ok_; }
    DestinationKind kind() const { return kind_; }
    bool isPageRef() const { return pageIsRef_; }
    PdfRef pageRef() const { return pageRef_; }
    // 1-based; meaningful when the page is given as a number.
    int pageNum() const { return pageNum_; }
    double left() const { return left_; }
    double bottom() const { return bottom_; }
    double right() const { return right_; }
    double top() const { return top_; }
    double zoom() const { return zoom_; }
    bool changeLeft() const { return changeLeft_; }
    bool changeTop() const { return changeTop_; }
    bool changeZoom() const { return changeZoom_; }

private:
    DestinationKind kind_ = DestinationKind::LeftTopZoom;
    bool pageIsRef_ = false;
    PdfRef pageRef_ = {-1, -1};
    int pageNum_ = 0;
    double left_ = 0, bottom_ = 0, right_ = 0, top_ = 0, zoom_ = 0;
    bool changeLeft_ = false, changeTop_ = false, changeZoom_ = false;
    bool ok_ = false;
};

enum class NavActionKind {
    GoTo = 0,
    GoToR = 1,
    Launch = 2,
    Uri = 3,
    Named = 4,
    Movie = 5,
    Unknown = 6
};

class NavAction {
public:
    virtual ~NavAction() = default;
    virtual bool isOk() const = 0;
    virtual NavActionKind kind() const = 0;

    // A go-to action for a destination value (array, name or string), or
    // null when it is not usable.
    static std::unique_ptr<NavAction> parseDestination(PdfValue* value);
    // The action of an action dictionary, or null when it is not usable;
    // baseUri (may be null) completes relative URIs.
    static std::unique_ptr<NavAction> parseAction(PdfValue* actionDict, const GrowString* baseUri);
};

// Where a go-to action leads: an explicit destination or a named one.
struct NavTarget {
    std::unique_ptr<NavDestination> destination;
    std::unique_ptr<GrowString> namedDestination;

    void read(PdfValue* value);
    bool present() const { return destination || namedDestination; }
};

class NavGoTo : public NavAction {
public:
    explicit NavGoTo(PdfValue* destination) { target.read(destination); }
    bool isOk() const override { return target.present(); }
    NavActionKind kind() const override { return NavActionKind::GoTo; }

    NavTarget target;
};

class NavGoToR : public NavAction {
public:
    NavGoToR(PdfValue* fileSpec, PdfValue* destination);
    bool isOk() const override { return fileName && target.present(); }
    NavActionKind kind() const override { return NavActionKind::GoToR; }

    std::unique_ptr<GrowString> fileName;
    NavTarget target;
};

class NavLaunch : public NavAction {
public:
    explicit NavLaunch(PdfDict* action);
    bool isOk() const override { return fileName != nullptr; }
    NavActionKind kind() const override { return NavActionKind::Launch; }

    std::unique_ptr<GrowString> fileName;
    std::unique_ptr<GrowString> parameters;
};

class NavUri : public NavAction {
public:
    NavUri(PdfValue* uri, const GrowString* baseUri);
    bool isOk() const override { return uri != nullptr; }
    NavActionKind kind() const override { return NavActionKind::Uri; }

    std::unique_ptr<GrowString> uri;
};

class NavNamed : public NavAction {
public:
    explicit NavNamed(PdfValue* name);
    bool isOk() const override { return name != nullptr; }
    NavActionKind kind() const override { return NavActionKind::Named; }

    std::unique_ptr<GrowString> name;
};

class NavMovie : public NavAction {
public:
    NavMovie(PdfValue* annotation, PdfValue* title);
    bool isOk() const override { return annotationRef.num >= 0 || title; }
    NavActionKind kind() const override { return NavActionKind::Movie; }

    PdfRef annotationRef = {-1, -1};
    std::unique_ptr<GrowString> title;
};

class NavUnknown : public NavAction {
public:
    explicit NavUnknown(const char* type) : type(std::make_unique<GrowString>(type)) {}
    bool isOk() const override { return true; }
    NavActionKind kind() const override { return NavActionKind::Unknown; }

    std::unique_ptr<GrowString> type;
};

// The POSIX path of a file reference (a string or a file dictionary), or
// null when it names no file.
std::unique_ptr<GrowString> file_spec_to_path(PdfValue* fileSpec);

// One bookmark. Its children are read on demand through openKids.
class OutlineItem {
public:
    OutlineItem(PdfDict* dict, CrossRefTable* xref);
    OutlineItem(const OutlineItem&) = delete;
    OutlineItem& operator=(const OutlineItem&) = delete;

    // The items from first along their next references up to last; a
    // repeated reference ends the list.
    static std::vector<std::unique_ptr<OutlineItem>> readItemList(const PdfValue& first,
                                                                  const PdfValue& last,
                                                                  CrossRefTable* xref);

    const std::vector<int>& title() const { return title_; }
    const NavAction* action() const { return action_.get(); }
    bool startsOpen() const { return startsOpen_; }
    const PdfValue& first() const { return first_.value; }
    const PdfValue& last() const { return last_.value; }
    const PdfValue& next() const { return next_.value; }
    bool hasKids() const { return first_.value.isRef(); }
    void openKids();
    void closeKids() { kids_.reset(); }
    // Null until openKids.
    const std::vector<std::unique_ptr<OutlineItem>>* kids() const { return kids_.get(); }

private:
    CrossRefTable* xref_;
    std::vector<int> title_;
    std::unique_ptr<NavAction> action_;
    ScopedValue first_, last_, next_;
    bool startsOpen_ = false;
    std::unique_ptr<std::vector<std::unique_ptr<OutlineItem>>> kids_;
};

// The top level of a document's outline.
class OutlineTree {
public:
    OutlineTree() = default;
    OutlineTree(const PdfValue& outline, CrossRefTable* xref);

    const std::vector<std::unique_ptr<OutlineItem>>& items() const { return items_; }

private:
    std::vector<std::unique_ptr<OutlineItem>> items_;
};
