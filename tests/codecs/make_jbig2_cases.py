#!/usr/bin/env python3
"""Writes the JBIG2 edge cases and hostile streams into the folder given.

Each case is <name>.jb2, <name>.glob when it has globals, and <name>.expect:
the expected page as PBM (1 = black), "empty" for no output, "same NAME" for
the page case NAME decodes to, or "any" when only a quick, clean end is
expected. cases.txt lists the names.

    python3 make_jbig2_cases.py folder
"""
import os
import random
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import jbig2_writer as J  # noqa: E402


def blank(w, h, v=0):
    return [[v] * w for _ in range(h)]


def pattern(w, h, seed):
    rng = random.Random(seed)
    return [[1 if rng.random() < 0.4 else 0 for _ in range(w)] for _ in range(h)]


def page(w, h, default_pixel=0, number=0, page_height=None, striping=0):
    return J.segment(number, 48, J.page_info(w, h if page_height is None else page_height,
                                             default_pixel, 0, striping))


def render_overlap(size, gray, pats, hop):
    """A halftone of 8 x 8 patterns at 1-pixel steps, rows as integers: OR or XOR."""
    rows = [0] * size
    pat_rows = [[int("".join(map(str, r)), 2) for r in p] for p in pats]
    for m, line in enumerate(gray):
        for n, v in enumerate(line):
            for k, bits in enumerate(pat_rows[v]):
                shifted = bits << (size - 8 - n)
                rows[m + k] = rows[m + k] | shifted if hop == 0 else rows[m + k] ^ shifted
    return [[(r >> (size - 1 - x)) & 1 for x in range(size)] for r in rows]


