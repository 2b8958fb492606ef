// The spaces defined through another space: ICCBased, Indexed, Separation,
// DeviceN and Pattern.
#include <algorithm>
#include <cstring>

#include "codecs/byte_source.h"
#include "interpreter/color_space.h"
#include "interpreter/kept_stream.h"
#include "interpreter/pdf_numbers.h"
#include "interpreter/resource_cache.h"
#include "pdf/object.h"
#include "pdf/scoped_value.h"
#include "support/grow_string.h"
#include "support/report_error.h"
#include "support/saturate.h"

namespace {

void report(const char* message) {
    report_error(ErrorCategory::SyntaxError, -1, "%s", message);
}

// Gives the default value of a component with range [lo, hi]: zero moved into the range, then
// converted to fixed point. For example, [0.5, 1] gives 0.5, [-1, -0.25] gives -0.25, and [-1, 1]
// gives 0.
int range_default(double lo, double hi) {
    if (lo > 0) return saturate_to_fixed(lo);
    if (hi < 0) return saturate_to_fixed(hi);
    return 0;
}

// The mask bit of a process colorant name, or 0.
int process_colorant(const std::string& name) {
    // Only these four exact names give a bit. Every other name, "None" and "All" included, gives
    // 0, and the callers turn that 0 into kAllColorants.
    if (name == "Cyan") return ColorSpace::kCyan;
    if (name == "Magenta") return ColorSpace::kMagenta;
    if (name == "Yellow") return ColorSpace::kYellow;
    if (name == "Black") return ColorSpace::kBlack;
    return 0;
}

// Element i of array parsed as a colour space one level down.
std::unique_ptr<ColorSpace> parse_inner(const PdfValue& array, int i, int level,
                                        ResourceCache* cache) {
    // The raw element keeps the reference as written, which serves as the key that parse_kept
    // looks up in the cache. The resolved element is what gets parsed when no kept result exists.
    ScopedValue raw, element;
    array.u.array->getRaw(i, raw.get());
    array.u.array->get(i, element.get());
    // Kept with its level, where the nesting limit may give another result.
    return parse_kept<ColorSpace>(
        cache, raw.value, [&] { return ColorSpace::parse(element.value, level + 1, cache); },
        level + 1);
}

// The tint transform of a Separation or DeviceN space; it must read exactly
// the space's components.
std::unique_ptr<Function> parse_tint_transform(const PdfValue& array, int inputs,
                                               ResourceCache* cache) {
    // The function is element 3 of the space array in both Separation and DeviceN. When
    // parseElement gives nothing, no report is made here and the null result passes straight back
    // to the caller. A function whose input count differs from the space's component count is
    // refused.
    auto func = Function::parseElement(array.u.array, 3, cache);
    if (func && !func->takesInputs(inputs)) {
        report("Tint transform does not take the colorants as inputs");
        return nullptr;
    }
    return func;
}

// The alternate's colour from tint transform outputs.
Color outputs_to_color(const FunctionArgs& out, int components) {
    // Components from `components` up stay zero. Each output is saturated into fixed point, so an
    // out-of-range tint result is clamped rather than wrapped.
    Color color{};
    for (int j = 0; j < components; ++j) color[j] = saturate_to_fixed(out[j]);
    return color;
}

}  // namespace

// ---------------------------------------------------------------------------
// ICCBased

