// Colour spaces of page content: each keeps colours as up to 32 components in
// 16.16 fixed point and converts them to gray, RGB and CMYK for the device.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "interpreter/function.h"

// Forward declarations are enough because parse takes PdfValue by reference and ResourceCache by
// pointer.
struct PdfValue;
class ResourceCache;

// Color and ComponentRanges hold this many entries, so no space's componentCount may exceed it.
inline constexpr int kMaxColorComponents = 32;
// 1.0 in 16.16 fixed point; the conversions clip their results to 0..kFixedOne.
inline constexpr int kFixedOne = 0x10000;
// Components in 16.16 fixed point (0x10000 = 1.0).
using Color = std::array<int, kMaxColorComponents>;
using RgbColor = std::array<int, 3>;
using CmykColor = std::array<int, 4>;
// Default decode ranges, one entry per component.
using ComponentRanges = std::array<double, kMaxColorComponents>;

// Each class returns its own value from mode(). CalGray and CalRGB report their own modes even
// though they convert like their device parents.
enum class ColorSpaceMode {
    DeviceGray = 0,
    CalGray = 1,
    DeviceRGB = 2,
    CalRGB = 3,
    DeviceCMYK = 4,
    Lab = 5,
    ICCBased = 6,
    Indexed = 7,
    Separation = 8,
    DeviceN = 9,
    Pattern = 10,
};

// Abstract base: parse builds the concrete space, and callers hold it by pointer and convert
// colours through the virtuals.
class ColorSpace {
public:
    // Spaces nest (Indexed over ICCBased over ...) at most this deep.
    static constexpr int kMaxNesting = 8;
    // Colorant mask bits.
    static constexpr int kCyan = 1, kMagenta = 2, kYellow = 4, kBlack = 8, kAllColorants = 0x0F;

    ColorSpace() = default;
    ColorSpace(const ColorSpace&) = default;
    // Copy construction stays available for the copy() overrides, but assignment is deleted.
    // Classes with unique_ptr members therefore declare their own copy constructors, because a
    // defaulted one would be deleted.
    ColorSpace& operator=(const ColorSpace&) = delete;
    virtual ~ColorSpace() = default;

    // A space from a name or an array, or null (reported). cache, when
    // given, keeps the functions and inner spaces it names by reference.
    static std::unique_ptr<ColorSpace> parse(const PdfValue& value, int level = 0,
                                             ResourceCache* cache = nullptr);
    // Bytes the space holds: spaces without tables, functions or inner
    // spaces are small.
    virtual size_t footprint() const { return kSmallFootprint; }

    // Returns a new object of the same dynamic type; the overrides shown build it with their
    // class's copy constructor.
    virtual std::unique_ptr<ColorSpace> copy() const = 0;
    virtual ColorSpaceMode mode() const = 0;
    // Results are 16.16: gray 0 is black and kFixedOne is white.
    virtual int toGray(const Color& color) const = 0;
    virtual RgbColor toRGB(const Color& color) const = 0;
    virtual CmykColor toCMYK(const Color& color) const = 0;
    // The number of leading Color entries the space reads; later entries are ignored.
    virtual int componentCount() const = 0;
    // Implementations may write only their own components, so the caller's other entries keep
    // their values.
    virtual void defaultColor(Color* color) const = 0;
    // low[i] is where component i starts and range[i] is its span; the base version ignores
    // maxSample.
    virtual void defaultRanges(ComponentRanges* low, ComponentRanges* range, int maxSample) const;
    // Of the classes here, only Separation and DeviceN override this, each returning its
    // nonMarking_ flag.
    virtual bool isNonMarking() const { return false; }

    // A bitwise OR of kCyan, kMagenta, kYellow and kBlack.
    int colorantMask() const { return colorantMask_; }

protected:
    // The size footprint() reports for spaces without tables, functions or inner spaces.
    static constexpr size_t kSmallFootprint = 256;

