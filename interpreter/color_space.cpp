// The colour-space family, its parser and the device and CIE-based spaces.
#include "interpreter/color_space.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "interpreter/pdf_numbers.h"
#include "pdf/object.h"
#include "pdf/scoped_value.h"
#include "support/report_error.h"
#include "support/saturate.h"

namespace {

// Every problem found while parsing is reported as a syntax error through this one call, with -1
// as the second argument; the parsers then return null.
void report(const char* message) {
    report_error(ErrorCategory::SyntaxError, -1, "%s", message);
}

// Bounds a 16.16 component to 0..kFixedOne, so -5 becomes 0 and 0x18000 becomes 0x10000.
int clip(int v) {
    return std::clamp(v, 0, kFixedOne);
}
// Takes a 64-bit value because callers compute kFixedOne minus a component, which could overflow
// int for a component near INT_MIN; the clamp happens before the value is narrowed back to int.
int clip64(long long v) {
    return static_cast<int>(std::clamp<long long>(v, 0, kFixedOne));
}

// A weighted sum of 16.16 components, rounded and clipped.
int rounded(double v) {
    // The 0.5 is added before saturate_to_int, and the clip bounds whatever it returns to
    // 0..kFixedOne. Example: full white in DeviceRGB sums to (0.3 + 0.59 + 0.11) × 65536 = 65536,
    // and 65536.5 is capped at kFixedOne.
    return clip(saturate_to_int(v + 0.5));
}

// Inverts each channel, then moves the part shared by C, M and Y into K. Example: rgb {0x4000,
// 0x4000, 0x4000} gives c = m = y = 0xC000, so k = 0xC000 and the result is {0, 0, 0, 0xC000}. Rgb
// {0x10000, 0x8000, 0} gives k = 0 and {0, 0x8000, 0x10000, 0}.
CmykColor rgb_to_cmyk(const RgbColor& rgb) {
    int c = clip64(kFixedOne - static_cast<long long>(rgb[0]));
    int m = clip64(kFixedOne - static_cast<long long>(rgb[1]));
    int y = clip64(kFixedOne - static_cast<long long>(rgb[2]));
    int k = std::min({c, m, y});
    return {c - k, m - k, y - k, k};
}

// The calibration dictionary of a CalGray, CalRGB or Lab array.
PdfDict* calibration_dict(const PdfValue& array, ScopedValue& holder) {
    // Element 0 is the family name and the dictionary must be element 1, so a one-element array
    // yields null, which each Cal or Lab parser reports.
    if (array.u.array->getLength() < 2) return nullptr;
    // Element 1 is fetched into the caller's holder and the dict pointer is taken from it. The
    // holder therefore lives in the caller for as long as the dict is read.
    array.u.array->get(1, holder.get());
    return holder->isDict() ? holder->u.dict : nullptr;
}

// Copies an entry that is an array of exactly N numbers; anything else keeps
// the defaults.
template <size_t N>
void read_fixed(PdfDict* dict, const char* key, std::array<double, N>* out) {
    // All or nothing: an entry that dict_number_array rejects, or that has any other length,
    // leaves every default in out untouched rather than copying part of it.
    std::vector<double> values;
    if (dict_number_array(dict, key, &values) && values.size() == N)
        std::copy(values.begin(), values.end(), out->begin());
}

}  // namespace

// ---------------------------------------------------------------------------
// Parser

