#!/usr/bin/env python3
"""Checks a TrueType subset against its source font with fontTools.

Usage: check_subset.py SUBSET SOURCE MEMBER U1 U2 ...
MEMBER is the source's index in a collection (0 for a plain font); U1.. are
the Unicode values of codes 1..n, so subset glyph i must draw the source
glyph of Ui (glyph 0 the .notdef). Prints the subset's widths in 1000-unit
glyph space ("widths w0 w1 ...") and "ok", or the faults and exits 1.
"""
import math
import struct
import sys

from fontTools.pens.recordingPen import DecomposingRecordingPen
from fontTools.ttLib import TTFont


def outline(font, name):
    pen = DecomposingRecordingPen(font.getGlyphSet())
    font.getGlyphSet()[name].draw(pen)
    return pen.value


def directory_faults(data):
    faults = []
    count = struct.unpack(">H", data[4:6])[0]
    records = [struct.unpack(">4sIII", data[12 + 16 * i:28 + 16 * i]) for i in range(count)]
    tags = [r[0] for r in records]
    if tags != sorted(tags):
        faults.append("records not sorted by tag: %s" % tags)
    sel = int(math.log2(count))
    if struct.unpack(">HHH", data[6:12]) != (16 << sel, sel, count * 16 - (16 << sel)):
        faults.append("bad search fields")
    spans = sorted((r[2], r[3], r[0]) for r in records)
    for k, (offset, length, tag) in enumerate(spans):
        if offset % 4:
            faults.append("%s not 4-byte aligned" % tag)
        end = spans[k + 1][0] if k + 1 < len(spans) else len(data)
        if offset + length > len(data) or not 0 <= end - (offset + length) < 4:
            faults.append("%s length %d is not the bytes written" % (tag, length))
    return faults


def main():
    subset_path, source_path, member = sys.argv[1], sys.argv[2], int(sys.argv[3])
    codes = [int(v) for v in sys.argv[4:]]
    data = open(subset_path, "rb").read()
    faults = directory_faults(data)
    sub = TTFont(subset_path, checkChecksums=2)
    for tag in sub.keys():
        sub[tag]  # decompiles every table
    src = TTFont(source_path, fontNumber=member)
    if sub["post"].formatType != 3.0:
        faults.append("post format %s" % sub["post"].formatType)
    order = sub.getGlyphOrder()
    if sub["maxp"].numGlyphs != len(order) or len(order) < len(codes) + 1:
        faults.append("glyph count %d for %d codes" % (len(order), len(codes)))
    cmap = src.getBestCmap()
    src_order = src.getGlyphOrder()
    upm = sub["head"].unitsPerEm
    widths = []
    for i in range(len(codes) + 1):
        want = src_order[0] if i == 0 else cmap.get(codes[i - 1], src_order[0])
        got = order[i]
        if outline(sub, got) != outline(src, want):
            faults.append("glyph %d (U+%04X) differs from %s" % (i, codes[i - 1] if i else 0, want))
        if sub["hmtx"][got][0] != src["hmtx"][want][0]:
            faults.append("glyph %d advance differs" % i)
        widths.append(str(int(math.floor(src["hmtx"][want][0] * 1000.0 / upm + 0.5))))
    print("widths " + " ".join(widths))
    if faults:
        print("\n".join(faults))
        sys.exit(1)
    print("ok")


main()
