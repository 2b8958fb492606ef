// One level of the resource-dictionary chain of nested content: a page's
// resources, then each form's, tiling cell's or glyph procedure's on top.
// Lookups walk from the innermost level outwards and take the first level
// that has the name.
#pragma once

#include <memory>

#include "interpreter/color_space.h"
#include "interpreter/font_resource.h"
#include "interpreter/pattern.h"
#include "interpreter/shading.h"
#include "pdf/scoped_value.h"

class CrossRefTable;
class ResourceCache;

class ResourceScope {
public:
    // resources may be null or anything else that is not a dictionary (no
    // entries); parent is not owned. cache, when given, keeps what the
    // lookups parse from indirect objects for the page run.
    ResourceScope(CrossRefTable* xref, const PdfValue& resources, ResourceScope* parent,
                  ResourceCache* cache = nullptr);
    ResourceScope(const ResourceScope&) = delete;
    ResourceScope& operator=(const ResourceScope&) = delete;
    ~ResourceScope();

    ResourceScope* parent() const { return parent_; }

    // Null (reported) when no level has a usable font of that name. A font
    // is built on its first lookup and kept with its level.
    FontResource* lookupFont(const char* name);
    // The XObject resolved, or with its reference kept; false (reported)
    // when missing.
    bool lookupXObject(const char* name, PdfValue* out) const;
    bool lookupXObjectRaw(const char* name, PdfValue* out) const;
    // Null in out when missing; not reported (the name may be a family name).
    void lookupColorSpace(const char* name, PdfValue* out) const;
    // The space a colour-space operand stands for: the entry of that name
    // when a level has one, else the operand itself (a family name, or an
    // array); null (reported) when unusable.
    std::unique_ptr<ColorSpace> parseColorSpace(const PdfValue& operand) const;
    ResourceCache* cache() const { return cache_; }
    // Built for the caller (from the page run's kept object when the entry
    // is indirect); null (reported) when missing or unusable.
    std::unique_ptr<Pattern> lookupPattern(const char* name) const;
    std::unique_ptr<Shading> lookupShading(const char* name) const;
    bool lookupExtGState(const char* name, PdfValue* out) const;
    bool lookupPropertiesRaw(const char* name, PdfValue* out) const;

private:
    enum Kind { XObject, ColorSpaces, Patterns, Shadings, ExtGStates, Properties, kKinds };
    // The first level whose dictionary of the kind holds name, or null.
    const ResourceScope* findLevel(Kind kind, const char* name) const;
    // The entry of the first level that has it (its reference kept when raw)
    // in out; null and false when none has.
    bool find(Kind kind, const char* name, bool raw, PdfValue* out) const;

    CrossRefTable* xref_;
    ScopedValue fontEntry_;  // the font dictionary, null when absent
    PdfRef fontEntryRef_{-1, -1};
    std::unique_ptr<FontResourceDict> fonts_;  // built on the first font lookup
    ScopedValue dicts_[kKinds];
    ResourceScope* parent_;
    ResourceCache* cache_;
};
