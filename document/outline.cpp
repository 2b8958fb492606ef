/*
 * Reads a document's outline and the link targets it carries. Destination arrays become
 * NavDestination, action dictionaries become a NavAction subclass chosen by their S name, and file
 * references become slash paths. Each OutlineItem keeps its raw First, Last and Next references.
 * OutlineTree reads the top-level sibling list through the cross-reference table, and an item
 * reads its own children only when openKids is called; closeKids drops them again. Malformed input
 * is passed to report_error and leaves the object not ok, so parseAction and parseDestination
 * return null for it.
 */
#include "document/outline.h"

#include <climits>
#include <cstring>
#include <set>
#include <utility>

#include "pdf/cross_ref_table.h"
#include "pdf/pdf_doc_encoding.h"
#include "support/mem.h"
#include "support/report_error.h"

// A null text gives an empty list. After the FE FF mark, each byte pair becomes one 16-bit unit
// and surrogate pairs stay as two entries; for example FE FF 00 41 gives {0x41}. Without the mark,
// every byte is mapped through the pdf_doc_encoding table.
std::vector<int> text_string_code_points(const GrowString* text) {
    std::vector<int> points;
    if (!text) return points;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text->getCString());
    int n = text->getLength();
    if (n >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
        // The i + 1 < n bound drops a trailing odd byte.
        for (int i = 2; i + 1 < n; i += 2) points.push_back(bytes[i] << 8 | bytes[i + 1]);
    } else {
        for (int i = 0; i < n; ++i) points.push_back(pdf_doc_encoding[bytes[i]]);
    }
    return points;
}

namespace {
// Gives a copy for a string value and null for any other type, including a missing one.
std::unique_ptr<GrowString> string_of(const PdfValue& value) {
    if (value.isString()) return std::make_unique<GrowString>(*value.u.string);
    return nullptr;
}

// Element i when it is a number; false otherwise.
bool number_at(PdfArray* array, int i, double* out) {
    ScopedValue v;
    if (!array->get(i, v.get())->isNum()) return false;
    *out = v->num();
    return true;
}
}  // namespace

