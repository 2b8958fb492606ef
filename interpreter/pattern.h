// Patterns: tiling cells drawn from a content stream, or a shading placed by
// a matrix.
#pragma once

#include <array>
#include <memory>

#include "interpreter/shading.h"
#include "pdf/scoped_value.h"

class Pattern {
public:
    Pattern(const Pattern&) = default;
    Pattern& operator=(const Pattern&) = delete;
    virtual ~Pattern() = default;

    // A tiling pattern (a stream of pattern type 1) or a shading pattern (a
    // dictionary of pattern type 2); anything else is null. cache, when
    // given, keeps the shading, functions and spaces it names by reference.
    static std::unique_ptr<Pattern> parse(const PdfValue& value, ResourceCache* cache = nullptr);
    virtual std::unique_ptr<Pattern> copy() const = 0;
    // Bytes the pattern holds.
    virtual size_t footprint() const = 0;
    int getType() const { return type_; }
    const std::array<double, 6>& getMatrix() const { return matrix_; }

protected:
    explicit Pattern(int type) : type_(type) {}
    void readMatrix(PdfDict* dict);

    int type_;
    std::array<double, 6> matrix_{1, 0, 0, 1, 0, 0};
};

class TilingPattern : public Pattern {
public:
    static std::unique_ptr<Pattern> parse(const PdfValue& value);
    TilingPattern(const TilingPattern& other);
    std::unique_ptr<Pattern> copy() const override;
    size_t footprint() const override;

    int getPaintType() const { return paintType_; }
    int getTilingType() const { return tilingType_; }
    const std::array<double, 4>& getBBox() const { return bbox_; }
    double getXStep() const { return xStep_; }
    double getYStep() const { return yStep_; }
    const PdfValue& getResources() const { return resources_.value; }
    const PdfValue& getContentStream() const { return content_.value; }

private:
    TilingPattern() : Pattern(1) {}

    int paintType_ = 1;
    int tilingType_ = 1;
    std::array<double, 4> bbox_{0, 0, 1, 1};
    double xStep_ = 1, yStep_ = 1;
    ScopedValue resources_;
    ScopedValue content_;
};

class ShadingPattern : public Pattern {
public:
    static std::unique_ptr<Pattern> parse(const PdfValue& value, ResourceCache* cache);
    ShadingPattern(const ShadingPattern& other);
    std::unique_ptr<Pattern> copy() const override;
    size_t footprint() const override;

    const Shading* getShading() const { return shading_.get(); }

private:
    ShadingPattern() : Pattern(2) {}

    std::unique_ptr<Shading> shading_;
};
