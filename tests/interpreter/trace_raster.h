// Rasters for comparing what the interpreter hands a device with what other
// renderers draw: images read from the PNG and PAM files they write, and a
// small scan converter that paints the flat fills of a TraceDevice trace.
#pragma once

#include <string>
#include <vector>

#include "tests/interpreter/trace_device.h"

namespace interp_test {

struct Image {
    int width = 0, height = 0, channels = 0;
    std::vector<unsigned char> pixels;
    const unsigned char* at(int x, int y) const {
        return &pixels[(static_cast<size_t>(y) * width + x) * channels];
    }
    unsigned char* at(int x, int y) {
        return &pixels[(static_cast<size_t>(y) * width + x) * channels];
    }
};

// 8-bit samples, gray (1 channel) or RGB (3); empty when unreadable.
Image read_png(const std::string& path, int channels);
// A PAM file (P7) with 8-bit samples; empty when unreadable.
Image read_pam(const std::string& path);

// An RGB image of the given size, white, on which the paintFill and
// paintEvenOddFill lines of a trace are painted in order with their fill
// colour. Paths are read in device space (pixel units, y down as the CTM
// makes it), curves are flattened, and a pixel is painted when its centre
// lies inside both the path (by the line's winding rule) and its clip box;
// no anti-aliasing, like `mutool draw -A 0`.
Image rasterize_trace(const std::vector<std::string>& lines, int width, int height);

// A trace device that paints its flat fills into an image as
// rasterize_trace would, straight from the state, and traces every other
// call as TraceDevice does (fills and fill colours leave no line).
class RasterDevice : public TraceDevice {
public:
    RasterDevice(int width, int height);
    Image image;

    void onFillColor(GraphicsState* state) override;
    void paintFill(GraphicsState* state) override;
    void paintEvenOddFill(GraphicsState* state) override;
};

}  // namespace interp_test