std::unique_ptr<ColorSpace> ColorSpace::parse(const PdfValue& value, int level,
                                              ResourceCache* cache) {
    // Nesting beyond kMaxNesting is rejected before anything is read, and level is passed on to
    // each family parser called below.
    if (level > kMaxNesting) {
        report("Colour spaces nested too deeply");
        return nullptr;
    }
    // Shared by a bare name and an array's first element, so /DeviceRGB and [/DeviceRGB] both
    // yield a DeviceRgbSpace. The short forms G, RGB and CMYK are accepted too. Any other name
    // gives null, so the caller goes on to try the remaining families.
    auto device = [](const PdfValue& name) -> std::unique_ptr<ColorSpace> {
        if (name.isName("DeviceGray") || name.isName("G"))
            return std::make_unique<DeviceGraySpace>();
        if (name.isName("DeviceRGB") || name.isName("RGB"))
            return std::make_unique<DeviceRgbSpace>();
        if (name.isName("DeviceCMYK") || name.isName("CMYK"))
            return std::make_unique<DeviceCmykSpace>();
        return nullptr;
    };
    if (value.isName()) {
        if (auto space = device(value)) return space;
        // A bare Pattern name builds a PatternSpace with no underlying space; the array form goes
        // to PatternSpace::parse instead.
        if (value.isName("Pattern")) return std::make_unique<PatternSpace>();
        report("Unknown colour space name");
        return nullptr;
    }
    // An empty array fails this test and reaches the final report, not the unknown-family one.
    if (value.isArray() && value.u.array->getLength() > 0) {
        ScopedValue first;
        value.u.array->get(0, first.get());
        // A first element that is not a name, or a name not listed here, ends at the
        // unknown-family report.
        if (first->isName()) {
            // Any elements after a device name are ignored.
            if (auto space = device(first.value)) return space;
            if (first->isName("CalGray")) return CalGraySpace::parse(value, level);
            if (first->isName("CalRGB")) return CalRgbSpace::parse(value, level);
            if (first->isName("Lab")) return LabSpace::parse(value, level);
            if (first->isName("ICCBased")) return IccBasedSpace::parse(value, level, cache);
            if (first->isName("Indexed") || first->isName("I"))
                return IndexedSpace::parse(value, level, cache);
            if (first->isName("Separation")) return SeparationSpace::parse(value, level, cache);
            if (first->isName("DeviceN")) return DeviceNSpace::parse(value, level, cache);
            if (first->isName("Pattern")) return PatternSpace::parse(value, level, cache);
        }
        report("Unknown colour space family");
        return nullptr;
    }
    report("Colour space is neither a name nor an array");
    return nullptr;
}

// Every component starts at 0 and spans 1, whatever maxSample is; LabSpace, IccBasedSpace and
// IndexedSpace override this.
void ColorSpace::defaultRanges(ComponentRanges* low, ComponentRanges* range, int) const {
    low->fill(0);
    range->fill(1);
}

// ---------------------------------------------------------------------------
// DeviceGray and CalGray

std::unique_ptr<ColorSpace> DeviceGraySpace::copy() const {
    return std::make_unique<DeviceGraySpace>(*this);
}

// Gray is already the single component, so only the clip is applied.
int DeviceGraySpace::toGray(const Color& color) const {
    return clip(color[0]);
}

RgbColor DeviceGraySpace::toRGB(const Color& color) const {
    int g = clip(color[0]);
    return {g, g, g};
}

CmykColor DeviceGraySpace::toCMYK(const Color& color) const {
    // Gray goes to K alone, inverted, with C, M and Y zero: gray 0x4000 gives {0, 0, 0, 0xC000}.
    return {0, 0, 0, clip64(kFixedOne - static_cast<long long>(color[0]))};
}

// Writes only component 0; 0 is black.
void DeviceGraySpace::defaultColor(Color* color) const {
    (*color)[0] = 0;
}

// level is unused because a calibration dictionary holds no nested space.
std::unique_ptr<ColorSpace> CalGraySpace::parse(const PdfValue& array, int) {
    ScopedValue holder;
    PdfDict* dict = calibration_dict(array, holder);
    if (!dict) {
        report("CalGray space without its dictionary");
        return nullptr;
    }
    auto space = std::make_unique<CalGraySpace>();
    // Missing or wrong-length entries keep the member defaults, white {1, 1, 1} and black {0, 0,
    // 0}.
    read_fixed(dict, "WhitePoint", &space->whitePoint);
    read_fixed(dict, "BlackPoint", &space->blackPoint);
    dict_number(dict, "Gamma", &space->gamma);
    return space;
}