def edge_cases():
    out = []
    bm = pattern(20, 10, 1)
    region = J.generic_region(bm, 0, 0, 0, 0)
    # No page information: nothing to serve.
    out.append(("no_page_info", J.segment(1, 38, region), None, "empty"))
    # Long-form referred-to counts: 7 needs one retention byte, 8 two.
    for count in (7, 8):
        s = page(20, 10)
        for n in range(1, 10):
            s += J.segment(n, 62, b"")
        s += J.segment(10, 38, region, list(range(1, count + 1)), long_form=True)
        out.append(("long_form_%d" % count, s, None, bm))
    # Referred numbers of 2 bytes (segment 300) and 4 bytes (segment 70000).
    for number in (300, 70000):
        s = page(20, 10) + J.segment(5, 62, b"") + J.segment(number, 38, region, [5])
        out.append(("refs_of_%d" % number, s, None, bm))
    # Unknown segment types are skipped, their data too.
    s = page(20, 10) + J.segment(1, 33, b"\x00" * 40) + J.segment(2, 49, b"") + \
        J.segment(3, 38, region)
    out.append(("unknown_segments", s, None, bm))
    # Unread data: 10 bytes are skipped; more than 0x10000 stops reading.
    s = page(20, 10) + J.segment(1, 62, b"", data_length=10) + b"\x00" * 10 + \
        J.segment(2, 38, region)
    out.append(("unread_10", s, None, bm))
    big = 0x10001
    s = page(20, 10) + J.segment(1, 62, b"", data_length=big) + b"\x00" * big + \
        J.segment(2, 38, region)
    out.append(("unread_over_64k", s, None, blank(20, 10)))
    # Combining at x = -1 with XOR: source pixels 1 and 2 land on 0 and 1.
    src = [[1, 0, 1]]
    dst = [[1, 1, 0, 0, 1, 0, 0, 0]]
    expect = [list(dst[0])]
    J.combine(expect, src, -1, 0, 2)
    s = page(8, 1) + J.segment(1, 38, J.generic_region(dst, 0, 0, 0, 0)) + \
        J.segment(2, 38, J.generic_region(src, -1, 0, 2, 0))
    out.append(("combine_at_minus_1", s, None, expect))
    # Default pixel 1 with every operator, regions partly off the page.
    expect = blank(40, 16, 1)
    s = page(40, 16, default_pixel=1)
    for op in range(5):
        part = pattern(10, 7, 10 + op)
        x, y = op * 9 - 3, op * 3 - 2
        J.combine(expect, part, x, y, op)
        s += J.segment(1 + op, 38, J.generic_region(part, x, y, op, 2))
    out.append(("default_pixel_ops", s, None, expect))
    # Refinement of the page area away from the origin.
    base = pattern(12, 8, 3)
    target = [list(r) for r in base]
    target[3][4] ^= 1
    target[0][0] ^= 1
    expect = blank(20, 14)
    J.combine(expect, base, 5, 4, 0)
    ref = [row[5:17] for row in expect[4:12]]
    J.combine(expect, target, 5, 4, 4)
    s = page(20, 14) + J.segment(1, 38, J.generic_region(base, 5, 4, 0, 0)) + \
        J.segment(2, 42, J.refinement_region(target, ref, 5, 4, 4, 0, tpgron=True))
    out.append(("refine_page_offset", s, None, expect))
    # Intermediate refinements, each of the one before, down to a generic
    # region: chains of 1 and of 20 refined onto the page at their end.
    for links in (1, 20):
        rng = random.Random(links)
        cur = pattern(12, 8, 30)
        s = page(20, 14) + J.segment(1, 36, J.generic_region(cur, 0, 0, 0, 0))
        for k in range(links + 1):
            nxt = [list(r) for r in cur]
            nxt[rng.randrange(8)][rng.randrange(12)] ^= 1
            last = k == links
            s += J.segment(2 + k, 42 if last else 40, J.refinement_region(
                nxt, cur, 5 if last else 0, 4 if last else 0, 4 if last else 0, k % 2), [1 + k])
            cur = nxt
        expect = blank(20, 14)
        J.combine(expect, cur, 5, 4, 4)
        out.append(("refine_chain_%d" % links, s, None, expect))
    # An intermediate refinement of the page refines the page as it was then,
    # not as later regions leave it.
    first, over = pattern(12, 8, 31), pattern(12, 8, 32)
    mid = [list(r) for r in first]
    mid[2][3] ^= 1
    mid[5][7] ^= 1
    final = [list(r) for r in mid]
    final[0][0] ^= 1
    s = page(20, 14) + J.segment(1, 38, J.generic_region(first, 5, 4, 0, 0)) + \
        J.segment(2, 40, J.refinement_region(mid, first, 5, 4, 0)) + \
        J.segment(3, 38, J.generic_region(over, 5, 4, 2, 0)) + \
        J.segment(4, 42, J.refinement_region(final, mid, 5, 4, 4), [2])
    expect = blank(20, 14)
    J.combine(expect, final, 5, 4, 4)
    out.append(("refine_page_then_drawn_over", s, None, expect))
    # Text region, bottom-left corner: a 5-pixel-high symbol at T = 10 has its top at 6.
    sym = pattern(4, 5, 4)
    expect = blank(12, 16)
    J.combine(expect, sym, 2, 6, 0)
    d = J.segment(0, 0, J.symbol_dict_arith([sym], [1]), page=0)
    text = J.text_region_arith(12, 16, 0, 0, 0, [sym], [(0, 2, 10, None, None)], corner=0)
    out.append(("text_bottom_left", J.segment(1, 48, J.page_info(12, 16)) +
                J.segment(2, 6, text, [0]), d, expect))
    # Halftone with 5 patterns: gray values 5 to 7 draw nothing.
    pats = [[[1 if x < k else 0 for x in range(2)] for _ in range(2)] for k in range(5)]
    gray = [[(m * 4 + n) % 8 for n in range(4)] for m in range(4)]
    seg, skipmap = J.halftone_region(8, 8, 0, 0, 0, gray, 0, 0, 512, 0, 5, 2, 2)
    expect = J.render_halftone(8, 8, gray, 0, 0, 512, 0, pats, None)
    s = page(8, 8) + J.segment(1, 16, J.pattern_dict(pats, 2, 2)) + J.segment(2, 22, seg, [1])
    out.append(("halftone_gray_past_patterns", s, None, expect))
    # Halftone skip: cells wholly left of the region are skipped.
    gray = [[(m + n) % 5 for n in range(6)] for m in range(3)]
    seg, skipmap = J.halftone_region(8, 6, 0, 0, 0, gray, -4 * 256, 0, 512, 0, 5, 2, 2, skip=True)
    g = [[0 if skipmap[m][n] else v for n, v in enumerate(r)] for m, r in enumerate(gray)]
    expect = J.render_halftone(8, 6, g, -4 * 256, 0, 512, 0, pats, skipmap)
    s = page(8, 6) + J.segment(1, 16, J.pattern_dict(pats, 2, 2)) + J.segment(2, 22, seg, [1])
    out.append(("halftone_skip_left", s, None, expect))
    # Every cell of a grid drawn at one place with each operator, patterns
    # repeated and alternating, a gray value without a pattern among them.
    gray = [[0, 0, 1, 3], [3, 3, 1, 0], [4, 4, 4, 2], [2, 6, 1, 1]]
    for hop in range(5):
        seg, _ = J.halftone_region(8, 8, 0, 0, 0, gray, 2 * 256, 256, 0, 0, 5, 2, 2, hop=hop,
                                   default_pixel=hop % 2)
        expect = J.render_halftone(8, 8, gray, 2 * 256, 256, 0, 0, pats, None, hop=hop,
                                   default_pixel=hop % 2)
        s = page(8, 8) + J.segment(1, 16, J.pattern_dict(pats, 2, 2)) + \
            J.segment(2, 22, seg, [1])
        out.append(("halftone_one_place_op%d" % hop, s, None, expect))
    # Grids that tile their region, 3-pixel patterns side by side, with every
    # operator and default pixel: gray values past the patterns leave their
    # cells as they are, and the region reaches past both sides of the page.
    rng = random.Random(90)
    pats3 = [[[rng.randrange(2) for _ in range(3)] for _ in range(3)] for _ in range(5)]
    gray = [[rng.randrange(8) for _ in range(31)] for _ in range(6)]
    for hop in range(5):
        seg, _ = J.halftone_region(93, 18, -5, 1, 0, gray, 0, 0, 3 * 256, 0, 5, 3, 3, hop=hop,
                                   default_pixel=(hop + 1) % 2)
        drawn = J.render_halftone(93, 18, gray, 0, 0, 3 * 256, 0, pats3, None, hop=hop,
                                  default_pixel=(hop + 1) % 2)
        expect = blank(80, 20)
        J.combine(expect, drawn, -5, 1, 0)
        s = page(80, 20) + J.segment(1, 16, J.pattern_dict(pats3, 3, 3)) + \
            J.segment(2, 22, seg, [1])
        out.append(("halftone_tiled_op%d" % hop, s, None, expect))
    # Grids that tile their region with cells 1 to 9, 57 and 58 pixels wide,
    # their gray values read straight from the planes where cells are a pixel
    # wide: origins off byte boundaries, rows longer than 64 cells, the
    # region's right edge and the page's cutting cells, every operator, gray
    # values without a pattern, one pattern, 32 and 33 (five and six planes).
    rng = random.Random(91)
    for k, (pw, ph, npat, gw, gh, gx, w, rx) in enumerate((
            (1, 1, 5, 150, 7, 5 * 256 + 77, 140, 3), (1, 2, 1, 77, 3, 0, 77, 0),
            (1, 3, 32, 130, 4, 3 * 256, 129, -7), (1, 1, 33, 90, 3, 0, 90, 0),
            (1, 1, 4, 200, 5, -9 * 256, 190, 13), (2, 2, 3, 40, 3, 256, 79, 2),
            (3, 2, 6, 30, 3, 0, 88, 5), (4, 3, 4, 25, 2, 2 * 256, 96, 0),
            (5, 1, 9, 20, 4, 0, 99, -3), (6, 2, 2, 17, 3, 256, 100, 1), (7, 2, 5, 15, 2, 0, 104, 4),
            (8, 3, 3, 14, 2, 3 * 256, 111, 0), (9, 2, 4, 13, 3, 0, 117, 6),
            (57, 2, 3, 3, 2, 256, 160, 0), (58, 2, 5, 3, 2, 0, 170, -2))):
        cell_pats = [[[rng.randrange(2) for _ in range(pw)] for _ in range(ph)] for _ in range(npat)]
        bits = max(npat - 1, 0).bit_length()
        gray = [[rng.randrange(1 << bits) for _ in range(gw)] for _ in range(gh)]
        h = gh * ph
        for hop in range(5):
            seg, _ = J.halftone_region(w, h, rx, 1, (k + hop) % 5, gray, gx, 0, pw * 256, 0, npat,
                                       pw, ph, hop=hop, default_pixel=(k + hop) % 2)
            drawn = J.render_halftone(w, h, gray, gx, 0, pw * 256, 0, cell_pats, None, hop=hop,
                                      default_pixel=(k + hop) % 2)
            expect = blank(120, h + 2)
            J.combine(expect, drawn, rx, 1, (k + hop) % 5)
            s = page(120, h + 2) + J.segment(1, 16, J.pattern_dict(cell_pats, pw, ph)) + \
                J.segment(2, 22, seg, [1])
            out.append(("halftone_tiled_%dx%d_%d_op%d" % (pw, ph, npat, hop), s, None, expect))
    # Skipping grids whose rows cross the region and leave it, straight and turned:
    # only the rows that cross it are visited.
    for sx, sy, gx, gy in ((512, 0, -3 * 256 + 77, -7 * 256 + 31), (512, 256, -3 * 256, -7 * 256),
                           (0, 512, -9 * 256 + 77, 9 * 256 + 31), (300, 700, -9 * 256, 5 * 256)):
        gray = [[(m + 2 * n) % 5 for n in range(4)] for m in range(24)]
        seg, skipmap = J.halftone_region(8, 8, 0, 0, 0, gray, gx, gy, sx, sy, 5, 2, 2, skip=True)
        g = [[0 if skipmap[m][n] else v for n, v in enumerate(r)] for m, r in enumerate(gray)]
        expect = J.render_halftone(8, 8, g, gx, gy, sx, sy, pats, skipmap)
        s = page(8, 8) + J.segment(1, 16, J.pattern_dict(pats, 2, 2)) + \
            J.segment(2, 22, seg, [1])
        out.append(("halftone_rows_cross_%d_%d" % (sx, sy), s, None, expect))
    # Grids that do not tile their region, turned 45 degrees and straight with
    # cells overlapping, drawn a tile of cells at a time: tiles of one gray value
    # (one without a pattern among them) from an image of such a tile, the others
    # cell by cell, with every operator; the region reaches past the page's left.
    # Cells of the turned grid overlap those of the next row a column to the
    # left, which REPLACE draws over them.
    rng = random.Random(92)
    pats3 = [[[rng.randrange(2) for _ in range(3)] for _ in range(3)] for _ in range(5)]
    g, tgx, tgy = J.turned_grid(420, 420, 362, 3)
    for name, w, h, pats, rows, cols, gx, gy, sx, sy, tiles, top in (
            ("turned", 420, 420, pats3, g, g, tgx, tgy, 362, 362, 128, 128),
            ("offset", 400, 200, pats3, 80, 162, 77, 0, 640, 0, 64, 0)):
        # Grid rows [top, top + tiles) are a whole group of rows on the region;
        # the first tiles of them are of a pattern of both colours, then of none.
        pw = len(pats[0])
        mixed = next(k for k, p in enumerate(pats) if 0 < sum(map(sum, p)) < pw * pw)

        def gray_at(m, n):
            if top <= m < top + tiles and n < 2 * tiles:
                return mixed if n < tiles else 6
            return (m * 7 + n * 3) % 5
        gray = [[gray_at(m, n) for n in range(cols)] for m in range(rows)]
        seg, _ = J.halftone_region(w, h, -5, 2, 0, gray, gx, gy, sx, sy, 5, pw, pw)
        for hop in range(5):
            # The operator and default pixel sit in the flags after the region's fields.
            flags = seg[17] & 0x0F | hop << 4 | (hop % 2) << 7
            drawn = J.render_halftone(w, h, gray, gx, gy, sx, sy, pats, None, hop=hop,
                                      default_pixel=hop % 2)
            expect = blank(w - 5, h + 2)
            J.combine(expect, drawn, -5, 2, 0)
            s = page(w - 5, h + 2) + J.segment(1, 16, J.pattern_dict(pats, pw, pw)) + \
                J.segment(2, 22, seg[:17] + bytes([flags]) + seg[18:], [1])
            out.append(("halftone_%s_op%d" % (name, hop), s, None, expect))
    # Patterns coded as the likeliest pixels, the 1-bits their code ends with
    # left out: tens of thousands of pixels decode past the data, all drawn.
    pw = ph = 16
    at = [(-pw, 0), (-3, -1), (2, -2), (-2, -2)]
    collective = J.likely_bitmap(pw * 256, ph, {(0, 0): 1},
                                 lambda bm, x, y: J.generic_context(bm, x, y, 0, at))
    likely = [[row[k * pw:(k + 1) * pw] for row in collective] for k in range(256)]
    gray = [list(range(256))]
    seg, _ = J.halftone_region(pw * 256, ph, 0, 0, 0, gray, 0, 0, pw * 256, 0, 256, pw, ph)
    s = page(pw * 256, ph) + J.segment(1, 16, J.strip_ones(J.pattern_dict(likely, pw, ph))) + \
        J.segment(2, 22, seg, [1])
    out.append(("patterns_on_filler", s, None, collective))
    # AT pixels on the row being decoded, within 32 pixels back and beyond.
    for templ, at in ((0, [(-5, 0), (-3, -1), (-32, 0), (-2, -2)]), (1, [(-1, 0)]),
                      (2, [(-9, 0)]), (3, [(-17, 0)]),
                      (0, [(-40, 0), (-3, -1), (-6, 0), (-2, -2)])):
        part = pattern(50, 12, 20 + templ)
        s = page(50, 12) + J.segment(1, 38, J.generic_region(part, 0, 0, 0, templ, at=at))
        out.append(("at_on_row_t%d_%d" % (templ, -at[0][0]), s, None, part))
    # Refinements of intermediate regions that reach below the page: each
    # row reads the reference row under it, which the page's cut must keep.
    for name, pw, ph, y, templ in (("refine_pending_t0", 24, 10, 2, 0),
                                   ("refine_pending_t1", 24, 10, 4, 1),
                                   ("refine_pending_30x6", 30, 6, 0, 0)):
        base = pattern(20, 12, 40 + y)
        target = [list(r) for r in base]
        rng = random.Random(y)
        for _ in range(6):
            target[rng.randrange(12)][rng.randrange(20)] ^= 1
        expect = blank(pw, ph)
        J.combine(expect, target, 2, y, 4)
        s = page(pw, ph) + J.segment(1, 36, J.generic_region(base, 0, 0, 0, 0)) + \
            J.segment(2, 42, J.refinement_region(target, base, 2, y, 4, templ), [1])
        out.append((name, s, None, expect))
    # Blank refinements whose rows end 2 bytes short of a word (7 and 15 bytes):
    # the scans for uniform areas must stay inside their rows.
    for w in (49, 113):
        target = blank(w, 12)
        target[9][w - 3] = target[11][5] = 1
        s = page(w, 12) + J.segment(1, 42, J.refinement_region(target, blank(w, 12), 0, 0, 0))
        out.append(("refine_blank_%d_wide" % w, s, None, target))
    # Refinements with AT pixels away from their nominal places (far up, on the
    # row being decoded, further back than a word), of a reference of another
    # size, with and without typical prediction.
    ref = pattern(30, 9, 41)
    ref[2][3:20] = [1] * 17
    for k, (templ, at, tp) in enumerate((
            (0, ((-20, -3), (15, 7)), True), (0, ((-5, 0), (-2, -1)), False),
            (0, ((-40, 0), (0, 0)), True), (0, ((4, -1), (-9, -4)), False),
            (1, ((-1, -1), (-1, -1)), True))):
        target = [list(r) for r in pattern(37, 13, 50 + k)]
        for yy in range(9):
            target[yy][:30] = [v if random.Random(k * 100 + yy).random() < 0.8 else 1 - v
                               for v in ref[yy]]
        expect = blank(45, 16)
        J.combine(expect, target, 5, 2, 4)
        s = page(45, 16) + J.segment(1, 36, J.generic_region(ref, 0, 0, 0, 0)) + \
            J.segment(2, 42, J.refinement_region(target, ref, 5, 2, 4, templ, at, tpgron=tp), [1])
        out.append(("refine_at_%d" % k, s, None, expect))
    # Text instances refined to other sizes, moved by odd and negative offsets;
    # the last one's reference lies five rows down, so that its first rows
    # reach the reference's AT pixel from above the reference.
    syms = [pattern(9, 7, 60), pattern(13, 5, 61)]
    syms[0][0] = [1] * 9
    refined = [pattern(11, 6, 62), pattern(8, 9, 63), pattern(16, 4, 64), pattern(9, 13, 65)]
    insts = [(0, 1, 2, refined[0], (2, -1, -3, 1)), (1, 14, 2, None, None),
             (1, 2, 15, refined[1], (-5, 4, 2, -2)), (0, 20, 14, refined[2], (7, -3, -1, 0)),
             (0, 29, 1, refined[3], (0, 6, -3, 2))]
    glob = J.segment(0, 0, J.symbol_dict_arith(syms, [1, 1]), page=0)
    for templ, rat in ((0, ((-2, -1), (3, 2))), (1, ((-1, -1), (-1, -1)))):
        text = J.text_region_arith(40, 30, 0, 0, 0, syms, insts, refine=True, rtempl=templ,
                                   rat=rat)
        expect = J.render_text(40, 30, syms, insts, 1, False)
        out.append(("text_refine_offsets_t%d" % templ, J.segment(1, 48, J.page_info(40, 30)) +
                    J.segment(2, 6, text, [0]), glob, expect))
    # Regions reaching past their page's sides by more than the page is wide:
    # their part on the page is drawn.
    for name, x in (("region_wider_than_page", 0), ("region_far_left_of_page", -100)):
        wide = pattern(130, 20, 70)
        expect = blank(40, 20)
        J.combine(expect, wide, x, 0, 0)
        out.append((name, page(40, 20) + J.segment(1, 38, J.generic_region(wide, x, 0, 0, 0)),
                    None, expect))
    # Refinement regions reaching past their page's sides: their part on the
    # page is drawn, the rest decoded only for the decisions it takes. Wider
    # than the page, with an AT pixel nine rows up; far to its left; over a
    # page of ones with typical prediction, which takes whole bytes of them
    # without decoding; and refining an intermediate region wider than the
    # page.
    for name, pw, x, default, templ, at, tp, referred in (
            ("refine_wider_than_page", 40, 0, 0, 0, ((-20, -9), (3, 2)), True, False),
            ("refine_far_left_of_page", 40, -100, 0, 1, ((-1, -1), (-1, -1)), False, False),
            ("refine_wide_on_black_page", 100, -37, 1, 0, ((-1, -1), (-1, -1)), True, False),
            ("refine_referred_wider_than_page", 60, -30, 0, 0, ((2, -3), (-1, 1)), False, True)):
        rng = random.Random(pw + x)
        expect = blank(pw, 20, default)
        s = page(pw, 20, default_pixel=default)
        if referred:
            ref = pattern(300, 20, 72)
            s += J.segment(1, 36, J.generic_region(ref, 0, 0, 0, 0))
        else:
            if not default:
                J.combine(expect, pattern(pw, 20, 71), 0, 0, 0)
                s += J.segment(1, 38, J.generic_region(pattern(pw, 20, 71), 0, 0, 0, 0))
            ref = [[expect[y][x + i] if 0 <= x + i < pw else 0 for i in range(300)]
                   for y in range(20)]
        target = [[v ^ (rng.random() < 0.08) for v in row] for row in ref]
        J.combine(expect, target, x, 0, 4)
        s += J.segment(2, 42, J.refinement_region(target, ref, x, 0, 4, templ, at, tpgron=tp),
                       [1] if referred else [])
        out.append((name, s, None, expect))
    # Refinement regions whose rows, half a million pixels and more, are wider
    # than the decoder copies at once, their pixels changed on both sides of
    # where one copy ends and the next begins (2^19), and at the rows' ends:
    # the decisions beside the page that the rows on it go on from. Runs of
    # likeliest decisions, and with typical prediction runs of typical bytes
    # (over a reference beside the page, an intermediate region), reach the
    # end of a copy from a stretch of zeros that goes on past it.
    pw, h, width, edge = 64, 12, (1 << 19) + 2048, 1 << 19
    changed = list(range(pw)) + list(range(edge - 300, edge - 200)) + \
        list(range(edge + 40, edge + 300)) + list(range(width - 100, width))
    for name, templ, at, tp, seed in (
            ("refine_rows_wider_than_a_copy", 0, ((-20, -9), (3, 2)), False, 73),
            ("refine_typical_rows_wider_than_a_copy", 1, ((-1, -1), (-1, -1)), True, 75)):
        rng = random.Random(seed)
        onpage = pattern(pw, h, seed)
        s = page(pw, h)
        if tp:
            ref = [[0] * width for _ in range(h)]
            for row in ref:
                for x in changed:
                    row[x] = int(rng.random() < 0.5)
            s += J.segment(1, 36, J.generic_region(ref, 0, 0, 0, 0))
        else:
            ref = [row + [0] * (width - pw) for row in onpage]
            s += J.segment(1, 38, J.generic_region(onpage, 0, 0, 0, 0))
        target = [list(row) for row in ref]
        for y, row in enumerate(target):
            for x in changed:
                # Under typical prediction only pixels beside both colours
                # of the reference change.
                near = {J.pix(ref, x + i, y + j) for j in (-1, 0, 1) for i in (-1, 0, 1)}
                if (not tp or len(near) == 2) and rng.random() < 0.3:
                    row[x] ^= 1
        # The region replaces the page from its left edge.
        expect = [row[:pw] for row in target]
        s += J.segment(2, 42, J.refinement_region(target, ref, 0, 0, 4, templ, at, tpgron=tp),
                       [1] if tp else [])
        out.append((name, s, None, expect))
    # Halftones whose last gray plane ends in a million likeliest decisions,
    # coded with its trailing 1-bits left out: all of them decoded past the data.
    for gw, gh in ((1024, 1100), (2048, 600)):
        rng = random.Random(gw)
        gray = [[rng.randrange(4) for _ in range(gw)] for _ in range(8)] + \
            [[3] * gw for _ in range(gh - 8)]
        pats = [[[k & 1]] for k in range(4)]
        seg, _ = J.halftone_region(gw, gh, 0, 0, 0, gray, 0, 0, 256, 0, 4, 1, 1)
        fields = 17 + 1 + 20
        s = page(gw, gh) + J.segment(1, 16, J.pattern_dict(pats, 1, 1)) + \
            J.segment(2, 22, seg[:fields] + J.strip_ones(seg[fields:]), [1])
        out.append(("halftone_stripped_%dx%d" % (gw, gh), s, None,
                    [[v & 1 for v in row] for row in gray]))
    # 200 x 200 cells of 8 x 8 patterns at 1-pixel steps: every pixel drawn
    # 64 times over.
    rng = random.Random(80)
    pats = [[[1 if rng.random() < 0.3 else 0 for _ in range(8)] for _ in range(8)]
            for _ in range(4)]
    gray = [[rng.randrange(4) for _ in range(200)] for _ in range(200)]
    seg, _ = J.halftone_region(207, 207, 0, 0, 0, gray, 0, 0, 256, 0, 4, 8, 8)
    for hop in (0, 2):
        # The operator sits in the flags after the region's fields.
        seg = seg[:17] + bytes([seg[17] & 0x8F | hop << 4]) + seg[18:]
        s = page(207, 207) + J.segment(1, 16, J.pattern_dict(pats, 8, 8)) + \
            J.segment(2, 22, seg, [1])
        out.append(("halftone_overlap_op%d" % hop, s, None,
                    render_overlap(207, gray, pats, hop)))
    # An immediate generic region of unknown length ends with its row count.
    s = page(20, 10) + J.segment(1, 38, region + struct.pack(">I", 10),
                                 data_length=0xFFFFFFFF) + J.segment(2, 49, b"")
    out.append(("unknown_length_region", s, None, bm))
    # Rows above and below the only region keep the page's default pixel.
    part = pattern(20, 6, 5)
    expect = blank(24, 40, 1)
    J.combine(expect, part, 3, 15, 2)
    s = page(24, 40, default_pixel=1) + J.segment(1, 38, J.generic_region(part, 3, 15, 2))
    out.append(("rows_around_region", s, None, expect))
    # A region wholly below a page of known height is never built.
    below = J.region_info(40000, 40000, 0, 100, 0) + bytes([0]) + \
        struct.pack(">bbbbbbbb", 3, -1, -3, -1, 2, -2, -2, -2) + b"\x00" * 8
    s = page(20, 10) + J.segment(1, 38, below) + J.segment(2, 38, region)
    out.append(("region_below_page", s, None, bm))
    # An MMR region of millions of rows ends with its few bytes of data.
    tall = J.region_info(64, 4000000, 0, 0, 0) + bytes([1]) + b"\x80\x00\x00"
    s = page(20, 10) + J.segment(1, 36, tall) + J.segment(2, 38, region)
    out.append(("mmr_tall_region", s, None, bm))
    # MMR rows whose line above ends in a change to black that the coding line
    # passes in black and comes back behind: b1 is that change, not the end.
    rows = [[0] * 14 + [1, 1], [0] * 12 + [1, 0, 1, 1]]
    out.append(("mmr_reference_ends_black", page(16, 2) + J.segment(1, 38, J.mmr_region(
        rows, 0, 0, 0, J.mmr_encode(rows))), None, rows))
    return out


