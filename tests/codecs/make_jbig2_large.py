#!/usr/bin/env python3
"""Writes one large valid JBIG2 page, at full size, as <name>.jb2 beside the
bitmap the encoder was given, <name>.pbm (1 = black). These are the shapes a
decoder's work budgets must never cut: generic regions of every template (AT
pixels at their usual places and away from them) and a refinement region,
each of whose coded tail of 1-bits is left out for the decoder to supply, and
halftone grids that cover their region once with small patterns.

    python3 make_jbig2_large.py --list         # the names, one a line
    python3 make_jbig2_large.py name folder    # writes folder/name.jb2 and .pbm
"""
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True
import jbig2_writer as J  # noqa: E402


def page(w, h):
    return J.segment(0, 48, J.page_info(w, h))


def dots_then(w, h, seed, tail):
    """100 rows of sparse dots, then rows of one colour to the end (one list)."""
    rng = random.Random(seed)
    bm = [[int(rng.random() < 0.08) for _ in range(w)] for _ in range(100)]
    return bm + [[tail] * w] * (h - len(bm))


def without_tail(coded):
    """Arithmetic-coded data without the 0xFF 0x7F pairs that code its uniform
    tail, nor the few bytes of the flush after them: the 1-bits a decoder
    supplies from the marker on end the tail as well."""
    body = coded[:-2]
    cut = body.rfind(b"\xff\x7f")
    while cut >= 2 and body[cut - 2:cut] == b"\xff\x7f":
        cut -= 2
    return body[:cut] + b"\xff\xac"


def stripped(data, fields, strip=J.strip_ones):
    """A region's data without the trailing 1-bits of its code."""
    out = data[:fields] + strip(data[fields:])
    # The shape is only worth its size if the decoder's filler has to make up the tail.
    assert len(data) - len(out) >= 100, len(data) - len(out)
    return out


def generic_filler(w, h, seed, templ=0, at=None, tail=1):
    """100 rows of sparse dots, then one colour to the end, coded without the
    trailing 1-bits: template 0 with its AT pixels at their usual places and no
    typical prediction unless told otherwise."""
    bm = dots_then(w, h, seed, tail)
    data = J.generic_region(bm, 0, 0, 0, templ, at)
    fields = 17 + 1 + (8 if templ == 0 else 2)  # region, flags, AT pixels
    return page(w, h) + J.segment(1, 38, stripped(data, fields)), bm


def generic_and_region_below(w, h, seed, at):
    """A white tail coded without its trailing 1-bits, then a 400 x 100 region
    of dots ORed in near the page's foot, which must not be lost to the first."""
    first, bm = generic_filler(w, h, seed, 0, at, tail=0)
    rng = random.Random(seed + 1)
    second = [[int(rng.random() < 0.3) for _ in range(400)] for _ in range(100)]
    x, y = 1000, h - 300
    bm[y:y + 100] = [list(r) for r in bm[y:y + 100]]
    J.combine(bm, second, x, y, 0)
    return first + J.segment(2, 38, J.generic_region(second, x, y, 0)), bm


def refined_filler(w, h, seed):
    """A refinement (template 0, no typical prediction) of all but the last row
    of a page of dots then black, a few dots changed, black to the end, coded
    without its tail: the row below it is black too, so that its last row's
    contexts are the tail's and the 1-bits from the marker on decode it as they
    decode the rest of the tail (a row reading below the page would not)."""
    first, ref = generic_filler(w, h, seed)
    rng = random.Random(seed + 1)
    target = [list(r) for r in ref[:100]] + ref[100:h - 1]
    for _ in range(2000):
        target[rng.randrange(100)][rng.randrange(w)] ^= 1
    data = J.refinement_region(target, ref, 0, 0, 4)
    return first + J.segment(2, 42, stripped(data, 17 + 1 + 4, without_tail)), target + ref[-1:]