// ok_ is set only on the last line, so every early return leaves the destination unusable and
// NavTarget::read discards it.
NavDestination::NavDestination(PdfArray* array) {
    int n = array->getLength();
    if (n < 2) {
        report_error(ErrorCategory::SyntaxError, -1, "Illegal annotation destination");
        return;
    }
    ScopedValue page;
    // The page is read raw, so an indirect page reference stays a reference and is not resolved.
    array->getRaw(0, page.get());
    if (page->isInt()) {
        int number = page->u.integer;
        // Page numbers count from 0 in the file; these have no page.
        if (number < 0 || number == INT_MAX) {
            report_error(ErrorCategory::SyntaxError, -1, "Bad destination page number %d", number);
            return;
        }
        // The stored value is 1-based, so 0 in the file becomes page 1.
        pageNum_ = number + 1;
    } else if (page->isRef()) {
        pageIsRef_ = true;
        pageRef_ = page->u.ref;
    } else {
        report_error(ErrorCategory::SyntaxError, -1, "Bad annotation destination page");
        return;
    }
    ScopedValue kindName;
    if (!array->get(1, kindName.get())->isName()) {
        report_error(ErrorCategory::SyntaxError, -1, "Bad annotation destination type");
        return;
    }
    const char* name = kindName->u.name;
    if (std::strcmp(name, "XYZ") == 0) {
        kind_ = DestinationKind::LeftTopZoom;
        // A missing or null entry leaves its change flag false, meaning the current value is kept.
        // Any other non-number fails the whole destination. A bare [page /XYZ] is therefore usable
        // and changes nothing.
        double* fields[] = {&left_, &top_, &zoom_};
        bool* flags[] = {&changeLeft_, &changeTop_, &changeZoom_};
        for (int i = 0; i < 3 && 2 + i < n; ++i) {
            ScopedValue v;
            array->get(2 + i, v.get());
            if (v->isNum()) {
                *fields[i] = v->num();
                *flags[i] = true;
            } else if (!v->isNull()) {
                report_error(ErrorCategory::SyntaxError, -1, "Bad annotation destination position");
                return;
            }
        }
    } else if (std::strcmp(name, "Fit") == 0 || std::strcmp(name, "FitB") == 0) {
        // name[3] is 'B' for FitB and the terminator for Fit.
        kind_ = name[3] ? DestinationKind::FitBox : DestinationKind::FitPage;
    } else if (std::strcmp(name, "FitH") == 0 || std::strcmp(name, "FitBH") == 0 ||
               std::strcmp(name, "FitV") == 0 || std::strcmp(name, "FitBV") == 0) {
        // In FitH and FitV the letter at index 3 is the direction, while FitBH and FitBV carry it
        // at index 4. For example, FitBV gives box true, width false and so FitBoxHeight.
        bool box = name[3] == 'B';
        bool width = name[box ? 4 : 3] == 'H';
        kind_ = width ? (box ? DestinationKind::FitBoxWidth : DestinationKind::FitWidth)
                      : (box ? DestinationKind::FitBoxHeight : DestinationKind::FitHeight);
        if (n < 3) {
            report_error(ErrorCategory::SyntaxError, -1,
                         "Annotation destination array is too short");
            return;
        }
        // A bad value is reported but the destination stays usable with the flag false. Width
        // kinds set top and height kinds set left.
        double value;
        bool given = number_at(array, 2, &value);
        if (!given)
            report_error(ErrorCategory::SyntaxError, -1, "Bad annotation destination position");
        (width ? changeTop_ : changeLeft_) = given;
        if (given) (width ? top_ : left_) = value;
    } else if (std::strcmp(name, "FitR") == 0) {
        kind_ = DestinationKind::FitRect;
        if (n < 6) {
            report_error(ErrorCategory::SyntaxError, -1,
                         "Annotation destination array is too short");
            return;
        }
        // The first non-number stops the chain, and coordinates read before it keep their values.
        // The destination then becomes FitPage but still counts as ok.
        if (!number_at(array, 2, &left_) || !number_at(array, 3, &bottom_) ||
            !number_at(array, 4, &right_) || !number_at(array, 5, &top_)) {
            report_error(ErrorCategory::SyntaxError, -1, "Bad annotation destination position");
            kind_ = DestinationKind::FitPage;
        }
    } else {
        report_error(ErrorCategory::SyntaxError, -1, "Unknown annotation destination type");
        return;
    }
    ok_ = true;
}

// Names and strings become named destinations, and an array is kept only when it parsed as usable.
// Otherwise both fields stay null and present() is false.
void NavTarget::read(PdfValue* value) {
    if (value->isName()) {
        namedDestination = std::make_unique<GrowString>(value->u.name);
    } else if (value->isString()) {
        namedDestination = std::make_unique<GrowString>(*value->u.string);
    } else if (value->isArray()) {
        auto dest = std::make_unique<NavDestination>(value->u.array);
        if (dest->isOk()) destination = std::move(dest);
    } else {
        report_error(ErrorCategory::SyntaxError, -1, "Illegal annotation destination");
    }
}

NavGoToR::NavGoToR(PdfValue* fileSpec, PdfValue* destination) {
    fileName = file_spec_to_path(fileSpec);
    target.read(destination);
}

// A non-null F takes precedence even when it names no file; in that case fileName stays null and
// Win is never consulted.
NavLaunch::NavLaunch(PdfDict* action) {
    ScopedValue file;
    if (!action->lookup("F", file.get())->isNull()) {
        fileName = file_spec_to_path(file.get());
        return;
    }
    ScopedValue win;
    if (!action->lookup("Win", win.get())->isDict()) {
        report_error(ErrorCategory::SyntaxError, -1, "Bad launch-type link action");
        return;
    }
    ScopedValue winFile, params;
    win->u.dict->lookup("F", winFile.get());
    fileName = file_spec_to_path(winFile.get());
    // P is optional, and string_of leaves parameters null when it is absent or not a string.
    parameters = string_of(*win->u.dict->lookup("P", params.get()));
}

