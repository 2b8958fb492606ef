// The shading base and the shadings of types 1 to 3.
#include "interpreter/shading.h"

#include <algorithm>

#include "interpreter/pdf_numbers.h"
#include "interpreter/resource_cache.h"
#include "pdf/object.h"
#include "pdf/scoped_value.h"
#include "support/report_error.h"
#include "support/saturate.h"

namespace {

// The message is passed as an argument, never as the format, so a % in it is printed as it stands.
void report(const char* message) {
    report_error(ErrorCategory::SyntaxError, -1, "%s", message);
}

// Copies an entry that is an array of exactly N numbers; false otherwise.
template <size_t N>
bool read_exact(PdfDict* dict, const char* key, std::array<double, N>* out) {
    std::vector<double> values;
    // Lenient reading turns non-numbers into 0, so only the length decides: [0 /a 1 1] for N = 4
    // gives {0, 0, 1, 1}. On false, out is untouched and the caller keeps its defaults.
    if (!dict_lenient_numbers(dict, key, &values) || values.size() != N) return false;
    std::copy(values.begin(), values.end(), out->begin());
    return true;
}

// The extend entry: an array of exactly two booleans, else both false.
std::array<bool, 2> read_extend(PdfDict* dict) {
    ScopedValue entry;
    dict->lookup("Extend", entry.get());
    std::array<bool, 2> extend{false, false};
    // An array of any other length leaves both flags false; inside a two-element array, a
    // non-boolean reads as false.
    if (entry->isArray() && entry->u.array->getLength() == 2) {
        for (int i = 0; i < 2; ++i) {
            ScopedValue flag;
            entry->u.array->get(i, flag.get());
            extend[i] = flag->isBool() && flag->u.boolean;
        }
    }
    return extend;
}

}  // namespace

// ---------------------------------------------------------------------------
// Shading

Shading::Shading(const Shading& other)
    : type_(other.type_),
      colorSpace_(other.colorSpace_->copy()),
      background_(other.background_),
      hasBackground_(other.hasBackground_),
      bbox_(other.bbox_),
      hasBBox_(other.hasBBox_) {
    // unique_ptrs cannot be copied, so funcs_ is filled element by element through each function's
    // copy(), as colorSpace_ is above.
    for (const auto& f : other.funcs_) funcs_.push_back(f->copy());
}

size_t Shading::footprint() const {
    // The largest of the gradient shadings' own fields is well inside this.
    size_t bytes = 2 * sizeof(Shading) + colorSpace_->footprint();
    for (const auto& f : funcs_) bytes += f->footprint();
    return bytes;
}

std::unique_ptr<Shading> Shading::parse(const PdfValue& value, ResourceCache* cache) {
    PdfDict* dict = value.dictOf();
    int type;
    // A non-dictionary value, a missing type and a real type are all reported the same way.
    if (!dict || !dict_integer(dict, "ShadingType", &type)) {
        report("Shading type is missing or not an integer");
        return nullptr;
    }
    switch (type) {
        case 1:
            return FunctionShading::parse(dict, cache);
        case 2:
            return AxialShading::parse(dict, cache);
        case 3:
            return RadialShading::parse(dict, cache);
        case 4:
        case 5:
        case 6:
        case 7:
            // Mesh types read their vertices from the stream's data, so they need the stream, not
            // only its dictionary; 4 and 5 go to triangle meshes, 6 and 7 to patch meshes.
            if (!value.isStream()) {
                report("Mesh shading is not a stream");
                return nullptr;
            }
            return type <= 5 ? TriangleMeshShading::parse(type, dict, value.u.stream, cache)
                             : PatchMeshShading::parse(type, dict, value.u.stream, cache);
        default:
            report("Unknown shading type");
            return nullptr;
    }
}

bool Shading::init(PdfDict* dict, ResourceCache* cache) {
    ScopedValue raw, entry;
    dict->lookupRaw("ColorSpace", raw.get());
    dict->lookup("ColorSpace", entry.get());
    // The raw entry supplies the reference that keys the cache; the resolved entry is what gets
    // parsed.
    colorSpace_ = parse_kept<ColorSpace>(cache, raw.value,
                                         [&] { return ColorSpace::parse(entry.value, 0, cache); });
    if (!colorSpace_) {
        report("Shading without a usable colour space");
        return false;
    }
    std::vector<double> values;
    if (dict_lenient_numbers(dict, "Background", &values)) {
        // A background of the wrong length is reported and ignored, and the shading stays usable:
        // with a three-component space, [1 0 0] is taken and [1 0] dropped.
        if (static_cast<int>(values.size()) == colorSpace_->componentCount()) {
            hasBackground_ = true;
            for (size_t i = 0; i < values.size(); ++i)
                background_[i] = saturate_to_fixed(values[i]);
        } else {
            report("Shading background has the wrong length");
        }
    }
    // values is reused, since dict_lenient_numbers clears it; a box of any length but four is
    // reported and ignored.
    if (dict_lenient_numbers(dict, "BBox", &values)) {
        if (values.size() == 4) {
            hasBBox_ = true;
            std::copy(values.begin(), values.end(), bbox_.begin());
        } else {
            report("Shading bounding box has the wrong length");
        }
    }
    return true;
}

