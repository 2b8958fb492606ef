#!/usr/bin/env python3
"""Writes three small images with known sizes and resolutions:

wide.png   200 x 100, pHYs 10000 x 5000 pixels per metre (254 x 127 dpi);
tall.tif    64 x 48, 300 x 150 dpi (ppm2tiff, tiffset);
small.jpg   40 x 24, JFIF density 72 x 96 dots per inch (cjpeg, then the
            density fields of its JFIF segment).

Usage: make_resolution_images.py FOLDER
"""
import os
import struct
import subprocess
import sys
import zlib


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def png(path, w, h, ppm_x, ppm_y):
    rows = b"".join(b"\0" + bytes([200, 40, 40]) * w for _ in range(h))
    data = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
            chunk(b"pHYs", struct.pack(">IIB", ppm_x, ppm_y, 1)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(data)


def ppm(path, w, h):
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h) + bytes([30, 90, 200]) * (w * h))


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    png(os.path.join(folder, "wide.png"), 200, 100, 10000, 5000)

    source = os.path.join(folder, "tall.ppm")
    tiff = os.path.join(folder, "tall.tif")
    ppm(source, 64, 48)
    subprocess.run(["ppm2tiff", "-R", "300", source, tiff], check=True)
    subprocess.run(["tiffset", "-s", "283", "150", tiff], check=True)

    source = os.path.join(folder, "small.ppm")
    jpeg = os.path.join(folder, "small.jpg")
    ppm(source, 40, 24)
    subprocess.run(["cjpeg", "-outfile", jpeg, source], check=True)
    with open(jpeg, "rb") as f:
        data = bytearray(f.read())
    # SOI, then APP0: length, "JFIF\0", version, units, x and y density.
    assert data[2:4] == b"\xff\xe0" and data[6:11] == b"JFIF\0"
    data[13] = 1
    data[14:18] = struct.pack(">HH", 72, 96)
    with open(jpeg, "wb") as f:
        f.write(data)


main()
