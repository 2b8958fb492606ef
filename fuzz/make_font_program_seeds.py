#!/usr/bin/env python3
"""Writes the seeds of fuzz_font_programs: small programs of every kind the
identifier tells apart, the start of installed fonts where present, and the
fontTools-written fixtures of the font-probe test when fontTools is there."""

import os
import struct
import sys


def cff(top_dict):
    return (bytes([1, 0, 4, 1, 0, 1, 1, 1, 2]) + b"A" + bytes([0, 1, 1, 1, 1 + len(top_dict)])
            + top_dict + bytes(4))


def open_type(table, offset):
    head = b"OTTO" + struct.pack(">H", 1) + bytes(6) + b"CFF " + struct.pack(">III", 0, offset,
                                                                            len(table))
    return head + bytes(offset - len(head)) + table


def main(folder):
    os.makedirs(folder, exist_ok=True)
    seeds = {
        "pfa": b"%!PS-AdobeFont-1.0: Seed 001\n/FontName /Seed def\n",
        "pfb": b"\x80\x01" + struct.pack("<I", 40) + b"%!FontType1-1.0: Seed\n" + bytes(20),
        "truetype": b"\x00\x01\x00\x00" + bytes(12),
        "collection": b"ttcf\x00\x01\x00\x00" + bytes(8),
        "cff": cff(bytes([139, 140, 141, 12, 31])),
        "cff_cid": cff(bytes([139, 140, 141, 12, 30])),
        "otf_cid": open_type(cff(bytes([139, 140, 141, 12, 30])), 28),
        "otf_far": open_type(cff(bytes([30, 0x1F, 12, 30])), 3000),
    }
    for path in ("/usr/share/fonts/opentype/cantarell/Cantarell-Regular.otf",
                 "/usr/share/fonts/type1/urw-base35/C059-Bold.t1"):
        if os.path.exists(path):
            with open(path, "rb") as f:
                seeds[os.path.basename(path)] = f.read(8192)
    try:
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                        "interpreter"))
        import make_cff_fixtures
        for _label, path, _kind, layout in make_cff_fixtures.fixtures(folder):
            with open(path, "rb") as f:
                data = f.read()
            os.remove(path)
            if layout:
                seeds[os.path.basename(path)] = data
    except (ImportError, OSError):
        pass
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
