#!/usr/bin/env python3
"""Compares the characters of a TraceDevice trace (paintChar lines, and the
openType3Glyph lines of Type 3 glyphs) with the
characters `mutool draw -F stext` extracts from the same page.

Each of our characters (its first Unicode value and its glyph origin: the
pen position less the glyph's origin offset, in device space) must be found,
in order, among mutool's characters with the same text (or U+FFFD, mutool's
text for codes without a Unicode map) and a position within TOLERANCE points;
in vertical lines mutool's point is one em before the glyph origin and is
moved back by it. Mutool's characters that match none of ours (the spaces it
inserts where it sees gaps) are passed over.

Usage: stext_compare.py TRACE PDF [TOLERANCE]   (exit 0 when all are found)
"""

import subprocess
import sys
import xml.etree.ElementTree as ET


def ours(lines):
    out = []
    for line in lines:
        if line.startswith("openType3Glyph "):
            # The glyph's matrix is set with its origin as the translation.
            f = dict(w.split("=", 1) for w in line.split(" ")[1:] if "=" in w)
            m = [float(v) for v in f["ctm"].split(",")]
            u = f["u"].split(",")[0]
            out.append(("" if u == "-" else chr(int(u, 16)), m[4], m[5]))
            continue
        if not line.startswith("paintChar "):
            continue
        f = dict(w.split("=", 1) for w in line.split(" ")[1:] if "=" in w)
        x, y = (float(v) for v in f["at"].split(","))
        ox, oy = (float(v) for v in f["origin"].split(","))
        m = [float(v) for v in f["ctm"].split(",")]
        gx, gy = x - ox, y - oy
        u = f["u"].split(",")[0]
        text = "" if u == "-" else chr(int(u, 16))
        out.append((text, gx * m[0] + gy * m[2] + m[4], gx * m[1] + gy * m[3] + m[5]))
    return out


def theirs(pdf):
    xml = subprocess.run(["mutool", "draw", "-q", "-F", "stext", "-o", "-", pdf, "1"],
                         check=True, capture_output=True).stdout
    out = []
    for line in ET.fromstring(xml).iter("line"):
        vertical = line.get("wmode") == "1"
        dx, dy = (float(v) for v in line.get("dir").split())
        for font in line.iter("font"):
            size = float(font.get("size"))
            for c in font.iter("char"):
                x, y = float(c.get("x")), float(c.get("y"))
                if vertical:
                    # mutool places a vertical glyph's point one em before its origin.
                    x, y = x + size * dx, y + size * dy
                out.append((c.get("c"), x, y))
    return out


def main(argv):
    if len(argv) not in (3, 4):
        sys.stderr.write(__doc__)
        return 2
    tolerance = float(argv[3]) if len(argv) == 4 else 0.01
    with open(argv[1]) as f:
        mine = ours(f.read().splitlines())
    other = theirs(argv[2])
    at = 0
    for text, x, y in mine:
        k = at
        while k < len(other) and not (other[k][0] in (text, "\ufffd")
                                      and abs(other[k][1] - x) <= tolerance
                                      and abs(other[k][2] - y) <= tolerance):
            k += 1
        if k == len(other):
            near = other[at] if at < len(other) else None
            print("no match for %r at (%.3f, %.3f); mutool's next: %s" % (text, x, y, near))
            return 1
        at = k + 1
    if not mine:
        print("no characters in the trace")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
