#!/usr/bin/env python3
"""Paints the flat fills of a TraceDevice trace into an RGB raster and
compares it with what mutool and Ghostscript render of the same page.

The trace's fills are device-space paths (72 dpi, y down) with a colour and
a device clip box; clip paths (nonzero, even-odd, and stroked straight
segments with butt ends) are kept as masks between the saves and restores of
the trace; curves are flattened, both winding rules are honoured and a pixel
is painted when its centre is inside the path, the masks and the clip box, as
an unantialiased renderer does. The references are `mutool draw -r DPI -A 0` and
`gs -rDPI -dGraphicsAlphaBits=1`.

Tolerance, per channel in 0..255:
  mean   the mean absolute difference over the page, at most MEAN plus the
         mean difference between the two references (they differ from each
         other on every slanted edge);
  near   each pixel's difference to the closest of the reference's pixels in
         its 5 x 5 neighbourhood (so an edge up to two pixels off is no fault),
         at most NEAR everywhere, or at most what the same measure gives
         between this reference and the other (mutool stamps a tile's
         raster at rounded positions, so rotated tiles drift in it).

Usage: pattern_raster.py TRACE PDF [DPI MEAN NEAR]
Prints the figures; exit status 1 when either reference is out of tolerance.
"""

import os
import subprocess
import sys
import tempfile


def _numbers(text):
    return [float(v) for v in text.split(",")]


def _flatten(p0, c1, c2, p3, steps=16):
    out = []
    for i in range(1, steps + 1):
        t = i / steps
        u = 1 - t
        out.append((u * u * u * p0[0] + 3 * u * u * t * c1[0] + 3 * u * t * t * c2[0] + t * t * t * p3[0],
                    u * u * u * p0[1] + 3 * u * u * t * c1[1] + 3 * u * t * t * c2[1] + t * t * t * p3[1]))
    return out


def parse_path(text):
    """Subpaths (lists of points, closed implicitly for filling)."""
    subpaths = []
    words = text.split()
    i = 0
    pending_curve = []
    while i < len(words):
        w = words[i]
        if w == "M":
            subpaths.append([tuple(_numbers(words[i + 1]))])
            i += 2
        elif w == "L":
            subpaths[-1].append(tuple(_numbers(words[i + 1])))
            i += 2
        elif w == "C":
            pts = [tuple(_numbers(words[i + k])) for k in (1, 2, 3)]
            subpaths[-1].extend(_flatten(subpaths[-1][-1], *pts))
            i += 4
        elif w == "Z" or w == "-":
            i += 1
        else:
            raise ValueError("path word " + w)
    del pending_curve
    return subpaths


def _fields(head):
    return dict(w.split("=", 1) for w in head.split(" ")[1:] if "=" in w)


def _stroke_outline(subpaths, ctm, width):
    """The stroked outline of straight segments with butt ends, one
    quadrilateral per segment (joins and caps are not drawn)."""
    half = width * abs(ctm[0] * ctm[3] - ctm[1] * ctm[2]) ** 0.5 / 2
    quads = []
    for sub in subpaths:
        for (x0, y0), (x1, y1) in zip(sub, sub[1:]):
            length = ((x1 - x0) ** 2 + (y1 - y0) ** 2) ** 0.5
            if length == 0:
                continue
            nx, ny = -(y1 - y0) / length * half, (x1 - x0) / length * half
            quads.append([(x0 + nx, y0 + ny), (x1 + nx, y1 + ny), (x1 - nx, y1 - ny),
                          (x0 - nx, y0 - ny)])
    return quads


def _rows(subpaths, even_odd, width, height, scale):
    """For each pixel row, the columns whose centres the path covers."""
    edges = []
    for sub in subpaths:
        pts = [(x * scale, y * scale) for x, y in sub]
        for a, b in zip(pts, pts[1:] + pts[:1]):
            if a[1] != b[1]:
                edges.append((a, b))
    rows = {}
    if not edges:
        return rows
    ys = [p[1] for e in edges for p in e]
    for row in range(max(0, int(min(ys)) - 1), min(height, int(max(ys)) + 2)):
        yc = row + 0.5
        crossings = []
        for (x0, y0), (x1, y1) in edges:
            if (y0 <= yc < y1) or (y1 <= yc < y0):
                crossings.append((x0 + (yc - y0) * (x1 - x0) / (y1 - y0), 1 if y1 > y0 else -1))
        crossings.sort()
        winding = 0
        cols = []
        for k in range(len(crossings) - 1):
            winding += crossings[k][1]
            if not ((winding % 2 != 0) if even_odd else (winding != 0)):
                continue
            xa, xb = crossings[k][0], crossings[k + 1][0]
            c0 = max(0, int(xa - 0.5) - 1)
            while c0 + 0.5 < xa:
                c0 += 1
            c = c0
            while c < width and c + 0.5 < xb:
                cols.append(c)
                c += 1
        if cols:
            rows[row] = cols
    return rows


