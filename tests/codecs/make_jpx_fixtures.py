#!/usr/bin/env python3
"""Writes the JPEG 2000 decoding fixtures into jpx/ beside this script.

Each case is a small generated image (a gradient with noise, planar, samples
big-endian when wider than 8 bits) saved as <name>.raw, and its encoding by
opj_compress with the case's options as <name>.j2k or <name>.jp2. cases.txt
lists, one case a line: name, file, width, height, components, precision,
signed (0/1), reversible (0/1).

    python3 make_jpx_fixtures.py            # rewrites jpx/
"""
import os
import random
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "jpx")

# name, container, width, height, components, precision, signed, options
CASES = [
    ("gray8_5levels", "j2k", 33, 33, 1, 8, False, "-n 6"),
    ("gray8_1level_jp2", "jp2", 19, 11, 1, 8, False, "-n 2"),
    ("rgb8_2levels_jp2", "jp2", 24, 20, 3, 8, False, "-n 3"),
    ("cmyk8", "j2k", 17, 9, 4, 8, False, "-n 2"),
    ("gray1_rows_padded", "j2k", 21, 13, 1, 1, False, "-n 2"),
    ("gray12_signed", "j2k", 20, 14, 1, 12, True, "-n 3"),
    ("rgb12_jp2", "jp2", 14, 10, 3, 12, False, "-n 2"),
    ("gray16", "j2k", 16, 12, 1, 16, False, "-n 3"),
    ("gray16_signed", "j2k", 13, 9, 1, 16, True, "-n 2"),
    ("gray8_signed", "j2k", 15, 15, 1, 8, True, "-n 3"),
    ("tiles_odd_offsets", "j2k", 37, 31, 3, 8, False, "-n 3 -t 16,16 -d 3,5 -T 1,2"),
    ("tiles_tile_parts", "j2k", 35, 21, 3, 8, False, "-n 3 -t 12,12 -d 1,1 -T 1,0 -TP R"),
    ("layers", "j2k", 32, 24, 1, 8, False, "-n 3 -r 40,12,1"),
    ("prog_lrcp", "j2k", 20, 18, 3, 8, False, "-n 3 -r 8,1 -p LRCP"),
    ("prog_rlcp", "j2k", 20, 18, 3, 8, False, "-n 3 -r 8,1 -p RLCP"),
    ("prog_rpcl", "j2k", 20, 18, 3, 8, False, "-n 3 -r 8,1 -p RPCL"),
    ("prog_pcrl", "j2k", 20, 18, 3, 8, False, "-n 3 -r 8,1 -p PCRL"),
    ("prog_cprl", "j2k", 20, 18, 3, 8, False, "-n 3 -r 8,1 -p CPRL"),
    ("sop_eph", "j2k", 22, 16, 3, 8, False, "-n 3 -r 6,1 -SOP -EPH"),
    ("mode_reset", "j2k", 24, 16, 1, 8, False, "-n 2 -M 2"),
    ("mode_restart_layers", "j2k", 24, 16, 1, 8, False, "-n 2 -M 4 -r 10,1"),
    ("mode_vsc", "j2k", 24, 16, 1, 8, False, "-n 2 -M 8"),
    ("mode_segmark", "j2k", 24, 16, 1, 8, False, "-n 2 -M 32"),
    ("mode_all_four", "j2k", 24, 16, 3, 8, False, "-n 2 -M 46 -r 5,1"),
    ("block_4x4", "j2k", 18, 14, 1, 8, False, "-n 2 -b 4,4"),
    ("block_8x32", "j2k", 40, 36, 1, 8, False, "-n 2 -b 8,32"),
    ("block_64x64", "j2k", 70, 66, 1, 8, False, "-n 2 -b 64,64"),
    ("irrev_gray8", "j2k", 30, 22, 1, 8, False, "-n 4 -I"),
    ("irrev_rgb8_jp2", "jp2", 26, 20, 3, 8, False, "-n 3 -I"),
    ("irrev_rgb8_lossy", "j2k", 32, 32, 3, 8, False, "-n 4 -I -r 8"),
    ("irrev_gray12_signed", "j2k", 18, 14, 1, 12, True, "-n 3 -I"),
    ("irrev_gray16", "j2k", 16, 12, 1, 16, False, "-n 2 -I"),
    ("irrev_rgb16_signed", "j2k", 12, 10, 3, 16, True, "-n 2 -I"),
    ("irrev_tiles_offsets", "j2k", 37, 31, 3, 8, False, "-n 3 -I -t 16,16 -d 3,5 -T 1,2"),
]


def samples(rng, width, height, comps, precision, signed):
    top = (1 << precision) - 1
    out = []
    for c in range(comps):
        plane = []
        for y in range(height):
            for x in range(width):
                v = (x * 5 + y * 3 + c * 40) * top // (5 * width + 3 * height + 160)
                v = min(top, max(0, v + rng.randrange(-top // 16 - 1, top // 16 + 2)))
                plane.append(v - (1 << (precision - 1)) if signed else v)
        out.append(plane)
    return out


def raw_bytes(planes, precision):
    data = bytearray()
    for plane in planes:
        for v in plane:
            v &= 0xFFFF if precision > 8 else 0xFF
            data += v.to_bytes(2, "big") if precision > 8 else bytes([v])
    return bytes(data)


def main():
    os.makedirs(OUT, exist_ok=True)
    rng = random.Random(2026)
    lines = []
    with tempfile.TemporaryDirectory() as tmp:
        for name, container, w, h, comps, prec, signed, options in CASES:
            planes = samples(rng, w, h, comps, prec, signed)
            raw = os.path.join(OUT, name + ".raw")
            with open(raw, "wb") as f:
                f.write(raw_bytes(planes, prec))
            coded = os.path.join(OUT, name + "." + container)
            if prec == 1:
                # opj_compress writes no 1-bit codestream: code the bits less 1
                # as signed 2-bit samples, then mark the component 1-bit
                # unsigned. The level shift of 1 then gives the bits back.
                source = os.path.join(tmp, name + ".raw")
                with open(source, "wb") as f:
                    f.write(raw_bytes([[v - 1 for v in p] for p in planes], 8))
                spec = ["-F", "%d,%d,%d,2,s" % (w, h, comps)]
            else:
                source = raw
                spec = ["-F", "%d,%d,%d,%d,%s" % (w, h, comps, prec, "s" if signed else "u")]
            subprocess.run(["opj_compress", "-i", source, "-o", coded] + spec + options.split(),
                           check=True, stdout=subprocess.DEVNULL, cwd=tmp)
            if prec == 1:
                with open(coded, "rb") as f:
                    data = bytearray(f.read())
                ssiz = data.index(b"\xff\x51") + 40
                for c in range(comps):
                    data[ssiz + 3 * c] = 0
                with open(coded, "wb") as f:
                    f.write(data)
            reversible = 0 if "-I" in options.split() else 1
            lines.append("%s %s.%s %d %d %d %d %d %d" %
                         (name, name, container, w, h, comps, prec, int(signed), reversible))
    with open(os.path.join(OUT, "cases.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    sys.exit(main())