std::unique_ptr<ColorSpace> CalGraySpace::copy() const {
    return std::make_unique<CalGraySpace>(*this);
}

// ---------------------------------------------------------------------------
// DeviceRGB and CalRGB

std::unique_ptr<ColorSpace> DeviceRgbSpace::copy() const {
    return std::make_unique<DeviceRgbSpace>(*this);
}

int DeviceRgbSpace::toGray(const Color& c) const {
    // The weights sum to 1.0, so equal components give back that value, and full white gives
    // kFixedOne. Components are not clipped first; rounded clips only the sum.
    return rounded(0.3 * c[0] + 0.59 * c[1] + 0.11 * c[2]);
}

RgbColor DeviceRgbSpace::toRGB(const Color& c) const {
    // Each channel is clipped on its own, so rgb_to_cmyk, reached through toCMYK, sees values in
    // range.
    return {clip(c[0]), clip(c[1]), clip(c[2])};
}

CmykColor DeviceRgbSpace::toCMYK(const Color& c) const {
    return rgb_to_cmyk(toRGB(c));
}

void DeviceRgbSpace::defaultColor(Color* color) const {
    // Only the first three entries are set to black; the later entries keep their values.
    std::fill(color->begin(), color->begin() + 3, 0);
}

std::unique_ptr<ColorSpace> CalRgbSpace::parse(const PdfValue& array, int) {
    ScopedValue holder;
    PdfDict* dict = calibration_dict(array, holder);
    if (!dict) {
        report("CalRGB space without its dictionary");
        return nullptr;
    }
    auto space = std::make_unique<CalRgbSpace>();
    read_fixed(dict, "WhitePoint", &space->whitePoint);
    read_fixed(dict, "BlackPoint", &space->blackPoint);
    // Gamma here holds three numbers, unlike CalGray's single number, so it is read through
    // read_fixed with N = 3.
    read_fixed(dict, "Gamma", &space->gamma);
    read_fixed(dict, "Matrix", &space->matrix);
    return space;
}

std::unique_ptr<ColorSpace> CalRgbSpace::copy() const {
    return std::make_unique<CalRgbSpace>(*this);
}

int CalRgbSpace::toGray(const Color& c) const {
    // Uses 0.299/0.587/0.114 instead of DeviceRGB's weights; these also sum to 1.0. toRGB and
    // toCMYK remain DeviceRGB's.
    return rounded(0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]);
}

// ---------------------------------------------------------------------------
// DeviceCMYK

namespace {

// RGB of the 16 corners of the CMYK unit hypercube, indexed by c m y k bits
// (c the highest).
constexpr double kCmykCorners[16][3] = {{1, 1, 1},
                                        {0.1373, 0.1216, 0.1255},
                                        {1, 0.949, 0},
                                        {0.1098, 0.102, 0},
                                        {0.9255, 0, 0.549},
                                        {0.1412, 0, 0},
                                        {0.9294, 0.1098, 0.1412},
                                        {0.1333, 0, 0},
                                        {0, 0.6784, 0.9373},
                                        {0, 0.0588, 0.1412},
                                        {0, 0.651, 0.3137},
                                        {0, 0.0745, 0},
                                        {0.1804, 0.1922, 0.5725},
                                        {0, 0, 0.0078},
                                        {0.2118, 0.2119, 0.2235},
                                        {0, 0, 0}};

}  // namespace

std::unique_ptr<ColorSpace> DeviceCmykSpace::copy() const {
    return std::make_unique<DeviceCmykSpace>(*this);
}

