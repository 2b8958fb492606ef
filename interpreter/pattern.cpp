/*
 * Builds pattern objects from parsed PDF values. Pattern::parse reads PatternType and hands the
 * value to the tiling or the shading parser, each of which fills a new object, reads the optional
 * Matrix over the identity default and returns it owned by the caller. A tiling pattern puts a
 * default in for each missing required entry and reports it, while a shading pattern fails as a
 * whole when its shading cannot be built. copy() makes another object through the copy
 * constructors, and footprint() reports its size in bytes.
 */
#include "interpreter/pattern.h"

#include <vector>

#include "interpreter/pdf_numbers.h"
#include "interpreter/resource_cache.h"
#include "pdf/object.h"
#include "support/report_error.h"

namespace {

void report(const char* message) {
    report_error(ErrorCategory::SyntaxError, -1, "%s", message);
}

}  // namespace

// A value without a dictionary, without an integer PatternType, or with a type other than 1 or 2
// gives null; only the shading parser receives the cache.
std::unique_ptr<Pattern> Pattern::parse(const PdfValue& value, ResourceCache* cache) {
    PdfDict* dict = value.dictOf();
    int type;
    if (!dict || !dict_integer(dict, "PatternType", &type)) return nullptr;
    if (type == 1) return TilingPattern::parse(value);
    if (type == 2) return ShadingPattern::parse(value, cache);
    return nullptr;
}

namespace {

// An entry of exactly N elements: each number replaces the default at its
// position. False when the entry has another form.
template <size_t N>
bool read_over_defaults(PdfDict* dict, const char* key, std::array<double, N>* out) {
    // An absent entry, a non-array or an array of the wrong length returns false and changes
    // nothing; an element that is not a number keeps its default. Example: Matrix [2 0 0 2 /x 5]
    // gives {2, 0, 0, 2, 0, 5}.
    ScopedValue entry;
    dict->lookup(key, entry.get());
    if (!entry->isArray() || entry->u.array->getLength() != static_cast<int>(N)) return false;
    for (size_t i = 0; i < N; ++i) {
        ScopedValue element;
        entry->u.array->get(static_cast<int>(i), element.get());
        if (element->isNum()) (*out)[i] = element->num();
    }
    return true;
}

}  // namespace

// The result is ignored, so an absent or malformed Matrix leaves matrix_ at the identity it starts
// with.
void Pattern::readMatrix(PdfDict* dict) {
    read_over_defaults(dict, "Matrix", &matrix_);
}

std::unique_ptr<Pattern> TilingPattern::parse(const PdfValue& value) {
    // The tiling cell is drawn from the value's own stream, so a plain dictionary is refused.
    if (!value.isStream()) return nullptr;
    PdfDict* dict = value.dictOf();
    if (!dict) return nullptr;
    std::unique_ptr<TilingPattern> pattern(new TilingPattern);
    if (!dict_integer(dict, "PaintType", &pattern->paintType_)) {
        report("Tiling pattern without a paint type; 1 used");
        pattern->paintType_ = 1;
    }
    if (!dict_integer(dict, "TilingType", &pattern->tilingType_)) {
        report("Tiling pattern without a tiling type; 1 used");
        pattern->tilingType_ = 1;
    }
    // Nothing replaces a missing box: bbox_ keeps its {0, 0, 1, 1} default, or the numbers of a
    // badly formed array are skipped.
    if (!read_over_defaults(dict, "BBox", &pattern->bbox_))
        report("Tiling pattern without a bounding box");
    // Only a missing step is replaced; a zero step is kept here and tile_grid reports it as
    // degenerate.
    if (!dict_number(dict, "XStep", &pattern->xStep_)) {
        report("Tiling pattern without an x step; 1 used");
        pattern->xStep_ = 1;
    }
    if (!dict_number(dict, "YStep", &pattern->yStep_)) {
        report("Tiling pattern without a y step; 1 used");
        pattern->yStep_ = 1;
    }
    // Anything but a dictionary is made null, which the tiling fill passes on to the device as a
    // null resource dictionary.
    dict->lookup("Resources", pattern->resources_.get());
    if (!pattern->resources_->isDict()) {
        report("Tiling pattern without resources");
        pattern->resources_->free();
        pattern->resources_->initNull();
    }
    pattern->readMatrix(dict);
    // content_ holds the pattern's stream value, which the tiling fill runs for each cell.
    value.copy(pattern->content_.get());
    return pattern;
}

TilingPattern::TilingPattern(const TilingPattern& other)
    : Pattern(other),
      paintType_(other.paintType_),
      tilingType_(other.tilingType_),
      bbox_(other.bbox_),
      xStep_(other.xStep_),
      yStep_(other.yStep_) {
    // ScopedValue members are filled through copy() rather than copy-constructed.
    other.resources_.value.copy(resources_.get());
    other.content_.value.copy(content_.get());
}

std::unique_ptr<Pattern> TilingPattern::copy() const {
    return std::unique_ptr<Pattern>(new TilingPattern(*this));
}

// Only the object itself is counted, not what its resource and content values refer to.
size_t TilingPattern::footprint() const {
    return sizeof(*this);
}

std::unique_ptr<Pattern> ShadingPattern::parse(const PdfValue& value, ResourceCache* cache) {
    if (!value.isDict()) return nullptr;
    std::unique_ptr<ShadingPattern> pattern(new ShadingPattern);
    ScopedValue raw, entry;
    // The raw entry, unresolved, is what parse_kept receives; the resolved entry is what the
    // lambda parses.
    value.u.dict->lookupRaw("Shading", raw.get());
    value.u.dict->lookup("Shading", entry.get());
    pattern->shading_ =
        parse_kept<Shading>(cache, raw.value, [&] { return Shading::parse(entry.value, cache); });
    // A pattern whose shading fails is dropped, so shading_ is non-null in every pattern this
    // returns, which the copy constructor and footprint rely on.
    if (!pattern->shading_) return nullptr;
    pattern->readMatrix(value.u.dict);
    return pattern;
}

// The shading is copied through Shading::copy, so the two patterns do not share it.
ShadingPattern::ShadingPattern(const ShadingPattern& other)
    : Pattern(other), shading_(other.shading_->copy()) {}

std::unique_ptr<Pattern> ShadingPattern::copy() const {
    return std::unique_ptr<Pattern>(new ShadingPattern(*this));
}

size_t ShadingPattern::footprint() const {
    return sizeof(*this) + shading_->footprint();
}