bool Shading::parseFunctions(PdfDict* dict, bool required, int inputs, ResourceCache* cache) {
    ScopedValue raw, entry;
    dict->lookupRaw("Function", raw.get());
    dict->lookup("Function", entry.get());
    // When functions are optional, a null or absent entry succeeds with funcs_ left empty.
    if (!required && entry->isNull()) return true;
    if (entry->isArray()) {
        int count = entry->u.array->getLength();
        // The count is checked before any element is parsed.
        if (count > kMaxFunctions) {
            report("Shading has more than 32 functions");
            return false;
        }
        for (int i = 0; i < count; ++i) {
            auto func = Function::parseElement(entry->u.array, i, cache);
            // One element that fails to parse fails the whole shading.
            if (!func) return false;
            funcs_.push_back(std::move(func));
        }
    } else {
        auto func =
            Function::parse(entry.value, 0, cache, raw->isRef() ? raw->u.ref : PdfRef{-1, -1});
        if (!func) return false;
        funcs_.push_back(std::move(func));
    }
    // Function i writes from component i on, so i plus its output count must stay within
    // kMaxColorComponents. Each function must also take the shading's input count: 2 for type 1, 1
    // for the gradients.
    for (size_t i = 0; i < funcs_.size(); ++i) {
        if (!funcs_[i]->takesInputs(inputs) ||
            i + static_cast<size_t>(funcs_[i]->getOutputSize()) > kMaxColorComponents) {
            report("Shading function does not fit the shading");
            return false;
        }
    }
    return true;
}

void Shading::evaluateFunctions(const FunctionArgs& in, Color* color) const {
    FunctionArgs sum{}, out;
    // Sum starts zeroed, so components that no function writes stay 0, and a later function
    // overwrites an earlier one's outputs at the same places. Two one-output functions giving 0.2
    // and 0.7 yield {0.2, 0.7, 0, ...}.
    for (size_t i = 0; i < funcs_.size(); ++i) {
        funcs_[i]->evaluate(in, out);
        for (size_t j = 0;
             i + j < kMaxColorComponents && j < static_cast<size_t>(funcs_[i]->getOutputSize());
             ++j)
            sum[i + j] = out[j];
    }
    for (int i = 0; i < kMaxColorComponents; ++i) (*color)[i] = saturate_to_fixed(sum[i]);
}

// ---------------------------------------------------------------------------
// Types 1 to 3

std::unique_ptr<Shading> FunctionShading::parse(PdfDict* dict, ResourceCache* cache) {
    std::unique_ptr<FunctionShading> shading(new FunctionShading);
    std::array<double, 4> domain;
    // Domain and Matrix keep the class defaults when absent or of another length.
    if (read_exact(dict, "Domain", &domain)) {
        shading->x0_ = domain[0];
        shading->x1_ = domain[1];
        shading->y0_ = domain[2];
        shading->y1_ = domain[3];
    }
    read_exact(dict, "Matrix", &shading->matrix_);
    // Functions are parsed before the colour space, so a bad function fails before init is tried;
    // either failure drops the shading.
    if (!shading->parseFunctions(dict, true, 2, cache) || !shading->init(dict, cache))
        return nullptr;
    return shading;
}

std::unique_ptr<Shading> FunctionShading::copy() const {
    return std::unique_ptr<Shading>(new FunctionShading(*this));
}

void FunctionShading::getColor(double x, double y, Color* color) const {
    // Inputs past the first two stay zero.
    FunctionArgs in{};
    in[0] = x;
    in[1] = y;
    evaluateFunctions(in, color);
}

template <size_t N>
bool GradientShading<N>::parseGradient(PdfDict* dict, ResourceCache* cache) {
    // N is 4 for axial and 6 for radial coordinates, fixed by the two instantiations below.
    if (!read_exact(dict, "Coords", &coords_)) {
        report(N == 4 ? "Axial shading needs 4 coordinates" : "Radial shading needs 6 coordinates");
        return false;
    }
    std::array<double, 2> domain;
    // t0_ and t1_ keep their defaults unless Domain holds exactly two numbers.
    if (read_exact(dict, "Domain", &domain)) {
        t0_ = domain[0];
        t1_ = domain[1];
    }
    extend_ = read_extend(dict);
    return parseFunctions(dict, true, 1, cache) && init(dict, cache);
}

template <size_t N>
void GradientShading<N>::getColor(double t, Color* color) const {
    FunctionArgs in{};
    in[0] = t;
    evaluateFunctions(in, color);
}

// Explicit instantiations, because the template's members are defined only in this file.
template class GradientShading<4>;
template class GradientShading<6>;

std::unique_ptr<Shading> AxialShading::parse(PdfDict* dict, ResourceCache* cache) {
    std::unique_ptr<AxialShading> shading(new AxialShading);
    if (!shading->parseGradient(dict, cache)) return nullptr;
    return shading;
}

std::unique_ptr<Shading> AxialShading::copy() const {
    return std::unique_ptr<Shading>(new AxialShading(*this));
}

std::unique_ptr<Shading> RadialShading::parse(PdfDict* dict, ResourceCache* cache) {
    std::unique_ptr<RadialShading> shading(new RadialShading);
    if (!shading->parseGradient(dict, cache)) return nullptr;
    return shading;
}

std::unique_ptr<Shading> RadialShading::copy() const {
    return std::unique_ptr<Shading>(new RadialShading(*this));
}
