// Smooth shadings painted as many flat-coloured pieces through an
// OutputDevice: each fill subdivides its shading until neighbouring colours
// are close (1/256 in every component), a piece or band covers no more than a
// device pixel, or a depth or step bound is reached, and hands every piece to
// the device as the state's path with OutputDevice::paintFill. Pieces wholly
// outside the state's clip are dropped unpainted and unsplit.
//
// How a caller uses them (a shading pattern, or the paint-shading operator):
// push a state level, set the clip and CTM, make a copy of the shading's
// colour space the fill colour space (OutputDevice::onFillColorSpace), then
// call fill_shading. A fill changes the state's fill colour and path only: the
// path it leaves is empty, and the fill colour is that of the last piece, so
// the caller's state level pop restores both.
//
// Every piece and subdivision step counts one unit on the FillWork it is
// given, which polls its abort callback as the count grows; once it stops,
// every fill returns at its next step and leaves the brackets closed.
#pragma once

#include <cstdint>

#include "interpreter/graphics_state.h"
#include "interpreter/shading.h"

class OutputDevice;

// The work and abort state a caller lends to the fills. A plain struct so
// that the interpreter loop can carry its own count in and out: set counter
// from its budget before a fill and read it back afterwards.
struct FillWork {
    // The callback is asked once every kPollInterval units; nonzero stops.
    using AbortCallback = int (*)(void* data);
    static constexpr uint64_t kPollInterval = 64;

    uint64_t counter = 0;
    // The count at which work stops whatever the callback says.
    uint64_t limit = UINT64_MAX;
    AbortCallback abort = nullptr;
    void* abortData = nullptr;
    bool stopped = false;

    // The count at which the callback is asked next.
    uint64_t nextPoll = 0;

    // Counts units of work; false once the fills must stop (now or earlier).
    // Inline for the common step, which neither reaches the limit nor is
    // due a poll: every piece of a fill counts.
    bool add(uint64_t units) {
        if (!stopped && counter < limit && units < limit - counter &&
            (!abort || counter + units < nextPoll)) {
            counter += units;
            return true;
        }
        return addChecked(units);
    }
    bool addChecked(uint64_t units);

    // The count below which adding one unit takes add's common step: the
    // work neither stops nor is due a poll there.
    uint64_t quietEnd() const {
        if (stopped) return 0;
        const uint64_t end = abort && nextPoll < limit ? nextPoll : limit;
        return end == 0 ? 0 : end - 1;
    }
};

// setShadingBracket(1), the fill for the shading's type (1 function, 2 axial,
// 3 radial, 4 and 5 triangle mesh, 6 and 7 patch mesh; other types paint
// nothing), setShadingBracket(0).
void fill_shading(const Shading& shading, GraphicsState* state, OutputDevice* device,
                  FillWork* work);

// The single fills, without the bracket. The function, axial and radial fills
// first offer the shading to a device that shades itself. The axial and
// radial fills cover the state's clip box (in user space); a state whose CTM
// cannot be inverted or whose clip is empty gets nothing.
void fill_function_shading(const FunctionShading& shading, GraphicsState* state,
                           OutputDevice* device, FillWork* work);
void fill_axial_shading(const AxialShading& shading, GraphicsState* state, OutputDevice* device,
                        FillWork* work);
void fill_radial_shading(const RadialShading& shading, GraphicsState* state, OutputDevice* device,
                         FillWork* work);
void fill_triangle_mesh(const TriangleMeshShading& shading, GraphicsState* state,
                        OutputDevice* device, FillWork* work);
void fill_patch_mesh(const PatchMeshShading& shading, GraphicsState* state, OutputDevice* device,
                     FillWork* work);

// Segments per circle of a radial fill whose larger radius is radius under
// ctm: 3 to 200, with no conversion of an unbounded value to int.
int radial_segments(const Matrix& ctm, double radius);