def hostile_cases():
    out = []
    bm = pattern(16, 8, 7)
    region = J.generic_region(bm, 0, 0, 0, 0)
    # Referred-to counts larger than the segment number, and huge but allowed.
    s = page(16, 8) + struct.pack(">IBI", 5, 38, (7 << 29) | 0x1FFFFFFF) + b"\xff" * 64
    out.append(("referred_count_huge", s, None, blank(16, 8)))
    s = page(16, 8) + struct.pack(">IBI", 0xFFFFFFF0, 62, (7 << 29) | 0x1FFFFFFF) + \
        b"\x00" * 100
    out.append(("referred_count_past_data", s, None, blank(16, 8)))
    # 2^32 - 1 new symbols.
    d = struct.pack(">H", 0) + struct.pack(">bbbbbbbb", 3, -1, -3, -1, 2, -2, -2, -2) + \
        struct.pack(">II", 1, 0xFFFFFFFF) + b"\x00" * 32
    out.append(("symbols_2e32", page(16, 8, number=1) + J.segment(2, 0, d), None, blank(16, 8)))
    # Endless zero export runs.
    sym = pattern(3, 3, 1)
    mq = J.MqEncoder()
    st = J.IntStats()
    mq.encode_int(st.t["dh"], 3)
    mq.encode_int(st.t["dw"], 3)
    J.encode_generic(mq, st.generic, sym, 0, [(3, -1), (-3, -1), (2, -2), (-2, -2)])
    mq.encode_int(st.t["dw"], None)
    for _ in range(3000):
        mq.encode_int(st.t["ex"], 0)
    d = struct.pack(">H", 0) + struct.pack(">bbbbbbbb", 3, -1, -3, -1, 2, -2, -2, -2) + \
        struct.pack(">II", 1, 1) + mq.finish()
    out.append(("zero_export_runs", page(16, 8) + J.segment(1, 0, d), None, blank(16, 8)))
    # Empty height classes without end.
    mq = J.MqEncoder()
    st = J.IntStats()
    for _ in range(3000):
        mq.encode_int(st.t["dh"], 1)
        mq.encode_int(st.t["dw"], None)
    d = struct.pack(">H", 0) + struct.pack(">bbbbbbbb", 3, -1, -3, -1, 2, -2, -2, -2) + \
        struct.pack(">II", 5, 5) + mq.finish()
    out.append(("empty_height_classes", page(16, 8) + J.segment(1, 0, d), None, blank(16, 8)))
    # 2^32 - 1 text instances over a few bytes of data.
    glob = J.segment(0, 0, J.symbol_dict_arith([sym], [1]), page=0)
    text = J.text_region_arith(16, 8, 0, 0, 0, [sym], [(0, 1, 3, None, None)])
    text = text[:19] + struct.pack(">I", 0xFFFFFFFF) + text[23:]
    out.append(("instances_2e32", J.segment(1, 48, J.page_info(16, 8)) +
                J.segment(2, 6, text, [0]), glob, "any"))
    # Code tables: a range length of 40, a prefix length of 200.
    t = J.code_table_segment([(1, 40), (2, 3)], 0, 100, False, 3, 6, 2, 2)
    out.append(("range_length_40", page(16, 8) + J.segment(1, 53, t) +
                J.segment(2, 38, region), None, bm))
    t = J.code_table_segment([(200, 2), (2, 3)], 0, 12, False, 8, 3, 2, 2)
    out.append(("prefix_length_200", page(16, 8) + J.segment(1, 53, t) +
                J.segment(2, 38, region), None, bm))
    # Bitmaps over the budget: the page itself, a 2^31-byte page, and a region.
    out.append(("page_over_budget", J.segment(0, 48, J.page_info(100000, 100000)), None, "empty"))
    out.append(("page_2e31_bytes", J.segment(0, 48, J.page_info(65536, 262144)), None, "empty"))
    # Only the rows on the page are decoded: these few are still too wide.
    huge = J.region_info(1 << 30, 60000, 0, 0, 0) + bytes([0]) + \
        struct.pack(">bbbbbbbb", 3, -1, -3, -1, 2, -2, -2, -2) + b"\x00" * 16
    out.append(("region_over_budget", page(16, 8) + J.segment(1, 38, huge) +
                J.segment(2, 38, region), None, bm))
    # Pattern dictionary whose collective bitmap is too wide for int.
    pd = struct.pack(">BBBI", 0, 255, 1, 0xFFFFFFFE) + b"\x00" * 16
    out.append(("pattern_width_overflow", page(16, 8) + J.segment(1, 16, pd) +
                J.segment(2, 38, region), None, bm))
    # Halftone grids of 2^30 cells, and of 2^29 with skipping, over a 16 x 8
    # region and a few bytes: only their rows on the region are kept, and
    # with skipping only those cells are decoded. Each draws what the same
    # data draw with a grid of just those rows, or columns (none skipped).
    pats = [[[1, 0], [0, 1]], [[0, 1], [1, 0]]]
    for name, flags, gw, gh in (("halftone_huge_grid", 0, 1 << 15, 1 << 15),
                                ("halftone_huge_grid_rows", 0, 1 << 15, 8),
                                ("halftone_skip_huge_grid", 1 << 3, 134217732, 4),
                                ("halftone_skip_huge_grid_columns", 0, 16, 4)):
        ht = J.region_info(16, 8, 0, 0, 0) + bytes([flags]) + \
            struct.pack(">IIiiHH", gw, gh, 0, 0, 256, 0) + b"\x00" * 16
        small = name.endswith(("_rows", "_columns"))
        FAR.append((name, page(16, 8) + J.segment(1, 16, J.pattern_dict(pats, 2, 2)) +
                    J.segment(2, 22, ht, [1]), None,
                    "any" if small else "same " + name + ("_columns" if flags else "_rows")))
    # Grids whose size in cells overflows every narrow product.
    ht = J.region_info(16, 8, 0, 0, 0) + bytes([0]) + \
        struct.pack(">IIiiHH", 0x7FFFFFFF, 0x7FFFFFFF, 0, 0, 256, 0) + b"\x00" * 16
    out.append(("halftone_grid_overflow", page(16, 8) + J.segment(1, 16, J.pattern_dict(
        pats, 2, 2)) + J.segment(2, 22, ht, [1]) + J.segment(3, 38, region), None, bm))
    # 64 Mi cells, every one drawn at the same place.
    ht = J.region_info(16, 8, 0, 0, 0) + bytes([0]) + \
        struct.pack(">IIiiHH", 8192, 8192, 0, 0, 0, 0) + b"\x00" * 16
    out.append(("halftone_cells_one_place", page(16, 8) + J.segment(1, 16, J.pattern_dict(
        pats, 2, 2)) + J.segment(2, 22, ht, [1]), None, "any"))
    # A grid one cell wide and 64 Mi tall with skipping: all but a few rows miss the region.
    ht = J.region_info(16, 8, 0, 0, 0) + bytes([1 << 3]) + \
        struct.pack(">IIiiHH", 1, 1 << 26, 0, 0, 256, 0) + b"\x00" * 16
    FAR.append(("halftone_tall_skip", page(16, 8) + J.segment(1, 16, J.pattern_dict(
        pats, 2, 2)) + J.segment(2, 22, ht, [1]), None, "any"))
    # Grids one cell wide and 64 Mi tall whose cells all lie at one place, with
    # skipping: on the region none is skipped and drawing gives up after a few
    # of its rows; beside it all are, with no row visited.
    ht = J.region_info(16, 8, 0, 0, 0) + bytes([1 << 3]) + \
        struct.pack(">IIiiHH", 1, 1 << 26, 256, 0, 0, 0) + b"\x00" * 16
    out.append(("halftone_one_place_tall", page(16, 8) + J.segment(1, 16, J.pattern_dict(
        pats, 2, 2)) + J.segment(2, 22, ht, [1]), None, "any"))
    ht = J.region_info(16, 8, 0, 0, 0) + bytes([1 << 3]) + \
        struct.pack(">IIiiHH", 1, 1 << 26, 0, 8 * 256, 0, 0) + b"\x00" * 16
    FAR.append(("halftone_one_place_beside", page(16, 8) + J.segment(1, 16, J.pattern_dict(
        pats, 2, 2)) + J.segment(2, 22, ht, [1]), None, blank(16, 8)))
    # Two million patterns over a few bytes, and 32768 of them: 128 million
    # pixels decoded past the data spend the job's budget, which leaves the
    # region after them out; two million are decoded whole and it is drawn.
    for log2, kind, after in ((21, out, blank(16, 8)), (15, FAR, bm)):
        pd = struct.pack(">BBBI", 0, 8, 8, (1 << log2) - 1) + b"\x00" * 16
        kind.append(("patterns_2e%d" % log2, page(16, 8) + J.segment(1, 16, pd) +
                     J.segment(2, 38, region), None, after))
    # A generic region far wider than its page over a few bytes: decoded until
    # its budget runs out, its pixels on the page among them.
    wide = J.region_info(1 << 24, 100, 0, 0, 0) + bytes([0]) + \
        struct.pack(">bbbbbbbb", 3, -1, -3, -1, 2, -2, -2, -2) + b"\x00" * 8
    out.append(("region_far_past_page", page(16, 8) + J.segment(1, 38, wide) +
                J.segment(2, 38, region), None, "any"))
    # Generic and refinement regions of a hundred million pixels whose data
    # end at once.
    gen = J.region_info(8192, 12288, 0, 0, 0) + bytes([0]) + \
        struct.pack(">bbbbbbbb", 3, -1, -3, -1, 2, -2, -2, -2)
    out.append(("generic_on_filler", J.segment(0, 48, J.page_info(8192, 0xFFFFFFFF, 0, 0, 0x8020)) +
                J.segment(1, 38, gen), None, "any"))
    # With typical prediction over a blank reference, all but a few of its
    # pixels follow from the reference.
    for name, flags, kind in (("refinement_on_filler", 0, out),
                              ("refinement_tp_on_filler", 2, FAR)):
        ref = J.region_info(8192, 12288, 0, 0, 0) + bytes([flags]) + \
            struct.pack(">bbbb", -1, -1, -1, -1)
        kind.append((name, page(8192, 12288) + J.segment(1, 42, ref), None, "any"))
    # One reaching down to the page from 16 Mi rows above it.
    above = J.region_info(16, (1 << 24) + 1, 3, -(1 << 24), 0) + bytes([0]) + \
        struct.pack(">bbbbbbbb", 3, -1, -3, -1, 2, -2, -2, -2) + b"\x00" * 8
    out.append(("region_far_above_page", page(16, 8) + J.segment(1, 38, above) +
                J.segment(2, 38, region), None, bm))
    # A region of no rows far below a striped page grows it by nothing.
    empty = J.region_info(16, 0, 0, 120000000, 0) + bytes([0]) + \
        struct.pack(">bbbbbbbb", 3, -1, -3, -1, 2, -2, -2, -2)
    expect = blank(16, 32)
    J.combine(expect, bm, 0, 0, 0)
    FAR.append(("empty_region_far_below", J.segment(0, 48, J.page_info(16, 0xFFFFFFFF, 0, 0,
                                                                       0x8020)) +
                J.segment(1, 38, empty) + J.segment(2, 38, region), None, expect))
    # An MMR region 10,240,000 pixels square over six bytes, on a page 256
    # pixels wide: only its columns on the page are kept. Its 48 white rows
    # replace the page's black.
    wide = J.region_info(10240000, 10240000, 0, 0, 4) + bytes([1]) + b"\xff" * 6
    FAR.append(("mmr_region_beside_page", page(256, 128, default_pixel=1) +
                J.segment(1, 38, wide), None, blank(256, 128)))
    tall = J.region_info(16, 3000000, 0, 0, 0) + bytes([1]) + b"\x00" * 8
    FAR.append(("refinement_below_page", page(16, 8) + J.segment(1, 38, region) +
                J.segment(2, 42, tall), None, "any"))
    # An intermediate region of 96 MB over a few bytes that nothing refines:
    # its pixels are never needed.
    unread = J.region_info(64, 12000000, 0, 0, 0) + bytes([0]) + \
        struct.pack(">bbbbbbbb", 3, -1, -3, -1, 2, -2, -2, -2) + b"\x00" * 8
    FAR.append(("intermediate_region_unrefined", page(16, 8) + J.segment(1, 36, unread) +
                J.segment(2, 38, region), None, bm))
    # The same, refined by a region of 8 rows: only the rows that one reads
    # are decoded.
    base = pattern(64, 8, 33)
    tall = J.generic_region(base, 0, 0, 0, 0)
    tall = tall[:4] + struct.pack(">I", 12000000) + tall[8:]
    FAR.append(("intermediate_region_refined_short", page(64, 8) + J.segment(1, 36, tall) +
                J.segment(2, 42, J.refinement_region(base, base, 0, 0, 4), [1]), None, "any"))
    # A page-information segment whose declared length holds none of its fields.
    s = J.segment(0, 48, b"", data_length=0) + J.page_info(40000, 40000) + J.segment(1, 38, region)
    out.append(("page_info_past_length", s, None, "empty"))
    # Symbols decoded on the 1-bits served from the end marker on: a fuzzer's
    # data, whose filler reads as ever wider one-row symbols of 262,541 asked for.
    code = bytes.fromhex("8e5bf96c451248dfd385ce33cfca3f299c25fe383c731cefffac")
    d = struct.pack(">HbbII", 1 << 10, 0, 0, 0, 262541) + code
    out.append(("symbols_on_filler", page(16, 8) + J.segment(1, 38, region) +
                J.segment(2, 0, d) + J.segment(3, 49, b""), None, bm))
    # One symbol of a single 2^28-pixel row, every pixel of it past the data.
    mq = J.MqEncoder()
    st = J.IntStats()
    mq.encode_int(st.t["dh"], 1)
    mq.encode_int(st.t["dw"], 1 << 28)
    d = struct.pack(">H", 0) + struct.pack(">bbbbbbbb", 3, -1, -3, -1, 2, -2, -2, -2) + \
        struct.pack(">II", 1, 1) + mq.finish()
    out.append(("symbol_row_on_filler", page(16, 8) + J.segment(1, 38, region) +
                J.segment(2, 0, d), None, bm))
    # MMR data of noise: rows never overrun their change arrays.
    rng = random.Random(9)
    noise = bytes(rng.randrange(256) for _ in range(300))
    out.append(("mmr_noise", page(40, 30) + J.segment(1, 38, J.region_info(40, 30, 0, 0, 0) +
                                                     bytes([1]) + noise), None, "any"))
    # Horizontal modes of empty runs fill a narrow row's coding line with
    # changes before its end, which the next row takes as its reference.
    empty_runs = J.pack_bits(("001" + "00110101" + "0000110111") * 8) + b"\x00" * 4
    out.append(("mmr_empty_runs", page(7, 2) + J.segment(1, 38, J.region_info(7, 2, 0, 0, 0) +
                                                         bytes([1]) + empty_runs),
                None, blank(7, 2)))
    # Text region placements far outside int range after saturation.
    text = J.text_region_arith(16, 8, 0, 0, 0, [sym], [(0, 1, 3, None, None)])
    mq = J.MqEncoder()
    st = J.IntStats()
    mq.encode_int(st.t["dt"], 1)
    mq.encode_int(st.t["dt"], 2000000000)
    mq.encode_int(st.t["fs"], 2000000000)
    mq.encode_iaid(st.t["id"], 0, 0)
    mq.encode_int(st.t["ds"], 2000000000)
    mq.encode_iaid(st.t["id"], 0, 0)
    mq.encode_int(st.t["ds"], None)
    text = text[:19] + struct.pack(">I", 2) + mq.finish()
    FAR.append(("text_far_positions", J.segment(1, 48, J.page_info(16, 8)) +
                J.segment(2, 6, text, [0]), glob, blank(16, 8)))
    return out


