#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_font_files into a folder: byte 0 picks the
reader (0 TrueType, 1 AFM, 2 PFM), the rest is a small font file made here."""
import os
import struct
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "drawing"))
import pfm_fixture  # noqa: E402


def be16(*values):
    return b"".join(struct.pack(">H", v & 0xFFFF) for v in values)


def sfnt(tables):
    out = struct.pack(">IHHHH", 0x10000, len(tables), 0, 0, 0)
    offset = 12 + 16 * len(tables)
    body = b""
    for tag, data in tables:
        out += tag + struct.pack(">III", 0, offset + len(body), len(data))
        body += data + b"\0" * (-len(data) % 4)
    return out + body


def truetype(windows_encoding=1, mac_format=6, glyf=bytes(4), loca=be16(0, 0, 0, 0)):
    mac = be16(6, 14, 0, 65, 2, 0x100, 1) if mac_format == 6 else be16(0, 262, 0) + bytes(range(256))
    mac += b"\0" * (32 - len(mac)) if len(mac) < 32 else b""
    win_at = 20 + len(mac)
    cmap = be16(0, 2, 1, 0, 0, 20, 3, windows_encoding, 0, win_at) + mac
    cmap += be16(4, 32, 0, 4, 4, 1, 0, 66, 0xFFFF, 0, 65, 0xFFFF, -64, 1, 0, 0)
    head = be16(1, 0, 0, 0, 0, 0, 0x5F0F, 0x3CF5, 0, 2048) + bytes(16) + be16(-1, -2, 1000, 2000, 0, 8, 2, 0, 0)
    name = be16(0, 2, 30, 3, 1, 0x409, 4, 8, 0, 1, 0, 0, 6, 3, 8) + "Full".encode("utf-16-be") + b"Pst"
    os2 = be16(2, 500, 700, 5, 0) + bytes(54) + be16(0xF000, 0xF0FF, 1638, -410, 0, 0, 0)
    os2 += be16(0, 0, 0, 0, 1000, 1434, 0, 0, 0)
    return sfnt([(b"cmap", cmap), (b"head", head), (b"hhea", be16(1, 0) + bytes(30) + be16(2)),
                 (b"maxp", be16(0, 0x5000, 3)), (b"hmtx", be16(1024, 0, 1536, 0, 0)), (b"name", name),
                 (b"post", be16(3, 0, 0xFFF4, 0, -205, 100, 0, 0) + bytes(16)), (b"OS/2", os2),
                 (b"glyf", glyf), (b"loca", loca)])


# Glyph 1 (code 65) is a composite of glyph 2 and of itself.
COMPOSITE = be16(-1, 0, 0, 100, 100, 0x21, 2, 10, 20, 0, 1) + bytes(2)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    seeds = {"tt_unicode": b"\0" + truetype(), "tt_symbol": b"\0" + truetype(0),
             "tt_mac0": b"\0" + truetype(1, 0),
             "tt_composite": b"\0" + truetype(glyf=COMPOSITE, loca=be16(0, 0, 12, 12))}
    seeds["afm"] = (b"\1StartFontMetrics 4.1\nFontName F\nFamilyName F MM\nWeight Bold\nFontBBox -10 -20 900 950\n"
                    b"StartCharMetrics 2\nC 32 ; WX 300 ; N space ; B 0 0 0 0 ;\nC 65 ; WX 700 ; N A ; L A B ;\n"
                    b"EndCharMetrics\nStartKernData\nStartKernPairs 1\nKPX A B -50\nEndKernPairs\n"
                    b"StartComposites 0\nEndComposites\nEndKernData\nEndFontMetrics\n")
    seeds["afm_ch_cut"] = b"\1StartCharMetrics 1\nCH"
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "f.pfm")
        pfm_fixture.make(path, "Serif", 0, 0x10, 1, -120, 400, 32, 40, list(range(300, 309)))
        seeds["pfm"] = b"\2" + open(path, "rb").read()
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


main()
