/*
 * Turns fill calls into RGB pixels so a test can compare them with a reference image, and reads
 * such references from PNG through libpng's simplified API or from binary PAM. rasterize_trace
 * parses recorded paintFill and paintEvenOddFill lines, taking colour, clip box and device-space
 * path from their text, while RasterDevice paints the live GraphicsState's path with its fill
 * colour as the interpreter calls it. Both end in fill, a scanline filler that samples each pixel
 * at its centre under nonzero or even-odd rules and overwrites pixels with no blending, so later
 * fills cover earlier ones. Curves are cut into 16 lines on both sides, so the two renderings of
 * the same content can match.
 */
#include "tests/interpreter/trace_raster.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace interp_test {

// Returns a default Image if the file can't be opened or decoded; channels 1 asks libpng for grey
// and anything else for 8-bit RGB, and libpng converts whatever the file holds.
Image read_png(const std::string& path, int channels) {
    Image out;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return out;
    image.format = channels == 1 ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
    // PNG_IMAGE_SIZE uses the format just set, so the buffer holds one or three bytes per pixel;
    // the stride of 0 below means rows packed with no padding.
    out.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) return Image{};
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.channels = channels;
    return out;
}

// Reads a binary PAM with one byte per sample: KEY value lines up to ENDHDR, keeping only WIDTH,
// HEIGHT and DEPTH and ignoring keys such as MAXVAL, then exactly width*height*depth bytes, so
// WIDTH 4, HEIGHT 2, DEPTH 3 reads 24 bytes.
Image read_pam(const std::string& path) {
    Image out;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (!std::getline(in, line) || line != "P7") return out;
    while (std::getline(in, line) && line != "ENDHDR") {
        std::istringstream words(line);
        std::string key;
        int value = 0;
        words >> key >> value;
        if (key == "WIDTH") out.width = value;
        if (key == "HEIGHT") out.height = value;
        if (key == "DEPTH") out.channels = value;
    }
    out.pixels.resize(static_cast<size_t>(out.width) * out.height * out.channels);
    in.read(reinterpret_cast<char*>(out.pixels.data()),
            static_cast<std::streamsize>(out.pixels.size()));
    // A short read leaves the stream failed and the partly filled image is dropped for a default
    // one; a first line other than exactly P7 also gives a default Image.
    return in ? out : Image{};
}

namespace {

struct Point {
    double x, y;
};

// The text after "key=" up to the next blank.
std::string field(const std::string& line, const std::string& key) {
    size_t at = line.find(" " + key + "=");
    if (at == std::string::npos) return {};
    at += key.size() + 2;
    return line.substr(at, line.find(' ', at) - at);
}

// Splits on commas and converts with atof, so a part that is not a number becomes 0; empty text
// gives no numbers, which is how a missing clip field reaches fill as unclipped.
std::vector<double> numbers(const std::string& text) {
    std::vector<double> out;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, ',');) out.push_back(std::atof(part.c_str()));
    return out;
}

// Anything but exactly two numbers yields the origin rather than failing.
Point point(const std::string& word) {
    std::vector<double> v = numbers(word);
    return v.size() == 2 ? Point{v[0], v[1]} : Point{0, 0};
}

// The subpaths of a trace path as polygons, curves cut into 16 lines.
std::vector<std::vector<Point>> polygons(const std::string& path) {
    std::vector<std::vector<Point>> out;
    std::vector<std::string> words;
    std::istringstream in(path);
    for (std::string w; in >> w;) words.push_back(w);
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "M" && i + 1 < words.size()) {
            out.push_back({point(words[++i])});
        } else if (w == "L" && i + 1 < words.size() && !out.empty()) {
            out.back().push_back(point(words[++i]));
        } else if (w == "C" && i + 3 < words.size() && !out.empty()) {
            Point p0 = out.back().back(), p1 = point(words[i + 1]), p2 = point(words[i + 2]),
                  p3 = point(words[i + 3]);
            i += 3;
            // k starts at 1 so the start point already in the polygon isn't repeated, and at k =
            // 16 the weights are 0, 0, 0, 1, landing exactly on p3; at t = 0.5 they are 1/8, 3/8,
            // 3/8, 1/8.
            for (int k = 1; k <= 16; ++k) {
                double t = k / 16.0, u = 1 - t;
                double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
                out.back().push_back({a * p0.x + b * p1.x + c * p2.x + d * p3.x,
                                      a * p0.y + b * p1.y + c * p2.y + d * p3.y});
            }
        }
    }
    return out;
}