def halftone_tiled(columns, rows, size, seed):
    """Four size x size patterns, the grid stepping by the pattern from the corner so
    that each pixel is one cell's: 8 rows of random gray values, then to the end one
    value whose pattern is of both colours once it has more than one pixel."""
    rng = random.Random(seed)
    if size == 1:
        patterns = [[[k & 1]] for k in range(4)]
    else:
        patterns = [[[rng.randrange(2) for _ in range(size)] for _ in range(size)]
                    for _ in range(4)]
        patterns[3] = [[(x + y) & 1 for x in range(size)] for y in range(size)]
    constant = [3] * columns
    gray = [[rng.randrange(4) for _ in range(columns)] for _ in range(8)]
    gray += [constant] * (rows - len(gray))
    w, h = columns * size, rows * size
    region, skipmap = J.halftone_region(w, h, 0, 0, 0, gray, 0, 0, 256 * size, 0, 4, size, size)
    stream = page(w, h) + J.segment(1, 16, J.pattern_dict(patterns, size, size)) + \
        J.segment(2, 22, region, [1])
    return stream, J.render_halftone(w, h, gray, 0, 0, 256 * size, 0, patterns, skipmap)


def halftone_levels(w, h, size, levels, seed, mmr=False):
    """A w x h region tiled by a grid of size x size cells of levels patterns:
    8 rows of random gray values at the top and 8 at the foot, between them one
    value whose pattern holds black (both colours once it has more than one
    pixel), so that no row near the foot is what the default pixel leaves; mmr
    codes the gray values with MMR."""
    rng = random.Random(seed)
    patterns = [[[rng.randrange(2) for _ in range(size)] for _ in range(size)]
                for _ in range(levels)]
    bulk = levels - 1
    patterns[bulk] = [[(x + y + 1) & 1 for x in range(size)] for y in range(size)]
    columns, rows = -(-w // size), -(-h // size)
    constant = [bulk] * columns
    gray = [[rng.randrange(levels) for _ in range(columns)] for _ in range(8)]
    gray += [constant] * (rows - 16)
    gray += [[rng.randrange(levels) for _ in range(columns)] for _ in range(8)]
    region, skipmap = J.halftone_region(w, h, 0, 0, 0, gray, 0, 0, 256 * size, 0, levels, size,
                                        size, mmr=mmr)
    stream = page(w, h) + J.segment(1, 16, J.pattern_dict(patterns, size, size)) + \
        J.segment(2, 22, region, [1])
    return stream, J.render_halftone(w, h, gray, 0, 0, 256 * size, 0, patterns,
                                     None if mmr else skipmap)


def dot_patterns(size, levels, seed):
    """levels size x size patterns of dots, of 0 up to all pixels, each holding the
    dots of the one before."""
    order = list(range(size * size))
    random.Random(seed).shuffle(order)
    patterns = []
    for k in range(levels):
        on = set(order[:round(k * size * size / (levels - 1))])
        patterns.append([[int(y * size + x in on) for x in range(size)] for y in range(size)])
    return patterns


def halftone_turned(w, h, size, levels, seed):
    """A 45 degree screen: a grid turned against its size x size dot patterns, a
    cell to 4 pixels (steps of 362/256 pixel both ways), which covers the page and a
    margin around it; the gray values, a gradient across the page, MMR-coded. Cell
    (m, n) has the value of m + n, which a line of cells across the page shares, so
    that the page's rows repeat and the writer draws a period of them."""
    patterns = dot_patterns(size, levels, seed)
    step = 362
    cells, gx, gy = J.turned_grid(w, h, step, size)
    span = 2 * cells - 1
    gray_of_u = [u * levels // span for u in range(span)]
    starts = [u for u in range(span) if u == 0 or gray_of_u[u] != gray_of_u[u - 1]] + [span]
    rows = []
    for m in range(cells):
        rows.append(tuple((gray_of_u[a], min(b, m + cells) - max(a, m))
                          for a, b in zip(starts, starts[1:]) if max(a, m) < min(b, m + cells)))
    region = J.halftone_region_mmr(w, h, 0, 0, 0, cells, rows, gx, gy, step, step, levels)
    stream = page(w, h) + J.segment(1, 16, J.pattern_dict(patterns, size, size)) + \
        J.segment(2, 22, region, [1])
    return stream, J.turned_halftone(w, h, cells, gx, gy, step, gray_of_u, patterns)


# A0 and A4 at 600 dpi.
A0_600 = (19866, 28087)
A4_600 = (4960, 7016)

SHAPES = {
    "generic_a3_600dpi": lambda: generic_filler(7016, 9920, 1),
    "generic_a1_400dpi": lambda: generic_filler(9354, 13244, 2),
    # AT pixels away from their usual places, as other encoders set them.
    "generic_a3_t0_at_4": lambda: generic_filler(7016, 9921, 7, 0, [(4, -1), (-3, -1), (2, -2),
                                                                      (-2, -2)]),
    "generic_a3_t0_at_minus_20": lambda: generic_filler(7016, 9921, 8, 0,
                                                        [(-20, -1), (-3, -1), (2, -2), (-2, -2)]),
    "generic_a3_t1_at_1": lambda: generic_filler(7016, 9921, 9, 1, [(1, -1)]),
    "generic_a3_t2_at_3": lambda: generic_filler(7016, 9921, 10, 2, [(3, -1)]),
    "generic_a3_t3_at_3": lambda: generic_filler(7016, 9921, 11, 3, [(3, -1)]),
    "generic_a4_t0_at_4": lambda: generic_filler(4960, 7016, 12, 0, [(4, -1), (-3, -1), (2, -2),
                                                                      (-2, -2)]),
    "generic_a4_white_then_region": lambda: generic_and_region_below(
        4960, 7016, 13, [(4, -1), (-3, -1), (2, -2), (-2, -2)]),
    "refinement_a3_600dpi": lambda: refined_filler(7016, 9921, 14),
    "halftone_1x1": lambda: halftone_tiled(4960, 7016, 1, 3),
    "halftone_2x2": lambda: halftone_tiled(4960, 7016, 2, 4),
    "halftone_4x4_a3_1200dpi": lambda: halftone_tiled(3508, 4960, 4, 5),
    # The most cells a grid may have, 2^26.
    "halftone_largest_grid": lambda: halftone_tiled(8192, 8192, 1, 6),
    "halftone_1x1_16_levels": lambda: halftone_levels(8000, 8000, 1, 16, 15),
    "halftone_1x1_64_levels": lambda: halftone_levels(8000, 8000, 1, 64, 16),
    "halftone_4x4_256_levels_a0_600dpi": lambda: halftone_levels(*A0_600, 4, 256, 17),
    "halftone_3x3_16_levels_a0_600dpi": lambda: halftone_levels(*A0_600, 3, 16, 18),
    "halftone_2x2_16_levels_a0_600dpi": lambda: halftone_levels(*A0_600, 2, 16, 19),
    # Grids turned 45 degrees against their patterns, and MMR-coded gray values.
    "halftone_turned_a4_600dpi": lambda: halftone_turned(*A4_600, 4, 16, 20),
    "halftone_turned_a0_600dpi": lambda: halftone_turned(*A0_600, 4, 16, 20),
    "halftone_2x2_256_levels_mmr_a4_600dpi": lambda: halftone_levels(*A4_600, 2, 256, 21, True),
    "halftone_2x2_256_levels_mmr_a0_600dpi": lambda: halftone_levels(*A0_600, 2, 256, 21, True),
    "halftone_1x1_16_levels_mmr_a0_600dpi": lambda: halftone_levels(*A0_600, 1, 16, 22, True),
}


def main(args):
    if args == ["--list"]:
        print("\n".join(SHAPES))
        return
    name, folder = args
    stream, bm = SHAPES[name]()
    with open(os.path.join(folder, name + ".jb2"), "wb") as f:
        f.write(stream)
    with open(os.path.join(folder, name + ".pbm"), "wb") as f:
        f.write(J.pbm(bm))


if __name__ == "__main__":
    main(sys.argv[1:])
