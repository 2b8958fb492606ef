#!/usr/bin/env python3
"""Writes small PFM files and prints the font-table entry values of one.

  pfm_fixture.py make OUT NAME CHARSET FAMILY ITALIC SLANT WEIGHT FIRST LAST W...
  pfm_fixture.py parse FILE
"""
import struct
import sys


def make(out, name, charset, family, italic, slant, weight, first, last, widths):
    b = bytearray(256)
    struct.pack_into("<H", b, 0, 0x100)
    struct.pack_into("<H", b, 74, 730)            # ascent
    b[80] = italic
    struct.pack_into("<H", b, 83, weight)
    b[85] = charset
    b[90] = family
    struct.pack_into("<H", b, 93, 1100)           # maximum width
    b[95], b[96] = first, last
    b[199:209] = b"PostScript"
    struct.pack_into("<h", b, 161, 690)           # cap height
    struct.pack_into("<h", b, 163, 480)           # x height
    struct.pack_into("<h", b, 167, 215)           # descent, positive
    struct.pack_into("<h", b, 169, slant)
    struct.pack_into("<h", b, 179, 110)           # underline position, positive
    struct.pack_into("<h", b, 181, 55)
    struct.pack_into("<I", b, 123, len(b))        # extent table
    b += struct.pack("<%dH" % len(widths), *widths)
    struct.pack_into("<I", b, 139, len(b))        # driver info: the PostScript name
    b += name.encode() + b"\0"
    open(out, "wb").write(bytes(b))


def parse(path):
    b = open(path, "rb").read()
    u16 = lambda at: struct.unpack_from("<H", b, at)[0]
    s16 = lambda at: struct.unpack_from("<h", b, at)[0]
    first, last = b[95], b[96]
    ext = struct.unpack_from("<I", b, 123)[0]
    widths = [250] * 256
    for c in range(first, last + 1):
        widths[c] = u16(ext + 2 * (c - first))
    family = b[90] & 0xF0
    charset = 2 if family == 0x50 else b[85]
    drv = struct.unpack_from("<I", b, 139)[0]
    name = b[drv:b.index(b"\0", drv)].decode()
    descent = -s16(167)
    ascent = u16(74)
    flags = (2 if family == 0x10 else 0) | (8 if family == 0x40 else 0)
    print("slot %d flags %d" % (0 if charset == 0 else -1, flags))
    print("name %s stemv %d" % (name, int((u16(83) / 65) ** 2 + 50)))
    print("italic %g fixed %d" % (s16(169) * 0.1 if b[80] else 0,
                                  1 if len(set(widths[first:last + 1])) == 1 else 0))
    print("cap %d x %d ascent %d descent %d" % (s16(161), s16(163), ascent, descent))
    print("underline %d %d" % (-s16(179), s16(181)))
    print("box -200 %d %d %d" % (descent, u16(93), ascent))
    print("widths " + " ".join(map(str, widths)))


if __name__ == "__main__":
    if sys.argv[1] == "make":
        a = sys.argv[2:]
        make(a[0], a[1], *(int(v, 0) for v in a[2:9]), [int(w) for w in a[9:]])
    else:
        parse(sys.argv[2])
