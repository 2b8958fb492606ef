/*
 * Stateless helpers that place overlay items on a page. Anchor codes are turned to match the page
 * rotation and then resolved to a box's top-left corner and centre. Offsets given as displayed are
 * turned into page space, and turned boxes and text lines are measured. The drawing code sizes the
 * turned box first, anchors that box, then adds the turned offset.
 */
#include "drawing/overlay_geometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// Degrees to radians as the turned boxes have always been measured: in
// single precision.
constexpr float kRadiansPerDegree = 0.017453292f;

}  // namespace

int pdfw_turned_anchor(int code, int rotation) {
    // The eight border codes form a ring, and each 90 degrees moves a code two steps; the two
    // adjustments keep the result within -8..-1. Example: TopLeft (-1) at 90 gives 1, which wraps
    // to -7, LeftBottom; at 180 it gives -5, RightBottom.
    if (code < -8 || code > -1) return code;
    int step = 0;
    switch (rotation) {
        case 90:
            step = 2;
            break;
        case 180:
            step = -4;
            break;
        case 270:
            step = -2;
            break;
        default:
            return code;
    }
    int turned = code + step;
    if (turned > -1) turned -= 8;
    if (turned < -8) turned += 8;
    return turned;
}

AnchorPosition pdfw_anchor_position(const OverlayPageGeometry& page, int w, int h, int mx, int my,
                                    int x, int y) {
    // The divisions are integer and truncate. Example: W 600 and w 101 with TopCentre give x 249
    // and cx 300. Equal codes outside -1..-9 fall through to this default.
    AnchorPosition p{x, y, mx + w / 2, my + h / 2};
    if (x != y) return p;
    const int W = page.width;
    const int H = page.height;
    switch (static_cast<OverlayAnchor>(pdfw_turned_anchor(x, page.rotation))) {
        case OverlayAnchor::TopLeft:
            return {mx, my, mx + w / 2, my + h / 2};
        case OverlayAnchor::TopCentre:
            return {(W - w) / 2, my, W / 2, my + h / 2};
        case OverlayAnchor::TopRight:
            return {W - w - mx, my, W - w / 2 - mx, my + h / 2};
        case OverlayAnchor::RightCentre:
            return {W - w - mx, (H - h) / 2, W - (mx + w / 2), H / 2};
        case OverlayAnchor::RightBottom:
            return {W - w - mx, H - h - my, W - (mx + w / 2), H - h / 2 - my};
        case OverlayAnchor::BottomCentre:
            return {(W - w) / 2, H - h - my, W / 2, H - (my + h / 2)};
        case OverlayAnchor::LeftBottom:
            return {mx, H - h - my, mx + w / 2, H - (my + h / 2)};
        case OverlayAnchor::LeftCentre:
            return {mx, (H - h) / 2, mx + w / 2, H / 2};
        case OverlayAnchor::Centre:
            return {(W - w) / 2, (H - h) / 2, W / 2, H / 2};
    }
    return p;
}

void pdfw_rotate_offset(int rotation, int dx, int dy, int* ox, int* oy) {
    // The results have y pointing up, and the drawing code adds them that way: at rotation 0 a
    // downward dy becomes a negative oy.
    switch (rotation) {
        case 90:
            *ox = dy, *oy = dx;
            break;
        case 180:
            *ox = -dx, *oy = dy;
            break;
        case 270:
            *ox = -dy, *oy = -dx;
            break;
        default:
            *ox = dx, *oy = -dy;
            break;
    }
}

void pdfw_rotate_point(double x, double y, double degrees, double* rx, double* ry) {
    float a = static_cast<float>(degrees) * kRadiansPerDegree;
    double c = std::cos(a);
    double s = std::sin(a);
    *rx = x * c + y * s;
    *ry = y * c - x * s;
}

int pdfw_line_room(const OverlayPageGeometry& page, int degrees) {
    // A line and its reverse need the same room, so the angle is reduced to 0..179. Example: 45
    // degrees on a 600 x 800 page gives min(848.5, 1131.4), so 848.
    const int turn = ((degrees % 180) + 180) % 180;
    if (turn == 0) return page.width;
    if (turn == 90) return page.height;
    const double a = turn * std::numbers::pi / 180;
    // A chord of the page in that direction ends at its sides or at its top
    // and bottom, whichever it meets first.
    const double room =
        std::min(page.width / std::abs(std::cos(a)), page.height / std::abs(std::sin(a)));
    return static_cast<int>(room);
}

BoxSize pdfw_rotated_box_size(double w, double h, double degrees) {
    // The extent of the turned corners, the origin among them.
    const double corners[3][2] = {{w, 0}, {w, h}, {0, h}};
    // Starting the extremes at 0 counts the origin, which turning leaves in place. Example at 90
    // degrees: the corners go to about (0, -w), (h, -w) and (h, 0), so the result is h x w.
    double minX = 0, maxX = 0, minY = 0, maxY = 0;
    for (const auto& corner : corners) {
        double x, y;
        pdfw_rotate_point(corner[0], corner[1], degrees, &x, &y);
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
    return {maxX - minX, maxY - minY};
}
