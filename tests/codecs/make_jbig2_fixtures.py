#!/usr/bin/env python3
"""Writes the JBIG2 decoding fixtures into jbig2/ beside this script.

Each case is <name>.jb2 (the page's segments), <name>.glob when the case has a
globals stream, and <name>.pbm, the bitmap the encoder was given (1 = black).
fixtures.pdf holds every case as an image XObject with JBIG2Decode (and
JBIG2Globals when present); cases.txt lists one case a line: name, object
number, has globals (0/1), jbig2dec decodes it (0/1). MMR data comes from
tiffcp -c g4.

    python3 make_jbig2_fixtures.py            # rewrites jbig2/
"""
import os
import random
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import jbig2_writer as J  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "jbig2")


def noise(rng, w, h, density=0.3):
    return [[1 if rng.random() < density else 0 for _ in range(w)] for _ in range(h)]


def shapes(rng, w, h):
    """Blobs and strokes: compressible, with runs the templates can learn."""
    bm = [[0] * w for _ in range(h)]
    for _ in range(max(3, w * h // 150)):
        x0, y0 = rng.randrange(w), rng.randrange(h)
        rw, rh = rng.randrange(1, 9), rng.randrange(1, 7)
        for y in range(y0, min(h, y0 + rh)):
            for x in range(x0, min(w, x0 + rw)):
                bm[y][x] = 1
    return bm


def glyph(rng, w, h):
    g = [[0] * w for _ in range(h)]
    for y in range(h):
        for x in range(w):
            edge = x in (0, w - 1) or y in (0, h - 1)
            g[y][x] = 1 if (edge and rng.random() < 0.8) or rng.random() < 0.2 else 0
    return g


def blank(w, h, v=0):
    return [[v] * w for _ in range(h)]


def page_stream(w, h, regions, default_pixel=0, striping=0, page_height=None):
    segs = J.segment(0, 48, J.page_info(w, h if page_height is None else page_height,
                                        default_pixel, 0, striping))
    num = 1
    for seg_type, data, referred in regions:
        segs += J.segment(num, seg_type, data, referred)
        num += 1
    return segs + J.segment(num, 49, b"")


def cases():
    rng = random.Random(26)
    out = []

    # Generic regions: every template, AT pixels near and far, typical prediction.
    for templ in range(4):
        for tp in (False, True):
            bm = shapes(rng, 45, 23)
            if tp:
                bm[5] = list(bm[4])
                bm[6] = list(bm[4])
                bm[0] = [0] * 45
            page = page_stream(45, 23, [(38, J.generic_region(bm, 0, 0, 0, templ, tpgdon=tp), [])])
            out.append(("generic_t%d%s" % (templ, "_tp" if tp else ""), page, None, bm))
    bm = shapes(rng, 40, 30)
    far = [(-13, 0), (9, -7), (-25, -3), (20, -12)]
    out.append(("generic_at_far", page_stream(40, 30, [
        (38, J.generic_region(bm, 0, 0, 0, 0, at=far), [])]), None, bm))
    bm = shapes(rng, 40, 30)
    out.append(("generic_t1_at_far", page_stream(40, 30, [
        (38, J.generic_region(bm, 0, 0, 0, 1, at=[(-11, -9)]), [])]), None, bm))

    # Regions combined onto a page with a default pixel and each operator.
    page = blank(50, 20)
    regions = []
    for op in range(5):
        part = noise(rng, 12, 9, 0.5)
        x, y = op * 11, op * 3
        J.combine(page, part, x, y, op)
        regions.append((39, J.generic_region(part, x, y, op, 2), []))
    out.append(("combine_ops", page_stream(50, 20, regions), None, page))

    # Refinement: of the page area (no reference), and of an intermediate region.
    for templ in (0, 1):
        for tp in (False, True):
            base = shapes(rng, 30, 20)
            target = [list(r) for r in base]
            for _ in range(25):
                target[rng.randrange(20)][rng.randrange(30)] ^= 1
            # At the page origin: jbig2dec takes the reference area elsewhere.
            page = blank(36, 24)
            J.combine(page, base, 0, 0, 0)
            ref_area = [row[0:30] for row in page[0:20]]
            J.combine(page, target, 0, 0, 4)
            stream = page_stream(36, 24, [
                (38, J.generic_region(base, 0, 0, 0, 0), []),
                (42, J.refinement_region(target, ref_area, 0, 0, 4, templ, tpgron=tp), [])])
            out.append(("refine_page_t%d%s" % (templ, "_tp" if tp else ""), stream, None, page))
    # Striped page: unknown height, grows as regions reach below it.
    parts = [shapes(rng, 32, 10) for _ in range(3)]
    page = blank(32, 30)
    regions = []
    for k, part in enumerate(parts):
        J.combine(page, part, 0, 10 * k, 0)
        regions.append((38, J.generic_region(part, 0, 10 * k, 0, 0), []))
        regions.append((50, (10 * k + 9).to_bytes(4, "big"), []))
    out.append(("striped", page_stream(32, 0, regions, striping=0x8000 | 10,
                                       page_height=0xFFFFFFFF), None, page))

    # MMR generic regions.
    for w, h in ((37, 21), (70, 9)):
        bm = shapes(rng, w, h)
        out.append(("mmr_%dx%d" % (w, h), page_stream(w, h, [
            (38, J.mmr_region(bm, 0, 0, 0, J.g4_strip(bm)), [])]), None, bm))

    # Symbol dictionaries in the globals, text regions on the page.
    syms = [glyph(rng, rng.randrange(3, 9), h) for h in (5, 5, 5, 7, 7, 9, 9, 9)]
    syms.sort(key=len)
    glob = J.segment(0, 0, J.symbol_dict_arith(syms, [1] * len(syms)), page=0)
    for corner in range(4):
        for transposed in (False, True):
            insts = []
            s = 1
            for k in range(7):
                sid = (k * 3 + corner) % len(syms)
                insts.append((sid, s, 12 + (k % 2) * 10, None, None))
                s += 10
            insts.sort(key=lambda i: (i[2], i[1]))
            w, h = (80, 40) if not transposed else (40, 80)
            page = J.render_text(w, h, syms, insts, corner, transposed)
            text = J.text_region_arith(w, h, 0, 0, 0, syms, insts, corner=corner,
                                       transposed=transposed, strips_log=1, s_offset=2)
            out.append(("text_corner%d%s" % (corner, "_tr" if transposed else ""),
                        J.segment(1, 48, J.page_info(w, h)) + J.segment(2, 6, text, [0]),
                        glob, page))
    # Text region with refined instances and a default pixel of 1.
    insts = []
    s = 0
    for k in range(6):
        sym = syms[k]
        refined = None
        rd = None
        if k % 2:
            rdw, rdh = (1, -1) if k != 3 else (-2, 1)
            hh, ww = len(sym) + rdh, len(sym[0]) + rdw
            refined = noise(rng, ww, hh, 0.5)
            rd = (rdw, rdh, 0, 1)
        insts.append((k, s, 9, refined, rd))
        s += 9
    page = J.render_text(60, 14, syms, insts, 1, False, default_pixel=0)
    text = J.text_region_arith(60, 14, 0, 0, 0, syms, insts, refine=True)
    out.append(("text_refine", J.segment(1, 48, J.page_info(60, 14)) +
                J.segment(2, 7, text, [0]), glob, page))
    # Intermediate text region, then refined onto the page.
    insts = [(0, 0, 0, None, None), (4, 6, 0, None, None)]
    mid = J.render_text(20, 12, syms, insts, 1, False)
    target = [list(r) for r in mid]
    target[2][3] ^= 1
    target[7][10] ^= 1
    page = blank(24, 14)
    J.combine(page, target, 2, 1, 0)
    out.append(("text_intermediate", J.segment(1, 48, J.page_info(24, 14)) +
                J.segment(2, 4, J.text_region_arith(20, 12, 2, 1, 0, syms, insts), [0]) +
                J.segment(3, 42, J.refinement_region(target, mid, 2, 1, 0, 1), [2]),
                glob, page))

    # Refinement/aggregation in a dictionary: refined and aggregated symbols.
    base = [glyph(rng, 5, 6), glyph(rng, 7, 6)]
    new = [[list(r) for r in base[0]], None, None]
    new[0][2][2] ^= 1
    agg_insts = [(0, 0, 0, None, None), (1, 6, 0, None, None)]
    new[1] = J.render_text(13, 6, base, agg_insts, 1, False)
    new[2] = J.render_text(12, 6, base, [(1, 0, 0, None, None), (0, 8, 0, None, None)], 1, False)
    new[2] = [row[:12] for row in new[2]]
    agg2 = [(1, 0, 0, None, None), (0, 8, 0, None, None)]
    first = J.segment(0, 0, J.symbol_dict_arith(base, [1, 1]), page=0)
    second = J.symbol_dict_arith(new, [0, 0, 1, 1, 1], inputs=base,
                                 refagg=[("ref", 0, 0, 0), ("agg", agg_insts), ("agg", agg2)])
    glob2 = first + J.segment(1, 0, second, [0], page=0)
    all_syms = base + new
    insts = [(4, 0, 0, None, None), (2, 15, 0, None, None), (3, 22, 0, None, None)]
    page = J.render_text(40, 8, all_syms[2:], [(i - 2, s, t, r, d) for i, s, t, r, d in insts], 1,
                         False)
    text = J.text_region_arith(40, 8, 0, 0, 0, all_syms[2:],
                               [(i - 2, s, t, r, d) for i, s, t, r, d in insts])
    out.append(("symbol_refagg", J.segment(2, 48, J.page_info(40, 8)) +
                J.segment(3, 6, text, [1]), glob2, page))

    # Huffman dictionaries (collective bitmaps uncompressed and MMR) and text regions.
    hsyms = [glyph(rng, rng.randrange(3, 8), h) for h in (4, 4, 6, 6, 6, 8)]
    hsyms.sort(key=lambda g: (len(g), len(g[0])))
    for label, mmr in (("raw", None), ("mmr", J.g4_strip)):
        d = J.symbol_dict_huffman(hsyms, [1] * len(hsyms), mmr_of=mmr)
        insts = sorted([(k, 2 + 9 * k, 10, None, None) for k in range(len(hsyms))],
                       key=lambda i: (i[2], i[1]))
        page = J.render_text(60, 14, hsyms, insts, 0, False)
        text = J.text_region_huffman(60, 14, 0, 0, 0, hsyms, insts, corner=0)
        out.append(("huffman_%s" % label, J.segment(1, 48, J.page_info(60, 14)) +
                    J.segment(2, 6, text, [0]), J.segment(0, 0, d, page=0), page))
    # A user code table for the S differences, and strips.
    table_rows = [(2, 2), (3, 3), (3, 4), (3, 6)]
    user = J.user_table(table_rows, -4, 88, True, 4, 4, 2)
    ctab = J.code_table_segment(table_rows, -4, 88, True, 3, 3, 4, 4, 2)
    insts = [(k % len(hsyms), 3 + 11 * k, 8 + (k % 3) * 8, None, None) for k in range(6)]
    insts.sort(key=lambda i: (i[2], i[1]))
    page = J.render_text(72, 30, hsyms, insts, 1, False)
    text = J.text_region_huffman(72, 30, 0, 0, 0, hsyms, insts, ds_table=user, user_ds=True,
                                 strips_log=2, corner=1)
    d = J.symbol_dict_huffman(hsyms, [1] * len(hsyms))
    out.append(("huffman_user_table", J.segment(2, 48, J.page_info(72, 30)) +
                J.segment(3, 53, ctab) + J.segment(4, 6, text, [0, 3]),
                J.segment(0, 0, d, page=0), page))

    # Pattern dictionary and halftone regions, skip off and on.
    pw, ph = 4, 4
    pats = [[[1 if (x + y) < k else 0 for x in range(pw)] for y in range(ph)] for k in range(5)]
    for skip in (False, True):
        gw, gh = 9, 7
        gray = [[rng.randrange(len(pats)) for _ in range(gw)] for _ in range(gh)]
        gx, gy, sx, sy = -3 * 256, -2 * 256, 4 * 256, 0
        w, h = 30, 22
        seg, skipmap = J.halftone_region(w, h, 0, 0, 0, gray, gx, gy, sx, sy, len(pats), pw, ph,
                                         skip=skip, hop=0)
        page = J.render_halftone(w, h, [[0 if skipmap and skipmap[m][n] else v
                                         for n, v in enumerate(r)] for m, r in enumerate(gray)],
                                 gx, gy, sx, sy, pats, skipmap)
        out.append(("halftone%s" % ("_skip" if skip else ""),
                    J.segment(1, 48, J.page_info(w, h)) + J.segment(2, 16, J.pattern_dict(
                        pats, pw, ph)) + J.segment(3, 22, seg, [2]), None, page))
    return out + later_cases()


def huffman_text_page(w, h, syms, insts, glob, **kw):
    """A page of one Huffman text region over the symbols of the globals' dictionary 0."""
    text = J.text_region_huffman(w, h, 0, 0, 0, syms, insts, **kw)
    return J.segment(1, 48, J.page_info(w, h)) + J.segment(2, 6, text, [0]), glob


def later_cases():
    """Each shows one way a decoder can misread a stream that the cases above never
    reach."""
    rng = random.Random(38)
    out = []

    # Template 3 with typical prediction over rows whose pixels keep using the context
    # the prediction bit is coded in.
    a = [1 if i % 4 in (1, 2) else 0 for i in range(48)]
    b = [1 if i % 4 in (0, 2) else 0 for i in range(48)]
    bm = [list(r) for r in (a, b, b, a, b, a, a, b, b, b, a, b, a, b, a, a)]
    for _ in range(12):
        bm[rng.randrange(1, len(bm))][rng.randrange(48)] ^= 1
    out.append(("generic_t3_tp_context", page_stream(48, len(bm), [
        (38, J.generic_region(bm, 0, 0, 0, 3, at=[(2, -1)], tpgdon=True), [])]), None, bm))

    # A Huffman text region with strip differences from B.12, one from each of its
    # wider rows (10, 11, 13, 17, 25, 41).
    hs = [glyph(rng, 5, 6) for _ in range(3)]
    hglob = J.segment(0, 0, J.symbol_dict_huffman(hs, [1, 1, 1]), page=0)
    insts = [(k % 3, 3 + 6 * k, t, None, None) for k, t in enumerate((9, 20, 33, 50, 75, 116))]
    page = J.render_text(44, 120, hs, insts, 0, False)
    stream, glob = huffman_text_page(44, 120, hs, insts, hglob, corner=0, dt_b12=True)
    out.append(("huffman_dt_b12", stream, glob, page))

    # Two height classes, each an MMR collective bitmap without its end-of-block code:
    # the Huffman codes of the second class follow the first bitmap's last byte.
    ms = sorted((glyph(rng, rng.randrange(4, 9), h) for h in (5, 5, 7, 7)),
                key=lambda g: (len(g), len(g[0])))
    d = J.symbol_dict_huffman(ms, [1] * 4, mmr_of=lambda g: J.strip_eofb(J.g4_strip(g)))
    insts = [(k, 2 + 10 * k, 9, None, None) for k in range(4)]
    page = J.render_text(44, 12, ms, insts, 0, False)
    stream, glob = huffman_text_page(44, 12, ms, insts, J.segment(0, 0, d, page=0), corner=0)
    out.append(("huffman_mmr_two_classes", stream, glob, page))

    # Huffman text region refinement: each refined bitmap is its own arithmetic-coded piece
    # (template 1, without AT pixels, which jbig2dec does not read in Huffman regions).
    insts = []
    for k in range(5):
        sym = hs[k % 3]
        refined = rd = None
        if k in (1, 2, 4):
            rdw, rdh = (1, 0) if k != 2 else (-2, 1)
            refined = glyph(rng, len(sym[0]) + rdw, len(sym) + rdh)
            rd = (rdw, rdh, 0, 1 if k == 4 else 0)
        insts.append((k % 3, 1 + 8 * k, 2, refined, rd))
    page = J.render_text(44, 12, hs, insts, 1, False)
    stream, glob = huffman_text_page(44, 12, hs, insts, hglob, refine=True, rtempl=1)
    out.append(("huffman_text_refine", stream, glob, page))

    # A Huffman dictionary refining one symbol and aggregating three instances (one of
    # them refined) into another.
    base = [glyph(rng, 5, 6), glyph(rng, 6, 6)]
    n0 = [list(r) for r in base[0]]
    n0[2][1] ^= 1
    n0[4][3] ^= 1
    tweaked = [list(r) for r in base[1]]
    tweaked[1][2] ^= 1
    agg = [(0, 0, 0, None, None), (1, 6, 0, tweaked, (0, 0, 0, 0)), (2, 13, 0, None, None)]
    n1 = J.render_text(20, 6, base + [n0], agg, 1, False)
    first = J.segment(0, 0, J.symbol_dict_huffman(base, [1, 1]), page=0)
    second = J.symbol_dict_huffman_refagg([n0, n1], [("ref", 0, 0, 0), ("agg", agg)],
                                          [0, 0, 1, 1], base)
    insts = [(1, 1, 2, None, None), (0, 24, 2, None, None)]
    page = J.render_text(32, 10, [n0, n1], insts, 1, False)
    text = J.text_region_huffman(32, 10, 0, 0, 0, [n0, n1], insts)
    out.append(("huffman_aggregate", J.segment(2, 48, J.page_info(32, 10)) +
                J.segment(3, 6, text, [1]), first + J.segment(1, 0, second, [0], page=0), page))

    # A dictionary coded with the statistics the one before it retained.
    st = J.IntStats()
    r1 = sorted((glyph(rng, rng.randrange(4, 8), h) for h in (6, 6, 8)), key=len)
    r2 = sorted((glyph(rng, rng.randrange(4, 8), h) for h in (6, 8, 8)), key=len)
    d1 = J.symbol_dict_arith(r1, [1, 1, 1], stats=st, retain=True)
    d2 = J.symbol_dict_arith(r2, [0, 0, 0, 1, 1, 1], inputs=r1, stats=st, use=True)
    insts = [(k, 1 + 8 * k, 1, None, None) for k in range(3)]
    page = J.render_text(28, 10, r2, insts, 1, False)
    text = J.text_region_arith(28, 10, 0, 0, 0, r2, insts)
    out.append(("retained_statistics", J.segment(2, 48, J.page_info(28, 10)) +
                J.segment(3, 6, text, [1]),
                J.segment(0, 0, d1, page=0) + J.segment(1, 0, d2, [0], page=0), page))

    # Two immediate regions, the first of unknown length (its data end with the marker and
    # its row count), or with its end marker and trailing 0xFF bytes left out.
    top, bottom = shapes(rng, 40, 10), shapes(rng, 40, 10)
    page = top + bottom
    second = J.segment(2, 38, J.generic_region(bottom, 0, 10, 0))
    first = J.generic_region(top, 0, 0, 0)
    out.append(("unknown_length_then_region", J.segment(0, 48, J.page_info(40, 20)) +
                J.segment(1, 38, first + struct.pack(">I", 10), data_length=0xFFFFFFFF) +
                second, None, page))
    out.append(("stripped_then_region", J.segment(0, 48, J.page_info(40, 20)) +
                J.segment(1, 38, J.strip_end(first)) + second, None, page))
    return out + filler_cases()


def filler_cases():
    """Regions coded in a few bytes: an encoder dropped the 1-bits before the end marker,
    and the decoder draws hundreds of pixels a bit from the filler it supplies."""
    rng = random.Random(46)
    out = []
    at = [(3, -1), (-3, -1), (2, -2), (-2, -2)]
    w, h = 399, 400
    top = J.likely_bitmap(w, h, {(0, 0): 1},
                          lambda bm, x, y: J.generic_context(bm, x, y, 0, at))
    under = shapes(rng, w, h)
    page = [[a ^ b for a, b in zip(r1, r2)] for r1, r2 in zip(under, top)]
    out.append(("stripped_ones_xor", page_stream(w, h, [
        (38, J.generic_region(under, 0, 0, 0), []),
        (38, J.strip_ones(J.generic_region(top, 0, 0, 2)), [])]), None, page))
    # An intermediate region refined onto the page, both coded on filler.
    base = top
    target = J.likely_bitmap(w, h, {(0, 0): 0}, lambda bm, x, y: J.refinement_context(
        bm, base, x, y, 0, 0, 0, ((-1, -1), (-1, -1))))
    out.append(("stripped_ones_refine", page_stream(w, h, [
        (36, J.strip_ones(J.generic_region(base, 0, 0, 0)), []),
        (42, J.strip_ones(J.refinement_region(target, base, 0, 0, 0, 0)), [1])]), None, target))
    return out


# Cases jbig2dec 0.19 does not decode as the standard has them: it leaves
# retained statistics unimplemented, reads a symbol code table inside a
# Huffman dictionary's aggregation, gets Huffman text refinement wrong, past
# the end of arithmetic-coded data whose end marker was left out decodes other
# bits than those of 0xFF bytes, and refines no intermediate region coded on
# filler.
BEYOND_JBIG2DEC = {"retained_statistics", "huffman_aggregate", "huffman_text_refine",
                   "stripped_then_region", "stripped_ones_refine"}


def main():
    os.makedirs(OUT, exist_ok=True)
    for f in os.listdir(OUT):
        os.remove(os.path.join(OUT, f))
    images = []
    lines = []
    for k, (name, page, glob, bm) in enumerate(cases()):
        with open(os.path.join(OUT, name + ".jb2"), "wb") as f:
            f.write(page)
        if glob is not None:
            with open(os.path.join(OUT, name + ".glob"), "wb") as f:
                f.write(glob)
        with open(os.path.join(OUT, name + ".pbm"), "wb") as f:
            f.write(J.pbm(bm))
        images.append((len(bm[0]), len(bm), page, glob))
        lines.append("%s %d %d %d" % (name, 2 * k + 1, int(glob is not None),
                                      int(name not in BEYOND_JBIG2DEC)))
    with open(os.path.join(OUT, "fixtures.pdf"), "wb") as f:
        f.write(J.pdf_with_images(images))
    with open(os.path.join(OUT, "cases.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
