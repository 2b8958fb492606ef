#!/usr/bin/env python3
"""Checks trace_compare.py on synthetic TraceDevice lines and on `mutool trace`
of small PDFs whose paths and colours this script chooses."""

import os
import random
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import trace_compare  # noqa: E402

FAILURES = []


def check(name, got, want):
    if got != want:
        FAILURES.append("%s:\n  got  %s\n  want %s" % (name, got, want))


def synthetic_cases():
    state = "ctm=1,0,0,-1,0,100 fill=1,0.5,0 stroke=0,0,1 lw=1 dash=[]@0 clip=0,0,200,100"
    lines = [
        "onSave",
        "paintFill " + state + " path=M 10,90 L 50,90 C 50,80 30,70 10,70 L 10,90 Z",
        "onFillColor 1,0.5,0",
        "paintStroke " + state + " path=M 0,0 L 3.33333,4",
        "applyEvenOddClip " + state + " path=-",
        "paintChar at=20,30 adv=6,0 origin=0,0 code=65 bytes=1 u=0041 dev=20,70 mode=0 " + state +
        " path=-",
        "paintChar at=26,30 adv=6,0 origin=0,0 code=66 bytes=1 u=0042 dev=26,70 mode=7 " + state +
        " path=-",
        "paintChar at=32,30 adv=6,0 origin=0,0 code=67 bytes=1 u=0043 dev=32,70 mode=7s " + state +
        " path=-",
        "paintTiles paint=1 res=1 matrix=2,0,0,2,5,5 bbox=0,0,4,4 tiles=0,0,3,3 step=4,4 " + state +
        " path=-",
        "onRestore",
    ]
    m = (1.0, 0.0, 0.0, -1.0, 0.0, 100.0)
    want = [
        ("fill", m, (1.0, 0.5, 0.0), (10.0, 70.0, 50.0, 90.0), None),
        ("stroke", m, (0.0, 0.0, 1.0), (0.0, 0.0, 3.3, 4.0), None),
        ("eoclip", m, None, (0.0, 0.0, 0.0, 0.0), None),
        ("text", m, (1.0, 0.5, 0.0), None, (20.0, 70.0)),
        ("cliptext", m, None, None, (26.0, 70.0)),
        ("clipstroketext", m, None, None, (32.0, 70.0)),
        ("tiles", (2.0, 0.0, 0.0, -2.0, 5.0, 95.0), None, None, None),
    ]
    check("synthetic trace", trace_compare.reduce_ours(lines), want)


def fmt(v):
    return ("%.3f" % v).rstrip("0").rstrip(".")


def make_pdf(path, content, width=200, height=100):
    objects = [
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> >> >>" % (width, height),
        "<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>",
    ]
    out = "%PDF-1.4\n"
    offsets = []
    for i, body in enumerate(objects):
        offsets.append(len(out))
        out += "%d 0 obj\n%s\nendobj\n" % (i + 1, body)
    xref = len(out)
    out += "xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += "".join("%010d 00000 n \n" % o for o in offsets)
    out += "trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    with open(path, "w", encoding="latin-1") as f:
        f.write(out)


def generated_page(rng):
    """Content and the entries it must reduce to, on a 200 x 100 page."""
    ops, want = [], []
    height = 100
    for _ in range(6):
        sx, tx, ty = rng.choice([1, 2, 0.5]), rng.randint(0, 50), rng.randint(0, 30)
        ctm = (sx, 0.0, 0.0, -sx, float(tx), height - ty)
        x0, y0 = rng.randint(0, 40), rng.randint(0, 40)
        w, h = rng.randint(1, 40), rng.randint(1, 40)
        gray = rng.randint(0, 20) / 20
        r, g, b = (rng.randint(0, 10) / 10 for _ in range(3))
        kind = rng.choice(["fill", "eofill", "stroke", "clip", "cmyk"])
        ops.append("q %s %s %s %s cm" % (fmt(sx), "0 0", fmt(sx), "%d %d" % (tx, ty)))
        box = trace_compare._r((tx + sx * x0, height - ty - sx * (y0 + h),
                                tx + sx * (x0 + w), height - ty - sx * y0), 1)
        m = trace_compare._r(ctm, 3)
        if kind == "fill":
            ops.append("%s %s %s rg %d %d %d %d re f" % (fmt(r), fmt(g), fmt(b), x0, y0, w, h))
            want.append(("fill", m, trace_compare._r((r, g, b), 2), box, None))
        elif kind == "eofill":
            ops.append("%s g %d %d m %d %d l %d %d l h f*" % (fmt(gray), x0, y0, x0 + w, y0,
                                                              x0 + w, y0 + h))
            want.append(("eofill", m, trace_compare._r((gray,) * 3, 2), box, None))
        elif kind == "stroke":
            ops.append("%s %s %s RG %d %d m %d %d l S" % (fmt(r), fmt(g), fmt(b), x0, y0,
                                                          x0 + w, y0 + h))
            want.append(("stroke", m, trace_compare._r((r, g, b), 2), box, None))
        elif kind == "clip":
            ops.append("%d %d %d %d re W n" % (x0, y0, w, h))
            want.append(("clip", m, None, box, None))
        else:
            ops.append("0 0 0 %s k %d %d %d %d re f" % (fmt(gray), x0, y0, w, h))
            want.append(("fill", m, trace_compare._r((1 - gray,) * 3, 2), box, None))
        ops.append("Q")
    ops.append("BT /F1 10 Tf 1 0 0 1 30 40 Tm (Hi) Tj ET")
    m = (1.0, 0.0, 0.0, -1.0, 0.0, 100.0)
    want.append(("text", m, (0.0, 0.0, 0.0), None, (30.0, 60.0)))
    want.append(("text", m, (0.0, 0.0, 0.0), None, (36.0, 60.0)))  # Courier advances 600/1000
    return "\n".join(ops), want


def mutool_cases():
    mutool = shutil.which("mutool")
    if not mutool:
        FAILURES.append("mutool is missing (package mupdf-tools)")
        return
    rng = random.Random(28)
    with tempfile.TemporaryDirectory() as folder:
        for i in range(8):
            content, want = generated_page(rng)
            pdf = os.path.join(folder, "page%d.pdf" % i)
            make_pdf(pdf, content)
            trace = subprocess.run([mutool, "trace", pdf], capture_output=True, text=True,
                                   check=True).stdout
            check("generated page %d" % i, trace_compare.reduce_mutool(trace), want)


def main():
    synthetic_cases()
    mutool_cases()
    for failure in FAILURES:
        print(failure)
    print("%d passed, %d failed" % (1 if not FAILURES else 0, 1 if FAILURES else 0))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