std::unique_ptr<ColorSpace> IccBasedSpace::parse(const PdfValue& array, int level,
                                                 ResourceCache* cache) {
    // The stream is element 1, so an array holding only the family name is refused.
    if (array.u.array->getLength() < 2) {
        report("ICCBased space without its stream");
        return nullptr;
    }
    std::unique_ptr<IccBasedSpace> space(new IccBasedSpace);
    ScopedValue raw, stream;
    array.u.array->getRaw(1, raw.get());
    // The profile's object number is recorded only when the stream is written as an indirect
    // reference. A direct stream leaves both fields as the constructor set them.
    if (raw->isRef()) {
        space->profileNum_ = raw->u.ref.num;
        space->profileGen_ = raw->u.ref.gen;
    }
    array.u.array->get(1, stream.get());
    if (!stream->isStream()) {
        report("ICCBased space without its stream");
        return nullptr;
    }
    PdfDict* dict = stream->dictOf();
    // N is required. Without it there is no way to size the component arrays or to choose a
    // fallback alternate.
    if (!dict || !dict_integer(dict, "N", &space->n_)) {
        report("ICCBased stream without its component count");
        return nullptr;
    }
    if (space->n_ < 1) {
        report("ICCBased component count below 1");
        return nullptr;
    }
    // More than four components are clamped rather than refused. The later Range check then
    // expects 8 numbers.
    if (space->n_ > 4) {
        report("ICCBased component count above 4; 4 used");
        space->n_ = 4;
    }
    ScopedValue alt;
    dict->lookup("Alternate", alt.get());
    // A broken Alternate gives null from the parse. That lands in the same fallback as a missing
    // one, so the profile's N chooses a device space instead of failing.
    if (!alt->isNull()) space->alt_ = ColorSpace::parse(alt.value, level + 1, cache);
    if (!space->alt_) {
        // Only N of 1, 3 or 4 has a device fallback. An ICCBased stream with N = 2 and no usable
        // Alternate fails here.
        switch (space->n_) {
            case 1:
                space->alt_ = std::make_unique<DeviceGraySpace>();
                break;
            case 3:
                space->alt_ = std::make_unique<DeviceRgbSpace>();
                break;
            case 4:
                space->alt_ = std::make_unique<DeviceCmykSpace>();
                break;
            default:
                report("ICCBased space without a usable alternate");
                return nullptr;
        }
    }
    // Range is used only when it holds exactly two numbers per component, for example 6 when N =
    // 3. Otherwise rangeMin_ and rangeMax_ are left as they were.
    std::vector<double> range;
    if (dict_number_array(dict, "Range", &range) &&
        range.size() == 2 * static_cast<size_t>(space->n_)) {
        for (int i = 0; i < space->n_; ++i) {
            space->rangeMin_[i] = range[2 * i];
            space->rangeMax_[i] = range[2 * i + 1];
        }
    }
    return space;
}

// The copy deep-copies the alternate. It depends on alt_ being non-null, which parse guarantees
// before it returns a space.
IccBasedSpace::IccBasedSpace(const IccBasedSpace& other)
    : ColorSpace(other),
      n_(other.n_),
      alt_(other.alt_->copy()),
      rangeMin_(other.rangeMin_),
      rangeMax_(other.rangeMax_),
      profileNum_(other.profileNum_),
      profileGen_(other.profileGen_) {}

size_t IccBasedSpace::footprint() const {
    return kSmallFootprint + alt_->footprint();
}

std::unique_ptr<ColorSpace> IccBasedSpace::copy() const {
    return std::unique_ptr<ColorSpace>(new IccBasedSpace(*this));
}

// Each component starts at zero moved into its own Range, through range_default.
void IccBasedSpace::defaultColor(Color* color) const {
    for (int i = 0; i < n_; ++i) (*color)[i] = range_default(rangeMin_[i], rangeMax_[i]);
}

// Component ranges come from the alternate, not from the stored Range values.
void IccBasedSpace::defaultRanges(ComponentRanges* low, ComponentRanges* range,
                                  int maxSample) const {
    alt_->defaultRanges(low, range, maxSample);
}

// ---------------------------------------------------------------------------
// Indexed