    // Starts with all four colorants; the base class never changes it.
    int colorantMask_ = kAllColorants;
};

// One component, clipped by each conversion.
class DeviceGraySpace : public ColorSpace {
public:
    std::unique_ptr<ColorSpace> copy() const override;
    ColorSpaceMode mode() const override { return ColorSpaceMode::DeviceGray; }
    int toGray(const Color& color) const override;
    RgbColor toRGB(const Color& color) const override;
    CmykColor toCMYK(const Color& color) const override;
    int componentCount() const override { return 1; }
    void defaultColor(Color* color) const override;
};

// Calibrated gray: its parameters are read, its conversions are DeviceGray's.
class CalGraySpace : public DeviceGraySpace {
public:
    // Returns null, after a report, when element 1 is not a dictionary.
    static std::unique_ptr<ColorSpace> parse(const PdfValue& array, int level);
    std::unique_ptr<ColorSpace> copy() const override;
    ColorSpaceMode mode() const override { return ColorSpaceMode::CalGray; }

    // Read by parse, but no conversion of this class uses these fields.
    std::array<double, 3> whitePoint{1, 1, 1};
    std::array<double, 3> blackPoint{0, 0, 0};
    double gamma = 1;
};

class DeviceRgbSpace : public ColorSpace {
public:
    std::unique_ptr<ColorSpace> copy() const override;
    ColorSpaceMode mode() const override { return ColorSpaceMode::DeviceRGB; }
    int toGray(const Color& color) const override;
    RgbColor toRGB(const Color& color) const override;
    CmykColor toCMYK(const Color& color) const override;
    int componentCount() const override { return 3; }
    void defaultColor(Color* color) const override;
};

// Calibrated RGB: its parameters are read; only its gray weights differ from DeviceRGB.
class CalRgbSpace : public DeviceRgbSpace {
public:
    // Like CalGray, yields null with a report when the dictionary is missing.
    static std::unique_ptr<ColorSpace> parse(const PdfValue& array, int level);
    std::unique_ptr<ColorSpace> copy() const override;
    ColorSpaceMode mode() const override { return ColorSpaceMode::CalRGB; }
    // The only conversion overridden; toRGB and toCMYK are DeviceRgbSpace's.
    int toGray(const Color& color) const override;

    std::array<double, 3> whitePoint{1, 1, 1};
    std::array<double, 3> blackPoint{0, 0, 0};
    std::array<double, 3> gamma{1, 1, 1};
    // Nine numbers kept as read, defaulting to the identity.
    std::array<double, 9> matrix{1, 0, 0, 0, 1, 0, 0, 0, 1};
};

// Four components in C, M, Y, K order. toGray subtracts K in full, and defaultColor sets K to
// kFixedOne.
class DeviceCmykSpace : public ColorSpace {
public:
    std::unique_ptr<ColorSpace> copy() const override;
    ColorSpaceMode mode() const override { return ColorSpaceMode::DeviceCMYK; }
    int toGray(const Color& color) const override;
    RgbColor toRGB(const Color& color) const override;
    CmykColor toCMYK(const Color& color) const override;
    int componentCount() const override { return 4; }
    void defaultColor(Color* color) const override;
};

class LabSpace : public ColorSpace {
public:
    // Runs computeScale for the default white point.
    LabSpace();
    static std::unique_ptr<ColorSpace> parse(const PdfValue& array, int level);
    std::unique_ptr<ColorSpace> copy() const override;
    ColorSpaceMode mode() const override { return ColorSpaceMode::Lab; }
    int toGray(const Color& color) const override;
    RgbColor toRGB(const Color& color) const override;
    CmykColor toCMYK(const Color& color) const override;
    int componentCount() const override { return 3; }
    void defaultColor(Color* color) const override;
    void defaultRanges(ComponentRanges* low, ComponentRanges* range, int maxSample) const override;

