#!/usr/bin/env python3
"""Writes one large valid JBIG2 page, at full size, as <name>.jb2 beside the
bitmap the encoder was given, <name>.pbm (1 = black). These are the shapes a
decoder's work budgets must never cut: generic regions whose coded tail of
1-bits is left out for the decoder to supply, and halftone grids that cover
their region once with small patterns.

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


def generic_filler(w, h, seed):
    """Template 0 with its AT pixels at their usual places, no typical prediction:
    100 rows of sparse dots, then black to the end, coded without the trailing 1-bits."""
    rng = random.Random(seed)
    black = [1] * w
    bm = [[int(rng.random() < 0.08) for _ in range(w)] for _ in range(100)]
    bm += [black] * (h - len(bm))
    data = J.generic_region(bm, 0, 0, 0)
    fields = 17 + 1 + 8  # region, flags, AT pixels
    stripped = data[:fields] + J.strip_ones(data[fields:])
    # The shape is only worth its size if the decoder's filler has to make up the tail.
    assert len(data) - len(stripped) >= 100, len(data) - len(stripped)
    return page(w, h) + J.segment(1, 38, stripped), bm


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


SHAPES = {
    "generic_a3_600dpi": lambda: generic_filler(7016, 9920, 1),
    "generic_a1_400dpi": lambda: generic_filler(9354, 13244, 2),
    "halftone_1x1": lambda: halftone_tiled(4960, 7016, 1, 3),
    "halftone_2x2": lambda: halftone_tiled(4960, 7016, 2, 4),
    "halftone_4x4_a3_1200dpi": lambda: halftone_tiled(3508, 4960, 4, 5),
    # The most cells a grid may have, 2^26.
    "halftone_largest_grid": lambda: halftone_tiled(8192, 8192, 1, 6),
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