def column_dict(height):
    """A symbol dictionary (arithmetic, template 0) of one symbol: a black
    column 1 pixel wide. From its third row on every pixel has the context of
    the one above, and is coded with it as one run."""
    at = [(3, -1), (-3, -1), (2, -2), (-2, -2)]
    mq = J.MqEncoder()
    st = J.IntStats()
    mq.encode_int(st.t["dh"], height)
    mq.encode_int(st.t["dw"], 1)
    col = [[1]] * 3
    for y in range(min(height, 2)):
        mq.encode(st.generic, J.generic_context(col, 0, y, 0, at), 1)
    if height > 2:
        mq.encode_run(st.generic, J.generic_context(col, 0, 2, 0, at), 1, height - 2)
    mq.encode_int(st.t["dw"], None)
    for run in (0, 1):
        mq.encode_int(st.t["ex"], run)
    data = struct.pack(">H", 0) + struct.pack(">bbbbbbbb", *sum(at, ())) + \
        struct.pack(">II", 1, 1)
    return data + mq.finish()


def empty_piece_bits(bw, rd_table, refine_bits):
    """Codes a refinement from an empty piece of arithmetic data: the RD values
    (all 0) and a size of 0, after which the Huffman data go on at the next
    byte."""
    refine_bits()
    for _ in range(4 if rd_table == 14 else 2):
        bw.huff(J.std_table(rd_table), 0)
    bw.huff(J.std_table(1), 0)
    bw.align()