// dir is +1 for a side drawn toward larger y and -1 for one drawn toward smaller y; slope is the
// change in x per unit y, so x at any row follows from x at top.
struct Edge {
    double top, bottom, x, slope;  // x at top; rows of centres top <= y < bottom
    int dir;
};

void fill(Image* image, const std::vector<std::vector<Point>>& subpaths, bool evenOdd,
          const std::vector<double>& clip, const std::vector<int>& rgb) {
    std::vector<Edge> edges;
    for (const auto& poly : subpaths) {
        for (size_t i = 0; i < poly.size(); ++i) {
            const Point& a = poly[i];
            // The modulo adds the side from the last point back to the first, so every polygon is
            // filled as closed.
            const Point& b = poly[(i + 1) % poly.size()];
            // Horizontal sides cross no row centre and would divide by zero in the slope.
            if (a.y == b.y) continue;
            const Point& top = a.y < b.y ? a : b;
            const Point& bottom = a.y < b.y ? b : a;
            edges.push_back({top.y, bottom.y, top.x, (bottom.x - top.x) / (bottom.y - top.y),
                             b.y > a.y ? 1 : -1});
        }
    }
    // Sorting by top lets next hand out edges in order as the rows go down.
    std::sort(edges.begin(), edges.end(),
              [](const Edge& l, const Edge& r) { return l.top < r.top; });
    // Pixel ranges limited before any conversion to int.
    auto limit = [](double v, int n) { return std::clamp(v, -1.0, n + 1.0); };
    // Without a clip of four numbers these bounds admit every row; with one, a row is drawn only
    // if its centre lies within yMin..yMax inclusive.
    double yClipMin = clip.size() == 4 ? clip[1] : -1, yClipMax = clip.size() == 4 ? clip[3] : 1e9;
    size_t next = 0;
    std::vector<const Edge*> active;
    std::vector<std::pair<double, int>> crossings;
    for (int row = 0; row < image->height; ++row) {
        double yc = row + 0.5;
        while (next < edges.size() && edges[next].top <= yc) active.push_back(&edges[next++]);
        active.erase(std::remove_if(active.begin(), active.end(),
                                    [yc](const Edge* e) { return e->bottom <= yc; }),
                     active.end());
        if (active.empty() || yc < yClipMin || yc > yClipMax) continue;
        crossings.clear();
        for (const Edge* e : active) crossings.push_back({e->x + (yc - e->top) * e->slope, e->dir});
        std::sort(crossings.begin(), crossings.end());
        int winding = 0;
        // Each span between neighbouring crossings takes the winding after crossing i: even-odd
        // counts crossings, nonzero sums dir. For two nested squares drawn the same way the
        // nonzero values run 1, 2, 1, so all is filled, while even-odd leaves the inner square
        // untouched.
        for (size_t i = 0; i + 1 < crossings.size(); ++i) {
            winding += evenOdd ? 1 : crossings[i].second;
            bool inside = evenOdd ? (winding & 1) != 0 : winding != 0;
            if (!inside) continue;
            double xa = crossings[i].first, xb = crossings[i + 1].first;
            if (clip.size() == 4) {
                xa = std::max(xa, clip[0]);
                xb = std::min(xb, clip[2]);
            }
            // A column is filled when its centre col + 0.5 lies in [xa, xb): for xa 1.2 and xb
            // 3.7, c0 = ceil(0.7) = 1 and c1 = ceil(3.2) - 1 = 3, giving columns 1 to 3; a clip
            // that makes xa > xb leaves c0 > c1 and draws nothing.
            int c0 = std::max(0, static_cast<int>(std::ceil(limit(xa, image->width) - 0.5)));
            int c1 = std::min(image->width - 1,
                              static_cast<int>(std::ceil(limit(xb, image->width) - 0.5)) - 1);
            for (int col = c0; col <= c1; ++col)
                for (int k = 0; k < 3; ++k)
                    image->at(col, row)[k] = static_cast<unsigned char>(rgb[k]);
        }
    }
}