def rasterise(lines, width, height, scale):
    img = [[[255, 255, 255] for _ in range(width)] for _ in range(height)]
    mask = None  # None: no clip path yet; else a bytearray per row
    saved = []
    for line in lines:
        op = line.split(" ", 1)[0]
        if op == "onSave":
            saved.append(mask)
            continue
        if op == "onRestore":
            mask = saved.pop() if saved else None
            continue
        if op not in ("paintFill", "paintEvenOddFill", "applyClip", "applyEvenOddClip",
                      "applyStrokeClip"):
            continue
        head, path = line.split(" path=", 1)
        f = _fields(head)
        subpaths = parse_path(path)
        if op == "applyStrokeClip":
            subpaths = _stroke_outline(subpaths, _numbers(f["ctm"]), float(f["lw"]))
        rows = _rows(subpaths, op in ("paintEvenOddFill", "applyEvenOddClip"), width, height,
                     scale)
        if op.startswith("apply"):
            new = [bytearray(width) for _ in range(height)]
            for row, cols in rows.items():
                for c in cols:
                    if mask is None or mask[row][c]:
                        new[row][c] = 1
            mask = new
            continue
        rgb = [round(v * 255) for v in _numbers(f["fill"])]
        cx0, cy0, cx1, cy1 = [v * scale for v in _numbers(f["clip"])]
        for row, cols in rows.items():
            if not (cy0 <= row + 0.5 <= cy1):
                continue
            for c in cols:
                if cx0 <= c + 0.5 <= cx1 and (mask is None or mask[row][c]):
                    img[row][c] = list(rgb)
    return img


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    tokens = []
    pos = 0
    while len(tokens) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            while data[pos:pos + 1] not in (b"\n", b""):
                pos += 1
            continue
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        tokens.append(data[start:pos])
    pos += 1
    assert tokens[0] == b"P6", tokens[0]
    width, height = int(tokens[1]), int(tokens[2])
    px = data[pos:pos + width * height * 3]
    return [[list(px[(r * width + c) * 3:(r * width + c) * 3 + 3]) for c in range(width)]
            for r in range(height)]


def _write_png(path, img):
    import struct
    import zlib
    height, width = len(img), len(img[0])
    raw = b"".join(b"\0" + bytes(v for px in row for v in px) for row in img)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def compare(ours, ref, reach=2):
    height = min(len(ours), len(ref))
    width = min(len(ours[0]), len(ref[0]))
    total = 0
    near = 0
    for r in range(height):
        for c in range(width):
            v, w = ours[r][c], ref[r][c]
            if v == w:
                continue
            d = (abs(v[0] - w[0]), abs(v[1] - w[1]), abs(v[2] - w[2]))
            total += d[0] + d[1] + d[2]
            # The neighbourhood can only lower a pixel's difference.
            if not reach or max(d) <= near:
                continue
            for ch in range(3):
                best = 255
                for rr in range(max(0, r - reach), min(height, r + reach + 1)):
                    for cc in range(max(0, c - reach), min(width, c + reach + 1)):
                        best = min(best, abs(v[ch] - ref[rr][cc][ch]))
                near = max(near, best)
    return total / (height * width * 3), near


def main(argv):
    if len(argv) not in (3, 6):
        sys.stderr.write(__doc__)
        return 2
    trace, pdf = argv[1], argv[2]
    dpi, max_mean, max_near = (36, 3.0, 40) if len(argv) == 3 else (
        int(argv[3]), float(argv[4]), float(argv[5]))
    with open(trace) as f:
        lines = f.read().splitlines()
    status = 0
    with tempfile.TemporaryDirectory() as tmp:
        refs = {
            "mutool": ["mutool", "draw", "-q", "-r", str(dpi), "-A", "0", "-o",
                       os.path.join(tmp, "mutool.ppm"), pdf, "1"],
            "gs": ["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=ppmraw",
                   "-r%d" % dpi, "-dGraphicsAlphaBits=1", "-dTextAlphaBits=1",
                   "-sOutputFile=" + os.path.join(tmp, "gs.ppm"), pdf],
        }
        images = {}
        for name, cmd in refs.items():
            subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            images[name] = read_ppm(os.path.join(tmp, name + ".ppm"))
        between = compare(images["mutool"], images["gs"], 0)[0]
        first = images["mutool"]
        ours = rasterise(lines, len(first[0]), len(first), dpi / 72.0)
        for name, ref in images.items():
            other = images["gs" if name == "mutool" else "mutool"]
            apart = compare(ref, other)[1]
            mean, near = compare(ours, ref)
            keep = os.environ.get("PATTERN_RASTER_KEEP")
            if keep:
                _write_png(os.path.join(keep, "ours.png"), ours)
                _write_png(os.path.join(keep, name + ".png"), ref)
            ok = mean <= max_mean + between and near <= max(max_near, apart)
            print("%s: mean %.2f (<= %.2f + %.2f) near %d (<= max(%d, %d)) %s" %
                  (name, mean, max_mean, between, near, max_near, apart,
                   "ok" if ok else "OUT OF TOLERANCE"))
            if not ok:
                status = 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