def empty_piece_text(count):
    """A Huffman text region 1 x 1 (tables B.6, B.8, B.11, B.14 and B.1) of
    count instances of symbol 0 of one, each refined unchanged from an empty
    piece of arithmetic data: every refinement decodes on filler alone."""
    flags = 1 | 2 | (1 << 4)
    data = J.region_info(1, 1, 0, 0, 0) + struct.pack(">HH", flags, 0) + \
        struct.pack(">bbbbI", -1, -1, -1, -1, count)
    bw = J.BitWriter()
    # Run codes of lengths 0 and 1 only, then the one symbol's code length 1.
    for v in range(35):
        bw.put(1 if v < 2 else 0, 4)
    bw.put(1, 1)
    bw.align()
    bw.huff(J.std_table(11), 1)
    bw.huff(J.std_table(11), 1)
    bw.huff(J.std_table(6), 0)
    for n in range(count):
        if n:
            bw.huff(J.std_table(8), 0)
        bw.put(0, 1)
        empty_piece_bits(bw, 14, lambda: bw.put(1, 1))
    bw.huff(J.std_table(8), None)
    return data + bw.data()


def empty_piece_dict(count, height):
    """A Huffman symbol dictionary with refinement (B.4, B.2, B.1, B.15) of
    count new symbols 1 x height, each refined unchanged from its one input
    symbol with an empty piece of arithmetic data; all of them exported."""
    data = struct.pack(">H", 1 | 2) + struct.pack(">bbbbII", -1, -1, -1, -1, count, count)
    code_len = J.code_length(count + 1, True)
    bw = J.BitWriter()
    for i, _ in J.huffman_classes(bw, [[[1]] * height] * count):
        if i is not None:
            bw.huff(J.std_table(1), 1)
            empty_piece_bits(bw, 15, lambda: bw.put(0, code_len))
    for run in (1, count):
        bw.huff(J.std_table(1), run)
    return data + bw.data()


