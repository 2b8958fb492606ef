"""A small JBIG2 encoder (embedded segment streams) for test fixtures.

Bitmaps are lists of rows of 0/1 (1 = black). The arithmetic coder is the MQ
encoder of T.88 Annex E; contexts are formed in the same bit order as the
decoder under test, which is a fixed permutation of the standard's and so
codes the same data. Everything here favours clarity over speed, except that
full-size pages stay quick to write: a row repeated as one list object is worked
on once.
"""
import itertools
import re
import struct
import subprocess
import sys
import tempfile
import os

QE = [0x5601, 0x3401, 0x1801, 0x0AC1, 0x0521, 0x0221, 0x5601, 0x5401, 0x4801, 0x3801, 0x3001,
      0x2401, 0x1C01, 0x1601, 0x5601, 0x5401, 0x5101, 0x4801, 0x3801, 0x3401, 0x3001, 0x2801,
      0x2401, 0x2201, 0x1C01, 0x1801, 0x1601, 0x1401, 0x1201, 0x1101, 0x0AC1, 0x09C1, 0x08A1,
      0x0521, 0x0441, 0x02A1, 0x0221, 0x0141, 0x0111, 0x0085, 0x0049, 0x0025, 0x0015, 0x0009,
      0x0005, 0x0001, 0x5601]
NMPS = [1, 2, 3, 4, 5, 38, 7, 8, 9, 10, 11, 12, 13, 29, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24,
        25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 45, 46]
NLPS = [1, 6, 9, 12, 29, 33, 6, 14, 14, 14, 17, 18, 20, 21, 14, 14, 15, 16, 17, 18, 19, 19, 20,
        21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42,
        43, 46]
SWITCH = [1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1] + [0] * 32


class Contexts:
    """One statistics table: state index and MPS per context."""

    def __init__(self):
        self.index = {}
        self.mps = {}