    // Public, but writing whitePoint directly leaves scale_ stale, since only the constructor and
    // parse call computeScale.
    std::array<double, 3> whitePoint{1, 1, 1};
    std::array<double, 3> blackPoint{0, 0, 0};
    // Bounds for a* and b*, used by defaultColor and defaultRanges; L* is fixed at 0..100.
    double aMin = -100, aMax = 100, bMin = -100, bMax = 100;

private:
    void computeScale();
    // One reciprocal per RGB channel, derived from whitePoint.
    std::array<double, 3> scale_{};
};

// Converted through its alternate space; the profile is not interpreted.
class IccBasedSpace : public ColorSpace {
public:
    static std::unique_ptr<ColorSpace> parse(const PdfValue& array, int level,
                                             ResourceCache* cache);
    // Overridden because the space holds an alternate space.
    size_t footprint() const override;
    // Declared because alt_ is a unique_ptr, which a defaulted copy constructor cannot copy.
    IccBasedSpace(const IccBasedSpace& other);
    std::unique_ptr<ColorSpace> copy() const override;
    ColorSpaceMode mode() const override { return ColorSpaceMode::ICCBased; }
    // The conversions and componentCount all call through alt_, so every instance needs a non-null
    // alt_.
    int toGray(const Color& color) const override { return alt_->toGray(color); }
    RgbColor toRGB(const Color& color) const override { return alt_->toRGB(color); }
    CmykColor toCMYK(const Color& color) const override { return alt_->toCMYK(color); }
    // The count comes from alt_, not from n_.
    int componentCount() const override { return alt_->componentCount(); }
    void defaultColor(Color* color) const override;
    void defaultRanges(ComponentRanges* low, ComponentRanges* range, int maxSample) const override;

    int getN() const { return n_; }
    const ColorSpace* getAlt() const { return alt_.get(); }

private:
    // Private, so instances come only from parse or the copy constructor.
    IccBasedSpace() = default;

    int n_ = 0;
    std::unique_ptr<ColorSpace> alt_;
    // Four entries each, defaulting to 0..1.
    std::array<double, 4> rangeMin_{0, 0, 0, 0};
    std::array<double, 4> rangeMax_{1, 1, 1, 1};
    int profileNum_ = 0, profileGen_ = 0;
};

// A lookup table of at most 256 colours of a base space.
class IndexedSpace : public ColorSpace {
public:
    static std::unique_ptr<ColorSpace> parse(const PdfValue& array, int level,
                                             ResourceCache* cache);
    size_t footprint() const override;
    // Declared because base_ is a unique_ptr.
    IndexedSpace(const IndexedSpace& other);
    std::unique_ptr<ColorSpace> copy() const override;
    ColorSpaceMode mode() const override { return ColorSpaceMode::Indexed; }
    int toGray(const Color& color) const override;
    RgbColor toRGB(const Color& color) const override;
    CmykColor toCMYK(const Color& color) const override;
    // A colour has one component, its index into the table.
    int componentCount() const override { return 1; }
    void defaultColor(Color* color) const override;
    void defaultRanges(ComponentRanges* low, ComponentRanges* range, int maxSample) const override;

    void mapColorToBase(const Color& color, Color* baseColor) const;
    const ColorSpace* getBase() const { return base_.get(); }
    int getHighestIndex() const { return highestIndex_; }
    const std::vector<unsigned char>& getLookup() const { return lookup_; }

private:
    IndexedSpace() = default;

    std::unique_ptr<ColorSpace> base_;
    int highestIndex_ = 0;
    std::vector<unsigned char> lookup_;
};

