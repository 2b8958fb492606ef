#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_fax_decoder into a folder: the strips of
the fax decoder tests (tiffcp and fax2tiff codings of small pictures), each
behind the five header bytes fuzz_fax_decoder.cpp reads."""
import os
import struct
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures"))
import make_fax_cases  # noqa: E402

ENCODINGS = [-1, 0, 1, 4]


def main(folder):
    os.makedirs(folder, exist_ok=True)
    with tempfile.TemporaryDirectory() as cases:
        make_fax_cases.main(cases)
        for line in open(os.path.join(cases, "cases.txt")):
            name, picture, k, eol, align, black, rows, eob = line.split()
            k, eol, align, black, rows, eob = map(int, (k, eol, align, black, rows, eob))
            width = int(open(os.path.join(cases, picture + ".pbm"), "rb").read().split()[1])
            k_index = ENCODINGS.index(k) if k in ENCODINGS else 2
            header = bytes([k_index, eol | align << 1 | eob << 2 | black << 3]) + \
                struct.pack("<H", width) + bytes([rows & 0xFF])
            data = open(os.path.join(cases, name + ".fax"), "rb").read()
            open(os.path.join(folder, name), "wb").write(header + data)


if __name__ == "__main__":
    main(sys.argv[1])
