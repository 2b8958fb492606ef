#!/usr/bin/env python3
"""Decodes JPEG 2000 images made by opj_compress over many option
combinations with our decoder (through sheaf_stream_dump on a one-stream PDF)
and with opj_decompress, and lists every image where the two differ, with
the largest and mean difference in sample steps. A survey, not a test: it
fails on nothing and prints a table.

    python3 tools/jpx_opj_sweep.py BUILD/tests/sheaf_stream_dump [FILTER]

FILTER keeps the combinations whose name contains it.
"""
import itertools
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "codecs"))
sys.dont_write_bytecode = True
from make_jpx_fixtures import samples  # noqa: E402

# name, width, height, components, precision, signed, subsampling (or ""),
# container, opj_compress options
BASE = [
    ("g8", 61, 47, 1, 8, False, "", "j2k", "-n 3"),
    ("rgb8", 53, 41, 3, 8, False, "", "j2k", "-n 3"),
    ("rgb8_jp2", 53, 41, 3, 8, False, "", "jp2", "-n 3"),
    ("g12s", 45, 37, 1, 12, True, "", "j2k", "-n 3"),
    ("g16", 33, 30, 1, 16, False, "", "j2k", "-n 2"),
    ("g4", 40, 30, 1, 4, False, "", "j2k", "-n 2"),
    ("rgb10s", 40, 30, 3, 10, True, "", "j2k", "-n 3"),
    ("ycc420", 61, 47, 3, 8, False, "1x1:2x2:2x2", "jp2", "-n 3"),
    ("ycc422", 58, 45, 3, 8, False, "1x1:2x1:2x1", "jp2", "-n 3"),
    ("ycc420_j2k", 61, 47, 3, 8, False, "1x1:2x2:2x2", "j2k", "-n 3"),
    ("sub3x2", 50, 40, 3, 8, False, "1x1:3x2:2x3", "j2k", "-n 2"),
    ("ycc420_12", 45, 39, 3, 12, False, "1x1:2x2:2x2", "jp2", "-n 3"),
]

VARIANTS = [
    ("plain", ""),
    ("irrev", "-I"),
    ("tiles", "-t 24,20"),
    ("tiles_irrev", "-t 24,20 -I"),
    ("offset", "-d 7,5"),
    ("offset_odd_tiles", "-d 13,9 -t 24,20 -T 5,3"),
    ("offset_tiles_irrev", "-d 3,11 -t 32,16 -T 1,2 -I"),
    ("offset_even_tiles", "-d 8,6 -t 25,19 -T 3,5"),
    ("layers", "-r 30,10,1 -b 16,16"),
    ("layers_q_irrev", "-q 30,45 -I"),
    ("lossy_rev", "-r 20"),
    ("lossy_irrev", "-r 20 -I"),
    ("prec_rpcl", "-c [32,32],[16,16] -p RPCL -r 10,1"),
    ("prec_cprl_tiles", "-c [16,16] -p CPRL -t 32,24"),
    ("blocks_4x64", "-b 4,64"),
    ("styles_63", "-M 63 -r 20,1"),
    ("styles_63_irrev", "-M 63 -I -r 20"),
    ("no_mct", "-mct 0"),
    ("one_level", "-n 1"),
    ("roi", "-ROI c=0,U=5"),
    ("sop_eph_pcrl", "-SOP -EPH -p PCRL"),
]


def parse_offset(options):
    words = options.split()
    if "-d" in words:
        x, y = words[words.index("-d") + 1].split(",")
        return int(x), int(y)
    return 0, 0


def pdf_around(data):
    """A PDF whose object 1 is the image stream."""
    head = b"%PDF-1.5\n"
    obj = (b"1 0 obj\n<< /Type /XObject /Subtype /Image /Width 1 /Height 1 "
           b"/Filter /JPXDecode /Length %d >>\nstream\n" % len(data) + data +
           b"\nendstream\nendobj\n")
    cat = b"2 0 obj\n<< /Type /Catalog /Pages 3 0 R >>\nendobj\n"
    pages = b"3 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n"
    offsets, body = [], head
    for o in (obj, cat, pages):
        offsets.append(len(body))
        body += o
    xref = b"xref\n0 4\n0000000000 65535 f \n" + b"".join(b"%010d 00000 n \n" % o for o in offsets)
    return body + xref + b"trailer\n<< /Size 4 /Root 2 0 R >>\nstartxref\n%d\n%%%%EOF\n" % len(body)


def unpack(data, w, h, comps, prec, signed):
    planes = [[] for _ in range(comps)]
    bits = int.from_bytes(data, "big")
    total = len(data) * 8
    pos = 0
    for _ in range(h):
        for _ in range(w):
            for k in range(comps):
                v = (bits >> (total - pos - prec)) & ((1 << prec) - 1) if pos + prec <= total else 0
                pos += prec
                if signed and v >> (prec - 1):
                    v -= 1 << prec
                planes[k].append(v)
        if prec < 8:
            pos = (pos + 7) // 8 * 8
    return planes


