#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_image_files into a folder: byte 0 picks the
reader (0 TIFF, 1 PNG, 2 GIF, 3 JPEG), byte 1 the option (0 none), the rest
is a small image file or a hostile header, all made here."""
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "drawing"))
import make_image_cases as m  # noqa: E402

OUT = sys.argv[1]
os.makedirs(OUT, exist_ok=True)


def seed(name, reader, option, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(bytes([reader, option]) + data)


rows = [bytes(range(i, i + 12)) for i in range(4)]
tiff_tags = {258: (3, [8, 8, 8]), 262: (3, [2]), 277: (3, [3]), 278: (4, [4])}
seed("tiff_none", 0, 0, m.tiff_file(4, 4, [b"".join(rows)], {**tiff_tags, 259: (3, [1])}))
seed("tiff_packbits", 0, 0,
     m.tiff_file(4, 4, [b"".join(m.packbits(r) for r in rows)], {**tiff_tags, 259: (3, [32773])}))
seed("tiff_page", 0, 1, m.tiff_file(4, 4, [b"".join(rows)], {**tiff_tags, 259: (3, [1])}))
seed("tiff_huge", 0, 0, m.tiff_file(1000000, 1000000, [b"\0" * 16],
                                    {**tiff_tags, 259: (3, [1]), 278: (4, [1000000])}))
seed("tiff_rows_one_strip", 0, 0, m.tiff_rows_one_strip())
seed("tiff_mh", 0, 0, m.tiff_file(16, 1, [b"\xa8\0"], {258: (3, [1]), 259: (3, [2]), 262: (3, [0]),
                                                       277: (3, [1]), 278: (4, [1])}))

gray = [bytes([x * 40 + y for x in range(4)]) for y in range(4)]
seed("png_gray", 1, 0, m.png_file(4, 4, 8, 0, gray, idat_split=5)[0])
seed("png_palette", 1, 6, m.png_file(4, 4, 8, 3, gray, extra=[(b"PLTE", bytes(range(256)) * 3),
                                                            (b"tRNS", b"\xff\x10")])[0])
seed("png_interlaced", 1, 0, m.png_file(3, 3, 8, 2, m.adam7(3, 3, 3, lambda x, y: bytes([x, y, 9])),
                                        interlace=1)[0])
ihdr = struct.pack(">IIBBBBB", 1000000, 1000000, 8, 6, 0, 0, 0)
seed("png_huge", 1, 0, b"\x89PNG\r\n\x1a\n" + m.chunk(b"IHDR", ihdr) +
     m.chunk(b"IDAT", zlib.compress(b"\0" * 64)) + m.chunk(b"IEND", b""))

pal = [(i, 255 - i, i // 2) for i in range(8)]
seed("gif_small", 2, 0, m.gif_file(4, 4, pal, [(i * 3) % 8 for i in range(16)], transparent=2))
seed("gif_big", 2, 6, m.gif_file(40, 40, [(i, i, i) for i in range(256)],
                                 [(x * y) % 256 for y in range(40) for x in range(40)]))

jpeg = (b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x01\x00\x48\x00\x48\x00\x00"
        b"\xff\xed\x00\x24Photoshop 3.0\x008BIM\x03\xed\x00\x00\x00\x00\x00\x10" + b"\x01" * 4 +
        b"\xff\xc0\x00\x11\x08\x00\x04\x00\x04\x03\x01\x11\x00\x02\x11\x00\x03\x11\x00\xff\xd9")
seed("jpeg_header", 3, 0, jpeg)
seed("jpeg_late", 3, 0, b"\0" * 800 + jpeg)