class MqEncoder:
    def __init__(self):
        self.a = 0x8000
        self.c = 0
        self.ct = 12
        self.out = [0]  # the byte before the first, dropped at the end

    def encode(self, table, cx, d):
        i = table.index.get(cx, 0)
        mps = table.mps.get(cx, 0)
        qe = QE[i]
        self.a -= qe
        if d == mps:
            if self.a & 0x8000:
                self.c += qe
                return
            if self.a < qe:
                self.a = qe
            else:
                self.c += qe
            table.index[cx] = NMPS[i]
        else:
            if self.a < qe:
                self.c += qe
            else:
                self.a = qe
            if SWITCH[i]:
                table.mps[cx] = 1 - mps
            table.index[cx] = NLPS[i]
        while True:
            self.a = (self.a << 1) & 0xFFFF
            self.c = (self.c << 1) & 0xFFFFFFFF
            self.ct -= 1
            if self.ct == 0:
                self.byte_out()
            if self.a & 0x8000:
                break

    def encode_run(self, table, cx, d, n):
        """n decisions d in context cx; those of the more probable symbol that
        leave the interval over half full need no renormalisation and are
        summed at once, which gives the same code."""
        while n > 0:
            qe = QE[table.index.get(cx, 0)]
            if d == table.mps.get(cx, 0) and self.a - qe >= 0x8000:
                k = min(n, (self.a - 0x8000) // qe)
                self.a -= k * qe
                self.c += k * qe
                n -= k
                if n == 0:
                    break
            self.encode(table, cx, d)
            n -= 1

    def byte_out(self):
        b = self.out[-1]
        if b == 0xFF:
            self.emit(self.c >> 20, 0xFFFFF, 7)
        elif self.c < 0x8000000:
            self.emit(self.c >> 19, 0x7FFFF, 8)
        else:
            self.out[-1] = b + 1
            if self.out[-1] == 0xFF:
                self.c &= 0x7FFFFFF
                self.emit(self.c >> 20, 0xFFFFF, 7)
            else:
                self.emit(self.c >> 19, 0x7FFFF, 8)

    def emit(self, byte, keep, ct):
        self.out.append(byte & 0xFF)
        self.c &= keep
        self.ct = ct

    def finish(self):
        tempc = self.c + self.a
        self.c |= 0xFFFF
        if self.c >= tempc:
            self.c -= 0x8000
        self.c = (self.c << self.ct) & 0xFFFFFFFF
        self.byte_out()
        self.c = (self.c << self.ct) & 0xFFFFFFFF
        self.byte_out()
        if self.out[-1] != 0xFF:
            self.out.append(0xFF)
        self.out.append(0xAC)
        return bytes(self.out[1:])

    # The integer procedure; None codes out-of-band.
    def encode_int(self, table, v):
        prev = [1]

        def put(bit):
            self.encode(table, prev[0], bit)
            p = prev[0]
            prev[0] = (p << 1) | bit if p < 256 else (((p << 1) | bit) & 511) | 256

        if v is None:
            sign, m, ones, bits, base = 1, 0, 0, 2, 0
        else:
            sign = 1 if v < 0 else 0
            m = abs(v)
            for ones, bits, base in ((5, 32, 4436), (4, 12, 340), (3, 8, 84), (2, 6, 20),
                                     (1, 4, 4), (0, 2, 0)):
                if m >= base:
                    break
        put(sign)
        for _ in range(ones):
            put(1)
        if ones < 5:
            put(0)
        for i in range(bits - 1, -1, -1):
            put(((m - base) >> i) & 1)

    def encode_iaid(self, table, code_len, v):
        prev = 1
        for i in range(code_len - 1, -1, -1):
            bit = (v >> i) & 1
            self.encode(table, prev, bit)
            prev = (prev << 1) | bit


# Pixels 0 and 1 as the digits of a binary number.
BIT_DIGITS = bytes.maketrans(b"\x00\x01", b"01")


def pix(bm, x, y):
    if 0 <= y < len(bm) and 0 <= x < len(bm[0]):
        return bm[y][x]
    return 0


GENERIC_SPANS = {  # rows y-2 and y-1 as (from, to), pixels to the left on row y
    0: ((-1, 1), (-2, 2), 4),
    1: ((-1, 2), (-2, 2), 3),
    2: ((-1, 1), (-2, 1), 2),
    3: (None, (-3, 1), 4),
}
TP_CONTEXT = {0: 0x3953, 1: 0x079A, 2: 0x0E3, 3: 0x18B}


def generic_context(bm, x, y, templ, at):
    r2, r1, n0 = GENERIC_SPANS[templ]
    cx = 0
    if r2:
        for i in range(r2[0], r2[1] + 1):
            cx = (cx << 1) | pix(bm, x + i, y - 2)
    for i in range(r1[0], r1[1] + 1):
        cx = (cx << 1) | pix(bm, x + i, y - 1)
    for i in range(-n0, 0):
        cx = (cx << 1) | pix(bm, x + i, y)
    for ax, ay in at:
        cx = (cx << 1) | pix(bm, x + ax, y + ay)
    return cx


def context_offsets(templ, at):
    """The pixels a context reads as {dy: [(dx, bit)]}, bit being its place in the context."""
    r2, r1, n0 = GENERIC_SPANS[templ]
    order = []
    if r2:
        order += [(-2, dx) for dx in range(r2[0], r2[1] + 1)]
    order += [(-1, dx) for dx in range(r1[0], r1[1] + 1)]
    order += [(0, dx) for dx in range(-n0, 0)]
    order += [(ay, ax) for ax, ay in at]
    offsets = {}
    for k, (dy, dx) in enumerate(order):
        offsets.setdefault(dy, []).append((dx, len(order) - 1 - k))
    return offsets


def lanes(row):
    """The row as one integer of 16-bit lanes, pixel x in lane x: shifting it by whole
    lanes gives every pixel its neighbour's value at once."""
    spread = bytearray(2 * len(row))
    spread[0::2] = bytes(row)
    return int.from_bytes(spread, "little")


def encode_generic(mq, stats, bm, templ, at, tpgdon=False, skip=None):
    """Codes bm; skipped pixels must be 0. Each row's contexts come from whole rows at
    once (as lanes, what generic_context gives pixel by pixel), and its pixels are coded
    as runs of one context and value, which codes the same as one at a time."""
    at = at[:4] if templ == 0 else at[:1]
    h = len(bm)
    w = len(bm[0]) if h else 0
    offsets = context_offsets(templ, at)
    mask = (1 << (16 * w)) - 1
    parts = {}  # (id of row r, dy): what r gives the contexts of row r - dy

    def part(r, dy):
        if not 0 <= r < h:
            return 0
        key = (id(bm[r]), dy)
        if key not in parts:
            whole = lanes(bm[r])
            v = 0
            for dx, bit in offsets[dy]:
                v |= (whole >> (16 * dx) if dx >= 0 else whole << (-16 * dx)) << bit
            parts[key] = v & mask
        return parts[key]

    runs_of = None
    runs = []
    ltp = 0
    for y in range(h):
        if tpgdon:
            same = bm[y] == (bm[y - 1] if y > 0 else [0] * w)
            sltp = int(same) ^ ltp
            mq.encode(stats, TP_CONTEXT[templ], sltp)
            ltp = int(same)
            if ltp:
                continue
        # Rows that repeat their neighbours (a uniform area) repeat their runs.
        key = tuple(id(bm[y + dy]) if 0 <= y + dy < h else None for dy in offsets)
        key += (id(skip[y]) if skip else None,)
        if key != runs_of:
            cx = 0
            for dy in offsets:
                cx |= part(y + dy, dy)
            contexts = memoryview(cx.to_bytes(2 * w, sys.byteorder)).cast("H")
            coded = zip(contexts, bm[y], skip[y] if skip else itertools.repeat(0))
            runs = [(c, d, len(list(g))) for (c, d, s), g in itertools.groupby(coded) if not s]
            runs_of = key
        for c, d, n in runs:
            mq.encode_run(stats, c, d, n)


def refinement_context(bm, ref, x, y, dx, dy, templ, at):
    xr, yr = x - dx, y - dy
    if templ == 0:
        p = [pix(bm, x, y - 1), pix(bm, x + 1, y - 1), pix(bm, x - 1, y),
             pix(ref, xr, yr - 1), pix(ref, xr + 1, yr - 1), pix(ref, xr - 1, yr),
             pix(ref, xr, yr), pix(ref, xr + 1, yr), pix(ref, xr - 1, yr + 1),
             pix(ref, xr, yr + 1), pix(ref, xr + 1, yr + 1),
             pix(bm, x + at[0][0], y + at[0][1]), pix(ref, xr + at[1][0], yr + at[1][1])]
    else:
        p = [pix(bm, x - 1, y - 1), pix(bm, x, y - 1), pix(bm, x + 1, y - 1), pix(bm, x - 1, y),
             pix(ref, xr, yr - 1), pix(ref, xr - 1, yr), pix(ref, xr, yr), pix(ref, xr + 1, yr),
             pix(ref, xr, yr + 1), pix(ref, xr + 1, yr + 1)]
    cx = 0
    for b in p:
        cx = (cx << 1) | b
    return cx


# Typical prediction codes in the context where only the reference pixel at
# (x', y') is set.
REF_TP0 = 0x040


def refinement_reads(templ, at):
    """The pixels a refinement context reads, most significant first: (from the
    reference, row offset, column offset), the reference's about (x', y')."""
    if templ == 0:
        return [(False, -1, 0), (False, -1, 1), (False, 0, -1), (True, -1, 0), (True, -1, 1),
                (True, 0, -1), (True, 0, 0), (True, 0, 1), (True, 1, -1), (True, 1, 0),
                (True, 1, 1), (False, at[0][1], at[0][0]), (True, at[1][1], at[1][0])]
    return [(False, -1, -1), (False, -1, 0), (False, -1, 1), (False, 0, -1), (True, -1, 0),
            (True, 0, -1), (True, 0, 0), (True, 0, 1), (True, 1, 0), (True, 1, 1)]


def encode_refinement_runs(mq, stats, bm, ref, dx, dy, templ, at):
    """What encode_refinement codes without typical prediction: each row's contexts
    come from whole rows at once (as lanes), coded as runs of one context and value."""
    h, w = len(bm), len(bm[0])
    reads = refinement_reads(templ, at)
    mask = (1 << (16 * w)) - 1
    runs_of, runs = None, []
    for y in range(h):
        rows = [(ref if from_ref else bm, y + oy - (dy if from_ref else 0),
                 ox - (dx if from_ref else 0)) for from_ref, oy, ox in reads]
        key = tuple(id(src[r]) if 0 <= r < len(src) else None for src, r, _ in rows)
        if key != runs_of:
            cx = 0
            for bit, (src, r, shift) in enumerate(reversed(rows)):
                if not 0 <= r < len(src):
                    continue
                whole = lanes(src[r])
                cx |= (whole >> (16 * shift) if shift >= 0 else whole << (-16 * shift)) << bit
            contexts = memoryview((cx & mask).to_bytes(2 * w, sys.byteorder)).cast("H")
            runs = [(c, d, len(list(g))) for (c, d), g in itertools.groupby(zip(contexts, bm[y]))]
            runs_of = key
        for c, d, n in runs:
            mq.encode_run(stats, c, d, n)


def encode_refinement(mq, stats, bm, ref, dx, dy, templ, at, tpgron=False):
    h = len(bm)
    w = len(bm[0])
    if not tpgron:
        encode_refinement_runs(mq, stats, bm, ref, dx, dy, templ, at)
        return
    ltp = 0
    mask = (1 << w) - 1

    def row_bits(row):
        # Pixel x at bit x.
        return int(bytes(row).translate(BIT_DIGITS)[::-1] or b"0", 2)

    ref_bits = [row_bits(r) for r in ref]

    def ref_row(r, i):
        # The reference row r as pixel x of the region sees it at x + i.
        if not 0 <= r < len(ref):
            return 0
        shift = i - dx
        v = ref_bits[r] >> shift if shift >= 0 else ref_bits[r] << -shift
        return v & mask

    for y in range(h):
        # Pixels whose 3 x 3 reference neighbourhood is all 1 or all 0 are
        # typical where they take its colour.
        near = [ref_row(y - dy + j, i) for j in (-1, 0, 1) for i in (-1, 0, 1)]
        ones, any_set = mask, 0
        for v in near:
            ones &= v
            any_set |= v
        zeros = mask & ~any_set
        row = row_bits(bm[y])
        row_typical = ones & ~row == 0 and zeros & row == 0
        mq.encode(stats, 0x008 if templ else REF_TP0, int(row_typical) ^ ltp)
        ltp = int(row_typical)
        if ltp:
            coded = bin(mask & ~(ones | zeros))[2:][::-1]
            xs = (m.start() for m in re.finditer("1", coded))
        else:
            xs = range(w)
        for x in xs:
            mq.encode(stats, refinement_context(bm, ref, x, y, dx, dy, templ, at), bm[y][x])


# ---- Huffman ----

L, O = "lower", "oob"
STD = {
    1: [(1, 4, 0), (2, 8, 16), (3, 16, 272), (3, 32, 65808)],
    2: [(1, 0, 0), (2, 0, 1), (3, 0, 2), (4, 3, 3), (5, 6, 11), (6, 32, 75), (6, O, 0)],
    4: [(1, 0, 1), (2, 0, 2), (3, 0, 3), (4, 3, 4), (5, 6, 12), (5, 32, 76)],
    6: [(5, 10, -2048), (4, 9, -1024), (4, 8, -512), (4, 7, -256), (5, 6, -128), (5, 5, -64),
        (4, 5, -32), (2, 7, 0), (3, 7, 128), (3, 8, 256), (4, 9, 512), (4, 10, 1024),
        (6, L, -2049), (6, 32, 2048)],
    8: [(8, 3, -15), (9, 1, -7), (8, 1, -5), (9, 0, -3), (7, 0, -2), (4, 0, -1), (2, 1, 0),
        (5, 0, 2), (6, 0, 3), (3, 4, 4), (6, 1, 20), (4, 4, 22), (4, 5, 38), (5, 6, 70),
        (5, 7, 134), (6, 7, 262), (7, 8, 390), (6, 10, 646), (9, L, -16), (9, 32, 1670),
        (2, O, 0)],
    11: [(1, 0, 1), (2, 1, 2), (4, 0, 4), (4, 1, 5), (5, 1, 7), (5, 2, 9), (6, 2, 13),
         (7, 2, 17), (7, 3, 21), (7, 4, 29), (7, 5, 45), (7, 6, 77), (7, 32, 141)],
    12: [(1, 0, 1), (2, 0, 2), (3, 1, 3), (5, 0, 5), (5, 1, 6), (6, 1, 8), (7, 0, 10),
         (7, 1, 11), (7, 2, 13), (7, 3, 17), (7, 4, 25), (8, 5, 41), (8, 32, 73)],
    14: [(3, 0, -2), (3, 0, -1), (1, 0, 0), (3, 0, 1), (3, 0, 2)],
    15: [(7, 4, -24), (6, 2, -8), (5, 1, -4), (4, 0, -2), (3, 0, -1), (1, 0, 0), (3, 0, 1),
         (4, 0, 2), (5, 1, 3), (6, 2, 5), (7, 4, 9), (7, L, -25), (7, 32, 25)],
}


def canonical(rows):
    """rows: (prefix length, range, low); returns (code, length, range, low)."""
    order = sorted((r for r in rows if r[0] > 0), key=lambda r: r[0])
    out = []
    code = 0
    prev = 0
    for i, (pl, rl, low) in enumerate(order):
        if i:
            code = (code + 1) << (pl - prev)
        prev = pl
        out.append((code, pl, rl, low))
    return out


def pack_bits(bits):
    """Bits written as '0' and '1', most significant first, as bytes padded with 0 bits."""
    bits += "0" * (-len(bits) % 8)
    return bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))


