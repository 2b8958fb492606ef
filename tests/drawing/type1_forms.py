#!/usr/bin/env python3
"""Writes an installed Type 1 font (.t1: clear text, then the encrypted part
in binary, then 512 zeros and cleartomark) in the two forms a font program
file comes in, and the bytes a PDF font file should hold for both.

usage: type1_forms.py FONT.t1 OUTDIR

OUTDIR receives:
  font.pfa      text form: CR LF line ends, the encrypted part in hexadecimal
                lines of 63 digits (so pairs run across line ends) with blanks
                between some digits, then the trailer as text;
  font.pfb      segmented form: clear text, the encrypted part split into two
                segments, the trailer, the end segment;
  expected.bin  clear text + encrypted bytes + trailer, lines ending in LF.
Prints the three part lengths.
"""
import os
import re
import struct
import sys

MARKER = b"currentfile eexec"


def parts(data):
    at = data.index(MARKER) + len(MARKER)
    while data[at:at + 1] in (b"\r", b"\n"):
        at += 1
    clear = data[:at].replace(b"\r\n", b"\n").replace(b"\r", b"\n")
    # The trailer: exactly 512 zeros (line ends between them) before cleartomark.
    end = data.rindex(b"cleartomark")
    zeros = 0
    start = end
    while zeros < 512:
        start -= 1
        if data[start:start + 1] == b"0":
            zeros += 1
        elif data[start:start + 1] not in (b"\r", b"\n"):
            raise SystemExit("no trailer of zeros")
    encrypted = data[at:start]
    trailer = b"".join(b"0" * 64 + b"\n" for _ in range(8)) + b"cleartomark\n"
    return clear, encrypted, trailer


def text_form(clear, encrypted, trailer):
    digits = encrypted.hex()
    lines = [digits[i:i + 63] for i in range(0, len(digits), 63)]
    # Blanks inside the digits of every fifth line, also between the two
    # digits of a pair.
    lines = [" ".join(re.findall(".{1,5}", l)) if n % 5 == 0 else l for n, l in enumerate(lines)]
    body = "\r\n".join(lines).encode() + b"\r\n"
    return clear.replace(b"\n", b"\r\n") + body + trailer.replace(b"\n", b"\r\n")


def segment(kind, payload):
    return bytes([128, kind]) + struct.pack("<I", len(payload)) + payload


def segmented_form(clear, encrypted, trailer):
    half = len(encrypted) // 2
    return (segment(1, clear) + segment(2, encrypted[:half]) + segment(2, encrypted[half:]) +
            segment(1, trailer) + bytes([128, 3]))


def main():
    font, out = sys.argv[1], sys.argv[2]
    with open(font, "rb") as f:
        clear, encrypted, trailer = parts(f.read())
    for name, content in (("font.pfa", text_form(clear, encrypted, trailer)),
                          ("font.pfb", segmented_form(clear, encrypted, trailer)),
                          ("expected.bin", clear + encrypted + trailer)):
        with open(os.path.join(out, name), "wb") as f:
            f.write(content)
    print(len(clear), len(encrypted), len(trailer))


main()