def read_rawl(data, w, h, comps, prec, signed):
    width = 2 if prec > 8 else 1
    n = w * h
    planes = []
    for k in range(comps):
        plane = []
        for i in range(n):
            at = (k * n + i) * width
            # Signed samples come as their two's complement at the precision.
            v = int.from_bytes(data[at:at + width], "little") & ((1 << prec) - 1)
            if signed and v >> (prec - 1):
                v -= 1 << prec
            plane.append(v)
        planes.append(plane)
    return planes


def run_case(dump, folder, rng, base, variant):
    name, w, h, comps, prec, signed, sub, ext, opts = base
    vname, vopts = variant
    options = (opts + " " + vopts).strip()
    dx0, dy0 = parse_offset(options)
    steps = [tuple(map(int, s.split("x"))) for s in sub.split(":")] if sub else [(1, 1)] * comps
    raw = bytearray()
    for k, (sx, sy) in enumerate(steps):
        cw = -(-(dx0 + w) // sx) - -(-dx0 // sx)
        ch = -(-(dy0 + h) // sy) - -(-dy0 // sy)
        for v in samples(rng, cw, ch, 1, prec, signed)[0]:
            v &= 0xFFFF if prec > 8 else 0xFF
            raw += v.to_bytes(2, "big") if prec > 8 else bytes([v])
    src = os.path.join(folder, "in.raw")
    coded = os.path.join(folder, "img." + ext)
    with open(src, "wb") as f:
        f.write(raw)
    spec = "%d,%d,%d,%d,%s" % (w, h, comps, prec, "s" if signed else "u")
    if sub:
        spec += "@" + sub
    if os.path.exists(coded):
        os.remove(coded)
    r = subprocess.run(["opj_compress", "-i", src, "-o", coded, "-F", spec] + options.split(),
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if r.returncode != 0 or not os.path.exists(coded):
        return "encoder refused"
    out = os.path.join(folder, "opj.rawl")
    if os.path.exists(out):
        os.remove(out)
    subprocess.run(["opj_decompress", "-i", coded, "-o", out, "-upsample", "-quiet"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not os.path.exists(out):
        return "opj_decompress failed"
    with open(coded, "rb") as f:
        pdf = pdf_around(f.read())
    pdf_path = os.path.join(folder, "img.pdf")
    with open(pdf_path, "wb") as f:
        f.write(pdf)
    r = subprocess.run([dump, pdf_path, "1"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    with open(out, "rb") as f:
        theirs = f.read()
    width = 2 if prec > 8 else 1
    if len(theirs) != w * h * comps * width:
        return "opj size %d" % len(theirs)
    rowbits = w * comps * prec
    size = (rowbits + 7) // 8 * h if prec < 8 else (rowbits * h + 7) // 8
    if len(r.stdout) != size:
        return "size %d, expected %d: %s" % (len(r.stdout), size, r.stderr.decode()[:80].strip())
    ours = unpack(r.stdout, w, h, comps, prec, signed)
    opj = read_rawl(theirs, w, h, comps, prec, signed)
    # Reference-grid pixels before a subsampled component's first sample:
    # opj_decompress leaves them 0, we repeat the first sample.
    first_x = max(-(-dx0 // sx) * sx for sx, _ in steps) - dx0
    first_y = max(-(-dy0 // sy) * sy for _, sy in steps) - dy0
    worst, total, count, edge = 0, 0, 0, 0
    for k in range(comps):
        for i, (a, b) in enumerate(zip(ours[k], opj[k])):
            d = abs(a - b)
            if i % w < first_x or i // w < first_y:
                edge = max(edge, d)
                continue
            worst = max(worst, d)
            total += d
            count += 1
    if worst == 0 and edge == 0:
        return None
    lossy = "-I" in options.split()
    text = "%s max %d mean %.3f" % ("9/7" if lossy else "5/3", worst, total / count)
    return text + (", uncovered edge max %d" % edge if edge else "")


def main():
    dump = sys.argv[1]
    keep = sys.argv[2] if len(sys.argv) > 2 else ""
    rng = random.Random(7)
    same = 0
    with tempfile.TemporaryDirectory() as folder:
        for base, variant in itertools.product(BASE, VARIANTS):
            name = base[0] + "/" + variant[0]
            if keep not in name:
                continue
            result = run_case(dump, folder, rng, base, variant)
            if result is None:
                same += 1
            else:
                print("%-32s %s" % (name, result), flush=True)
    print("equal to opj_decompress: %d" % same)


if __name__ == "__main__":
    main()