int DeviceCmykSpace::toGray(const Color& c) const {
    // K is subtracted in full, and C, M and Y use the DeviceRGB gray weights. Example: {0, 0, 0,
    // 0x4000} gives 65536 - 16384 = 49152, about 0.75. A total below zero is clipped to 0.
    return rounded(kFixedOne - static_cast<double>(c[3]) - 0.3 * c[0] - 0.59 * c[1] - 0.11 * c[2]);
}

RgbColor DeviceCmykSpace::toRGB(const Color& color) const {
    double x[4];
    // Components become plain fractions without clamping, so values outside 0..1 extrapolate and
    // only the final clip bounds the result.
    for (int i = 0; i < 4; ++i) x[i] = color[i] / 65536.0;
    double sum[3] = {0, 0, 0};
    // Multilinear interpolation over the 16 corners. Each corner's weight is the product, over the
    // four components, of x where the corner's bit is set and 1 - x where it is clear, so the
    // weights sum to 1. Example: x = {1, 0, 0, 0} gives weight 1 to corner 8 (only the c bit set)
    // and 0 to every other corner, so the result is kCmykCorners[8].
    for (int corner = 0; corner < 16; ++corner) {
        double weight = 1;
        // Shifting by 3 - i selects component i's bit, so c is the highest bit and k the lowest,
        // as the table is indexed.
        for (int i = 0; i < 4; ++i) weight *= (corner >> (3 - i)) & 1 ? x[i] : 1 - x[i];
        for (int j = 0; j < 3; ++j) sum[j] += weight * kCmykCorners[corner][j];
    }
    RgbColor rgb;
    for (int j = 0; j < 3; ++j) rgb[j] = clip(saturate_to_fixed(sum[j]));
    return rgb;
}

CmykColor DeviceCmykSpace::toCMYK(const Color& c) const {
    // Components pass through clipped, with no black extraction.
    return {clip(c[0]), clip(c[1]), clip(c[2]), clip(c[3])};
}

// Clears every entry, then sets K to full, which gives black.
void DeviceCmykSpace::defaultColor(Color* color) const {
    *color = {};
    (*color)[3] = kFixedOne;
}

// ---------------------------------------------------------------------------
// Lab

namespace {

// XYZ to linear RGB.
constexpr double kXyzToRgb[3][3] = {{3.240449, -1.537136, -0.498531},
                                    {-0.969265, 1.876011, 0.041556},
                                    {0.055643, -0.204026, 1.057229}};

// Picks the value in lo..hi that is closest to zero: Range [10, 50] gives 10, [-50, -10] gives
// -10, and any range containing 0 gives 0.
int lab_default(double lo, double hi) {
    if (lo > 0) return saturate_to_fixed(lo);
    if (hi < 0) return saturate_to_fixed(hi);
    return 0;
}

}  // namespace

LabSpace::LabSpace() {
    // Computes scale_ for the default white point, so a LabSpace built directly converts without
    // going through parse.
    computeScale();
}

std::unique_ptr<ColorSpace> LabSpace::parse(const PdfValue& array, int) {
    ScopedValue holder;
    PdfDict* dict = calibration_dict(array, holder);
    if (!dict) {
        report("Lab space without its dictionary");
        return nullptr;
    }
    auto space = std::make_unique<LabSpace>();
    // The white point is read into a copy, so a rejected one leaves the member default in place.
    std::array<double, 3> white = space->whitePoint;
    read_fixed(dict, "WhitePoint", &white);
    // A white entry at or below 0 would make the scale factors infinite or
    // negative; such a white point is ignored like one of the wrong length.
    bool usable = std::all_of(white.begin(), white.end(), [](double v) { return v > 0; });
    // Each matrix row applied to the white point must also be positive, because computeScale
    // divides by it. With the default white {1, 1, 1}, the rows give about 1.2048, 0.9483 and
    // 0.9088.
    for (const auto& row : kXyzToRgb)
        usable = usable && row[0] * white[0] + row[1] * white[1] + row[2] * white[2] > 0;
    if (usable)
        space->whitePoint = white;
    else
        report("Lab white point ignored");
    read_fixed(dict, "BlackPoint", &space->blackPoint);
    // Range is seeded with the current bounds, so an entry of the wrong length keeps -100..100 for
    // both a* and b*.
    std::array<double, 4> range{space->aMin, space->aMax, space->bMin, space->bMax};
    read_fixed(dict, "Range", &range);
    space->aMin = range[0];
    space->aMax = range[1];
    space->bMin = range[2];
    space->bMax = range[3];
    // Must run after the white point is final; nothing else updates scale_ when whitePoint
    // changes.
    space->computeScale();
    return space;
}

