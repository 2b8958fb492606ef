#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_type1_programs into a folder: byte 0 picks
the form (0 text, 1 segments), the rest is a small Type 1 program made here."""
import os
import struct
import sys


def segment(kind, payload):
    return bytes([128, kind]) + struct.pack("<I", len(payload)) + payload


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    clear = b"%!FontType1-1.0: Seed\n/FontName /Seed def\ncurrentfile eexec\n"
    encrypted = bytes(range(0, 256, 7))
    trailer = b"0" * 64 + b"\n" + b"cleartomark\n"
    seeds = {
        "text": b"\0" + clear.replace(b"\n", b"\r\n") + encrypted.hex().encode() + b"\r\n" + trailer,
        "text_blanks": b"\0" + clear + b" ".join(encrypted.hex()[i:i + 3].encode()
                                                 for i in range(0, 60, 3)) + b"\n" + trailer,
        "segments": b"\1" + segment(1, clear) + segment(2, encrypted[:9]) + segment(2, encrypted[9:])
        + segment(1, trailer) + bytes([128, 3]),
    }
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


main()