std::unique_ptr<ColorSpace> IndexedSpace::parse(const PdfValue& array, int level,
                                                ResourceCache* cache) {
    // Exactly four elements are needed: the family name, the base, hival and lookup.
    if (array.u.array->getLength() != 4) {
        report("Indexed space needs 4 elements");
        return nullptr;
    }
    std::unique_ptr<IndexedSpace> space(new IndexedSpace);
    // The base is parsed one nesting level down and goes through the cache like any other inner
    // space.
    space->base_ = parse_inner(array, 1, level, cache);
    if (!space->base_) {
        report("Indexed space without a usable base");
        return nullptr;
    }
    const int n = space->base_->componentCount();
    if (n < 1) {
        report("Indexed space over a base without components");
        return nullptr;
    }
    // The space marks the same colorants as its base, since every index resolves to a base colour.
    space->colorantMask_ = space->base_->colorantMask();
    ScopedValue hival, table, tableRaw;
    array.u.array->get(2, hival.get());
    // hival must be an integer from 0 to 255, so the table has at most 256 entries.
    if (!hival->isInt() || hival->u.integer < 0 || hival->u.integer > 255) {
        report("Indexed space highest index is not 0 to 255");
        return nullptr;
    }
    space->highestIndex_ = hival->u.integer;
    // The table holds n bytes per entry. With hival 255 over a three-component base, that is 256 ×
    // 3 = 768 bytes.
    const size_t size = static_cast<size_t>(space->highestIndex_ + 1) * static_cast<size_t>(n);
    space->lookup_.assign(size, 0xFF);
    array.u.array->get(3, table.get());
    array.u.array->getRaw(3, tableRaw.get());
    size_t got = 0;
    if (table->isStream()) {
        // A space written out at each use still decodes a shared table at
        // most twice.
        KeptStreamSource source(cache, tableRaw.value, table->u.stream, static_cast<int64_t>(size));
        // The read is bounded by the expected size, so a longer stream contributes only its first
        // `size` bytes.
        source.reset();
        got = static_cast<size_t>(source.readBlock(space->lookup_.data(), static_cast<int>(size)));
        source.close();
    } else if (table->isString()) {
        // A string lookup is likewise cut at `size`. A shorter string is copied whole and handled
        // below as a short table.
        got = std::min(size, static_cast<size_t>(table->u.string->getLength()));
        std::memcpy(space->lookup_.data(), table->u.string->getCString(), got);
    } else {
        report("Indexed space lookup is neither a stream nor a string");
        return nullptr;
    }
    // A short table is kept and trimmed to its whole entries. With n = 3 and 10 bytes read, that
    // gives entries = 3, highestIndex_ = 2 and 9 bytes kept, and the tenth byte is dropped. Fewer
    // than n bytes leave no entry, and the space is refused.
    if (got < size) {
        report("Indexed space lookup table is short");
        size_t entries = got / static_cast<size_t>(n);
        if (entries < 1) {
            report("Indexed space lookup holds no whole entry");
            return nullptr;
        }
        space->highestIndex_ = static_cast<int>(entries) - 1;
        space->lookup_.resize(entries * n);
    }
    return space;
}

// The copy deep-copies the base, which parse guarantees is non-null.
IndexedSpace::IndexedSpace(const IndexedSpace& other)
    : ColorSpace(other),
      base_(other.base_->copy()),
      highestIndex_(other.highestIndex_),
      lookup_(other.lookup_) {}

size_t IndexedSpace::footprint() const {
    return kSmallFootprint + lookup_.size() + base_->footprint();
}

std::unique_ptr<ColorSpace> IndexedSpace::copy() const {
    return std::unique_ptr<ColorSpace>(new IndexedSpace(*this));
}

// Rounds the fixed-point index to the nearest integer and clamps it into [0, highestIndex_]. An
// index of 2.5 becomes 3, and a negative index becomes 0. Each lookup byte is then scaled into the
// base's default range as byte / 255 × range + low. With low 0 and range 1, byte 128 gives about
// 0.502. Base components past n stay zero.
void IndexedSpace::mapColorToBase(const Color& color, Color* baseColor) const {
    long long index = (static_cast<long long>(color[0]) + 0x8000) >> 16;
    index = std::clamp<long long>(index, 0, highestIndex_);
    ComponentRanges low, range;
    base_->defaultRanges(&low, &range, highestIndex_);
    const int n = base_->componentCount();
    *baseColor = {};
    for (int j = 0; j < n; ++j) {
        double v = lookup_[static_cast<size_t>(index * n + j)] / 255.0 * range[j] + low[j];
        (*baseColor)[j] = saturate_to_fixed(v);
    }
}

