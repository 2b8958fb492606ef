/*
 * Builds one level of the resource chain from a resources value and resolves names against it and
 * its parents. The constructor resolves the resources dictionary once and keeps its font entry and
 * six other sub-dictionaries. Every non-font lookup goes through findLevel, which climbs the
 * parent pointers and stops at the first level whose sub-dictionary holds the name. Colour spaces,
 * patterns and shadings are parsed through parse_kept, so an entry given by reference is parsed
 * once per page run when a cache is present. Fonts are built lazily, once per level.
 */
#include "interpreter/resource_scope.h"

#include "interpreter/resource_cache.h"
#include "support/report_error.h"

namespace {

// Indexed by Kind, so the order must match the enum: XObject, ColorSpaces, Patterns, Shadings,
// ExtGStates, Properties.
constexpr const char* kEntryNames[] = {"XObject", "ColorSpace", "Pattern",
                                       "Shading", "ExtGState",  "Properties"};

}  // namespace

ResourceScope::ResourceScope(CrossRefTable* xref, const PdfValue& resources, ResourceScope* parent,
                             ResourceCache* cache)
    : xref_(xref), parent_(parent), cache_(cache) {
    ScopedValue dict;
    resources.fetch(xref, dict.get());
    // A non-dictionary leaves every entry empty, so every lookup at this level falls through to
    // the parent.
    if (!dict->isDict()) return;
    PdfDict* d = dict->u.dict;
    ScopedValue raw;
    d->lookupRaw("Font", raw.get());
    // The reference number is kept for FontResourceDict; a direct entry leaves fontEntryRef_ at
    // {-1, -1}.
    if (raw->isRef()) {
        fontEntryRef_ = raw->u.ref;
        raw->fetch(xref, fontEntry_.get());
    } else {
        raw->copy(fontEntry_.get());
    }
    // A font entry that is not a dictionary is dropped, so lookupFont skips this level.
    if (!fontEntry_->isDict()) fontEntry_->free();
    for (int k = 0; k < kKinds; ++k) d->lookup(kEntryNames[k], dicts_[k].get());
}

ResourceScope::~ResourceScope() = default;

FontResource* ResourceScope::lookupFont(const char* name) {
    for (ResourceScope* level = this; level; level = level->parent_) {
        if (!level->fontEntry_->isDict()) continue;
        // Built on the level that owns the entry, not on the asking scope, so later lookups from
        // any inner scope reuse it.
        if (!level->fonts_) {
            level->fonts_ = std::make_unique<FontResourceDict>(
                level->xref_, level->fontEntryRef_.num, level->fontEntry_.value);
        }
        // A level whose font dictionary lacks the name falls through to the next outer level.
        if (FontResource* font = level->fonts_->lookup(name)) return font;
    }
    report_error(ErrorCategory::SyntaxError, -1, "Unknown font tag '%s'", name);
    return nullptr;
}

const ResourceScope* ResourceScope::findLevel(Kind kind, const char* name) const {
    for (const ResourceScope* level = this; level; level = level->parent_) {
        const PdfValue& dict = level->dicts_[kind].value;
        if (!dict.isDict()) continue;
        ScopedValue probe;
        // Checked raw, without resolving: an entry counts as present unless it is itself null or
        // none, so a reference counts even if its object turns out unusable.
        if (!dict.u.dict->lookupRaw(name, probe.get())->isNull() && !probe->isNone()) return level;
    }
    return nullptr;
}

bool ResourceScope::find(Kind kind, const char* name, bool raw, PdfValue* out) const {
    const ResourceScope* level = findLevel(kind, name);
    if (!level) {
        out->initNull();
        return false;
    }
    // findLevel guarantees that this level's dictionary of the kind is a dictionary holding the
    // name.
    PdfDict* dict = level->dicts_[kind].value.u.dict;
    if (raw) {
        dict->lookupRaw(name, out);
    } else {
        dict->lookup(name, out);
    }
    return true;
}

bool ResourceScope::lookupXObject(const char* name, PdfValue* out) const {
    if (find(XObject, name, false, out)) return true;
    report_error(ErrorCategory::SyntaxError, -1, "XObject '%s' is unknown", name);
    return false;
}

bool ResourceScope::lookupXObjectRaw(const char* name, PdfValue* out) const {
    if (find(XObject, name, true, out)) return true;
    report_error(ErrorCategory::SyntaxError, -1, "XObject '%s' is unknown", name);
    return false;
}

void ResourceScope::lookupColorSpace(const char* name, PdfValue* out) const {
    find(ColorSpaces, name, false, out);
}

std::unique_ptr<ColorSpace> ResourceScope::parseColorSpace(const PdfValue& operand) const {
    ScopedValue raw, value;
    // Looked up twice: the raw entry gives parse_kept the reference that keys the cache, and the
    // resolved entry is what gets parsed. A name no level defines is parsed as it stands.
    if (operand.isName() && find(ColorSpaces, operand.u.name, true, raw.get())) {
        find(ColorSpaces, operand.u.name, false, value.get());
        return parse_kept<ColorSpace>(cache_, raw.value,
                                      [&] { return ColorSpace::parse(value.value, 0, cache_); });
    }
    return ColorSpace::parse(operand, 0, cache_);
}

std::unique_ptr<Pattern> ResourceScope::lookupPattern(const char* name) const {
    ScopedValue raw, value;
    // As in parseColorSpace, the raw entry keys the cache and the resolved one is parsed; a direct
    // entry is parsed again at each lookup.
    if (find(Patterns, name, true, raw.get())) {
        find(Patterns, name, false, value.get());
        return parse_kept<Pattern>(cache_, raw.value,
                                   [&] { return Pattern::parse(value.value, cache_); });
    }
    report_error(ErrorCategory::SyntaxError, -1, "Unknown pattern '%s'", name);
    return nullptr;
}

std::unique_ptr<Shading> ResourceScope::lookupShading(const char* name) const {
    ScopedValue raw, value;
    if (find(Shadings, name, true, raw.get())) {
        find(Shadings, name, false, value.get());
        return parse_kept<Shading>(cache_, raw.value,
                                   [&] { return Shading::parse(value.value, cache_); });
    }
    report_error(ErrorCategory::SyntaxError, -1, "Unknown shading '%s'", name);
    return nullptr;
}

bool ResourceScope::lookupExtGState(const char* name, PdfValue* out) const {
    if (find(ExtGStates, name, false, out)) return true;
    report_error(ErrorCategory::SyntaxError, -1, "ExtGState '%s' is unknown", name);
    return false;
}

bool ResourceScope::lookupPropertiesRaw(const char* name, PdfValue* out) const {
    if (find(Properties, name, true, out)) return true;
    report_error(ErrorCategory::SyntaxError, -1, "Property list '%s' is unknown", name);
    return false;
}