// scale_[i] is the reciprocal of row i applied to the white point, so the white point itself maps
// to linear 1.0 in every channel. For the default white, row 0 gives 1.204782, so scale_[0] is
// about 0.830.
void LabSpace::computeScale() {
    for (int i = 0; i < 3; ++i)
        scale_[i] = 1 / (kXyzToRgb[i][0] * whitePoint[0] + kXyzToRgb[i][1] * whitePoint[1] +
                         kXyzToRgb[i][2] * whitePoint[2]);
}

std::unique_ptr<ColorSpace> LabSpace::copy() const {
    return std::make_unique<LabSpace>(*this);
}

RgbColor LabSpace::toRGB(const Color& color) const {
    double lStar = color[0] / 65536.0, aStar = color[1] / 65536.0, bStar = color[2] / 65536.0;
    // Cubes x at or above 6/29 and uses the linear segment below it; at x = 4/29 it returns 0.
    auto f = [](double x) { return x >= 6.0 / 29 ? x * x * x : (x - 4.0 / 29) * (108.0 / 841); };
    // Example: L* = 100 with a* = b* = 0 gives t = 1, f(1) = 1 and xyz equal to the white point,
    // so each channel scales to 1 and the colour is full white. L* = 0 gives t = 16/116 = 4/29, so
    // f returns 0 and the colour is black.
    double t = (lStar + 16) / 116;
    double xyz[3] = {f(t + aStar / 500) * whitePoint[0], f(t) * whitePoint[1],
                     f(t - bStar / 200) * whitePoint[2]};
    RgbColor rgb;
    for (int i = 0; i < 3; ++i) {
        double v = scale_[i] *
                   (kXyzToRgb[i][0] * xyz[0] + kXyzToRgb[i][1] * xyz[1] + kXyzToRgb[i][2] * xyz[2]);
        // The output is the square root of the clamped linear value: linear 0.25 becomes 0.5, that
        // is 0x8000.
        rgb[i] = saturate_to_fixed(std::sqrt(clamp_number(v, 0, 1)));
    }
    return rgb;
}

int LabSpace::toGray(const Color& color) const {
    // Gray is derived from the converted 16.16 RGB, using CalRGB's weights.
    RgbColor rgb = toRGB(color);
    return rounded(0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2]);
}

CmykColor LabSpace::toCMYK(const Color& color) const {
    return rgb_to_cmyk(toRGB(color));
}

// L* defaults to 0; a* and b* take the in-range value nearest zero, stored as 16.16 by
// lab_default.
void LabSpace::defaultColor(Color* color) const {
    (*color)[0] = 0;
    (*color)[1] = lab_default(aMin, aMax);
    (*color)[2] = lab_default(bMin, bMax);
}

void LabSpace::defaultRanges(ComponentRanges* low, ComponentRanges* range, int) const {
    // The fill covers the components past the third, and the first three are then overwritten.
    // With the default bounds, a* and b* get a low of -100 and a range of 200, and L* gets 0 over
    // 100.
    low->fill(0);
    range->fill(1);
    (*low)[0] = 0;
    (*range)[0] = 100;
    (*low)[1] = aMin;
    (*range)[1] = aMax - aMin;
    (*low)[2] = bMin;
    (*range)[2] = bMax - bMin;
}