def filler_dict(count, width, height):
    """A symbol dictionary of count new symbols width x height whose data end
    after the first one's size and a few of its pixels: the rest of it, and
    every symbol after it, comes from filler."""
    at = [(3, -1), (-3, -1), (2, -2), (-2, -2)]
    mq = J.MqEncoder()
    st = J.IntStats()
    mq.encode_int(st.t["dh"], height)
    mq.encode_int(st.t["dw"], width)
    # A blank bitmap's pixels all have context 0.
    mq.encode_run(st.generic, 0, 0, width * height)
    return struct.pack(">H", 0) + struct.pack(">bbbbbbbb", *sum(at, ())) + \
        struct.pack(">II", count, count) + J.strip_ones(mq.finish())


def refined_columns(count, height):
    """Huffman refinement as encoders write it, beside the empty pieces: a
    text region of count instances of a 1 x height column side by side, each
    refined from real data with one pixel changed."""
    rng = random.Random(height)
    col = [[1]] * height
    insts = []
    for k in range(count):
        refined = [[1] for _ in range(height)]
        refined[rng.randrange(height)] = [0]
        insts.append((0, 2 * k, 0, refined, (0, 0, 0, 0)))
    w = 2 * count
    text = J.text_region_huffman(w, height, 0, 0, 0, [col], insts, refine=True)
    return page(w, height) + J.segment(1, 0, column_dict(height)) + \
        J.segment(2, 6, text, [1]), J.render_text(w, height, [col], insts, 1, False)


