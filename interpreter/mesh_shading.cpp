// Mesh shadings (types 4 to 7): their bit-packed vertex and patch data.
#include <algorithm>
#include <cmath>

#include "codecs/byte_source.h"
#include "interpreter/pdf_numbers.h"
#include "interpreter/shading.h"
#include "pdf/object.h"
#include "support/report_error.h"
#include "support/saturate.h"

namespace {

// Reports carry no stream position (-1).
void report(const char* message) {
    report_error(ErrorCategory::SyntaxError, -1, "%s", message);
}

// Only these widths are accepted for coordinates and components.
bool is_field_width(int bits) {
    static constexpr int kWidths[] = {1, 2, 4, 8, 12, 16, 24, 32};
    return std::find(std::begin(kWidths), std::end(kWidths), bits) != std::end(kWidths);
}

// The field widths and decode ranges shared by the four mesh types.
struct MeshFormat {
    int coordBits = 0, compBits = 0, flagBits = 0, verticesPerRow = 0;
    double xMin = 0, xMul = 0, yMin = 0, yMul = 0;
    int components = 0;
    std::array<double, kMaxColorComponents> cMin{}, cMul{};

    bool read(int type, PdfDict* dict) {
        if (!dict_integer(dict, "BitsPerCoordinate", &coordBits) ||
            !dict_integer(dict, "BitsPerComponent", &compBits) ||
            (type != 5 && !dict_integer(dict, "BitsPerFlag", &flagBits)) ||
            (type == 5 && !dict_integer(dict, "VerticesPerRow", &verticesPerRow))) {
            report("Mesh shading lacks a required entry");
            return false;
        }
        // Other widths read nothing (0) or shift past the word.
        if (!is_field_width(coordBits) || !is_field_width(compBits) ||
            (type != 5 && flagBits != 2 && flagBits != 4 && flagBits != 8)) {
            report("Mesh shading field width not supported");
            return false;
        }
        std::vector<double> decode;
        if (!dict_lenient_numbers(dict, "Decode", &decode) || decode.size() < 6) {
            report("Mesh shading decode array too short");
            return false;
        }
        double coordMax = std::ldexp(1.0, coordBits) - 1;
        xMin = decode[0];
        // The field's largest value maps to the range's top. For example, with 8 bits and a decode
        // range of 0 to 255, coordMax is 255 and xMul is 1.
        xMul = (decode[1] - decode[0]) / coordMax;
        yMin = decode[2];
        yMul = (decode[3] - decode[2]) / coordMax;
        // After x and y, each pair of Decode entries is one component, with an odd last entry
        // dropped. Six entries, as with a function, give one component.
        components = std::min<int>(static_cast<int>(decode.size() - 4) / 2, kMaxColorComponents);
        double compMax = std::ldexp(1.0, compBits) - 1;
        for (int k = 0; k < components; ++k) {
            cMin[k] = decode[4 + 2 * k];
            cMul[k] = (decode[5 + 2 * k] - cMin[k]) / compMax;
        }
        return true;
    }

    bool readPoint(MeshBitReader& bits, double* x, double* y) const {
        uint32_t vx, vy;
        if (!bits.getBits(coordBits, &vx) || !bits.getBits(coordBits, &vy)) return false;
        *x = xMin + xMul * vx;
        *y = yMin + yMul * vy;
        return true;
    }

