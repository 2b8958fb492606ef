#!/usr/bin/env python3
"""Writes the JBIG2 streams of bench_jbig2 into a folder: a generated 2550 x 3300
text page (a symbol dictionary of 80 glyphs in text.glob, one text region of
about 6,000 instances in text.jb2); a legal 20000 x 80000 page of a few bytes
(large.jb2); 100 instances of a symbol 1 pixel wide and 1,048,576 tall, on a
page 1 pixel wide (tall1.jb2) and on one 64 pixels wide (tall64.jb2), a
hundred million narrow rows drawn; A4 halftones at 600 dpi whose grids do not
tile the page, one turned 45 degrees against its patterns (turned.jb2), one
straight whose cells overlap, half a pixel off the page's (offset.jb2); a page
that claims 2^31 bytes (huge.jb2); and the hostile streams of the decoder's
tests whose headers ask for far more than their data hold, or whose work only
a job's budget bounds (hostile_<name>.jb2); valid dictionaries of many symbols
(<shape>.glob and <shape>.jb2).

    python3 make_jbig2_page.py folder
"""
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "codecs"))
sys.dont_write_bytecode = True
import jbig2_writer as J  # noqa: E402
import make_jbig2_cases  # noqa: E402
import make_jbig2_large  # noqa: E402

W, H = 2550, 3300
HOSTILE = ("halftone_skip_huge_grid", "page_info_past_length", "region_below_page",
           "mmr_tall_region", "symbols_on_filler", "symbol_row_on_filler", "region_copies_1",
           "region_copies_8", "tall_symbol_instances", "mmr_region_beside_page",
           "generic_on_filler", "refinement_on_filler", "halftone_grid_copies_64",
           "empty_piece_refinements", "empty_piece_symbols", "filler_symbols_16392",
           "halftone_cells_one_place", "halftone_one_place_tall", "patterns_2e21",
           "fuzzed_wide_refinement", "wide_typical_refinement", "fuzzed_refinement_stretches",
           "fuzzed_narrow_symbols", "halftone_regions_over_page",
           "halftone_turned_regions_over_page", "halftone_turned_over_one_another")
# Valid dictionaries of many symbols (with their globals, shape.glob and
# shape.jb2), compared with jbig2dec.
SHAPES = ("tiny_symbols_262144", "tiny_symbols_exported_again", "huffman_symbol_codes_65536")


def glyph(rng, w, h):
    g = [[0] * w for _ in range(h)]
    for _ in range(6):
        x0, y0 = rng.randrange(w), rng.randrange(h)
        for y in range(y0, min(h, y0 + rng.randrange(2, h))):
            for x in range(x0, min(w, x0 + 3)):
                g[y][x] = 1
    return g


def write(folder, name, data):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def main(folder):
    rng = random.Random(2550)
    syms = sorted((glyph(rng, rng.randrange(12, 26), h) for h in (20, 24, 28, 32) for _ in range(20)),
                  key=len)
    insts = []
    for line in range(60):
        t = 120 + line * 52
        s = 150
        while s < W - 180:
            sid = rng.randrange(len(syms))
            insts.append((sid, s, t, None, None))
            s += len(syms[sid][0]) + 3 + (12 if rng.random() < 0.15 else 0)
    glob = J.segment(0, 0, J.symbol_dict_arith(syms, [1] * len(syms)), page=0)
    text = J.text_region_arith(W, H, 0, 0, 0, syms, insts, corner=0)
    write(folder, "text.glob", glob)
    write(folder, "text.jb2", J.segment(1, 48, J.page_info(W, H)) + J.segment(2, 6, text, [0]))
    mark = [[(x + y) % 3 == 0 for x in range(40)] for y in range(30)]
    write(folder, "large.jb2", J.segment(0, 48, J.page_info(20000, 80000)) +
          J.segment(1, 38, J.generic_region([[int(v) for v in r] for r in mark], 100, 100, 0)))
    tall = 1 << 20
    for width in (1, 64):
        insts = sorted(((0, k % width, 0, None, None) for k in range(100)), key=lambda i: i[1])
        text = J.text_region_arith(width, tall, 0, 0, 0, [[[1]]], insts)
        write(folder, "tall%d.jb2" % width,
              J.segment(0, 48, J.page_info(width, tall)) +
              J.segment(1, 0, make_jbig2_cases.column_dict(tall)) + J.segment(2, 6, text, [1]))
    a4 = (4960, 7016)
    write(folder, "turned.jb2", make_jbig2_large.halftone_turned(*a4, 4, 16, 20)[0])
    # 3 x 3 patterns every 2.5 pixels, a gradient along the rows.
    columns, levels = a4[0] * 2 // 5 + 1, 16
    patterns = make_jbig2_large.dot_patterns(3, levels, 23)
    region, _ = J.halftone_region(*a4, 0, 0, 0, [[n * levels // columns for n in range(columns)]] *
                                  (a4[1] * 2 // 5 + 1), 77, 128, 640, 0, levels, 3, 3)
    write(folder, "offset.jb2", J.segment(0, 48, J.page_info(*a4)) +
          J.segment(1, 16, J.pattern_dict(patterns, 3, 3)) + J.segment(2, 22, region, [1]))
    write(folder, "huge.jb2", J.segment(0, 48, J.page_info(65536, 262144)))
    # Globals go before the page's segments, which reads them the same way.
    cases = {name: (glob or b"") + stream for name, stream, glob, _ in
             make_jbig2_cases.edge_cases() + make_jbig2_cases.hostile_cases() +
             make_jbig2_cases.FAR + make_jbig2_cases.budget_cases() +
             make_jbig2_cases.memory_cases()}
    for name in HOSTILE:
        write(folder, "hostile_%s.jb2" % name, cases[name])
    for name, stream, glob, _ in make_jbig2_cases.budget_shapes():
        if name in SHAPES:
            write(folder, name + ".glob", glob)
            write(folder, name + ".jb2", stream)
    print(len(insts), "instances")


if __name__ == "__main__":
    main(sys.argv[1])