NavUri::NavUri(PdfValue* value, const GrowString* baseUri) {
    if (!value->isString()) {
        report_error(ErrorCategory::SyntaxError, -1, "Illegal URI-type link");
        return;
    }
    const GrowString& text = *value->u.string;
    const char* s = text.getCString();
    int n = text.getLength();
    int i = 0;
    while (i < n && s[i] != ':' && s[i] != '/') ++i;
    if (i < n && s[i] == ':') {
        uri = std::make_unique<GrowString>(text);
    } else if (n >= 4 && std::strncmp(s, "www.", 4) == 0) {
        uri = std::make_unique<GrowString>("http://");
        uri->append(text);
    } else if (baseUri) {
        uri = std::make_unique<GrowString>(*baseUri);
        int b = baseUri->getLength();
        char end = b > 0 ? baseUri->getChar(b - 1) : '\0';
        if (end != '/' && end != '?') uri->appendChar('/');
        if (n > 0 && s[0] == '/')
            uri->append(s + 1, n - 1);
        else
            uri->append(text);
    } else {
        uri = std::make_unique<GrowString>(text);
    }
}

NavNamed::NavNamed(PdfValue* value) {
    if (value->isName())
        name = std::make_unique<GrowString>(value->u.name);
    else
        report_error(ErrorCategory::SyntaxError, -1, "Bad named action");
}

// Only a reference is kept for the annotation. The action is usable when it has that reference or
// a title string.
NavMovie::NavMovie(PdfValue* annotation, PdfValue* titleValue) {
    if (annotation->isRef()) annotationRef = annotation->u.ref;
    title = string_of(*titleValue);
    if (!isOk()) report_error(ErrorCategory::SyntaxError, -1, "Bad movie action");
}

std::unique_ptr<NavAction> NavAction::parseDestination(PdfValue* value) {
    auto action = std::make_unique<NavGoTo>(value);
    if (!action->isOk()) return nullptr;
    return action;
}

// Any S value not listed becomes NavUnknown, which is always ok. So an unrecognised action still
// yields a non-null result, while a known type with bad entries yields null.
std::unique_ptr<NavAction> NavAction::parseAction(PdfValue* actionDict, const GrowString* baseUri) {
    if (!actionDict->isDict()) {
        report_error(ErrorCategory::SyntaxError, -1, "Bad annotation action");
        return nullptr;
    }
    PdfDict* dict = actionDict->u.dict;
    ScopedValue type;
    if (!dict->lookup("S", type.get())->isName()) {
        report_error(ErrorCategory::SyntaxError, -1, "Bad annotation action");
        return nullptr;
    }
    const char* s = type->u.name;
    std::unique_ptr<NavAction> action;
    ScopedValue a, b;
    if (std::strcmp(s, "GoTo") == 0) {
        action = std::make_unique<NavGoTo>(dict->lookup("D", a.get()));
    } else if (std::strcmp(s, "GoToR") == 0) {
        dict->lookup("F", a.get());
        action = std::make_unique<NavGoToR>(a.get(), dict->lookup("D", b.get()));
    } else if (std::strcmp(s, "Launch") == 0) {
        action = std::make_unique<NavLaunch>(dict);
    } else if (std::strcmp(s, "URI") == 0) {
        action = std::make_unique<NavUri>(dict->lookup("URI", a.get()), baseUri);
    } else if (std::strcmp(s, "Named") == 0) {
        action = std::make_unique<NavNamed>(dict->lookup("N", a.get()));
    } else if (std::strcmp(s, "Movie") == 0) {
        // A raw lookup keeps the annotation as a reference instead of resolving it to its
        // dictionary.
        dict->lookupRaw("Annotation", a.get());
        action = std::make_unique<NavMovie>(a.get(), dict->lookup("T", b.get()));
    } else {
        action = std::make_unique<NavUnknown>(s);
    }
    if (!action->isOk()) return nullptr;
    return action;
}