// Each of the three conversions maps the index through the lookup table first and then lets the
// base convert the result.
int IndexedSpace::toGray(const Color& color) const {
    Color base;
    mapColorToBase(color, &base);
    return base_->toGray(base);
}

RgbColor IndexedSpace::toRGB(const Color& color) const {
    Color base;
    mapColorToBase(color, &base);
    return base_->toRGB(base);
}

CmykColor IndexedSpace::toCMYK(const Color& color) const {
    Color base;
    mapColorToBase(color, &base);
    return base_->toCMYK(base);
}

// The default colour is index 0.
void IndexedSpace::defaultColor(Color* color) const {
    (*color)[0] = 0;
}

// The index component spans 0 to maxSample. Every other component gets low 0 and range 1.
void IndexedSpace::defaultRanges(ComponentRanges* low, ComponentRanges* range,
                                 int maxSample) const {
    low->fill(0);
    range->fill(1);
    (*range)[0] = maxSample;
}

// ---------------------------------------------------------------------------
// Separation

std::unique_ptr<ColorSpace> SeparationSpace::parse(const PdfValue& array, int level,
                                                   ResourceCache* cache) {
    // Exactly four elements are needed: the family name, the colorant name, the alternate and the
    // tint transform.
    if (array.u.array->getLength() != 4) {
        report("Separation space needs 4 elements");
        return nullptr;
    }
    std::unique_ptr<SeparationSpace> space(new SeparationSpace);
    ScopedValue name;
    array.u.array->get(1, name.get());
    if (!name->isName()) {
        report("Separation colorant is not a name");
        return nullptr;
    }
    space->name_ = name->u.name;
    // The alternate is element 2, parsed one level down.
    space->alt_ = parse_inner(array, 2, level, cache);
    if (!space->alt_) {
        report("Separation space without a usable alternate");
        return nullptr;
    }
    // A Separation has one component, so its tint transform must take exactly one input.
    space->func_ = parse_tint_transform(array, 1, cache);
    if (!space->func_) return nullptr;
    // The colorant "None" marks nothing. Any other name, "All" included, is treated as marking.
    space->nonMarking_ = space->name_ == "None";
    // A process colorant marks only its own plate. Any other colorant is taken to reach every
    // plate.
    int bit = process_colorant(space->name_);
    space->colorantMask_ = bit ? bit : kAllColorants;
    return space;
}

// The copy deep-copies both the alternate and the function. parse guarantees both are non-null.
SeparationSpace::SeparationSpace(const SeparationSpace& other)
    : ColorSpace(other),
      name_(other.name_),
      alt_(other.alt_->copy()),
      func_(other.func_->copy()),
      nonMarking_(other.nonMarking_) {}

size_t SeparationSpace::footprint() const {
    return kSmallFootprint + alt_->footprint() + func_->footprint();
}

std::unique_ptr<ColorSpace> SeparationSpace::copy() const {
    return std::unique_ptr<ColorSpace>(new SeparationSpace(*this));
}

// Converts the tint from fixed point to a real number, with kFixedOne giving 1.0. The function
// runs on that single input, and its first componentCount() outputs become the alternate colour.
Color SeparationSpace::toAlt(const Color& color) const {
    FunctionArgs in{}, out;
    in[0] = color[0] / 65536.0;
    func_->evaluate(in, out);
    return outputs_to_color(out, alt_->componentCount());
}

// The default colour is full tint.
void SeparationSpace::defaultColor(Color* color) const {
    (*color)[0] = kFixedOne;
}

// ---------------------------------------------------------------------------
// DeviceN

