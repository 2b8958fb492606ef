#!/usr/bin/env python3
"""Prints the font-table entry values of a TrueType font computed with fontTools.

Usage: truetype_metrics.py FONT[#MEMBER] U0 U1 ... U255
The 256 numbers are the Unicode values of the encoding's codes (0 = none);
the widths are looked up through the Windows Unicode subtable. MEMBER is the
font's index in a collection.
"""
import math
import sys

from fontTools.ttLib import TTFont


def conv(value, upm):
    x = value * 1000.0 / upm
    return int(math.floor(x + 0.5) if x >= 0 else math.ceil(x - 0.5))


def main():
    path, _, member = sys.argv[1].partition("#")
    font = TTFont(path, fontNumber=int(member) if member else -1)
    codes = [int(v) for v in sys.argv[2:]]
    upm = font["head"].unitsPerEm
    head, post, os2 = font["head"], font["post"], font["OS/2"]
    cmap = font["cmap"].getcmap(3, 1).cmap
    order = font.getGlyphOrder()
    hmtx = font["hmtx"].metrics
    nhm = font["hhea"].numberOfHMetrics
    out = []
    out.append("box %d %d %d %d" % tuple(conv(v, upm) for v in (head.xMin, head.yMin, head.xMax, head.yMax)))
    out.append("italic %g fixed %d" % (post.italicAngle, 1 if post.isFixedPitch else 0))
    out.append("underline %d %d" % (conv(post.underlinePosition, upm), conv(post.underlineThickness, upm)))
    cap = getattr(os2, "sCapHeight", 0) if os2.version >= 2 else 0
    xh = getattr(os2, "sxHeight", 0) if os2.version >= 2 else 0
    out.append("cap %d x %d" % (conv(cap, upm) if cap else 666, conv(xh, upm)))
    out.append("ascent %d descent %d" % (conv(os2.sTypoAscender, upm), conv(os2.sTypoDescender, upm)))
    out.append("stemv %d" % int(50 + (os2.usWeightClass / 65.0) ** 2))
    names = font["name"]
    # The first Macintosh record, or Windows record in US English, of each id.
    def pick(name_id):
        for rec in names.names:
            if rec.nameID == name_id and (rec.platformID == 1 or (rec.platformID == 3 and rec.langID == 0x409)):
                return rec.toUnicode()
        return None
    full = pick(4)
    out.append("name %s / %s" % (full, pick(6) or full))
    widths = []
    for u in codes:
        gid = font.getGlyphID(cmap[u]) if u in cmap else 0
        gid = min(gid, nhm - 1)
        widths.append(str(hmtx[order[gid]][0] * 1000 // upm))
    out.append("widths " + " ".join(widths))
    print("\n".join(out))


main()
