#!/usr/bin/env python3
"""Writes a generated 2550 x 3300 text page as JBIG2 for bench_jbig2: a
symbol dictionary of 80 glyphs (globals) and one text region of about 6,000
instances (page), plus a page that claims 2^31 bytes.

    python3 make_jbig2_page.py folder
"""
import os
import random
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "codecs"))
sys.dont_write_bytecode = True
import jbig2_writer as J  # noqa: E402

W, H = 2550, 3300


def glyph(rng, w, h):
    g = [[0] * w for _ in range(h)]
    for _ in range(6):
        x0, y0 = rng.randrange(w), rng.randrange(h)
        for y in range(y0, min(h, y0 + rng.randrange(2, h))):
            for x in range(x0, min(w, x0 + 3)):
                g[y][x] = 1
    return g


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
    page = J.segment(1, 48, J.page_info(W, H)) + J.segment(2, 6, text, [0])
    with open(os.path.join(folder, "text.glob"), "wb") as f:
        f.write(glob)
    with open(os.path.join(folder, "text.jb2"), "wb") as f:
        f.write(page)
    with open(os.path.join(folder, "huge.jb2"), "wb") as f:
        f.write(J.segment(0, 48, J.page_info(65536, 262144)))
    print(len(insts), "instances")


if __name__ == "__main__":
    main(sys.argv[1])
