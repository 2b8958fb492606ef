// Shadings: colour as a function of position (types 1 to 3) or as meshes of
// coloured triangles and patches read from a stream (types 4 to 7).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "interpreter/color_space.h"
#include "interpreter/function.h"

struct PdfValue;
class PdfDict;
class ByteSource;
class ResourceCache;

class Shading {
public:
    static constexpr int kMaxFunctions = 32;

    Shading(const Shading& other);
    Shading& operator=(const Shading&) = delete;
    virtual ~Shading() = default;

    // A shading of types 1 to 7, or null (reported). cache, when given,
    // keeps the functions and spaces it names by reference.
    static std::unique_ptr<Shading> parse(const PdfValue& value, ResourceCache* cache = nullptr);
    virtual std::unique_ptr<Shading> copy() const = 0;
    // Bytes the shading holds.
    virtual size_t footprint() const;

    int getType() const { return type_; }
    const ColorSpace* getColorSpace() const { return colorSpace_.get(); }
    bool hasBackground() const { return hasBackground_; }
    const Color& getBackground() const { return background_; }
    bool hasBBox() const { return hasBBox_; }
    const std::array<double, 4>& getBBox() const { return bbox_; }
    int getFunctionCount() const { return static_cast<int>(funcs_.size()); }

protected:
    explicit Shading(int type) : type_(type) {}
    // Colour space, background and bounding box, after the type's own entries.
    bool init(PdfDict* dict, ResourceCache* cache);
    // The functions entry; each function must take `inputs` numbers, and
    // function i with n outputs writes components i to i + n - 1, which must
    // lie inside the 32 components.
    bool parseFunctions(PdfDict* dict, bool required, int inputs, ResourceCache* cache);
    // Runs every function on in; function i writes its outputs from component i.
    void evaluateFunctions(const FunctionArgs& in, Color* color) const;

    int type_;
    std::unique_ptr<ColorSpace> colorSpace_;
    Color background_{};
    bool hasBackground_ = false;
    std::array<double, 4> bbox_{};
    bool hasBBox_ = false;
    std::vector<std::unique_ptr<Function>> funcs_;
};

// Type 1: colour = f(x, y) over a rectangular domain.
class FunctionShading : public Shading {
public:
    static std::unique_ptr<Shading> parse(PdfDict* dict, ResourceCache* cache);
    std::unique_ptr<Shading> copy() const override;
    void getColor(double x, double y, Color* color) const;

    std::array<double, 4> getDomain() const { return {x0_, y0_, x1_, y1_}; }
    const std::array<double, 6>& getMatrix() const { return matrix_; }

private:
    FunctionShading() : Shading(1) {}
    double x0_ = 0, y0_ = 0, x1_ = 1, y1_ = 1;
    std::array<double, 6> matrix_{1, 0, 0, 1, 0, 0};
};

// Types 2 and 3: colour = f(t) for t from t0 to t1 along an axis (four
// coordinates) or between two circles (six).
template <size_t N>
class GradientShading : public Shading {
public:
    void getColor(double t, Color* color) const;

    const std::array<double, N>& getCoords() const { return coords_; }
    double getT0() const { return t0_; }
    double getT1() const { return t1_; }
    bool getExtendStart() const { return extend_[0]; }
    bool getExtendEnd() const { return extend_[1]; }

protected:
    explicit GradientShading(int type) : Shading(type) {}
    // Coordinates, domain, extend, functions and the common entries.
    bool parseGradient(PdfDict* dict, ResourceCache* cache);

    std::array<double, N> coords_{};
    double t0_ = 0, t1_ = 1;
    std::array<bool, 2> extend_{false, false};
};

class AxialShading : public GradientShading<4> {
public:
    static std::unique_ptr<Shading> parse(PdfDict* dict, ResourceCache* cache);
    std::unique_ptr<Shading> copy() const override;

private:
    AxialShading() : GradientShading(2) {}
};

class RadialShading : public GradientShading<6> {
public:
    static std::unique_ptr<Shading> parse(PdfDict* dict, ResourceCache* cache);
    std::unique_ptr<Shading> copy() const override;

private:
    RadialShading() : GradientShading(3) {}
};

struct MeshVertex {
    double x, y;
    Color color;
};

struct MeshPatch {
    double x[4][4], y[4][4];
    // color[0][0] at point [0][0], [0][1] at [0][3], [1][1] at [3][3], [1][0] at [3][0].
    Color color[2][2];
};

// What one shading's mesh may occupy; reading stops there as at the end of
// the data (one byte of data can become a 144-byte vertex).
inline constexpr size_t kMaxMeshBytes = size_t{64} << 20;

// Types 4 (free-form) and 5 (lattice).
class TriangleMeshShading : public Shading {
public:
    static std::unique_ptr<Shading> parse(int type, PdfDict* dict, ByteSource* stream,
                                          ResourceCache* cache);
    std::unique_ptr<Shading> copy() const override;
    size_t footprint() const override;

    int getVertexCount() const { return static_cast<int>(points_.size() / 2); }
    // Vertex i as read: the colour's components past those read are 0.
    MeshVertex getVertex(int i) const;
    int getTriangleCount() const { return static_cast<int>(triangles_.size()); }
    const std::array<int, 3>& getTriangleIndices(int i) const {
        return triangles_[static_cast<size_t>(i)];
    }
    // The three vertices of triangle i, coloured through the functions when
    // there are any.
    std::array<MeshVertex, 3> getTriangle(int i) const;

private:
    explicit TriangleMeshShading(int type) : Shading(type) {}
    // The vertices packed, as a page's mesh may hold many: x and y of each
    // in points_, and colorComps_ components of each in colors_.
    std::vector<double> points_;
    std::vector<int> colors_;
    int colorComps_ = 0;
    std::vector<std::array<int, 3>> triangles_;
};

// Types 6 (Coons) and 7 (tensor-product).
class PatchMeshShading : public Shading {
public:
    static std::unique_ptr<Shading> parse(int type, PdfDict* dict, ByteSource* stream,
                                          ResourceCache* cache);
    std::unique_ptr<Shading> copy() const override;
    size_t footprint() const override;

    int getPatchCount() const { return static_cast<int>(patches_.size()); }
    const MeshPatch& getPatch(int i) const { return patches_[static_cast<size_t>(i)]; }
    // A corner colour as painted: with functions the stored value is the
    // parameter they take (its first component), as for triangle meshes.
    void getPaintColor(const Color& stored, Color* color) const;

private:
    explicit PatchMeshShading(int type) : Shading(type) {}
    std::vector<MeshPatch> patches_;
};

// Reads the bit fields of mesh data held in memory, most significant bit
// first.
class MeshBitReader {
public:
    explicit MeshBitReader(std::span<const unsigned char> data)
        : next_(data.data()), end_(data.data() + data.size()) {}

    // n (1 to 32) bits into out; false at the end of the data.
    bool getBits(int n, uint32_t* out);
    // The next field starts at a byte boundary.
    void flushBits() { bits_ = 0; }

private:
    const unsigned char* next_;
    const unsigned char* end_;
    unsigned buffer_ = 0;
    int bits_ = 0;
};