// The slash form of a file reference is kept: an absolute name stays
// absolute and its first component stays a folder. Backslashes that escape a
// slash are dropped.
std::unique_ptr<GrowString> file_spec_to_path(PdfValue* fileSpec) {
    // In a file dictionary, Unix is preferred over F. chosen is freed before the second lookup
    // because that lookup writes into the same holder.
    ScopedValue chosen;
    const GrowString* name = nullptr;
    if (fileSpec->isString()) {
        name = fileSpec->u.string;
    } else if (fileSpec->isDict()) {
        if (fileSpec->u.dict->lookup("Unix", chosen.get())->isString()) {
            name = chosen->u.string;
        } else {
            chosen->free();
            if (fileSpec->u.dict->lookup("F", chosen.get())->isString()) name = chosen->u.string;
        }
    }
    if (!name) {
        report_error(ErrorCategory::SyntaxError, -1, "Illegal file spec in link");
        return nullptr;
    }
    const char* s = name->getCString();
    int n = name->getLength();
    int i = 0;
    // A leading double slash is reduced to one, so "//server/x" becomes "/server/x".
    if (n >= 2 && s[0] == '/' && s[1] == '/') i = 1;
    auto path = std::make_unique<GrowString>();
    for (; i < n; ++i) {
        // A backslash is skipped only when a slash follows, so "a\/b" becomes "a/b".
        if (s[i] == '\\' && i + 1 < n && s[i + 1] == '/') continue;
        path->appendChar(s[i]);
    }
    return path;
}

// Dest wins over A, and an unusable value of either leaves action_ null. The item opens initially
// only for a positive integer Count.
OutlineItem::OutlineItem(PdfDict* dict, CrossRefTable* xref) : xref_(xref) {
    ScopedValue title;
    if (dict->lookup("Title", title.get())->isString())
        title_ = text_string_code_points(title->u.string);
    ScopedValue dest;
    if (dict->lookup("Dest", dest.get())->isNull()) {
        ScopedValue actionDict;
        if (!dict->lookup("A", actionDict.get())->isNull())
            action_ = NavAction::parseAction(actionDict.get(), nullptr);
    } else {
        action_ = NavAction::parseDestination(dest.get());
    }
    dict->lookupRaw("First", first_.get());
    dict->lookupRaw("Last", last_.get());
    dict->lookupRaw("Next", next_.get());
    ScopedValue count;
    startsOpen_ = dict->lookup("Count", count.get())->isInt() && count->u.integer > 0;
}

std::vector<std::unique_ptr<OutlineItem>> OutlineItem::readItemList(const PdfValue& first,
                                                                    const PdfValue& last,
                                                                    CrossRefTable* xref) {
    std::vector<std::unique_ptr<OutlineItem>> items;
    // Both ends must be references, otherwise the list is empty.
    if (!first.isRef() || !last.isRef()) return items;
    // The set is seeded with first and each Next is inserted before it is followed, so a cycle
    // ends the walk at the first repeat. A failed fetch also ends it, and items read so far are
    // kept.
    std::set<std::pair<int, int>> taken = {{first.u.ref.num, first.u.ref.gen}};
    PdfRef current = first.u.ref;
    for (;;) {
        ScopedValue dict;
        if (!xref->fetch(current.num, current.gen, dict.get())->isDict()) break;
        items.push_back(std::make_unique<OutlineItem>(dict->u.dict, xref));
        // Reaching last stops the walk even when that item has a Next.
        if (current.num == last.u.ref.num && current.gen == last.u.ref.gen) break;
        const PdfValue& next = items.back()->next();
        if (!next.isRef()) break;
        if (!taken.insert({next.u.ref.num, next.u.ref.gen}).second) {
            report_error(ErrorCategory::SyntaxError, -1, "Loop detected in outline");
            break;
        }
        current = next.u.ref;
    }
    return items;
}

// Does nothing while the children are loaded; after closeKids the next call reads them from the
// file again.
void OutlineItem::openKids() {
    if (kids_) return;
    kids_ = std::make_unique<std::vector<std::unique_ptr<OutlineItem>>>(
        readItemList(first_.value, last_.value, xref_));
}

// A non-dictionary outline, or one without both references, leaves the tree empty.
OutlineTree::OutlineTree(const PdfValue& outline, CrossRefTable* xref) {
    if (!outline.isDict()) return;
    ScopedValue first, last;
    outline.u.dict->lookupRaw("First", first.get());
    outline.u.dict->lookupRaw("Last", last.get());
    if (first->isRef() && last->isRef())
        items_ = OutlineItem::readItemList(first.value, last.value, xref);
}