class BitWriter:
    def __init__(self):
        self.bits = []

    def put(self, v, n):
        for i in range(n - 1, -1, -1):
            self.bits.append((v >> i) & 1)

    def align(self):
        while len(self.bits) % 8:
            self.bits.append(0)

    def raw(self, data):
        self.align()
        for b in data:
            self.put(b, 8)

    def data(self):
        return pack_bits("".join(map(str, self.bits)))

    def huff(self, table, v):
        for code, pl, rl, low in table:
            if rl == O:
                if v is None:
                    self.put(code, pl)
                    return
                continue
            if v is None:
                continue
            if rl == L:
                if v <= low:
                    self.put(code, pl)
                    self.put(low - v, 32)
                    return
            elif rl == 32:
                pass
            elif low <= v < low + (1 << rl):
                self.put(code, pl)
                self.put(v - low, rl)
                return
        for code, pl, rl, low in table:
            if rl == 32 and v is not None and v >= low:
                self.put(code, pl)
                self.put(v - low, 32)
                return
        raise ValueError("value %r not in table" % (v,))


def std_table(n):
    return canonical(STD[n])


# ---- segments ----

def segment(number, seg_type, data, referred=(), page=1, long_form=False, data_length=None):
    out = struct.pack(">I", number)
    out += bytes([seg_type | (0x40 if page > 255 else 0)])
    count = len(referred)
    if count <= 4 and not long_form:
        out += bytes([count << 5])
    else:
        out += struct.pack(">I", (7 << 29) | count)
        out += bytes((count + 8) // 8)
    size = 1 if number <= 256 else 2 if number <= 65536 else 4
    for r in referred:
        out += r.to_bytes(size, "big")
    out += struct.pack(">I", page) if page > 255 else bytes([page])
    out += struct.pack(">I", len(data) if data_length is None else data_length)
    return out + data


def page_info(width, height, default_pixel=0, default_op=0, striping=0):
    return struct.pack(">IIIIBH", width, height, 0, 0, (default_pixel << 2) | (default_op << 3),
                       striping)


def region_info(w, h, x, y, op):
    return struct.pack(">IIiiB", w, h, x, y, op)


def generic_region(bm, x, y, op, templ=0, at=None, tpgdon=False):
    at = at or [(3, -1), (-3, -1), (2, -2), (-2, -2)]
    if templ != 0:
        at = at[:1]
    data = region_info(len(bm[0]), len(bm), x, y, op)
    data += bytes([(templ << 1) | (int(tpgdon) << 3)])
    for ax, ay in at:
        data += struct.pack(">bb", ax, ay)
    mq = MqEncoder()
    encode_generic(mq, Contexts(), bm, templ, at, tpgdon)
    return data + mq.finish()


def mmr_region(bm, x, y, op, mmr_data):
    return region_info(len(bm[0]), len(bm), x, y, op) + bytes([1]) + mmr_data


def refinement_region(bm, ref, x, y, op, templ=0, at=((-1, -1), (-1, -1)), tpgron=False):
    data = region_info(len(bm[0]), len(bm), x, y, op) + bytes([templ | (int(tpgron) << 1)])
    if templ == 0:
        for ax, ay in at:
            data += struct.pack(">bb", ax, ay)
    mq = MqEncoder()
    encode_refinement(mq, Contexts(), bm, ref, 0, 0, templ, at, tpgron)
    return data + mq.finish()


def code_length(n, huffman):
    if n <= 1:
        return 1 if huffman else 0
    return (n - 1).bit_length()


class IntStats:
    def __init__(self):
        self.t = {k: Contexts() for k in ("dh", "dw", "ex", "ai", "dt", "it", "fs", "ds", "rdx",
                                          "rdy", "rdw", "rdh", "ri", "id")}
        self.generic = Contexts()
        self.refinement = Contexts()


def place(bm, sym, s, t, corner, transposed, op=0):
    """Draws sym as a text region instance; returns the S advance (w - 1 or h - 1)."""
    h, w = len(sym), len(sym[0])
    if not transposed:
        x, y = s, (t - (h - 1) if corner in (0, 2) else t)
        adv = w - 1
    else:
        x, y = (t - (w - 1) if corner in (2, 3) else t), s
        adv = h - 1
    combine(bm, sym, x, y, op)
    return adv


# The pixel each operator makes of a destination pixel d and a source pixel v.
COMBINED = [[[[d | v, d & v, d ^ v, 1 - (d ^ v), v][op] for v in (0, 1)] for d in (0, 1)]
            for op in range(5)]


def combine(dst, src, x, y, op):
    table = COMBINED[op]
    height, width = len(dst), len(dst[0]) if dst else 0
    for j, row in enumerate(src):
        yy = y + j
        if not 0 <= yy < height:
            continue
        out = dst[yy]
        for i, v in enumerate(row):
            xx = x + i
            if 0 <= xx < width:
                out[xx] = table[out[xx]][v]


def encode_text(mq, st, bw, symbols, instances, code_len, strips_log, corner, transposed,
                s_offset, refine, huffman, tables, sym_codes=None, rtempl=0,
                rat=((-1, -1), (-1, -1))):
    """instances: (symbol id, S, T, refined bitmap or None, (rdw, rdh, rdx, rdy)); sorted by
    strip then S. Returns nothing; codes into mq (arithmetic) or bw (Huffman)."""
    strips = 1 << strips_log

    def val(key, v):
        if huffman:
            bw.huff(tables[key], v)
        else:
            mq.encode_int(st.t[key], v)

    # The first strip difference of 1 suits B.11, which has no 0.
    val("dt", 1)
    strip_t = -1
    first_s = 0
    groups = []
    for inst in instances:
        k = inst[2] // strips
        if groups and groups[-1][0] == k:
            groups[-1][1].append(inst)
        else:
            groups.append((k, [inst]))
    for k, group in groups:
        val("dt", k - strip_t)
        strip_t = k
        val("fs", group[0][1] - first_s)
        first_s = group[0][1]
        cur_s = first_s
        for n, (sid, s, t, refined, rd) in enumerate(group):
            if n:
                val("ds", s - cur_s - s_offset)
            cur_s = s
            if strips > 1:
                if huffman:
                    bw.put(t - k * strips, strips_log)
                else:
                    mq.encode_int(st.t["it"], t - k * strips)
            if huffman:
                if sym_codes:
                    code, length = sym_codes[sid]
                    bw.put(code, length)
                else:
                    bw.put(sid, code_len)
            else:
                mq.encode_iaid(st.t["id"], code_len, sid)
            sym = symbols[sid]
            if refine:
                ri = refined is not None
                if huffman:
                    bw.put(int(ri), 1)
                else:
                    mq.encode_int(st.t["ri"], int(ri))
                if ri:
                    rdw, rdh, rdx, rdy = rd
                    for key, v in (("rdw", rdw), ("rdh", rdh), ("rdx", rdx), ("rdy", rdy)):
                        val(key, v)
                    dx, dy = rdw // 2 + rdx, rdh // 2 + rdy
                    if huffman:
                        sub = MqEncoder()
                        encode_refinement(sub, st.refinement, refined, sym, dx, dy, rtempl, rat)
                        data = sub.finish()
                        bw.huff(tables["rsize"], len(data))
                        bw.raw(data)
                    else:
                        encode_refinement(mq, st.refinement, refined, sym, dx, dy, rtempl, rat)
                    sym = refined
            h, w = len(sym), len(sym[0])
            cur_s += (h if transposed else w) - 1
        val("ds", None)


def render_text(width, height, symbols, instances, corner, transposed, default_pixel=0, op=0):
    bm = [[default_pixel] * width for _ in range(height)]
    for sid, s, t, refined, _ in instances:
        place(bm, refined if refined is not None else symbols[sid], s, t, corner, transposed, op)
    return bm


def symbol_dict_arith(symbols, exported, inputs=(), templ=0, at=None, refagg=None, rtempl=0,
                      rat=((-1, -1), (-1, -1)), stats=None, use=False, retain=False):
    """New symbols grouped by height (classes in order). refagg: per new symbol either None
    (generic), ("ref", id, rdx, rdy) or ("agg", [instances]) with instances as in
    encode_text. exported: flags over inputs + new symbols. stats (IntStats): generic and
    refinement statistics to code with, updated in place; use: they are the ones the last
    input dictionary retained; retain: this dictionary keeps its own."""
    at = at or [(3, -1), (-3, -1), (2, -2), (-2, -2)]
    if templ != 0:
        at = at[:1]
    flags = (int(refagg is not None) << 1) | (int(use) << 8) | \
        (int(retain) << 9) | (templ << 10) | (rtempl << 12)
    data = struct.pack(">H", flags)
    for ax, ay in at:
        data += struct.pack(">bb", ax, ay)
    if refagg is not None and rtempl == 0:
        for ax, ay in rat:
            data += struct.pack(">bb", ax, ay)
    data += struct.pack(">II", sum(exported), len(symbols))
    all_syms = list(inputs) + list(symbols)
    code_len = code_length(len(all_syms), False)
    mq = MqEncoder()
    st = IntStats()
    if stats is not None:
        st.generic, st.refinement = stats.generic, stats.refinement
    height = 0
    i = 0
    while i < len(symbols):
        h = len(symbols[i])
        mq.encode_int(st.t["dh"], h - height)
        height = h
        width = 0
        while i < len(symbols) and len(symbols[i]) == h:
            w = len(symbols[i][0])
            mq.encode_int(st.t["dw"], w - width)
            width = w
            how = refagg[i] if refagg else None
            if refagg is None:
                encode_generic(mq, st.generic, symbols[i], templ, at)
            elif how[0] == "ref":
                _, sid, rdx, rdy = how
                mq.encode_int(st.t["ai"], 1)
                mq.encode_iaid(st.t["id"], code_len, sid)
                mq.encode_int(st.t["rdx"], rdx)
                mq.encode_int(st.t["rdy"], rdy)
                encode_refinement(mq, st.refinement, symbols[i], all_syms[sid], rdx, rdy, rtempl,
                                  rat)
            else:
                insts = how[1]
                mq.encode_int(st.t["ai"], len(insts))
                encode_text(mq, st, None, all_syms, insts, code_len, 0, 1, False, 0, True,
                            False, None, rtempl=rtempl, rat=rat)
            i += 1
        mq.encode_int(st.t["dw"], None)
    for run in export_runs(exported):
        mq.encode_int(st.t["ex"], run)
    return data + mq.finish()


def export_runs(flags):
    runs = []
    cur = 0
    n = 0
    for f in flags:
        if f != cur:
            runs.append(n)
            cur, n = f, 0
        n += 1
    runs.append(n)
    return runs


def text_region_arith(w, h, x, y, op, symbols, instances, strips_log=0, corner=1,
                      transposed=False, s_offset=0, refine=False, default_pixel=0, rtempl=0,
                      rat=((-1, -1), (-1, -1)), combine_op=0):
    flags = (int(refine) << 1) | (strips_log << 2) | (corner << 4) | (int(transposed) << 6) | \
        (combine_op << 7) | (default_pixel << 9) | ((s_offset & 0x1F) << 10) | (rtempl << 15)
    data = region_info(w, h, x, y, op) + struct.pack(">H", flags)
    if refine and rtempl == 0:
        for ax, ay in rat:
            data += struct.pack(">bb", ax, ay)
    data += struct.pack(">I", len(instances))
    mq = MqEncoder()
    st = IntStats()
    encode_text(mq, st, None, symbols, instances, code_length(len(symbols), False), strips_log,
                corner, transposed, s_offset, refine, False, None, rtempl=rtempl, rat=rat)
    return data + mq.finish()


def huffman_classes(bw, symbols):
    """Codes the height and width differences (B.4, B.2) of symbols grouped by height.
    Yields (index, None) after each symbol's width, and (None, indices of the class)
    after the out-of-band width that ends a class."""
    height = 0
    i = 0
    while i < len(symbols):
        h = len(symbols[i])
        bw.huff(std_table(4), h - height)
        height = h
        width = 0
        cls = []
        while i < len(symbols) and len(symbols[i]) == h:
            w = len(symbols[i][0])
            bw.huff(std_table(2), w - width)
            width = w
            yield i, None
            cls.append(i)
            i += 1
        bw.huff(std_table(2), None)
        yield None, cls


def symbol_dict_huffman(symbols, exported, uncompressed=True, mmr_of=None):
    """Huffman coding with B.4, B.2, B.1: each height class as one collective bitmap,
    uncompressed or (mmr_of given) MMR coded by mmr_of(bitmap)."""
    data = struct.pack(">HII", 1, sum(exported), len(symbols))
    bw = BitWriter()
    for _, cls in huffman_classes(bw, symbols):
        if cls is None:
            continue
        collective = [sum((symbols[k][r] for k in cls), []) for r in range(len(symbols[cls[0]]))]
        if mmr_of is None:
            bw.huff(std_table(1), 0)
            bw.align()
            for row in collective:
                bw.raw(pack_row(row))
        else:
            coded = mmr_of(collective)
            bw.huff(std_table(1), len(coded))
            bw.raw(coded)
    for run in export_runs(exported):
        bw.huff(std_table(1), run)
    return data + bw.data()


def symbol_dict_huffman_refagg(symbols, how, exported, inputs):
    """Huffman coding with refinement/aggregation (tables B.4, B.2, B.1, B.1), new symbols
    grouped by height. how: per new symbol ("ref", id, rdx, rdy) or ("agg", [instances])
    with instances as in encode_text (RD* from B.15); ids count inputs first."""
    rat = ((-1, -1), (-1, -1))
    data = struct.pack(">H", 1 | 2) + struct.pack(">bbbb", -1, -1, -1, -1)
    data += struct.pack(">II", sum(exported), len(symbols))
    all_syms = list(inputs) + list(symbols)
    code_len = code_length(len(all_syms), True)
    tables = {"fs": std_table(6), "ds": std_table(8), "dt": std_table(11),
              "rdw": std_table(15), "rdh": std_table(15), "rdx": std_table(15),
              "rdy": std_table(15), "rsize": std_table(1)}
    bw = BitWriter()
    st = IntStats()
    for i, _ in huffman_classes(bw, symbols):
        if i is None:
            continue
        if how[i][0] == "ref":
            _, sid, rdx, rdy = how[i]
            bw.huff(std_table(1), 1)
            bw.put(sid, code_len)
            bw.huff(std_table(15), rdx)
            bw.huff(std_table(15), rdy)
            sub = MqEncoder()
            encode_refinement(sub, st.refinement, symbols[i], all_syms[sid], rdx, rdy, 0, rat)
            coded = sub.finish()
            bw.huff(std_table(1), len(coded))
            bw.raw(coded)
        else:
            insts = how[i][1]
            bw.huff(std_table(1), len(insts))
            encode_text(None, st, bw, all_syms, insts, code_len, 0, 1, False, 0, True, True,
                        tables, rtempl=0, rat=rat)
    for run in export_runs(exported):
        bw.huff(std_table(1), run)
    return data + bw.data()


def strip_end(coded):
    """Arithmetic-coded data without its end marker and the 0xFF bytes before it, which
    a decoder supplies by itself."""
    assert coded.endswith(b"\xff\xac")
    return coded[:-2].rstrip(b"\xff")


def strip_ones(coded):
    """Arithmetic-coded data without the 0xFF 0x7F pairs (and 0xFF bytes) before its end
    marker: only 1-bits, which a decoder supplies by itself from the marker on."""
    assert coded.endswith(b"\xff\xac")
    body = coded[:-2]
    while body.endswith(b"\xff") or body.endswith(b"\xff\x7f"):
        body = body[:-1] if body.endswith(b"\xff") else body[:-2]
    return body + b"\xff\xac"


def likely_bitmap(w, h, given, context_of):
    """A bitmap of the given pixels ({(x, y): v}) whose every other pixel is the more
    probable one of its context as coding reaches it: its code ends in a long run of
    1-bits, so coded it is mostly filler. context_of(bm, x, y) gives the context."""
    bm = [[0] * w for _ in range(h)]
    stats = Contexts()
    mq = MqEncoder()
    for y in range(h):
        for x in range(w):
            cx = context_of(bm, x, y)
            bm[y][x] = given.get((x, y), stats.mps.get(cx, 0))
            mq.encode(stats, cx, bm[y][x])
    return bm


def strip_eofb(mmr):
    """MMR data without its end-of-block code: the bits up to it, padded to a byte."""
    bits = "".join(format(b, "08b") for b in mmr).rstrip("0")
    assert bits.endswith("000000000001000000000001")
    return pack_bits(bits[:-24])


def code_table_segment(rows, low, high, oob, prefix_bits, range_bits, lower_pl, upper_pl,
                       oob_pl=0):
    """rows: (prefix length, range length) from low upwards."""
    flags = int(oob) | ((prefix_bits - 1) << 1) | ((range_bits - 1) << 4)
    data = struct.pack(">Bii", flags, low, high)
    bw = BitWriter()
    for pl, rl in rows:
        bw.put(pl, prefix_bits)
        bw.put(rl, range_bits)
    bw.put(lower_pl, prefix_bits)
    bw.put(upper_pl, prefix_bits)
    if oob:
        bw.put(oob_pl, prefix_bits)
    return data + bw.data()


def user_table(rows, low, high, oob, lower_pl, upper_pl, oob_pl=0):
    out = []
    v = low
    for pl, rl in rows:
        out.append((pl, rl, v))
        v += 1 << rl
    out.append((lower_pl, L, low - 1))
    out.append((upper_pl, 32, high))
    if oob:
        out.append((oob_pl, O, 0))
    return canonical(out)


def text_region_huffman(w, h, x, y, op, symbols, instances, ds_table=None, user_ds=False,
                        strips_log=0, corner=1, transposed=False, refine=False, dt_b12=False,
                        rtempl=0):
    flags = 1 | (int(refine) << 1) | (strips_log << 2) | (corner << 4) | (int(transposed) << 6) | \
        (rtempl << 15)
    # FS B.6, DS B.8 or user, DT B.11 or B.12, RD* B.14, size B.1
    hflags = ((3 if user_ds else 0) << 2) | (int(dt_b12) << 4)
    data = region_info(w, h, x, y, op) + struct.pack(">HH", flags, hflags)
    if refine and rtempl == 0:
        data += struct.pack(">bbbb", -1, -1, -1, -1)
    data += struct.pack(">I", len(instances))
    bw = BitWriter()
    n = len(symbols)
    code_len = code_length(n, True)
    # Run codes: the length code_len gets prefix "0", length 0 gets "1".
    lens = [0] * 35
    lens[code_len] = 1
    lens[0 if code_len else 1] = 1
    for pl in lens:
        bw.put(pl, 4)
    runs = canonical([(lens[v], 0, v) for v in range(35)])
    code_of = {low: (code, pl) for code, pl, _, low in runs}
    for _ in range(n):
        c, pl = code_of[code_len]
        bw.put(c, pl)
    bw.align()
    sym_codes = {sid: (code, pl) for code, pl, _, sid in
                 canonical([(code_len, 0, sid) for sid in range(n)])}
    tables = {"fs": std_table(6), "ds": ds_table or std_table(8),
              "dt": std_table(12 if dt_b12 else 11),
              "rdw": std_table(14), "rdh": std_table(14), "rdx": std_table(14),
              "rdy": std_table(14), "rsize": std_table(1)}
    encode_text(None, IntStats(), bw, symbols, instances, code_len, strips_log, corner,
                transposed, 0, refine, True, tables, sym_codes=sym_codes, rtempl=rtempl)
    return data + bw.data()


def pattern_dict(patterns, pw, ph, templ=0):
    count = len(patterns)
    collective = [sum((p[r] for p in patterns), []) for r in range(ph)]
    at = [(-pw, 0), (-3, -1), (2, -2), (-2, -2)]
    data = struct.pack(">BBBI", templ << 1, pw, ph, count - 1)
    mq = MqEncoder()
    encode_generic(mq, Contexts(), collective, templ, at)
    return data + mq.finish()


def halftone_region(w, h, x, y, op, gray, gx, gy, sx, sy, npatterns, pw, ph, templ=0,
                    skip=False, hop=0, default_pixel=0, mmr=False):
    """gray: rows of gray values over the grid (gh rows of gw values)."""
    gh, gw = len(gray), len(gray[0])
    if mmr:
        runs = {}
        for row in gray:
            if id(row) not in runs:
                runs[id(row)] = tuple((v, len(list(g))) for v, g in itertools.groupby(row))
        return halftone_region_mmr(w, h, x, y, op, gw, [runs[id(row)] for row in gray], gx, gy,
                                   sx, sy, npatterns, hop, default_pixel), None
    flags = (templ << 1) | (int(skip) << 3) | (hop << 4) | (default_pixel << 7)
    data = region_info(w, h, x, y, op) + bytes([flags])
    data += struct.pack(">IIiiHH", gw, gh, gx, gy, sx, sy)
    skipmap = None
    if skip:
        skipmap = [[0] * gw for _ in range(gh)]
        for m in range(gh):
            for n in range(gw):
                xx = (gx + m * sy + n * sx) >> 8
                yy = (gy + m * sx - n * sy) >> 8
                if xx + pw <= 0 or xx >= w or yy + ph <= 0 or yy >= h:
                    skipmap[m][n] = 1
    bpp = (npatterns - 1).bit_length()
    at = [(3 if templ <= 1 else 2, -1), (-3, -1), (2, -2), (-2, -2)]
    mq = MqEncoder()
    stats = Contexts()
    g = gray
    if skipmap:
        g = [[0 if s else v for v, s in zip(gray[m], skipmap[m])] for m in range(gh)]
    for j in range(bpp - 1, -1, -1):
        # Gray rows that repeat as one object give plane rows that do.
        rows = {}
        for row in g:
            if id(row) not in rows:
                rows[id(row)] = [((v ^ (v >> 1)) >> j) & 1 for v in row]
        encode_generic(mq, stats, [rows[id(row)] for row in g], templ, at, skip=skipmap)
    return data + mq.finish(), skipmap


def halftone_region_mmr(w, h, x, y, op, gw, gray_runs, gx, gy, sx, sy, npatterns, hop=0,
                        default_pixel=0):
    """A halftone region whose gray planes are MMR-coded; gray_runs: the grid's rows of
    gray values as runs (value, count), rows that repeat as one object coded once, so
    that grids of hundreds of millions of cells stay quick to write."""
    flags = 1 | (hop << 4) | (default_pixel << 7)
    data = region_info(w, h, x, y, op) + bytes([flags])
    data += struct.pack(">IIiiHH", gw, len(gray_runs), gx, gy, sx, sy)
    bpp = (npatterns - 1).bit_length()
    for j in range(bpp - 1, -1, -1):
        changes = {}
        rows = []
        for runs in gray_runs:
            if id(runs) not in changes:
                out, x0, prev = [], 0, 0
                for v, count in runs:
                    bit = ((v ^ (v >> 1)) >> j) & 1
                    if bit != prev:
                        out.append(x0)
                        prev = bit
                    x0 += count
                changes[id(runs)] = tuple(out)
            rows.append(changes[id(runs)])
        # Each plane's code ends with its end-of-block and the next starts on a byte.
        data += bits_to_bytes(mmr_bits(rows, gw))
    return data


def render_halftone(w, h, gray, gx, gy, sx, sy, patterns, skipmap, hop=0, default_pixel=0):
    if patterns and not skipmap and (gx, gy, sy, hop, default_pixel) == (0, 0, 0, 0, 0) and \
            sx == 256 * len(patterns[0][0]) and len(patterns[0]) == len(patterns[0][0]):
        return tiled_halftone(w, h, gray, patterns)
    bm = [[default_pixel] * w for _ in range(h)]
    for m, row in enumerate(gray):
        for n, v in enumerate(row):
            if skipmap and skipmap[m][n]:
                continue
            if v < len(patterns):
                combine(bm, patterns[v], (gx + m * sy + n * sx) >> 8, (gy + m * sx - n * sy) >> 8,
                        hop)
    return bm


def turned_grid(w, h, s, margin):
    """A grid turned 45 degrees, both steps s, whose square of cells covers a w x h
    region and margin pixels around it: (grid size, x, y) of its origin in 1/256 pixel.
    Cell (m, n) lies at ((x + (m + n) s) >> 8, (y + (m - n) s) >> 8)."""
    g = -(-(w + h + 4 * margin) * 128 // s) + 2
    return g, 128 * w - (g - 1) * s, 128 * h


def turned_halftone(w, h, g, gx, gy, s, gray_of_u, patterns):
    """The region a turned grid (turned_grid) draws with OR over a blank one, when
    cell (m, n) has gray value gray_of_u[m + n]. Cell positions repeat, sub-pixel
    phase and all, every p cells along m + n (p s a multiple of 256), whole pixels
    further on; so do the region's rows, p s / 256 pixels apart, so that only that
    many rows are drawn, each as runs of cells of one gray value: a run of cells is
    one period's pixels repeated by one multiplication."""
    ph, pw = len(patterns[0]), len(patterns[0][0])
    p = 256
    while p % 2 == 0 and (p // 2) * s % 256 == 0:
        p //= 2
    shift = p * s // 256
    # Pattern rows as integers, pixel x at bit x.
    bits = [[int("".join(map(str, reversed(r))), 2) for r in pat] for pat in patterns]
    xs = lambda u: (gx + u * s) >> 8
    ys = lambda v: (gy + v * s) >> 8
    # Every cell that draws on a row of the region exists: the rows repeat.
    u_lo = next(u for u in range(2 * g) if xs(u) > -pw)
    u_hi = next(u for u in range(2 * g, -1, -1) if xs(u) < w)
    v_lo = next(v for v in range(-g, g) if ys(v) > -ph)
    v_hi = next(v for v in range(g, -g, -1) if ys(v) < h)
    assert max(abs(v_lo), abs(v_hi)) <= u_lo and u_hi <= 2 * g - 2 - max(abs(v_lo), abs(v_hi))
    runs = []
    for u, value in enumerate(gray_of_u[u_lo:u_hi + 1], u_lo):
        if runs and runs[-1][2] == value:
            runs[-1][1] = u + 1
        else:
            runs.append([u, u + 1, value])
    ones = (1 << shift) - 1
    rows = []
    for y in range(min(h, shift)):
        row = 0
        for v in range(v_lo, v_hi + 1):
            r = y - ys(v)
            if not 0 <= r < ph:
                continue
            for a, b, value in runs:
                if value >= len(patterns):
                    continue
                pat = bits[value][r]
                first = a + ((a - v) & 1)
                count = (b - first + 1) // 2
                if count <= 0:
                    continue
                x0 = xs(first)
                period = [xs(first + 2 * j) - x0 for j in range(min(count, p // 2))]
                block = 0
                for d in period:
                    block |= pat << d
                full, rest = divmod(count, p // 2)
                run = 0
                if full:
                    times = ((1 << (shift * full)) - 1) // ones
                    run = ((block & ones) * times) | (((block >> shift) * times) << shift)
                for d in period[:rest]:
                    run |= pat << (d + shift * full)
                row |= run << (x0 + pw)
        row >>= pw
        rows.append([int(c) for c in bin(row & ((1 << w) - 1))[2:].zfill(w)[::-1]])
    return [rows[y % shift] for y in range(h)]


def tiled_halftone(w, h, gray, patterns):
    """A grid whose cells tile the region from its corner: each gray row draws rows of
    patterns side by side, drawn once per distinct row object and shared."""
    ph, pw = len(patterns[0]), len(patterns[0][0])
    blank = [[0] * pw for _ in range(ph)]
    drawn = {}
    bm = []
    for row in gray:
        if id(row) not in drawn:
            cells = [patterns[v] if v < len(patterns) else blank for v in row]
            drawn[id(row)] = [(list(itertools.chain.from_iterable(c[k] for c in cells)) +
                               [0] * w)[:w] for k in range(ph)]
        bm.extend(drawn[id(row)])
    blank_row = [0] * w
    return (bm + [blank_row] * h)[:h]


# ---- raster helpers ----

BINARY_DIGITS = b"0" + b"1" * 255


def pack_row(row):
    n = (len(row) + 7) // 8
    if not n:
        return b""
    digits = bytes(row).translate(BINARY_DIGITS) + b"0" * (8 * n - len(row))
    return int(digits, 2).to_bytes(n, "big")


def pbm(bm):
    packed = {}  # rows repeat as one object: packed once
    for r in bm:
        if id(r) not in packed:
            packed[id(r)] = pack_row(r)
    return b"P4\n%d %d\n" % (len(bm[0]), len(bm)) + b"".join(packed[id(r)] for r in bm)


def g4_strip(bm):
    """MMR data of bm from tiffcp -c g4 over an uncompressed bilevel TIFF."""
    h, w = len(bm), len(bm[0])
    raster = b"".join(pack_row(r) for r in bm)
    entries = [(256, 4, w), (257, 4, h), (258, 3, 1), (259, 3, 1), (262, 3, 0), (273, 4, 0),
               (277, 3, 1), (278, 4, h), (279, 4, len(raster))]
    ifd_off = 8
    data_off = ifd_off + 2 + 12 * len(entries) + 4
    out = b"II*\x00" + struct.pack("<I", ifd_off) + struct.pack("<H", len(entries))
    for tag, typ, val in entries:
        if tag == 273:
            val = data_off
        if typ == 3:
            out += struct.pack("<HHIHH", tag, typ, 1, val, 0)
        else:
            out += struct.pack("<HHII", tag, typ, 1, val)
    out += struct.pack("<I", 0) + raster
    with tempfile.TemporaryDirectory() as d:
        src, dst = os.path.join(d, "in.tif"), os.path.join(d, "out.tif")
        with open(src, "wb") as f:
            f.write(out)
        subprocess.run(["tiffcp", "-c", "g4", "-r", str(h), src, dst], check=True)
        with open(dst, "rb") as f:
            t = f.read()
    return tiff_strip(t)


def tiff_strip(t):
    assert t[:2] == b"II"
    (ifd,) = struct.unpack_from("<I", t, 4)
    (n,) = struct.unpack_from("<H", t, ifd)
    vals = {}
    for i in range(n):
        tag, typ, count, val = struct.unpack_from("<HHII", t, ifd + 2 + 12 * i)
        if typ == 3:
            val &= 0xFFFF
        vals[tag] = (count, val)
    assert vals[273][0] == 1, "one strip expected"
    off, length = vals[273][1], vals[279][1]
    return t[off:off + length]


# ---- MMR (T.6) coding ----

def _codes(text):
    return [c for c in text.split()]


# Run-length codes of T.4: terminating codes 0-63, then make-up codes 64-1728 by 64.
WHITE_TERM = _codes("""
00110101 000111 0111 1000 1011 1100 1110 1111 10011 10100 00111 01000 001000 000011 110100
110101 101010 101011 0100111 0001100 0001000 0010111 0000011 0000100 0101000 0101011 0010011
0100100 0011000 00000010 00000011 00011010 00011011 00010010 00010011 00010100 00010101
00010110 00010111 00101000 00101001 00101010 00101011 00101100 00101101 00000100 00000101
00001010 00001011 01010010 01010011 01010100 01010101 00100100 00100101 01011000 01011001
01011010 01011011 01001010 01001011 00110010 00110011 00110100""")
WHITE_MAKEUP = _codes("""
11011 10010 010111 0110111 00110110 00110111 01100100 01100101 01101000 01100111 011001100
011001101 011010010 011010011 011010100 011010101 011010110 011010111 011011000 011011001
011011010 011011011 010011000 010011001 010011010 011000 010011011""")
BLACK_TERM = _codes("""
0000110111 010 11 10 011 0011 0010 00011 000101 000100 0000100 0000101 0000111 00000100
00000111 000011000 0000010111 0000011000 0000001000 00001100111 00001101000 00001101100
00000110111 00000101000 00000010111 00000011000 000011001010 000011001011 000011001100
000011001101 000001101000 000001101001 000001101010 000001101011 000011010010 000011010011
000011010100 000011010101 000011010110 000011010111 000001101100 000001101101 000011011010
000011011011 000001010100 000001010101 000001010110 000001010111 000001100100 000001100101
000001010010 000001010011 000000100100 000000110111 000000111000 000000100111 000000101000
000001011000 000001011001 000000101011 000000101100 000001011010 000001100110 000001100111""")
BLACK_MAKEUP = _codes("""
0000001111 000011001000 000011001001 000001011011 000000110011 000000110100 000000110101
0000001101100 0000001101101 0000001001010 0000001001011 0000001001100 0000001001101
0000001110010 0000001110011 0000001110100 0000001110101 0000001110110 0000001110111
0000001010010 0000001010011 0000001010100 0000001010101 0000001011010 0000001011011
0000001100100 0000001100101""")
# Make-up codes 1792-2560 by 64, of both colours.
EXTENDED_MAKEUP = _codes("""
00000001000 00000001100 00000001101 000000010010 000000010011 000000010100 000000010101
000000010110 000000010111 000000011100 000000011101 000000011110 000000011111""")
VERTICAL = {0: "1", 1: "011", -1: "010", 2: "000011", -2: "000010", 3: "0000011", -3: "0000010"}


def run_code(run, black):
    term, makeup = (BLACK_TERM, BLACK_MAKEUP) if black else (WHITE_TERM, WHITE_MAKEUP)
    out = []
    while run >= 2560:
        out.append(EXTENDED_MAKEUP[-1])
        run -= 2560
    if run >= 1792:
        out.append(EXTENDED_MAKEUP[(run - 1792) // 64])
        run %= 64
    elif run >= 64:
        out.append(makeup[run // 64 - 1])
        run %= 64
    out.append(term[run])
    return "".join(out)


def row_changes(row):
    """The changing elements of a row: where a pixel differs from the one before it
    (white before the first)."""
    out = []
    prev = 0
    for x, v in enumerate(row):
        if v != prev:
            out.append(x)
            prev = v
    return tuple(out)


def mmr_row(ref, cur, w):
    """The two-dimensional code of a row of changing elements cur over the row above, ref."""
    bits = []
    a0, colour = -1, 0
    i = j = 0  # the first elements of cur and ref not left behind
    while a0 < w:
        while i < len(cur) and cur[i] <= a0:
            i += 1
        a1 = cur[i] if i < len(cur) else w
        a2 = cur[i + 1] if i + 1 < len(cur) else w
        # b1: the first element of ref past a0 that changes to the colour opposite a0's
        # (element k changes to black when k is even).
        while j < len(ref) and ref[j] <= a0:
            j += 1
        k = j + (j % 2 != colour)
        b1 = ref[k] if k < len(ref) else w
        b2 = ref[k + 1] if k + 1 < len(ref) else w
        if b2 < a1:
            bits.append("0001")
            a0 = b2
        elif abs(a1 - b1) <= 3:
            bits.append(VERTICAL[a1 - b1])
            a0 = a1
            colour ^= 1
        else:
            bits.append("001" + run_code(a1 - max(a0, 0), colour) +
                        run_code(a2 - a1, 1 - colour))
            a0 = a2
    return "".join(bits)


def mmr_bits(rows, w):
    """MMR code of rows given as changing elements, ending with the end-of-block
    code, as a string of bits. Pairs of rows that repeat are coded once."""
    coded = {}
    out = []
    ref = ()
    for cur in rows:
        key = (ref, cur)
        if key not in coded:
            coded[key] = mmr_row(ref, cur, w)
        out.append(coded[key])
        ref = cur
    out.append("000000000001" * 2)
    return "".join(out)


def bits_to_bytes(bits):
    bits += "0" * (-len(bits) % 8)
    return int(bits, 2).to_bytes(len(bits) // 8, "big") if bits else b""


def mmr_encode(bm):
    """MMR data of a bitmap (rows of 0/1), ending with the end-of-block code."""
    changes = {}
    rows = []
    for r in bm:
        if id(r) not in changes:
            changes[id(r)] = row_changes(r)
        rows.append(changes[id(r)])
    return bits_to_bytes(mmr_bits(rows, len(bm[0])))


# ---- PDF ----

def pdf_with_images(images):
    """images: (width, height, page stream, globals or None) each; one image XObject per
    image, numbered from 1 on: image k is object 2k+1 and its globals 2k+2."""
    objs = {}
    for k, (w, h, stream, glob) in enumerate(images):
        num = 2 * k + 1
        parms = b""
        if glob is not None:
            objs[num + 1] = b"<< /Length %d >>\nstream\n" % len(glob) + glob + b"\nendstream"
            parms = b" /DecodeParms << /JBIG2Globals %d 0 R >>" % (num + 1)
        objs[num] = (b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace "
                     b"/DeviceGray /BitsPerComponent 1 /Filter /JBIG2Decode%s /Length %d >>\n"
                     b"stream\n" % (w, h, parms, len(stream)) + stream + b"\nendstream")
    base = 2 * len(images) + 1
    objs[base] = b"<< /Type /Catalog /Pages %d 0 R >>" % (base + 1)
    objs[base + 1] = b"<< /Type /Pages /Kids [%d 0 R] /Count 1 >>" % (base + 2)
    objs[base + 2] = b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 10 10] >>" % (base + 1)
    out = b"%PDF-1.5\n"
    offsets = {}
    for num in sorted(objs):
        offsets[num] = len(out)
        out += b"%d 0 obj\n" % num + objs[num] + b"\nendobj\n"
    xref = len(out)
    size = max(objs) + 1
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for num in range(1, size):
        out += b"%010d 00000 n \n" % offsets[num] if num in offsets else b"0000000000 65535 f \n"
    out += b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, base, xref)
    return out
