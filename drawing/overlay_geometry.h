// Where overlay items go on a page: the nine anchor positions, which keep
// their place as the page is displayed whatever its rotation, offsets given
// as displayed and turned into page space, and the bounding box of a turned
// box. Positions are top-down: measured from the page's top-left corner of
// the unrotated page, with y growing downwards.
#pragma once

// Anchor codes of an item's x and y (both equal); they run clockwise around
// the page from the top-left corner, -9 is the centre.
enum class OverlayAnchor : int {
    TopLeft = -1,
    TopCentre = -2,
    TopRight = -3,
    RightCentre = -4,
    RightBottom = -5,
    BottomCentre = -6,
    LeftBottom = -7,
    LeftCentre = -8,
    Centre = -9,
};

// The page an item is drawn on: origin of its crop box (else media box) and
// its size in page space, and its rotation (0, 90, 180 or 270).
struct OverlayPageGeometry {
    int x0 = 0;
    int y0 = 0;
    int width = 0;
    int height = 0;
    int rotation = 0;
};

// A box's top-left corner and its centre, top-down.
struct AnchorPosition {
    int x;
    int y;
    int cx;
    int cy;
};

struct BoxSize {
    double width;
    double height;
};

// The anchor code that stands, on a page of the given rotation, where code
// stands on the page as displayed. The centre and other values stay.
int pdfw_turned_anchor(int code, int rotation);

// The place of a w x h box with margins mx, my: for x and y holding the same
// anchor code (-1..-9) the anchored position on the page as displayed, for any
// other pair (x, y) itself with the box's centre.
AnchorPosition pdfw_anchor_position(const OverlayPageGeometry& page, int w, int h, int mx, int my,
                                    int x, int y);

// An offset (dx to the right, dy downwards, as displayed) in page space.
void pdfw_rotate_offset(int rotation, int dx, int dy, int* ox, int* oy);

// The size of the bounding box of a w x h box turned by degrees (any sign).
BoxSize pdfw_rotated_box_size(double w, double h, double degrees);

// The length of the longest line at degrees (any sign) that the page holds:
// the room a text line turned that way has on it. Its width at 0 degrees,
// its height at 90.
int pdfw_line_room(const OverlayPageGeometry& page, int degrees);

// (x, y) turned clockwise by degrees.
void pdfw_rotate_point(double x, double y, double degrees, double* rx, double* ry);