def many_symbols(count):
    """An arithmetic dictionary of count different small symbols, all placed
    by a text region in rows: a dictionary of many symbols as data pay for."""
    syms = [[[(k >> (3 * y + x)) & 1 for x in range(3)] for y in range(5)] for k in range(count)]
    syms = [s for s in syms if any(map(any, s))]
    per_row = 128
    insts = [(k, 4 * (k % per_row), 6 * (k // per_row), None, None) for k in range(len(syms))]
    w, h = 4 * per_row, 6 * ((len(syms) + per_row - 1) // per_row)
    glob = J.segment(0, 0, J.symbol_dict_arith(syms, [1] * len(syms)), page=0)
    text = J.text_region_arith(w, h, 0, 0, 0, syms, insts)
    return (J.segment(1, 48, J.page_info(w, h)) + J.segment(2, 6, text, [0]), glob,
            J.render_text(w, h, syms, insts, 1, False))


def tiny_symbols(count):
    """An arithmetic dictionary of count symbols of one pixel each, all
    exported: a few dozen bytes of data, each symbol's cost its own."""
    at = [(3, -1), (-3, -1), (2, -2), (-2, -2)]
    mq = J.MqEncoder()
    st = J.IntStats()
    mq.encode_int(st.t["dh"], 1)
    for i in range(count):
        mq.encode_int(st.t["dw"], 1 if i == 0 else 0)
        mq.encode(st.generic, 0, i % 3 == 0)
    mq.encode_int(st.t["dw"], None)
    for run in (0, count):
        mq.encode_int(st.t["ex"], run)
    return struct.pack(">H", 0) + struct.pack(">bbbbbbbb", *sum(at, ())) + \
        struct.pack(">II", count, count) + J.strip_ones(mq.finish())


def exported_again(count):
    """A dictionary of no new symbols exporting the count symbols of the one
    it refers to."""
    mq = J.MqEncoder()
    st = J.IntStats()
    for run in (0, count):
        mq.encode_int(st.t["ex"], run)
    return struct.pack(">H", 0) + struct.pack(">bbbbbbbb", 3, -1, -3, -1, 2, -2, -2, -2) + \
        struct.pack(">II", count, 0) + mq.finish()


def copies_of_region(copies, op):
    """A 4096 x 40000 page and copies of one immediate generic region of its
    size, each its own segment, whose two bytes of data leave the rest of
    its 164 million pixels to filler."""
    gen = J.region_info(4096, 40000, 0, 0, op) + bytes([0]) + \
        struct.pack(">bbbbbbbb", 3, -1, -3, -1, 2, -2, -2, -2) + b"\x00\x00"
    return page(4096, 40000) + b"".join(J.segment(1 + k, 38, gen) for k in range(copies))


def regions_over_page(count, turned, hop, w=4960, h=7016):
    """One pattern dictionary and count halftone regions over the whole of an A4
    page at 600 dpi, each of one gray value (its planes a few bytes), tiled by
    2 x 2 patterns or turned 45 degrees against 4 x 4 ones; or, with count 16, a
    4 x 4 array of regions side by side that covers the page once."""
    size = 4 if turned else 2
    pats = [[[int((x + y + k) % 3 == 0) for x in range(size)] for y in range(size)]
            for k in range(4)]
    out = page(w, h) + J.segment(1, 16, J.pattern_dict(pats, size, size))
    side = count == 16
    rw, rh = (w // 4, h // 4) if side else (w, h)
    if turned:
        cells, gx, gy = J.turned_grid(rw, rh, 362, size)
        seg, _ = J.halftone_region(rw, rh, 0, 0, hop, [[1] * cells] * cells, gx, gy, 362, 362,
                                   4, size, size, hop=hop)
    else:
        seg, _ = J.halftone_region(rw, rh, 0, 0, hop, [[1] * (rw // 2)] * (rh // 2), 0, 0, 512,
                                   0, 4, size, size, hop=hop)
    for k in range(count):
        # The region's place sits at bytes 8 to 15 of its fields.
        at = struct.pack(">ii", rw * (k % 4), rh * (k // 4)) if side else seg[8:16]
        out += J.segment(2 + k, 22, seg[:8] + at + seg[16:], [1])
    return out, pats


def budget_cases():
    """Tiny streams whose work only the budget of their job (here the stream's
    decode) bounds: copies of a region spend it once, so eight of them decode
    as one does (XOR would undo a second one)."""
    out = []
    # Halftone regions drawn again and again over the same page from one pattern
    # dictionary, straight and turned: the page's area pays for one pass of
    # them, the others are charged. And a grid turned 45 degrees against 57 x 57
    # patterns, a cell of another gray value among every 128 of a row, each
    # pixel under hundreds of them.
    for name, turned in (("halftone_regions_over_page", False),
                         ("halftone_turned_regions_over_page", True)):
        out.append((name, regions_over_page(300, turned, 2)[0], None, "any"))
    pats = [[[int((x + y + k) % 3 == 0) for x in range(57)] for y in range(57)] for k in range(2)]
    cells, gx, gy = J.turned_grid(4096, 4096, 362, 57)
    seg, _ = J.halftone_region(4096, 4096, 0, 0, 0, [[int(n % 128 != 5) for n in range(cells)]] *
                               cells, gx, gy, 362, 362, 2, 57, 57)
    out.append(("halftone_turned_over_one_another", page(4096, 4096) +
                J.segment(1, 16, J.pattern_dict(pats, 57, 57)) + J.segment(2, 22, seg, [1]),
                None, "any"))
    out.append(("region_copies_1", copies_of_region(1, 2), None, "any"))
    out.append(("region_copies_8", copies_of_region(8, 2), None, "same region_copies_1"))
    # Ten thousand instances of a 1 x 1,048,576 symbol, placed by real data
    # on a page a pixel wide: each draws a million narrow rows.
    insts = [(0, 0, 0, None, None)] * 10000
    text = J.text_region_arith(1, 1 << 20, 0, 0, 0, [[[1]]], insts)
    # 64 halftones of a grid of 2^26 cells of one gray whose planes a few runs
    # code, each XORed onto the page: their cells, drawn 64 at a time, and
    # their regions are charged, so that the copies spend the budget.
    row = [3] * 8192
    seg, _ = J.halftone_region(8192, 8192, 0, 0, 2, [row] * 8192, 0, 0, 256, 0, 4, 1, 1)
    out.append(("halftone_grid_copies_64", page(8192, 8192) +
                J.segment(1, 16, J.pattern_dict([[[k & 1]] for k in range(4)], 1, 1)) +
                b"".join(J.segment(2 + k, 22, seg, [1]) for k in range(64)), None, "any"))
    out.append(("tall_symbol_instances", page(1, 1 << 20) +
                J.segment(1, 0, column_dict(1 << 20)) + J.segment(2, 6, text, [1]), None, "any"))
    # Refinements from empty pieces: each piece's decisions on filler count,
    # the grace being the stream's. A hundred instances of a 1 x 1,048,576
    # column refined, and a hundred symbols of a dictionary so refined.
    tall = page(1, 1) + J.segment(1, 0, column_dict(1 << 20))
    out.append(("empty_piece_refinements", tall + J.segment(2, 6, empty_piece_text(100), [1]),
                None, "any"))
    out.append(("empty_piece_symbols", tall + J.segment(2, 0, empty_piece_dict(100, 1 << 20), [1]),
                None, "any"))
    return out


def memory_cases():
    """Streams written beside the table, not in it: their memory, far more
    than its rows take, only the memory budget bounds. 16,392 symbols of
    1024 x 128 in a few bytes of globals, read from filler but for a few
    pixels: the bitmaps taken on filler are charged at what they cost, and
    the dictionary outgrows the memory budget before the work budget; the
    page after it decodes. And a 139-byte page fuzz_jbig2 found, kept as it
    came, whose refinement region of 16,777,615 x 16,777,512 pixels (61 rows
    of them on the page, a reference beside it) decodes on filler until the
    budget ends it."""
    bm = pattern(16, 8, 7)
    symbols = ("filler_symbols_16392",
               page(16, 8) + J.segment(2, 38, J.generic_region(bm, 0, 0, 0, 0)),
               J.segment(0, 0, filler_dict(16392, 1024, 128), page=0), bm)
    wide = bytes.fromhex(
        "00000000300001000000130000018f0000009000000000000000000000000000"
        "00012400010000002b0000018f0000019000000000d3d7d7d08982fa28fdff02"
        "fefefed7027ffc36dfff1a5f2f7fb8eb0ef3ffac000000022a2001010000001f"
        "0100018f0100012800000000000000537439747970655fc8696e666fac000000"
        "022a2001010001000000d7")
    # Typical prediction over a page of ones, a refinement region 2^24
    # pixels wide beside a page of 399: whole bytes of it are decided
    # without decoding, every row's 2 MB of them costing work.
    ref = J.region_info(1 << 24, 200, 0, 0, 0) + bytes([2]) + struct.pack(">bbbb", -1, -1, -1, -1)
    typical = page(399, 200, default_pixel=1) + J.segment(1, 42, ref)
    # Two more fuzz_jbig2 found, kept as they came: a 92-byte dictionary in
    # the globals of symbols 3 x 2189 read from filler, their AT pixels far
    # off, rows of a byte each; and a 154-byte page whose refinement region
    # 13 million pixels wide over a page of 36, with typical prediction,
    # makes runs of a few pixels at a time across long uniform stretches.
    narrow = bytes.fromhex(
        "ff1f0000000000470000010000000000cb89e9585e00106200000800000852cf0000"
        "0040000000a400000000000206200001000000a0000000280000005000000000000000"
        "0000ee640000000789ade9f2f0bee9c4cf2b98ac1bffac")
    stretches = bytes.fromhex(
        "00000000300001000000130000002400000018000000000000000000000000000001"
        "2600010000002d0000001e000000140000000800000000000003e8250100c0600000"
        "5c3eae320b642417692c2974dc301ce7ffac000000022a00010000002e00c7001e00"
        "00000f00000000000000000403f054ee3c08ad80780612b62adeccfb29d94ba6b8d8"
        "bbf5f9d7e7ffac0000000332000100000000")
    return [symbols, ("fuzzed_wide_refinement", wide, None, "any"),
            ("wide_typical_refinement", typical, None, "any"),
            ("fuzzed_narrow_symbols", b"", narrow, "any"),
            ("fuzzed_refinement_stretches", stretches, None, "any")]


# The valid shapes of the budget cases, at sizes real streams have, and
# the shapes of the dictionaries whose symbols cost a few bytes each: 2^18
# symbols of a pixel, kept in the globals and placed by a text region, and
# the same exported again by forty dictionaries each referring to the one
# before; a Huffman text region whose symbol codes, one for each of 2^16
# symbols, are all 16 bits long, placing the last symbol a thousand times;
# sixteen halftone regions side by side over an A4 page.
def budget_shapes():
    stream, expect = refined_columns(40, 2048)
    stream_glob_expect = many_symbols(16392)
    count = 1 << 18
    tiny = J.segment(0, 0, tiny_symbols(count), page=0)
    insts = [(k * 7919 % count, 3 * (k % 20), 2 * (k // 20), None, None) for k in range(400)]
    insts.sort(key=lambda i: (i[2], i[1]))
    syms = [[[int(k % 3 == 0)]] for k in range(count)]
    expect_tiny = J.render_text(60, 40, syms, insts, 1, False)
    text = J.text_region_arith(60, 40, 0, 0, 0, syms, insts)
    tiny_page = J.segment(1, 48, J.page_info(60, 40)) + J.segment(2, 6, text, [0])
    again = tiny + b"".join(J.segment(k, 0, exported_again(count), [k - 1], page=0)
                            for k in range(1, 41))
    text = J.text_region_arith(60, 40, 0, 0, 0, syms, insts)
    again_page = J.segment(41, 48, J.page_info(60, 40)) + J.segment(42, 6, text, [40])
    wide = 1 << 16
    glob = J.segment(0, 0, tiny_symbols(wide), page=0)
    syms = [[[int(k % 3 == 0)]] for k in range(wide)]
    insts = [(wide - 1, k % 16, 2 * (k // 16), None, None) for k in range(1000)]
    text = J.text_region_huffman(16, 126, 0, 0, 0, syms, insts)
    # The regions cover the page once, each of its pixels once.
    side, pats = regions_over_page(16, False, 0)
    return [("refined_columns", stream, None, expect),
            ("many_symbols",) + stream_glob_expect,
            ("tiny_symbols_262144", tiny_page, tiny, expect_tiny),
            ("tiny_symbols_exported_again", again_page, again, expect_tiny),
            ("huffman_symbol_codes_65536",
             J.segment(1, 48, J.page_info(16, 126)) + J.segment(2, 6, text, [0]), glob,
             J.render_text(16, 126, syms, insts, 1, False)),
            ("halftone_regions_side_by_side", side, None,
             J.tiled_halftone(4960, 7016, [[1] * 2480] * 3508, pats))]


# Hostile in their numbers, yet not damaged: placements saturate and miss the
# page, a grid's rows miss its region, a region's rows lie below its page.
FAR = []


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    names = []
    hostile = hostile_cases() + budget_cases()
    for kind, cases in (("edge", edge_cases() + FAR + budget_shapes()), ("hostile", hostile)):
        for name, stream, glob, expect in cases:
            with open(os.path.join(folder, name + ".jb2"), "wb") as f:
                f.write(stream)
            if glob is not None:
                with open(os.path.join(folder, name + ".glob"), "wb") as f:
                    f.write(glob)
            with open(os.path.join(folder, name + ".expect"), "wb") as f:
                f.write(expect.encode() if isinstance(expect, str) else J.pbm(expect))
            names.append("%s %s" % (kind, name))
    with open(os.path.join(folder, "cases.txt"), "w") as f:
        f.write("\n".join(names) + "\n")
    for name, stream, glob, _ in memory_cases():
        with open(os.path.join(folder, name + ".jb2"), "wb") as f:
            f.write(stream)
        if glob is not None:
            with open(os.path.join(folder, name + ".glob"), "wb") as f:
                f.write(glob)


if __name__ == "__main__":
    main()