std::unique_ptr<ColorSpace> DeviceNSpace::parse(const PdfValue& array, int level,
                                                ResourceCache* cache) {
    // A fifth element, the attributes dictionary, is allowed but not read here.
    int length = array.u.array->getLength();
    if (length != 4 && length != 5) {
        report("DeviceN space needs 4 or 5 elements");
        return nullptr;
    }
    std::unique_ptr<DeviceNSpace> space(new DeviceNSpace);
    ScopedValue names;
    array.u.array->get(1, names.get());
    if (!names->isArray()) {
        report("DeviceN colorants are not an array");
        return nullptr;
    }
    // The count is clamped before the empty check. The tint transform below must then take the
    // clamped count, so 40 names require a 32-input function.
    int count = names->u.array->getLength();
    if (count > kMaxColorComponents) {
        report("DeviceN space has more than 32 colorants; 32 kept");
        count = kMaxColorComponents;
    }
    if (count < 1) {
        report("DeviceN space without colorants");
        return nullptr;
    }
    // The mask is the OR over all colorants. Any non-process name sets every bit: [Cyan Spot]
    // gives kCyan | kAllColorants, which equals kAllColorants.
    space->colorantMask_ = 0;
    // The space is non-marking only if every colorant is "None". A single other name clears the
    // flag.
    space->nonMarking_ = true;
    for (int i = 0; i < count; ++i) {
        ScopedValue name;
        names->u.array->get(i, name.get());
        // One non-name entry refuses the whole space, not just that colorant.
        if (!name->isName()) {
            report("DeviceN colorant is not a name");
            return nullptr;
        }
        space->names_.emplace_back(name->u.name);
        int bit = process_colorant(space->names_.back());
        space->colorantMask_ |= bit ? bit : kAllColorants;
        space->nonMarking_ = space->nonMarking_ && space->names_.back() == "None";
    }
    space->alt_ = parse_inner(array, 2, level, cache);
    if (!space->alt_) {
        report("DeviceN space without a usable alternate");
        return nullptr;
    }
    space->func_ = parse_tint_transform(array, count, cache);
    if (!space->func_) return nullptr;
    return space;
}

DeviceNSpace::DeviceNSpace(const DeviceNSpace& other)
    : ColorSpace(other),
      names_(other.names_),
      alt_(other.alt_->copy()),
      func_(other.func_->copy()),
      nonMarking_(other.nonMarking_) {}

size_t DeviceNSpace::footprint() const {
    return kSmallFootprint + alt_->footprint() + func_->footprint();
}

std::unique_ptr<ColorSpace> DeviceNSpace::copy() const {
    return std::unique_ptr<ColorSpace>(new DeviceNSpace(*this));
}

// Each of the names_.size() tints goes from fixed point to a real input. Inputs past that stay
// zero.
Color DeviceNSpace::toAlt(const Color& color) const {
    FunctionArgs in{}, out;
    for (size_t i = 0; i < names_.size(); ++i) in[i] = color[i] / 65536.0;
    func_->evaluate(in, out);
    return outputs_to_color(out, alt_->componentCount());
}

// Every colorant starts at full tint, and components past the colorant count are left untouched.
void DeviceNSpace::defaultColor(Color* color) const {
    std::fill(color->begin(), color->begin() + static_cast<long>(names_.size()), kFixedOne);
}

// ---------------------------------------------------------------------------
// Pattern

PatternSpace::PatternSpace(std::unique_ptr<ColorSpace> under) : under_(std::move(under)) {}

// A one-element array gives a Pattern space with no underlying space. A two-element array must
// have a usable underlying space in element 1.
std::unique_ptr<ColorSpace> PatternSpace::parse(const PdfValue& array, int level,
                                                ResourceCache* cache) {
    int length = array.u.array->getLength();
    if (length == 1) return std::make_unique<PatternSpace>();
    if (length != 2) {
        report("Pattern space needs 1 or 2 elements");
        return nullptr;
    }
    auto under = parse_inner(array, 1, level, cache);
    if (!under) {
        report("Pattern space without a usable underlying space");
        return nullptr;
    }
    return std::make_unique<PatternSpace>(std::move(under));
}

// under_ may be null when the space came from a one-element array, so the copy checks before
// deep-copying.
PatternSpace::PatternSpace(const PatternSpace& other)
    : ColorSpace(other), under_(other.under_ ? other.under_->copy() : nullptr) {}

size_t PatternSpace::footprint() const {
    return kSmallFootprint + (under_ ? under_->footprint() : 0);
}

std::unique_ptr<ColorSpace> PatternSpace::copy() const {
    return std::make_unique<PatternSpace>(*this);
}