// One colorant, converted through a tint transform into the alternate space.
class SeparationSpace : public ColorSpace {
public:
    static std::unique_ptr<ColorSpace> parse(const PdfValue& array, int level,
                                             ResourceCache* cache);
    size_t footprint() const override;
    // Declared because alt_ and func_ are unique_ptrs.
    SeparationSpace(const SeparationSpace& other);
    std::unique_ptr<ColorSpace> copy() const override;
    ColorSpaceMode mode() const override { return ColorSpaceMode::Separation; }
    // Each conversion maps the tint through toAlt first, then calls alt_, so alt_ must be
    // non-null.
    int toGray(const Color& color) const override { return alt_->toGray(toAlt(color)); }
    RgbColor toRGB(const Color& color) const override { return alt_->toRGB(toAlt(color)); }
    CmykColor toCMYK(const Color& color) const override { return alt_->toCMYK(toAlt(color)); }
    int componentCount() const override { return 1; }
    void defaultColor(Color* color) const override;
    bool isNonMarking() const override { return nonMarking_; }

    const std::string& getName() const { return name_; }
    const ColorSpace* getAlt() const { return alt_.get(); }
    // Returns a raw pointer; the space keeps ownership of func_.
    Function* getFunc() const { return func_.get(); }

private:
    SeparationSpace() = default;
    Color toAlt(const Color& color) const;

    std::string name_;
    std::unique_ptr<ColorSpace> alt_;
    std::unique_ptr<Function> func_;
    // Private, so only this class's own code sets it; isNonMarking reports it.
    bool nonMarking_ = false;
};

// Up to 32 colorants, converted through a tint transform into the alternate space.
class DeviceNSpace : public ColorSpace {
public:
    static std::unique_ptr<ColorSpace> parse(const PdfValue& array, int level,
                                             ResourceCache* cache);
    size_t footprint() const override;
    DeviceNSpace(const DeviceNSpace& other);
    std::unique_ptr<ColorSpace> copy() const override;
    ColorSpaceMode mode() const override { return ColorSpaceMode::DeviceN; }
    int toGray(const Color& color) const override { return alt_->toGray(toAlt(color)); }
    RgbColor toRGB(const Color& color) const override { return alt_->toRGB(toAlt(color)); }
    CmykColor toCMYK(const Color& color) const override { return alt_->toCMYK(toAlt(color)); }
    // The colorant count is names_.size(), so the name list fixes how many components a colour
    // has.
    int componentCount() const override { return static_cast<int>(names_.size()); }
    void defaultColor(Color* color) const override;
    bool isNonMarking() const override { return nonMarking_; }

    const std::vector<std::string>& getNames() const { return names_; }
    const ColorSpace* getAlt() const { return alt_.get(); }
    Function* getFunc() const { return func_.get(); }

private:
    DeviceNSpace() = default;
    Color toAlt(const Color& color) const;

    std::vector<std::string> names_;
    std::unique_ptr<ColorSpace> alt_;
    std::unique_ptr<Function> func_;
    bool nonMarking_ = false;
};

// Colours are painted by a pattern; the underlying space serves uncoloured ones.
class PatternSpace : public ColorSpace {
public:
    // under defaults to null, as the bare Pattern name uses, and getUnder then returns null.
    explicit PatternSpace(std::unique_ptr<ColorSpace> under = nullptr);
    static std::unique_ptr<ColorSpace> parse(const PdfValue& array, int level,
                                             ResourceCache* cache);
    size_t footprint() const override;
    PatternSpace(const PatternSpace& other);
    std::unique_ptr<ColorSpace> copy() const override;
    ColorSpaceMode mode() const override { return ColorSpaceMode::Pattern; }
    // Every model yields black here: gray 0, RGB all zero, and CMYK with only K full.
    int toGray(const Color&) const override { return 0; }
    RgbColor toRGB(const Color&) const override { return {0, 0, 0}; }
    CmykColor toCMYK(const Color&) const override { return {0, 0, 0, kFixedOne}; }
    // No components, so defaultColor has nothing to write.
    int componentCount() const override { return 0; }
    void defaultColor(Color*) const override {}

    const ColorSpace* getUnder() const { return under_.get(); }

private:
    std::unique_ptr<ColorSpace> under_;
};