// Canvas for both paths: three channels, every byte 255.
Image white(int width, int height) {
    Image image;
    image.width = width;
    image.height = height;
    image.channels = 3;
    image.pixels.assign(static_cast<size_t>(width) * height * 3, 255);
    return image;
}

// The state's path in device space, curves cut as in a trace.
std::vector<std::vector<Point>> polygons(const GraphicsState& state) {
    std::vector<std::vector<Point>> out;
    const Path* path = state.getPath();
    for (int i = 0; i < path->getNumSubpaths(); ++i) {
        const Subpath& sub = path->getSubpath(i);
        std::vector<Point> poly;
        for (int j = 0; j < sub.getNumPoints(); ++j) {
            Point p;
            state.transform(sub.getX(j), sub.getY(j), &p.x, &p.y);
            if (sub.getCurve(j) && j + 2 < sub.getNumPoints() && !poly.empty()) {
                Point p2, p3;
                state.transform(sub.getX(j + 1), sub.getY(j + 1), &p2.x, &p2.y);
                state.transform(sub.getX(j + 2), sub.getY(j + 2), &p3.x, &p3.y);
                Point p0 = poly.back();
                for (int k = 1; k <= 16; ++k) {
                    double t = k / 16.0, u = 1 - t;
                    double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
                    poly.push_back({a * p0.x + b * p.x + c * p2.x + d * p3.x,
                                    a * p0.y + b * p.y + c * p2.y + d * p3.y});
                }
                j += 2;
                continue;
            }
            poly.push_back(p);
        }
        out.push_back(std::move(poly));
    }
    return out;
}

// Nothing is drawn without a fill colour space. toRGB's components are read with 65536 as full
// intensity, so 32768 gives lround(127.5) = 128; the clip box is always passed as four numbers, so
// device fills are always clipped.
void paint_state(Image* image, const GraphicsState& state, bool evenOdd) {
    const ColorSpace* space = state.getFillColorSpace();
    if (!space) return;
    std::vector<int> rgb;
    for (int c : space->toRGB(state.fillColor))
        rgb.push_back(static_cast<int>(std::lround(c / 65536.0 * 255)));
    const ClipBox& clip = state.getClipBox();
    fill(image, polygons(state), evenOdd, {clip.xMin, clip.yMin, clip.xMax, clip.yMax}, rgb);
}

}  // namespace

RasterDevice::RasterDevice(int width, int height) : image(white(width, height)) {}

// Empty because paint_state reads the colour from the state at each fill, so there is nothing to
// keep between calls.
void RasterDevice::onFillColor(GraphicsState*) {}

// Nonzero winding; paintEvenOddFill below differs only in the rule.
void RasterDevice::paintFill(GraphicsState* state) {
    paint_state(&image, *state, false);
}

void RasterDevice::paintEvenOddFill(GraphicsState* state) {
    paint_state(&image, *state, true);
}

// Redraws a trace on a white canvas in line order. A line is skipped unless its first word is
// paintFill or paintEvenOddFill, its fill field has three numbers in 0..1 (0.5 becomes 128) and it
// has a path field; the path is everything after path=, so it must be the last field, and a
// missing clip field leaves the fill unclipped.
Image rasterize_trace(const std::vector<std::string>& lines, int width, int height) {
    Image image = white(width, height);
    for (const std::string& line : lines) {
        // With no blank, find gives npos and the whole line is taken as the operation name.
        const std::string op = line.substr(0, line.find(' '));
        if (op != "paintFill" && op != "paintEvenOddFill") continue;
        std::vector<double> color = numbers(field(line, "fill"));
        if (color.size() != 3) continue;
        std::vector<int> rgb;
        for (double c : color) rgb.push_back(static_cast<int>(std::lround(c * 255)));
        size_t at = line.find(" path=");
        if (at == std::string::npos) continue;
        fill(&image, polygons(line.substr(at + 6)), op == "paintEvenOddFill",
             numbers(field(line, "clip")), rgb);
    }
    return image;
}

}  // namespace interp_test