    // The colour's components, the rest 0.
    bool readColor(MeshBitReader& bits, Color* color) const {
        *color = {};
        return readComponents(bits, color->data());
    }
    bool readComponents(MeshBitReader& bits, int* out) const {
        for (int k = 0; k < components; ++k) {
            uint32_t v;
            if (!bits.getBits(compBits, &v)) return false;
            // saturate_to_fixed turns the decoded value into a fixed-point int; getTriangle
            // divides by 65536 to get the number back.
            out[k] = saturate_to_fixed(cMin[k] + cMul[k] * v);
        }
        return true;
    }
};

// A mesh stream's data, read whole: the number of vertices or patches they
// can hold sizes the arrays once.
std::vector<unsigned char> read_mesh_data(ByteSource* stream) {
    std::vector<unsigned char> bytes;
    // kMaxMeshBytes is passed to read_all as the limit.
    read_all(stream, bytes, kMaxMeshBytes);
    return bytes;
}

// At most how many items of at least minBits bits each the data hold.
size_t mesh_capacity(const std::vector<unsigned char>& data, int minBits) {
    // For example, 10 bytes and 40 bits per item give 80 / 40 + 1 = 3. A zero width counts as one
    // bit, so there is no division by zero.
    return data.size() * 8 / static_cast<size_t>(std::max(minBits, 1)) + 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// MeshBitReader

bool MeshBitReader::getBits(int n, uint32_t* out) {
    // Bits come most significant first. buffer_ keeps the low bits_ bits of the last byte read.
    if (bits_ >= n) {
        bits_ -= n;
        *out = (buffer_ >> bits_) & ((1u << n) - 1);
        return true;
    }
    uint64_t value = buffer_ & ((1u << bits_) - 1);
    int needed = n - bits_;
    bits_ = 0;
    while (needed > 0) {
        // If the data end during a field, the partial bits are dropped, the reader is left empty
        // and nothing is written to out.
        if (next_ == end_) {
            buffer_ = 0;
            bits_ = 0;
            return false;
        }
        buffer_ = *next_++;
        if (needed >= 8) {
            value = (value << 8) | buffer_;
            needed -= 8;
        } else {
            // Only the top needed bits of this byte are used. The rest stay in buffer_ for the
            // next field.
            value = (value << needed) | (buffer_ >> (8 - needed));
            bits_ = 8 - needed;
            needed = 0;
        }
    }
    *out = static_cast<uint32_t>(value);
    return true;
}

// ---------------------------------------------------------------------------
// Triangle meshes

std::unique_ptr<Shading> TriangleMeshShading::parse(int type, PdfDict* dict, ByteSource* stream,
                                                    ResourceCache* cache) {
    std::unique_ptr<TriangleMeshShading> shading(new TriangleMeshShading(type));
    MeshFormat format;
    if (!format.read(type, dict) || !shading->parseFunctions(dict, false, 1, cache)) return nullptr;

    // A lattice makes up to two triangles per vertex; a free-form mesh one.
    const size_t vertexCost = sizeof(MeshVertex) + 2 * sizeof(std::array<int, 3>);
    const size_t maxVertices = kMaxMeshBytes / vertexCost;
    auto& points = shading->points_;
    auto& colors = shading->colors_;
    auto& triangles = shading->triangles_;
    const size_t comps = static_cast<size_t>(format.components);
    shading->colorComps_ = format.components;
    const std::vector<unsigned char> data = read_mesh_data(stream);
    // A lattice vertex has no flag.
    const int vertexBits = (type == 4 ? format.flagBits : 0) + 2 * format.coordBits +
                           format.components * format.compBits;
    const size_t capacity = std::min(maxVertices, mesh_capacity(data, vertexBits));
    points.reserve(2 * capacity);
    colors.reserve(comps * capacity);
    MeshBitReader bits(data);
    int state = 0;
    size_t count = 0;
    while (count < maxVertices) {
        uint32_t flag = 0;
        double x, y;
        // The colour slot is added before reading so readComponents can write straight into it. If
        // the vertex is incomplete, the resize at 795 drops the slot again.
        colors.resize(comps * (count + 1));
        if ((type == 4 && !bits.getBits(format.flagBits, &flag)) ||
            !format.readPoint(bits, &x, &y) ||
            !format.readComponents(bits, colors.data() + comps * count)) {
            colors.resize(comps * count);
            break;
        }
        points.push_back(x);
        points.push_back(y);
        ++count;
        bits.flushBits();
        if (type != 4) continue;
        int last = static_cast<int>(count) - 1;
        // States 0 and 1 count the first two vertices of a strip; the third forms the first
        // triangle, and every flag up to it goes unused.
        if (state < 2) {
            ++state;
        } else if (state == 2) {
            triangles.push_back({last - 2, last - 1, last});
            state = 3;
        } else if (flag == 0) {
            state = 1;
        } else {
            const auto prev = triangles.back();
            // Flag 1 keeps the previous triangle's last two vertices; any other nonzero flag keeps
            // its first and last.
            triangles.push_back({flag == 1 ? prev[1] : prev[0], prev[2], last});
        }
    }
    if (count >= maxVertices) report("Mesh shading too large; the rest is ignored");

    if (type == 5) {
        // Tested before the division: a row needs at least two vertices.
        const int v = format.verticesPerRow;
        // Vertices past the last full row are ignored. For example, with v = 3 and 7 vertices
        // there are 2 rows and vertex 6 is left out.
        const int rows = v >= 2 ? static_cast<int>(count) / v : 0;
        for (int i = 0; i + 1 < rows; ++i) {
            for (int j = 0; j + 1 < v; ++j) {
                int a = i * v + j;
                // Each cell between two rows makes two triangles. With v = 3 and 2 rows, the cells
                // at j = 0 and 1 give 4 triangles.
                triangles.push_back({a, a + 1, a + v});
                triangles.push_back({a + 1, a + v, a + v + 1});
            }
        }
    }
    if (!shading->init(dict, cache)) return nullptr;
    return shading;
}

size_t TriangleMeshShading::footprint() const {
    // The memory the mesh arrays add to the base shading's.
    return Shading::footprint() + points_.size() * sizeof(double) + colors_.size() * sizeof(int) +
           triangles_.size() * sizeof(triangles_[0]);
}

std::unique_ptr<Shading> TriangleMeshShading::copy() const {
    return std::unique_ptr<Shading>(new TriangleMeshShading(*this));
}

MeshVertex TriangleMeshShading::getVertex(int i) const {
    const auto at = static_cast<size_t>(i);
    const auto comps = static_cast<size_t>(colorComps_);
    // Colours are stored flat, colorComps_ per vertex, and components past those are zero.
    MeshVertex v{points_[2 * at], points_[2 * at + 1], {}};
    std::copy_n(colors_.begin() + static_cast<std::ptrdiff_t>(comps * at), comps, v.color.begin());
    return v;
}

std::array<MeshVertex, 3> TriangleMeshShading::getTriangle(int i) const {
    std::array<MeshVertex, 3> out;
    const auto& t = triangles_[static_cast<size_t>(i)];
    for (int k = 0; k < 3; ++k) {
        out[k] = getVertex(t[k]);
        // With a function, component 0 is its input, and the function's outputs replace the
        // colour.
        if (!funcs_.empty()) {
            FunctionArgs in{};
            in[0] = out[k].color[0] / 65536.0;
            evaluateFunctions(in, &out[k].color);
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// Patch meshes

void PatchMeshShading::getPaintColor(const Color& stored, Color* color) const {
    if (funcs_.empty()) {
        *color = stored;
        return;
    }
    FunctionArgs in{};
    in[0] = stored[0] / 65536.0;
    evaluateFunctions(in, color);
}

namespace {

// The boundary points in the order of the data, then the inner points of a
// tensor-product patch.
constexpr int kBoundary[12][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 3}, {2, 3},
                                  {3, 3}, {3, 2}, {3, 1}, {3, 0}, {2, 0}, {1, 0}};
// Positions of the four inner points in the 4 by 4 grid, in the order they are read for type 7.
constexpr int kInner[4][2] = {{1, 1}, {1, 2}, {2, 2}, {2, 1}};

// The inner control points of a Coons patch as a tensor-product patch.
void coons_inner_points(double p[4][4]) {
    // Each inner point is a weighted sum of boundary points whose weights add up to 9: -4 + 12 - 4
    // + 6 - 1. Dividing by 9 means a patch whose boundary points all coincide gets that same point
    // inside.
    p[1][1] = (-4 * p[0][0] + 6 * (p[0][1] + p[1][0]) - 2 * (p[0][3] + p[3][0]) +
               3 * (p[3][1] + p[1][3]) - p[3][3]) /
              9;
    p[1][2] = (-4 * p[0][3] + 6 * (p[0][2] + p[1][3]) - 2 * (p[0][0] + p[3][3]) +
               3 * (p[3][2] + p[1][0]) - p[3][0]) /
              9;
    p[2][1] = (-4 * p[3][0] + 6 * (p[3][1] + p[2][0]) - 2 * (p[3][3] + p[0][0]) +
               3 * (p[0][1] + p[2][3]) - p[0][3]) /
              9;
    p[2][2] = (-4 * p[3][3] + 6 * (p[3][2] + p[2][3]) - 2 * (p[3][0] + p[0][3]) +
               3 * (p[0][2] + p[2][0]) - p[0][0]) /
              9;
}

}  // namespace

std::unique_ptr<Shading> PatchMeshShading::parse(int type, PdfDict* dict, ByteSource* stream,
                                                 ResourceCache* cache) {
    std::unique_ptr<PatchMeshShading> shading(new PatchMeshShading(type));
    MeshFormat format;
    if (!format.read(type, dict) || !shading->parseFunctions(dict, false, 1, cache)) return nullptr;

    const size_t maxPatches = kMaxMeshBytes / sizeof(MeshPatch);
    auto& patches = shading->patches_;
    const std::vector<unsigned char> data = read_mesh_data(stream);
    // The shortest patch continues its neighbour: 8 points and 2 colours.
    const int patchBits = format.flagBits + (type == 7 ? 12 : 8) * 2 * format.coordBits +
                          2 * format.components * format.compBits;
    patches.reserve(std::min(maxPatches, mesh_capacity(data, patchBits)));
    MeshBitReader bits(data);
    while (patches.size() < maxPatches) {
        uint32_t flag;
        if (!bits.getBits(format.flagBits, &flag)) break;
        // A patch continuing its neighbour reads four points and two colours fewer.
        const int points = (flag == 0 ? 12 : 8) + (type == 7 ? 4 : 0);
        const int colors = flag == 0 ? 4 : 2;
        double px[16], py[16];
        Color c[4];
        bool complete = true;
        for (int i = 0; i < points && complete; ++i)
            complete = format.readPoint(bits, &px[i], &py[i]);
        for (int i = 0; i < colors && complete; ++i) complete = format.readColor(bits, &c[i]);
        if (!complete) break;
        bits.flushBits();
        // Checked only after the patch's data are read, so the following patch still starts in its
        // place. A flag above 3, or a continuing patch with none before it, is dropped.
        if (flag > 3 || (flag != 0 && patches.empty())) continue;

        MeshPatch patch{};
        int first = 0;  // boundary position of the first point read
        if (flag == 0) {
            patch.color[0][0] = c[0];
            patch.color[0][1] = c[1];
            patch.color[1][1] = c[2];
            patch.color[1][0] = c[3];
        } else {
            // The shared edge runs along the previous patch's boundary from
            // position 3 (flag 1), 6 (flag 2) or 9 (flag 3).
            const MeshPatch& prev = patches.back();
            // For example, flag 2 copies positions 6 to 9, the points (3,3), (3,2), (3,1) and
            // (3,0) of the previous patch, into positions 0 to 3 of this one.
            const int start = 3 * static_cast<int>(flag);
            for (int i = 0; i < 4; ++i) {
                const int* from = kBoundary[(start + i) % 12];
                patch.x[0][i] = prev.x[from[0]][from[1]];
                patch.y[0][i] = prev.y[from[0]][from[1]];
            }
            const Color* corner[4] = {&prev.color[0][0], &prev.color[0][1], &prev.color[1][1],
                                      &prev.color[1][0]};
            // Flag 1 takes the previous patch's corner colours 1 and 2, flag 2 takes 2 and 3, and
            // flag 3 takes 3 and 0.
            patch.color[0][0] = *corner[flag % 4];
            patch.color[0][1] = *corner[(flag + 1) % 4];
            patch.color[1][1] = c[0];
            patch.color[1][0] = c[1];
            // The points read fill boundary positions 4 to 11.
            first = 4;
        }
        int read = 0;
        for (int i = first; i < 12; ++i, ++read) {
            patch.x[kBoundary[i][0]][kBoundary[i][1]] = px[read];
            patch.y[kBoundary[i][0]][kBoundary[i][1]] = py[read];
        }
        if (type == 7) {
            for (int i = 0; i < 4; ++i, ++read) {
                patch.x[kInner[i][0]][kInner[i][1]] = px[read];
                patch.y[kInner[i][0]][kInner[i][1]] = py[read];
            }
        } else {
            coons_inner_points(patch.x);
            coons_inner_points(patch.y);
        }
        patches.push_back(patch);
    }
    if (patches.size() >= maxPatches) report("Mesh shading too large; the rest is ignored");
    if (!shading->init(dict, cache)) return nullptr;
    return shading;
}

size_t PatchMeshShading::footprint() const {
    // Patches are charged at their fixed size on top of the base shading's.
    return Shading::footprint() + patches_.size() * sizeof(MeshPatch);
}

std::unique_ptr<Shading> PatchMeshShading::copy() const {
    return std::unique_ptr<Shading>(new PatchMeshShading(*this));
}
